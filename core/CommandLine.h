// The start-up rules of the command line that need no window.
#pragma once

#include <string>
#include <vector>

// The preset the first "/preset" or "-preset" (any case) names by the next argument, by its low
// eight bits; -1 when there is none, it is the last argument, or the next one is no number.
int PresetSwitch(const std::vector<std::string>& args);

// Whether the start-up play plays at once: a restored last playlist only with "/play", files from
// the command line also with the "AutoPlay" setting.
bool StartUpAutoPlay(bool listRestored, bool autoPlaySetting, bool playSwitch);

// A switch starts with "/" or "-". On Linux an absolute path starts with "/" too, so an argument
// that names an existing file or folder is never a switch.
bool IsCommandLineSwitch(const std::string& arg);

// What one switch of the command line asks for. The first character counts as '/' and the case
// does not count: "-PLAY" is "/play". Any other switch asks for nothing.
enum class TCommandLineSwitch { None, Tray, TraySilent, Play, Close, Minimized };
TCommandLineSwitch CommandLineSwitch(const std::string& arg);
