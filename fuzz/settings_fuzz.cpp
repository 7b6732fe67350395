// The settings load from a damaged or hostile store: the first byte picks the ini file (even) or
// the registry file (odd), the rest is the file. Whatever loads must keep every clamp, and must
// come back unchanged through a save to the registry and a second load.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/SettingsStore.h"
#include "tests/player/StandInSettingsHost.h"

namespace {

// A scratch folder for the files, removed at exit; the name outlives every static.
const std::string& Folder() {
    static const std::string* folder = [] {
        char name[] = "/tmp/orvanel-settings-fuzz-XXXXXX";
        if (!::mkdtemp(name)) std::abort();
        auto* path = new std::string(std::string(name) + "/");
        std::atexit([] { std::filesystem::remove_all(Folder()); });
        return path;
    }();
    return *folder;
}

// Every target as the row reads it; relative paths are compared as the program folder resolves them.
std::vector<TSettingValue> Snapshot(TSettingsContext& c) {
    std::vector<TSettingValue> values;
    for (const TSettingsKey& key : SettingsKeys()) {
        if (!key.Target) continue;
        TSettingValue v = GetTarget(c, key);
        if (key.Type == TKeyType::Path) v = FullSettingsPath(std::get<std::string>(v));
        if (key.Name == "LastFile") v = std::string(); // its form differs between the stores
        values.push_back(v);
    }
    return values;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    ProgramFolder = Folder();
    static TSettingsState state;
    static TStandInSettingsHost host(state);
    host.Reset();

    bool ini = data[0] % 2 == 0;
    std::string file = Folder() + (ini ? "Orvanel.ini" : "registry.txt");
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    if (ini) {
        LoadSettingsFromIni(state, host);
    } else {
        TRegistryStore store(file);
        LoadSettingsFromRegistry(state, host, store);
    }

    bool clamped = state.KeyVelocity >= 64 && state.KeyVelocity <= 127 && state.SpectFrameDelay >= 10 &&
                   state.SpectFrameDelay <= 64 && state.Pause1Tag >= 0 && state.Pause1Tag <= 5000 &&
                   ReverbType <= 20 && ChorusType <= 20 && (ProgramBase == 0 || ProgramBase == 1) &&
                   state.SoundFontSlots[0].Bank == 0 && (UseBassMidi == 0 || UseBassMidi == -1);
    for (const Bass_SFRec& slot : state.SoundFontSlots) clamped = clamped && slot.Volume <= 100;
    if (!clamped) std::abort();

    TSettingsContext c{state, host, true, false};
    std::vector<TSettingValue> loaded = Snapshot(c);
    TRegistryStore memory;
    SaveSettingsToRegistry(state, host, memory);
    bool placed = state.VSTiWindowPlaced;
    const std::string outputName = state.OutputPortName, inputName = state.InputPortName;
    host.Reset();
    LoadSettingsFromRegistry(state, host, memory);
    std::vector<TSettingValue> again = Snapshot(c);
    if (state.OutputPortName != outputName || state.InputPortName != inputName) {
        std::fprintf(stderr, "round trip changed a port's name\n");
        std::abort();
    }
    if (again != loaded || state.VSTiWindowPlaced != placed) {
        // Name the key that did not come back, for whoever reads the finding.
        size_t i = 0, row = 0;
        for (const TSettingsKey& key : SettingsKeys()) {
            if (!key.Target) continue;
            if (i < again.size() && !(again[i] == loaded[i]))
                std::fprintf(stderr, "round trip changed \"%s\"\n", key.Name.c_str());
            ++i, ++row;
        }
        std::abort();
    }
    return 0;
}
