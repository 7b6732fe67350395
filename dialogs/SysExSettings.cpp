/*
 * Moves the SysEx sender's process-wide settings between their variables and one of two stores, an
 * ini file or a registry key. One template reads and one writes, so both stores keep the same
 * names and order. Reading clamps numbers straight into the variables, and writing takes the
 * variables as they stand. A preset path or the ini flag selects the ini store, and the registry
 * serves only when neither is given.
 */
#include "dialogs/SysExSettings.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "core/Reg2Ini.h"
#include "core/SettingsStore.h"
#include "platform/windows/Registry.h"

namespace {

// The two stores behind one reader and writer.
template <typename Store> bool ReadFrom(Store& s) {
    if (s.ValueExists("SysExDelay")) SysExDelay = std::clamp(s.ReadInteger("SysExDelay"), 0, 500);
    const bool lastMissing = !s.ValueExists("SysExLastDelay");
    if (!lastMissing) SysExLastDelay = std::clamp(s.ReadInteger("SysExLastDelay"), 0, 500);
    if (s.ValueExists("SysExChunkSize"))
        SysExChunkSize = std::clamp(s.ReadInteger("SysExChunkSize"), 0, 16384);
    if (s.ValueExists("CustomSysExText")) CustomSysExText = s.ReadString("CustomSysExText");
    if (s.ValueExists("UseCustomSysExText")) UseCustomSysExText = s.ReadBool("UseCustomSysExText");
    SysExFile = s.ValueExists("SysExFile")
                    ? std::filesystem::path(s.ReadString("SysExFile")).filename().string()
                    : DefaultSysExFile;
    return lastMissing;
}

template <typename Store> void WriteTo(Store& s) {
    s.WriteInteger("SysExDelay", SysExDelay);
    s.WriteInteger("SysExLastDelay", SysExLastDelay);
    s.WriteInteger("SysExChunkSize", SysExChunkSize);
    s.WriteString("SysExFile", SysExFile);
    // BytesToHexText makes three characters of each byte, so loaded text of 21845 bytes (65535
    // characters) is still stored and one of 21846 bytes is not.
    if (CustomSysExText.size() < 65536) s.WriteString("CustomSysExText", CustomSysExText);
    s.WriteBool("UseCustomSysExText", UseCustomSysExText);
}

} // namespace

bool ReadCustomSysExSettings(const TCustomSysExStore& store) {
    if (!store.PresetFile.empty() || store.UseIni) {
        std::unique_ptr<TReg2Ini> ini;
        try {
            ini = std::make_unique<TReg2Ini>(CustomSysExSection, store.PresetFile);
        } catch (const Exception&) {
            return true; // damaged or too large: the main settings' load says so
        }
        return ReadFrom(*ini);
    }
    TRegistry reg(store.Registry ? *store.Registry : TRegistryStore::CurrentUser());
    if (!reg.OpenKey(SettingsRegistryKey, true)) return true;
    // ReadFrom fills the variables one by one, so a failure at SysExChunkSize keeps both delays
    // just read and leaves the variables after it as they were.
    try {
        return ReadFrom(reg);
    } catch (const ERegistryException&) {
        return false; // a value of another type: what was read stands
    }
}

void WriteCustomSysExSettings(const TCustomSysExStore& store) {
    if (!store.PresetFile.empty() || store.UseIni) {
        TReg2Ini ini(CustomSysExSection, store.PresetFile);
        WriteTo(ini);
        ini.UpdateFile();
        return;
    }
    TRegistryStore& registry = store.Registry ? *store.Registry : TRegistryStore::CurrentUser();
    registry.ChangeAll([&] {
        TRegistry reg(registry);
        // Throwing tells the caller that nothing was written; the reader just returns true in the
        // same case.
        if (!reg.OpenKey(SettingsRegistryKey, true))
            throw ERegistryException("Registry file is not available");
        WriteTo(reg);
    });
}

std::string SysExFileCaption(const std::string& fileName) {
    return std::filesystem::path(fileName).stem().string();
}
