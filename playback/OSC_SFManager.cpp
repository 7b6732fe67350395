/*
 * Drives a SoundFont manager library through the function tables it hands out. Open loads the
 * library and fetches the tables, OpenDevice picks the device, and the bank and preset calls then
 * use that device. Bank 0 goes through the extended table when there is one, and other banks
 * through the main table. The library's latest result stays in FLastResult, while the methods' own
 * return values follow differing conventions, several of them answering true or nonzero on
 * failure.
 */
#include "playback/OSC_SFManager.h"

#include <cstring>

namespace {

struct TSFManCodeText {
    SFMANRESULT Code;
    const char* Text;
};

const TSFManCodeText ErrorTexts[] = {
    {0, ""},
    {105, "Synth Invalid"},
    {106, "Bank Index Invalid"},
    {107, "Pathname Invalid"},
    {108, "Format Invalid"},
    {109, "Preset Index Invalid"},
    {111, "Access Not Permitted"},
    {112, "Version Invalid"},
    {113, "Device Invalid"},
    {114, "Support Invalid"},
    {115, "Invalid Sound Rom"},
    {116, "Not Static Memory"},
    {117, "Last Invalid"},
    {201, "Dll Busy"},
    {202, "Device Busy"},
    {203, "Resource Insufficient"},
    {204, "System Memory Insufficient"},
    {205, "Sound Memory Insufficient"},
    {206, "Last Contention"},
    {401, "Load Dll Failed"},
    {402, "Get Entrypoint Fail"},
    {403, "Device Not Found"},
    {404, "Interface Not Supported"},
    {405, "Last API"},
    {901, "Undefined Error"},
};

constexpr SFMANRESULT PathnameInvalid = 107;
constexpr SFMANRESULT AccessNotPermitted = 111;
constexpr SFMANRESULT LoadDllFailed = 401;

// The bank-file path buffer of the main table's load, terminator included.
constexpr size_t PathBufferSize = 260;
constexpr size_t NameBufferSize = 260;
// A bank that still answers after this many clears is one we cannot clear (a ROM bank).
constexpr int MaxClears = 128;

} // namespace

std::string SFManErrorText(SFMANRESULT code) {
    for (const auto& t : ErrorTexts)
        if (t.Code == code) return t.Text;
    return "Unknown Error";
}

// The device is closed first, because CloseDevice calls through a table that Release drops along
// with the module.
TOSC_SFManager::~TOSC_SFManager() {
    if (FDeviceOpen) CloseDevice();
    Release();
}

// The entry and the tables belong to the module, so they are forgotten with it. A null FMainTable
// is what makes Ready refuse later calls.
void TOSC_SFManager::Release() {
    SFManFreeLibrary(FModule);
    FModule = nullptr;
    FEntry = nullptr;
    FMainTable = FSecondTable = FExtendedTable = nullptr;
    FDevice = -1;
    FDeviceOpen = false;
    FExtendedDevice = FExtendedBank = 0;
}

bool TOSC_SFManager::Ready() {
    if (FMainTable) return true;
    FLastResult = LoadDllFailed;
    return false;
}

// Answers 0 on success, 1 when the library does not load, 500 without a usable query entry and 501
// without a main table. These codes are its own and do not go into FLastResult.
int TOSC_SFManager::Open() {
    Release();
    FModule = SFManLoadLibrary();
    if (!FModule) return 1;
    auto* entry = static_cast<TSFManQuery*>(SFManGetProcAddress(FModule, SFManEntryName));
    // The symbol is a variable that holds the query function, so both its address and its content
    // are checked.
    if (!entry || !*entry) {
        Release();
        return 500;
    }
    FEntry = entry;
    TSFManTable table = nullptr;
    if ((*FEntry)(SFMAN_MAIN_TABLE, &table) != 0 || !table) {
        Release();
        return 501;
    }
    FMainTable = table;
    // The two further tables are optional: when a query fails, the member stays null from Release
    // and Open still succeeds.
    if (RequestSecondTable) {
        table = nullptr;
        if ((*FEntry)(SFMAN_SECOND_TABLE, &table) == 0) FSecondTable = table;
    }
    if (RequestExtendedTable) {
        table = nullptr;
        if ((*FEntry)(SFMAN_EXTENDED_TABLE, &table) == 0) FExtendedTable = table;
    }
    return 0;
}

int TOSC_SFManager::GetDeviceCount() {
    if (!Ready()) return 0;
    uint16_t count = 0;
    FLastResult = SFManCall<TSFDeviceCount>(FMainTable, sfmDeviceCount)(&count);
    return FLastResult == 0 ? count : 0;
}

// True means failure. The names read before the failing device stay in the list.
bool TOSC_SFManager::GetDeviceNames(std::vector<std::string>& names, bool withIndex) {
    names.clear();
    for (int i = 0; i < GetDeviceCount(); ++i) {
        TSFDevCaps caps{};
        caps.Size = sizeof caps;
        FLastResult = SFManCall<TSFDevCapsEntry>(FMainTable, sfmDevCaps)(uint32_t(i), &caps);
        if (FLastResult != 0) return true;
        // The length is bounded by the field, since a name may fill it without a terminator.
        std::string name(caps.Name, strnlen(caps.Name, sizeof caps.Name));
        names.push_back(withIndex ? std::to_string(i) + " " + name : name);
    }
    return false;
}

