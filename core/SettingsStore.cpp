/*
 * Moves the settings between the program and one of two stores, by walking a table of rows in
 * which each row names a key, its type and its target. The walks are templates over TRegistry and
 * TReg2Ini, so both stores share the rules for clamping, missing keys and path forms, and the
 * context's Ini and PresetFile flags select the differences. The per-channel override, solo and
 * mute flags are no row: they travel as one packed block after the walk, through the sequencer the
 * host supplies. A load answers with a sentence for the user or an empty string, while a save
 * gathers its first error and raises at the end.
 */
#include "core/SettingsStore.h"

#include <algorithm>
#include <vector>

#include "core/Reg2Ini.h"
#include "playback/cmpOrvanel.h"

namespace {

using TLoadValue = std::optional<TSettingValue>;

// The GUID is the one type the two stores keep apart: 16 binary bytes, or GUID text.
std::optional<TGuid> ReadGuid(TRegistry& reg, const std::string& name) {
    TGuid guid{};
    // A value that yields fewer than 16 bytes counts as missing, so a partly filled GUID never
    // reaches a target.
    if (reg.ReadBinaryData(name, guid.data(), 16) != 16) return std::nullopt;
    return guid;
}
std::optional<TGuid> ReadGuid(TReg2Ini& ini, const std::string& name) {
    TGuid guid{};
    ini.ReadBinaryData(name, guid.data(), 16, true);
    return guid;
}
void WriteGuid(TRegistry& reg, const std::string& name, const TGuid& guid) {
    reg.WriteBinaryData(name, guid.data(), 16);
}
void WriteGuid(TReg2Ini& ini, const std::string& name, const TGuid& guid) {
    ini.WriteBinaryData(name, guid.data(), 16, true);
}

// Nothing for a missing key, or for a registry value of another type or size.
template <typename TStore> TLoadValue ReadValue(TStore& store, const std::string& name, TKeyType type) {
    try {
        // Asking first keeps a missing key apart from a stored 0, false or empty string.
        if (!store.ValueExists(name)) return std::nullopt;
        switch (type) {
        case TKeyType::Integer:
            return store.ReadInteger(name);
        case TKeyType::Boolean:
            return store.ReadBool(name);
        case TKeyType::String:
        case TKeyType::Path:
            return store.ReadString(name);
        case TKeyType::Guid:
            if (auto guid = ReadGuid(store, name)) return *guid;
            return std::nullopt;
        }
    } catch (const ERegistryException&) {
    }
    return std::nullopt;
}

// Raises when the store cannot take the value.
template <typename TStore>
void WriteValue(TStore& store, const std::string& name, TKeyType type, const TSettingValue& value) {
    // The value must hold the alternative that belongs to the type, because std::get raises on any
    // other; a row's Save hook has to return the row's own type.
    switch (type) {
    case TKeyType::Integer:
        store.WriteInteger(name, std::get<int32_t>(value));
        break;
    case TKeyType::Boolean:
        store.WriteBool(name, std::get<bool>(value));
        break;
    case TKeyType::String:
    case TKeyType::Path:
        store.WriteString(name, std::get<std::string>(value));
        break;
    case TKeyType::Guid:
        WriteGuid(store, name, std::get<TGuid>(value));
        break;
    }
}

// The order of the rows matters: hooks pass state to later rows through the context, as
// PendingLeft does between the Left and the Top of a position.
template <typename TStore>
void LoadKeys(TStore& store, TSettingsContext& c, const std::vector<TSettingsKey>& keys) {
    for (const TSettingsKey& key : keys) {
        TLoadValue value = ReadValue(store, key.Name, key.Type);
        // Clamping comes before the Choices test. With Min 0 and Max 100, a stored 250 loads as
        // 100 and counts as present. Bounds and Choices belong on Integer rows only, since the
        // value is read as int32_t.
        if (value && (key.Min || key.Max)) {
            int32_t v = std::get<int32_t>(*value);
            if (key.Min) v = std::max(v, *key.Min);
            if (key.Max) v = std::min(v, *key.Max);
            value = v;
        }
        // An index is dropped rather than clamped: with Choices 4, a stored 7 becomes missing and
        // takes the same path as an absent key, while 3 is kept.
        if (value && key.Choices &&
            (std::get<int32_t>(*value) < 0 || std::get<int32_t>(*value) >= key.Choices))
            value.reset();
        // A hook replaces both the storing and the Missing rule. It is called with an empty value
        // too, also for a preset, so it decides itself what absence means.
        if (key.Load)
            key.Load(c, key.Slot, value);
        else if (value)
            SetTarget(c, key, *value);
        else if (key.Missing && !c.PresetFile) // a preset changes only what it names
            SetTarget(c, key, *key.Missing);
        if (key.After) key.After(c, key.Slot);
    }
    FinishLoad(c);
}

// Writes every key it can; the first failure is kept for the one report at the end. A registry
// that refuses one write refuses the rest, so that stops the walk.
template <typename TStore>
void SaveKeys(TStore& store, TSettingsContext& c, const std::vector<TSettingsKey>& keys,
              std::string& firstError) {
    for (const TSettingsKey& key : keys) {
        if (key.SaveWhen && !key.SaveWhen(c, key.Slot)) continue;
        TSettingValue value = key.Save ? key.Save(c, key.Slot) : GetTarget(c, key);
        if (key.Type == TKeyType::Path) {
            const auto& path = std::get<std::string>(value);
            // Registry values are written as full paths whatever UseRelativePaths says. The new
            // string is complete before it replaces value, which path still refers to.
            value = c.Ini && c.State.UseRelativePaths ? RelativeSettingsPath(path) : FullSettingsPath(path);
        }
        try {
            WriteValue(store, key.SaveName, key.Type, value);
        } catch (const Exception& e) {
            if (firstError.empty()) firstError = e.Message();
            if (!c.Ini) return;
        }
    }
}

// As this does not return, SaveSettingsToIni cannot go on past its first catch with a null ini.
[[noreturn]] void ReportSaveFailure(const std::string& store, const std::string& reason) {
    throw ESettingsStore("Settings could not be saved to " + store + ": " + reason);
}

} // namespace

