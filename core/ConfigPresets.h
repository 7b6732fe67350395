// The rules of the configuration presets, the settings store's write probe and the autostart
// entry, without a window.
#pragma once

#include <optional>
#include <string>

// A preset file's number: exactly three decimal digits right before ".ini" ("Live_003.ini" is 3);
// none for any other name.
std::optional<int> PresetFileNumber(const std::string& name);
// The first file of folder, in the order the file system lists it, whose number is number; empty
// when none is.
std::string FindPresetFile(const std::string& folder, int number);

// Whether fileName can be written: an existing file is opened for writing, a missing one created
// exclusively and removed again. Nothing of an existing file changes.
bool IniFileWritable(const std::string& fileName);

// The autostart entry of the desktop: "orvanel.desktop" in "$XDG_CONFIG_HOME/autostart" (or
// "~/.config/autostart"), starting the program in the tray.
std::string AutostartFileName();
// The entry's text: Exec="<program>" /tray, quoted as the desktop entry format asks.
std::string AutostartEntryText(const std::string& program);
bool AutostartEntryExists();
// Both false when the entry could not be written or removed.
bool WriteAutostartEntry(const std::string& program);
bool RemoveAutostartEntry();