int TOSC_SFManager::OpenDevice(int index) {
    // Without a loaded library the count is 0, so every index ends here with 502.
    if (index < 0 || index >= GetDeviceCount()) return 502;
    if (FDeviceOpen) CloseDevice();
    FLastResult = SFManCall<TSFDeviceEntry>(FMainTable, sfmOpenDevice)(uint16_t(index));
    // Only an open that worked counts: a later close would otherwise go to a device never opened.
    if (FLastResult != 0) return 1;
    FDevice = index;
    FDeviceOpen = true;
    // The extended table has a device handle of its own, which the bank 0 calls pass. The result
    // of this second open shows only in FLastResult.
    if (FExtendedTable) {
        uint8_t scratch[SFManScratchSize] = {};
        FExtendedDevice = 0;
        FLastResult = SFManCall<TSFXOpenDevice>(FExtendedTable, sfxOpenDevice)(uint32_t(index),
                                                                               &FExtendedDevice, scratch);
    }
    return 0;
}

bool TOSC_SFManager::CloseDevice() {
    if (!Ready()) return true;
    FLastResult = SFManCall<TSFDeviceEntry>(FMainTable, sfmCloseDevice)(uint16_t(FDevice));
    FDevice = -1;
    FDeviceOpen = false;
    return FLastResult != 0;
}

// True means failure, with the reason in FLastResult.
bool TOSC_SFManager::LoadBank(int bank, const std::string& path) {
    if (!Ready()) return true;
    // A path with a zero byte would name another, shorter path.
    if (path.find('\0') != std::string::npos) {
        FLastResult = PathnameInvalid;
        return true;
    }
    if (bank == 0 && FExtendedTable) {
        // One file at a time is held here: the old one is unloaded before the new one is read, so
        // a failed load leaves no extended bank. The load's result replaces that of the unload.
        if (FExtendedBank != 0) {
            FLastResult =
                SFManCall<TSFXUnloadBank>(FExtendedTable, sfxUnloadBank)(FExtendedDevice, FExtendedBank);
            FExtendedBank = 0;
        }
        FLastResult = SFManCall<TSFXLoadBank>(FExtendedTable, sfxLoadBank)(FExtendedDevice, path.c_str(), 0,
                                                                           nullptr, &FExtendedBank);
        if (FLastResult != 0) FExtendedBank = 0;
        return FLastResult != 0;
    }
    // Linux paths (and the song folders they come from) are often longer than the buffer.
    if (path.size() >= PathBufferSize) {
        // A path of 259 bytes still fits with its terminator; one of 260 does not.
        FLastResult = PathnameInvalid;
        return true;
    }
    char buffer[PathBufferSize] = {};
    std::memcpy(buffer, path.data(), path.size()); // UTF-8 bytes as they are
    TSFMidiLocation location{uint16_t(bank), 0};
    // The size includes the terminator: a path of 10 bytes is passed as 11.
    TSFBuffer text{uint32_t(path.size() + 1), buffer, 0, 0};
    FLastResult = SFManCall<TSFLoadBank>(FMainTable, sfmLoadBank)(uint16_t(FDevice), &location, &text);
    return FLastResult != 0;
}

// Answers 0 when the bank was cleared and 1 otherwise, which on the extended table includes having
// nothing loaded.
int TOSC_SFManager::ClearBank(int bank) {
    if (!Ready()) return 1;
    if (bank == 0 && FExtendedTable) {
        if (FExtendedBank == 0) return 1;
        FLastResult =
            SFManCall<TSFXUnloadBank>(FExtendedTable, sfxUnloadBank)(FExtendedDevice, FExtendedBank);
        if (FLastResult != 0) return 1;
        // Forgotten only after a successful unload, so a failed one can be tried again with the
        // same handle.
        FExtendedBank = 0;
        return 0;
    }
    // Each clear removes one file; the query tells whether the bank still holds one.
    for (int clears = 1;; ++clears) {
        TSFMidiLocation location{uint16_t(bank), 0};
        FLastResult = SFManCall<TSFClearBank>(FMainTable, sfmClearBank)(uint16_t(FDevice), &location);
        if (FLastResult != 0) return 1;
        // Carries the bank number in and the library's reply out; the same number coming back
        // means another file is left. A bank with three files takes three rounds, and the third
        // query ends the loop.
        uint16_t answer = uint16_t(bank);
        FLastResult = SFManCall<TSFQueryBank>(FMainTable, sfmQueryBank)(uint16_t(FDevice), &answer);
        if (FLastResult != 0 || answer != uint16_t(bank)) return 0;
        if (clears == MaxClears) {
            FLastResult = AccessNotPermitted;
            return 1;
        }
    }
}

// The name is set on every path, to three dashes when there is none to show; true means failure.
bool TOSC_SFManager::GetPresetName(int bank, int preset, std::string& name) {
    char buffer[NameBufferSize] = {};
    if (!Ready()) {
        name = "---";
        return true;
    }
    TSFMidiLocation location{uint16_t(bank), uint16_t(preset)};
    TSFBuffer text{uint32_t(NameBufferSize), buffer, 0, 0};
    FLastResult = SFManCall<TSFPresetName>(FMainTable, sfmPresetName)(uint16_t(FDevice), &location, &text);
    // A used size of 1 or less with an empty buffer is no more than a terminator, so the preset
    // counts as unnamed though the call succeeded.
    if (FLastResult != 0 || (text.Used <= 1 && buffer[0] == 0))
        name = "---";
    else
        name.assign(buffer, strnlen(buffer, sizeof buffer)); // the library may fill it to the end
    return FLastResult != 0;
}
