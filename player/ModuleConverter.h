// The external module converter: a program beside the player that turns a tracker module into a
// MIDI file. It runs with an argument list (never through a shell) and writes into a folder made
// for this one run, so the file it leaves is this run's and no other.
#pragma once

#include <functional>
#include <string>

class TMainServices;

// The converter's file name in the program folder.
inline constexpr const char* ModuleConverterName = "mod2midi";

// ".mod", ".xm", ".it" or ".s3m" in any letter case.
bool IsModuleFile(const std::string& fileName);

// Runs converter on module with a new folder inside convertFolder as its output folder, in
// workingFolder. waiting() is called about every 50 ms while it runs; False from it stops the
// converter. The MIDI file (the module's name with ".mid") when the converter ended by itself
// with status 0 and wrote it; else empty, and the run's folder is removed.
std::string ConvertModule(TMainServices& services, const std::string& converter, const std::string& module,
                          const std::string& convertFolder, const std::string& workingFolder,
                          const std::function<bool()>& waiting);