// The caller provides ChannelsRawDataSize bytes, 2112 in all. Channel index 9 starts at 9 * 132 =
// 1188, so its solo flag is byte 1318 and its mute flag byte 1319.
void PackChannelsRawData(const TOrvanel& sequencer, uint8_t* data) {
    for (size_t ch = 0; ch < 16; ++ch) {
        const TChannelState& state = sequencer.Channels[ch];
        uint8_t* record = data + ch * ChannelRecordSize;
        for (size_t i = 0; i < state.ManualOverride.size(); ++i) record[i] = state.ManualOverride[i] ? 1 : 0;
        record[130] = state.Solo ? 1 : 0;
        record[131] = state.Mute ? 1 : 0;
    }
}

// Overwrites the flags of all 16 channels, so callers check first that the whole block was read. A
// byte other than 0 counts as set.
void UnpackChannelsRawData(TOrvanel& sequencer, const uint8_t* data) {
    for (size_t ch = 0; ch < 16; ++ch) {
        TChannelState& state = sequencer.Channels[ch];
        const uint8_t* record = data + ch * ChannelRecordSize;
        for (size_t i = 0; i < state.ManualOverride.size(); ++i) state.ManualOverride[i] = record[i] != 0;
        state.Solo = record[130] != 0;
        state.Mute = record[131] != 0;
    }
}

std::string LoadSettingsFromRegistry(TSettingsState& state, TSettingsHost& host, TRegistryStore& store) {
    TRegistry reg(store);
    // Returning here skips FinishLoad and the Missing values as well, so the state keeps what it
    // held.
    if (!reg.OpenKey(SettingsRegistryKey, true)) return store.Damage();
    TSettingsContext c{state, host, false, false};
    LoadKeys(reg, c, RegistrySettingsKeys());

    std::vector<uint8_t> raw(ChannelsRawDataSize);
    try {
        // The block is read into a buffer and unpacked only at its full length; a short value
        // cannot change some channels and leave others.
        if (reg.ValueExists("ChannelsRawData") &&
            reg.ReadBinaryData("ChannelsRawData", raw.data(), static_cast<int>(raw.size())) ==
                static_cast<int>(raw.size()))
            UnpackChannelsRawData(host.Sequencer(), raw.data());
    } catch (const ERegistryException&) {
        // Another type or length: the channel state stays as it is.
    }
    return store.Damage();
}

