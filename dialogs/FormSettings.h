// The store a secondary window keeps its own keys in: its section of "Orvanel.ini" when the main
// window keeps its settings there, else values of the per-user registry key. A key that is missing
// or of another type reads as nothing; a store that cannot be opened reads nothing and writes
// nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TReg2Ini;
class TRegistry;
class TRegistryStore;

class TFormSettings {
public:
    // iniPath: the settings file ("" for the one beside the program); used when useIni.
    TFormSettings(const std::string& section, bool useIni, const std::string& iniPath,
                  TRegistryStore& registry);
    ~TFormSettings();

    std::optional<int32_t> ReadInteger(const std::string& key);
    std::optional<bool> ReadBool(const std::string& key);
    std::optional<std::string> ReadString(const std::string& key);
    void WriteInteger(const std::string& key, int32_t value);
    void WriteBool(const std::string& key, bool value);
    void WriteString(const std::string& key, const std::string& value);
    // The ini file is replaced in one step, the registry written once for the values since the
    // last Flush; False when it could not be written. Destruction writes the registry's rest.
    bool Flush();

private:
    TRegistryStore& FStore;
    std::unique_ptr<TReg2Ini> Ini;
    std::unique_ptr<TRegistry> Registry;
    std::vector<std::function<void()>> FPending; // the registry's writes until Flush
};
