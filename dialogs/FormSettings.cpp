/*
 * Reads and writes one window's settings through either an ini section or a registry key, chosen
 * once in the constructor. At most one of Ini and Registry is set; with neither, reads give
 * nullopt and writes do nothing. Ini writes go to the Ini object at once and reach the file in
 * Flush, while registry writes queue in FPending and run together there.
 */
#include "dialogs/FormSettings.h"

#include "core/Reg2Ini.h"
#include "core/SettingsStore.h"
#include "platform/windows/Registry.h"

TFormSettings::TFormSettings(const std::string& section, bool useIni, const std::string& iniPath,
                             TRegistryStore& registry)
    : FStore(registry) {
    if (useIni) {
        try {
            Ini = std::make_unique<TReg2Ini>(section, iniPath);
        } catch (const Exception&) {
            // Damaged or too large: the main settings' load says so.
        }
        // Returns even when the ini could not be opened, so a window set to use the ini never
        // falls back to registry values.
        return;
    }
    Registry = std::make_unique<TRegistry>(registry);
    try {
        if (!Registry->OpenKey(SettingsRegistryKey, true)) Registry.reset();
    } catch (const Exception&) {
        Registry.reset();
    }
}

TFormSettings::~TFormSettings() {
    if (!FPending.empty()) Flush(); // only the registry's: an ini file is written when asked
}

std::optional<int32_t> TFormSettings::ReadInteger(const std::string& key) {
    try {
        if (Ini && Ini->ValueExists(key)) return Ini->ReadInteger(key);
        if (Registry && Registry->ValueExists(key)) return Registry->ReadInteger(key);
    } catch (const Exception&) {
    }
    return std::nullopt;
}

std::optional<bool> TFormSettings::ReadBool(const std::string& key) {
    try {
        if (Ini && Ini->ValueExists(key)) return Ini->ReadBool(key);
        if (Registry && Registry->ValueExists(key)) return Registry->ReadBool(key);
    } catch (const Exception&) {
    }
    return std::nullopt;
}

std::optional<std::string> TFormSettings::ReadString(const std::string& key) {
    try {
        if (Ini && Ini->ValueExists(key)) return Ini->ReadString(key);
        if (Registry && Registry->ValueExists(key)) return Registry->ReadString(key);
    } catch (const Exception&) {
    }
    return std::nullopt;
}

void TFormSettings::WriteInteger(const std::string& key, int32_t value) {
    if (Ini) Ini->WriteInteger(key, value);
    // Queued, not yet written: until Flush, ReadInteger still gives the old registry value. The
    // queue keeps call order, so the later of two writes to one key wins.
    if (Registry) FPending.push_back([this, key, value] { Registry->WriteInteger(key, value); });
}

void TFormSettings::WriteBool(const std::string& key, bool value) {
    if (Ini) Ini->WriteBool(key, value);
    if (Registry) FPending.push_back([this, key, value] { Registry->WriteBool(key, value); });
}

void TFormSettings::WriteString(const std::string& key, const std::string& value) {
    if (Ini) Ini->WriteString(key, value);
    if (Registry) FPending.push_back([this, key, value] { Registry->WriteString(key, value); });
}

bool TFormSettings::Flush() {
    try {
        if (Ini) Ini->UpdateFile();
        // The registry file is written once for all of the window's values.
        if (!FPending.empty())
            FStore.ChangeAll([this] {
                for (const auto& write : FPending) write();
            });
        FPending.clear();
        return true;
    } catch (const Exception&) {
        // The queue is dropped on failure too, so a failed write is not tried again by the next
        // Flush or by the destructor.
        FPending.clear();
        return false;
    }
}