// Only builds the name, "Orvanel.ini" giving "Orvanel.ini.saved"; a save goes there when its
// caller passes that name.
std::string IniSaveFileName(const std::string& fileName) {
    return fileName + ".saved";
}

std::string LoadSettingsFromIni(TSettingsState& state, TSettingsHost& host, const std::string& fileName) {
    std::unique_ptr<TReg2Ini> ini;
    try {
        ini = std::make_unique<TReg2Ini>(SettingsSection, fileName);
    } catch (const Exception& e) {
        // A file that cannot be read changes nothing, and is not written over.
        const std::string path = fileName.empty() ? ProgramFolder + "Orvanel.ini" : fileName;
        return "The settings file " + path + " was not read (" + e.Message() +
               "). It is kept as it is; this session's settings are saved to " + IniSaveFileName(path) + ".";
    }
    // Here a given name always means a preset, so absent keys do not take their Missing value; the
    // save has a parameter to tell the two apart.
    TSettingsContext c{state, host, true, !fileName.empty()};
    LoadKeys(*ini, c, SettingsKeys());

    std::vector<uint8_t> raw(ChannelsRawDataSize);
    // The last argument is false for this block, where the GUID functions pass true for text.
    if (ini->ReadBinaryData("ChannelsRawData", raw.data(), static_cast<int32_t>(raw.size()), false) ==
        static_cast<int32_t>(raw.size()))
        UnpackChannelsRawData(host.Sequencer(), raw.data());
    return {};
}

void SaveSettingsToRegistry(TSettingsState& state, TSettingsHost& host, TRegistryStore& store) {
    const std::string where = store.FileName().empty() ? "the registry" : store.SaveFileName();
    std::string error;
    // One write of the file for the whole save, not one for each value.
    try {
        store.ChangeAll([&] {
            TRegistry reg(store);
            if (!reg.OpenKey(SettingsRegistryKey, true)) {
                error = "the store cannot be opened";
                return;
            }
            TSettingsContext c{state, host, false, false};
            SaveKeys(reg, c, RegistrySettingsKeys(), error);
            // After a failed row the channel block is not tried either.
            if (!error.empty()) return;
            std::vector<uint8_t> raw(ChannelsRawDataSize);
            PackChannelsRawData(host.Sequencer(), raw.data());
            try {
                reg.WriteBinaryData("ChannelsRawData", raw.data(), static_cast<int>(raw.size()));
            } catch (const Exception& e) {
                error = e.Message();
            }
        });
    } catch (const Exception& e) {
        error = e.Message(); // the file's write: the disk's reason is the one that counts
    }
    if (!error.empty()) ReportSaveFailure(where, error);
}

void SaveSettingsToIni(TSettingsState& state, TSettingsHost& host, const std::string& fileName,
                       bool presetFile) {
    std::unique_ptr<TReg2Ini> ini;
    try {
        ini = std::make_unique<TReg2Ini>(SettingsSection, fileName);
    } catch (const Exception& e) {
        // Writing over a file that could not be read would lose its other sections.
        ReportSaveFailure(fileName.empty() ? ProgramFolder + "Orvanel.ini" : fileName, e.Message());
    }
    // With presetFile false, a named file is saved under the rules of the settings file, and the
    // rows' hooks see PresetFile as false.
    TSettingsContext c{state, host, true, !fileName.empty() && presetFile};
    std::string error;
    SaveKeys(*ini, c, SettingsKeys(), error);
    // The values that could be written are kept also when one could not.
    try {
        ini->UpdateFile();
        std::vector<uint8_t> raw(ChannelsRawDataSize);
        PackChannelsRawData(host.Sequencer(), raw.data());
        ini->WriteBinaryData("ChannelsRawData", raw.data(), static_cast<int32_t>(raw.size()), false);
    } catch (const Exception& e) {
        // An earlier error from a row stays the one reported.
        if (error.empty()) error = e.Message();
    }
    if (!error.empty()) ReportSaveFailure(ini->IniPath, error);
}
