// The sound card's SoundFont manager library: its records, its function tables and their entries,
// and loading it from the program folder. Linux has no such manager, so the product ships no
// library and the load fails; tests load a stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

using SFMANRESULT = uint64_t; // 0 success, else an error code

// The library's exported variable that holds the address of its query function.
inline constexpr const char* SFManEntryName = "SFManager";
// The file looked for in the program folder.
inline constexpr const char* SFManLibraryName = "libsfman32.so";

inline constexpr uint32_t SFMAN_MAIN_TABLE = 0x10001;
inline constexpr uint32_t SFMAN_SECOND_TABLE = 0x50000;
inline constexpr uint32_t SFMAN_EXTENDED_TABLE = 0x60000;

#pragma pack(push, 1)
struct TSFMidiLocation {
    uint16_t Bank;
    uint16_t Preset;
};

struct TSFBuffer {
    uint32_t Size;  // the text's length with its terminator, or the buffer's capacity
    char* Buffer;   // 8-bit text
    uint32_t Used;  // 0 before the call; bytes written with the terminator after it
    uint16_t Flags; // 0 before the call
};

struct TSFDevCaps {
    uint16_t Size; // 104
    uint8_t Reserved1[20];
    char Name[40]; // zero-terminated when shorter
    uint8_t Reserved2[42];
};
#pragma pack(pop)

static_assert(sizeof(TSFBuffer) == 18);
static_assert(sizeof(TSFDevCaps) == 104 && offsetof(TSFDevCaps, Name) == 22);

// A table is an array of entries, each called through the type of its position below.
using TSFManEntry = void (*)();
using TSFManTable = const TSFManEntry*;
using TSFManQuery = SFMANRESULT (*)(uint32_t tableId, TSFManTable* table);

// Main table.
enum : size_t {
    sfmDeviceCount = 0,
    sfmDevCaps = 1,
    sfmOpenDevice = 4,
    sfmCloseDevice = 5,
    sfmQueryBank = 6,
    sfmLoadBank = 11,
    sfmClearBank = 14,
    sfmPresetName = 16,
};
using TSFDeviceCount = SFMANRESULT (*)(uint16_t* count);
using TSFDevCapsEntry = SFMANRESULT (*)(uint32_t device, TSFDevCaps* caps);
using TSFDeviceEntry = SFMANRESULT (*)(uint16_t device);
// Answers a bank number in *bank, or 0xFFFF for none.
using TSFQueryBank = SFMANRESULT (*)(uint16_t device, uint16_t* bank);
using TSFLoadBank = SFMANRESULT (*)(uint16_t device, TSFMidiLocation* location, TSFBuffer* path);
using TSFClearBank = SFMANRESULT (*)(uint16_t device, TSFMidiLocation* location);
using TSFPresetName = SFMANRESULT (*)(uint16_t device, TSFMidiLocation* location, TSFBuffer* name);

// Extended table.
enum : size_t {
    sfxOpenDevice = 3,
    sfxLoadBank = 6,
    sfxUnloadBank = 7,
};
inline constexpr size_t SFManScratchSize = 288;
using TSFXOpenDevice = SFMANRESULT (*)(uint32_t device, uint64_t* deviceHandle, void* scratch);
using TSFXLoadBank = SFMANRESULT (*)(uint64_t deviceHandle, const char* path, uint32_t bank, void* reserved,
                                     uint64_t* bankHandle);
using TSFXUnloadBank = SFMANRESULT (*)(uint64_t deviceHandle, uint64_t bankHandle);

template <typename TEntry> TEntry SFManCall(TSFManTable table, size_t position) {
    return reinterpret_cast<TEntry>(table[position]);
}

// Where the library is looked for: SFManLibraryName in the folder of the executable. Never a bare
// name, so no search path can put another library in its place.
std::string SFManLibraryPath();
void SetSFManLibraryPath(std::string path);
// Null when the path is not absolute or nothing loads from it.
void* SFManLoadLibrary();
void* SFManGetProcAddress(void* module, const char* name);
void SFManFreeLibrary(void* module);
