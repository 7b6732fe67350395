// Moving every setting between the program and its store: the per-user registry key, or the
// section "Settings" of "Orvanel.ini" beside the program (or of a preset file).
// A damaged store is never written over: the registry file keeps what parses and the session saves
// to "registry.txt.saved"; an unreadable "Orvanel.ini" is said once and the session saved to
// "Orvanel.ini.saved". A window position is taken only where the window meets the screens. A preset
// changes only the keys it names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/SettingsKeys.h"
#include "platform/rtl/SysUtils.h"
#include "platform/windows/Registry.h"

// "Settings could not be saved to <store>: <reason>": raised once by a save that left something
// unwritten.
ORVANEL_EXCEPTION(ESettingsStore, Exception);

inline constexpr const char* SettingsRegistryKey = "SOFTWARE\\quillmont\\Orvanel";
inline constexpr const char* SettingsSection = "Settings";

// "ChannelsRawData": 16 records of 132 bytes, one a MIDI channel: the override flags of
// controllers 0..127, pitch bend and program, then solo and mute.
inline constexpr size_t ChannelRecordSize = 132;
inline constexpr size_t ChannelsRawDataSize = 16 * ChannelRecordSize;
void PackChannelsRawData(const TOrvanel& sequencer, uint8_t* data);
void UnpackChannelsRawData(TOrvanel& sequencer, const uint8_t* data);

// A key that is missing, or of another type than its row, leaves its target as it was (or takes
// the row's value for a missing key). A store that cannot be opened changes nothing. Both give
// the sentence for the user when the store could not be read whole (empty when it was): a
// damaged store is then kept as it is, and saves go beside it (TRegistryStore::SaveFileName,
// IniSaveFileName).
std::string LoadSettingsFromRegistry(TSettingsState& state, TSettingsHost& host,
                                     TRegistryStore& store = TRegistryStore::CurrentUser());
// An empty fileName is the settings file; otherwise a preset file by its full path.
std::string LoadSettingsFromIni(TSettingsState& state, TSettingsHost& host, const std::string& fileName = "");
// Where the saves of a session go whose settings file could not be read.
std::string IniSaveFileName(const std::string& fileName);

// Both write everything they can and then raise ESettingsStore once when something failed; the
// ini file is replaced in one step, so a failed save leaves the old file whole.
void SaveSettingsToRegistry(TSettingsState& state, TSettingsHost& host,
                            TRegistryStore& store = TRegistryStore::CurrentUser());
// presetFile: a fileName given names a preset, which keeps no window geometry.
void SaveSettingsToIni(TSettingsState& state, TSettingsHost& host, const std::string& fileName = "",
                       bool presetFile = true);
