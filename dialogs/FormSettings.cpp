#include "dialogs/FormSettings.h"

#include "platform/windows/Registry.h"
#include "player/Reg2Ini.h"
#include "player/SettingsStore.h"

TFormSettings::TFormSettings(const std::string& section, bool useIni, const std::string& iniPath,
                             TRegistryStore& registry) {
    if (useIni) {
        Ini = std::make_unique<TReg2Ini>(section, iniPath);
        return;
    }
    Registry = std::make_unique<TRegistry>(registry);
    try {
        if (!Registry->OpenKey(SettingsRegistryKey, true)) Registry.reset();
    } catch (const Exception&) {
        Registry.reset();
    }
}

TFormSettings::~TFormSettings() = default;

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
    try {
        if (Ini) Ini->WriteInteger(key, value);
        if (Registry) Registry->WriteInteger(key, value);
    } catch (const Exception&) {
    }
}

void TFormSettings::WriteBool(const std::string& key, bool value) {
    try {
        if (Ini) Ini->WriteBool(key, value);
        if (Registry) Registry->WriteBool(key, value);
    } catch (const Exception&) {
    }
}

void TFormSettings::WriteString(const std::string& key, const std::string& value) {
    try {
        if (Ini) Ini->WriteString(key, value);
        if (Registry) Registry->WriteString(key, value);
    } catch (const Exception&) {
    }
}

bool TFormSettings::Flush() {
    if (!Ini) return true;
    try {
        Ini->UpdateFile();
        return true;
    } catch (const Exception&) {
        return false;
    }
}
