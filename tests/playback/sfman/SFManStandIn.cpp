/*
 * Answers the SoundFont manager's function tables from one scripted object, so that a test can
 * load the library and steer its caller through chosen results. The caller starts at the exported
 * SFManager pointer, asks it for a table by id and calls the entries by position; they take their
 * answers from the script and may add a line to its log. The script is one static object without a
 * lock, shared with the test through SFManStandIn(), and has to be filled before the calls it is
 * to answer.
 */
#include "tests/playback/sfman/SFManStandIn.h"

#include <cstring>

namespace {

TSFManStandIn Script;

void Log(std::string call) {
    Script.Calls.push_back(std::move(call));
}

// A key that is not in the map means success, so a test lists just the devices that are to fail.
template <typename T> SFMANRESULT Lookup(const std::map<T, SFMANRESULT>& m, T key) {
    auto it = m.find(key);
    return it == m.end() ? 0 : it->second;
}

// The count is written even when CountResult is an error, and the call leaves no line in the log.
SFMANRESULT DeviceCount(uint16_t* count) {
    *count = uint16_t(Script.Devices.size());
    return Script.CountResult;
}

// The scripted result comes before the size and range checks, so a device can be given any error.
SFMANRESULT DevCaps(uint32_t device, TSFDevCaps* caps) {
    Log("caps " + std::to_string(device));
    if (SFMANRESULT r = Lookup(Script.CapsResults, device)) return r;
    if (caps->Size != sizeof(TSFDevCaps) || device >= Script.Devices.size()) return 113;
    std::strncpy(caps->Name, Script.Devices[device].c_str(), sizeof caps->Name - 1);
    return 0;
}

SFMANRESULT OpenDevice(uint16_t device) {
    Log("open " + std::to_string(device));
    return Lookup(Script.OpenResults, device);
}

SFMANRESULT CloseDevice(uint16_t device) {
    Log("close " + std::to_string(device));
    return Script.CloseResult;
}

// The bank goes both ways: the log shows the value passed in, before the answer replaces it.
SFMANRESULT QueryBank(uint16_t device, uint16_t* bank) {
    Log("query " + std::to_string(device) + " " + std::to_string(*bank));
    if (Script.BankAnswers.empty()) {
        *bank = 0xFFFF;
    } else {
        *bank = Script.BankAnswers.front();
        Script.BankAnswers.erase(Script.BankAnswers.begin());
    }
    return 0;
}

// The path is checked before the log line is written, so a wrong length returns 107 without a
// trace. "/x.sf2" has six characters and needs a Size of 7.
SFMANRESULT LoadBank(uint16_t device, TSFMidiLocation* location, TSFBuffer* path) {
    // The length counts the terminator, and the text must end where the length says.
    if (path->Size == 0 || path->Buffer[path->Size - 1] != 0 || std::strlen(path->Buffer) + 1 != path->Size)
        return 107;
    Log("load " + std::to_string(device) + " " + std::to_string(location->Bank) + " " + path->Buffer);
    return Script.LoadResult;
}

SFMANRESULT ClearBank(uint16_t device, TSFMidiLocation* location) {
    Log("clear " + std::to_string(device) + " " + std::to_string(location->Bank));
    return Script.ClearResult;
}

SFMANRESULT PresetName(uint16_t device, TSFMidiLocation* location, TSFBuffer* name) {
    Log("preset " + std::to_string(device) + " " + std::to_string(location->Bank) + " " +
        std::to_string(location->Preset));
    if (Script.PresetResult) return Script.PresetResult;
    auto it = Script.Presets.find({location->Bank, location->Preset});
    std::string text = it == Script.Presets.end() ? "" : it->second;
    if (text.size() + 1 > name->Size) return 109;
    std::memcpy(name->Buffer, text.c_str(), text.size() + 1);
    name->Used = uint32_t(text.size() + 1);
    return 0;
}

// Handles differ from device numbers, so a mix-up shows in the log: device 1 gets 0x5001, printed
// as 20481.
SFMANRESULT XOpenDevice(uint32_t device, uint64_t* deviceHandle, void* scratch) {
    std::memset(scratch, 0xAA, SFManScratchSize); // the whole scratch buffer is ours to use
    *deviceHandle = 0x5000 + device;
    Log("xopen " + std::to_string(device));
    return 0;
}

// Both refusals return before a handle is taken, so handle numbers advance on success alone.
SFMANRESULT XLoadBank(uint64_t deviceHandle, const char* path, uint32_t bank, void* reserved,
                      uint64_t* bankHandle) {
    if (reserved) return 901;
    if (Script.ExtendedLoadResult) return Script.ExtendedLoadResult;
    *bankHandle = Script.NextBankHandle++;
    Log("xload " + std::to_string(deviceHandle) + " " + std::to_string(bank) + " " + path + " -> " +
        std::to_string(*bankHandle));
    return 0;
}

SFMANRESULT XUnloadBank(uint64_t deviceHandle, uint64_t bankHandle) {
    Log("xunload " + std::to_string(deviceHandle) + " " + std::to_string(bankHandle));
    return 0;
}

SFMANRESULT Unused() {
    return 901;
}

template <typename F> TSFManEntry E(F f) {
    return reinterpret_cast<TSFManEntry>(f);
}

// Callers find a function by its index, so the order is fixed: LoadBank is 11, ClearBank 14 and
// PresetName 16.
const TSFManEntry MainTable[] = {
    E(DeviceCount), E(DevCaps), E(Unused),    E(Unused), E(OpenDevice), E(CloseDevice),
    E(QueryBank),   E(Unused),  E(Unused),    E(Unused), E(Unused),     E(LoadBank),
    E(Unused),      E(Unused),  E(ClearBank), E(Unused), E(PresetName),
};
const TSFManEntry SecondTable[] = {E(Unused)};
const TSFManEntry ExtendedTable[] = {
    E(Unused), E(Unused), E(Unused), E(XOpenDevice), E(Unused), E(Unused), E(XLoadBank), E(XUnloadBank),
};

// The request is logged before its result is known, and a refused one leaves *table as it was.
SFMANRESULT Query(uint32_t tableId, TSFManTable* table) {
    Log("table " + std::to_string(tableId));
    switch (tableId) {
    case SFMAN_MAIN_TABLE:
        if (Script.MainTableResult) return Script.MainTableResult;
        *table = MainTable;
        return 0;
    case SFMAN_SECOND_TABLE:
        if (Script.SecondTableResult) return Script.SecondTableResult;
        *table = SecondTable;
        return 0;
    case SFMAN_EXTENDED_TABLE:
        if (Script.ExtendedTableResult) return Script.ExtendedTableResult;
        *table = ExtendedTable;
        return 0;
    default:
        return 404;
    }
}

} // namespace

extern "C" {
__attribute__((visibility("default"))) TSFManQuery SFManager = Query;
__attribute__((visibility("default"))) TSFManStandIn* SFManStandIn() {
    return &Script;
}
}
