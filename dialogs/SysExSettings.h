// The custom SysEx sender's six settings, process-wide, and their store: section "CustomSysEx" of
// the settings ini file or of a preset, or the settings' registry key.
#pragma once

#include <cstdint>
#include <string>

#include "core/ResetSysEx.h" // SysExDelay, SysExLastDelay

class TRegistryStore;

inline int32_t SysExChunkSize = 512; // bytes, 0..16384; 0: no size limit
inline std::string CustomSysExText = "F0 7E 7F 09 01 F7";
inline bool UseCustomSysExText = false;
inline std::string SysExFile; // name in the "Sysex" folder

inline constexpr const char* CustomSysExSection = "CustomSysEx";
inline constexpr const char* DefaultSysExFile = "MT32_Reset.syx";

// Where the settings are: a preset file given, else the ini file when useIni, else the registry.
struct TCustomSysExStore {
    bool UseIni = false;
    std::string PresetFile; // full path; empty for the settings' own store
    TRegistryStore* Registry = nullptr;
};

// Reads the values present; an absent one keeps its variable, but SysExFile becomes
// "MT32_Reset.syx". Numbers outside their limits are brought into them, and a stored file name
// keeps its base name only. True when "SysExLastDelay" was absent. A store that cannot be opened
// reads nothing (and counts as absent).
bool ReadCustomSysExSettings(const TCustomSysExStore& store);
// Writes all six in their order (the text only when shorter than 65536 characters); the ini file
// is replaced in one step. Raises when the store cannot be written.
void WriteCustomSysExSettings(const TCustomSysExStore& store);
// The caption the custom reset items take from a file name: without folder and extension.
std::string SysExFileCaption(const std::string& fileName);
