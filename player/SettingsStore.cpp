/*
 * Loads and saves the player's settings by walking tables of keys over either the registry or an
 * INI file. Two small adapters give both stores the same Read and Write, so LoadKeys and SaveKeys
 * hold the shared rules for limits, defaults, hooks and paths. The channel flags travel apart from
 * the tables, as one binary block named ChannelsRawData. Loading tolerates absent or unusable
 * values, while saving collects the first error and throws it as ESettingsStore at the end.
 */
#include "player/SettingsStore.h"

#include <algorithm>
#include <vector>

#include "playback/cmpOrvanel.h"
#include "player/Reg2Ini.h"

namespace {

using TLoadValue = std::optional<TSettingValue>;

// The two stores as the walk sees them: a read gives nothing for a missing key or one of
// another type; a write raises on failure.
class TStoreAccess {
public:
    virtual ~TStoreAccess() = default;
    virtual TLoadValue Read(const std::string& name, TKeyType type) = 0;
    virtual void Write(const std::string& name, TKeyType type, const TSettingValue& value) = 0;
};

// Turns registry errors on reading into an absent value, so that one bad entry gets its default in
// LoadKeys and the walk goes on. Errors on writing pass through to SaveKeys.
class TRegistryAccess : public TStoreAccess {
public:
    explicit TRegistryAccess(TRegistry& reg) : Reg(reg) {}

    TLoadValue Read(const std::string& name, TKeyType type) override {
        try {
            if (!Reg.ValueExists(name)) return std::nullopt;
            switch (type) {
            case TKeyType::Integer:
                return Reg.ReadInteger(name);
            case TKeyType::Boolean:
                return Reg.ReadBool(name);
            case TKeyType::String:
            case TKeyType::Path:
                return Reg.ReadString(name);
            case TKeyType::Guid: {
                TGuid guid{};
                // Any length other than 16 bytes counts as missing, so a partly filled identifier
                // is not used.
                if (Reg.ReadBinaryData(name, guid.data(), 16) != 16) return std::nullopt;
                return guid;
            }
            }
        } catch (const ERegistryException&) {
            // A value of another type, or one too large: as if it were not there.
        }
        return std::nullopt;
    }

    void Write(const std::string& name, TKeyType type, const TSettingValue& value) override {
        // The value must hold the alternative that the key's type names, or std::get throws. A
        // table entry whose Type and target disagree would fail here.
        switch (type) {
        case TKeyType::Integer:
            Reg.WriteInteger(name, std::get<int32_t>(value));
            break;
        case TKeyType::Boolean:
            Reg.WriteBool(name, std::get<bool>(value));
            break;
        case TKeyType::String:
        case TKeyType::Path:
            Reg.WriteString(name, std::get<std::string>(value));
            break;
        case TKeyType::Guid:
            Reg.WriteBinaryData(name, std::get<TGuid>(value).data(), 16);
            break;
        }
    }

    // Borrowed, not owned: the registry object must outlive this adapter and have its key open.
    TRegistry& Reg;
};

class TIniAccess : public TStoreAccess {
public:
    explicit TIniAccess(TReg2Ini& ini) : Ini(ini) {}

    TLoadValue Read(const std::string& name, TKeyType type) override {
        if (!Ini.ValueExists(name)) return std::nullopt;
        switch (type) {
        case TKeyType::Integer:
            return Ini.ReadInteger(name);
        case TKeyType::Boolean:
            return Ini.ReadBool(name);
        case TKeyType::String:
        case TKeyType::Path:
            return Ini.ReadString(name);
        case TKeyType::Guid: {
            TGuid guid{};
            // The final flag is the same as in Write below, while ChannelsRawData passes the
            // opposite one both ways. Change it only in pairs, so that reading matches what was
            // written.
            Ini.ReadBinaryData(name, guid.data(), 16, true);
            return guid;
        }
        }
        return std::nullopt;
    }

    void Write(const std::string& name, TKeyType type, const TSettingValue& value) override {
        switch (type) {
        case TKeyType::Integer:
            Ini.WriteInteger(name, std::get<int32_t>(value));
            break;
        case TKeyType::Boolean:
            Ini.WriteBool(name, std::get<bool>(value));
            break;
        case TKeyType::String:
        case TKeyType::Path:
            Ini.WriteString(name, std::get<std::string>(value));
            break;
        case TKeyType::Guid:
            Ini.WriteBinaryData(name, std::get<TGuid>(value).data(), 16, true);
            break;
        }
    }

    TReg2Ini& Ini;
};

// Handles the keys in table order, so a hook can count on the keys before it being set. A missing
// value without Load or Missing leaves the target as it was.
void LoadKeys(TStoreAccess& store, TSettingsContext& c, const std::vector<TSettingsKey>& keys) {
    for (const TSettingsKey& key : keys) {
        TLoadValue value = store.Read(key.Name, key.Type);
        // Limits apply before the Load hook sees the value: with Min 0 and Max 127 a stored 200
        // becomes 127. A key with limits must be an Integer, or std::get throws.
        if (value && (key.Min || key.Max)) {
            int32_t v = std::get<int32_t>(*value);
            if (key.Min) v = std::max(v, *key.Min);
            if (key.Max) v = std::min(v, *key.Max);
            value = v;
        }
        // A Load hook takes over completely: it is called for a missing value too, with an empty
        // optional, and Missing is then not applied.
        if (key.Load)
            key.Load(c, key.Slot, value);
        else if (value)
            SetTarget(c, key, *value);
        else if (key.Missing)
            SetTarget(c, key, *key.Missing);
        // Runs whether or not a value was found.
        if (key.After) key.After(c, key.Slot);
    }
    // Called once, after the last key, when all targets have their values.
    FinishLoad(c);
}

// Writes every key it can; the first failure is kept for the one report at the end. A registry
// that refuses one write refuses the rest, so that stops the walk.
void SaveKeys(TStoreAccess& store, TSettingsContext& c, const std::vector<TSettingsKey>& keys,
              std::string& firstError) {
    for (const TSettingsKey& key : keys) {
        // A key that is skipped here keeps whatever the store already has under its name.
        if (key.SaveWhen && !key.SaveWhen(c, key.Slot)) continue;
        TSettingValue value = key.Save ? key.Save(c, key.Slot) : GetTarget(c, key);
        if (key.Type == TKeyType::Path) {
            const auto& path = std::get<std::string>(value);
            // Relative paths are written only to an INI file and only when that setting is on; the
            // registry gets full paths.
            value = c.Ini && c.State.UseRelativePaths ? RelativeSettingsPath(path) : FullSettingsPath(path);
        }
        try {
            // Writing uses SaveName and loading uses Name; where a table gives two different
            // names, the value is not read back from where it was saved.
            store.Write(key.SaveName, key.Type, value);
        } catch (const Exception& e) {
            if (firstError.empty()) firstError = e.Message();
            if (!c.Ini) return;
        }
    }
}

// Being noreturn, it lets SaveSettingsToIni use the INI object after its catch block without a
// null test.
[[noreturn]] void ReportSaveFailure(const std::string& store, const std::string& reason) {
    throw ESettingsStore("Settings could not be saved to " + store + ": " + reason);
}

} // namespace

// Lays out 16 records of ChannelRecordSize bytes: one byte per override flag from offset 0, solo
// at 130, mute at 131. ManualOverride may therefore hold at most 130 flags, and data must have
// room for all the records.
void PackChannelsRawData(const TOrvanel& sequencer, uint8_t* data) {
    for (size_t ch = 0; ch < 16; ++ch) {
        const TChannelState& state = sequencer.Channels[ch];
        uint8_t* record = data + ch * ChannelRecordSize;
        for (size_t i = 0; i < state.ManualOverride.size(); ++i) record[i] = state.ManualOverride[i] ? 1 : 0;
        record[130] = state.Solo ? 1 : 0;
        record[131] = state.Mute ? 1 : 0;
    }
}

// The reverse of PackChannelsRawData, with the same offsets; any byte other than zero counts as
// set. The two must change together, or stored blocks are misread.
void UnpackChannelsRawData(TOrvanel& sequencer, const uint8_t* data) {
    for (size_t ch = 0; ch < 16; ++ch) {
        TChannelState& state = sequencer.Channels[ch];
        const uint8_t* record = data + ch * ChannelRecordSize;
        for (size_t i = 0; i < state.ManualOverride.size(); ++i) state.ManualOverride[i] = record[i] != 0;
        state.Solo = record[130] != 0;
        state.Mute = record[131] != 0;
    }
}

void LoadSettingsFromRegistry(TSettingsState& state, TSettingsHost& host, TRegistryStore& store) {
    TRegistry reg(store);
    if (!reg.OpenKey(SettingsRegistryKey, true)) return;
    TRegistryAccess access(reg);
    TSettingsContext c{state, host, false, false};
    LoadKeys(access, c, RegistrySettingsKeys());

    std::vector<uint8_t> raw(ChannelsRawDataSize);
    try {
        // Only a block of exactly the full size is unpacked, so a shorter one cannot set some
        // channels and clear the rest.
        if (reg.ValueExists("ChannelsRawData") &&
            reg.ReadBinaryData("ChannelsRawData", raw.data(), static_cast<int>(raw.size())) ==
                static_cast<int>(raw.size()))
            UnpackChannelsRawData(host.Sequencer(), raw.data());
    } catch (const ERegistryException&) {
        // Another type or length: the channel state stays as it is.
    }
}

void LoadSettingsFromIni(TSettingsState& state, TSettingsHost& host, const std::string& fileName) {
    std::unique_ptr<TReg2Ini> ini;
    try {
        ini = std::make_unique<TReg2Ini>(SettingsSection, fileName);
    } catch (const Exception&) {
        return; // a file that cannot be read changes nothing
    }
    TIniAccess access(*ini);
    TSettingsContext c{state, host, true, !fileName.empty()};
    LoadKeys(access, c, SettingsKeys());

    std::vector<uint8_t> raw(ChannelsRawDataSize);
    // raw starts as zeros, which would clear every flag; the size test keeps an absent or short
    // block from being unpacked.
    if (ini->ReadBinaryData("ChannelsRawData", raw.data(), static_cast<int32_t>(raw.size()), false) ==
        static_cast<int32_t>(raw.size()))
        UnpackChannelsRawData(host.Sequencer(), raw.data());
}

void SaveSettingsToRegistry(TSettingsState& state, TSettingsHost& host, TRegistryStore& store) {
    const std::string where = "the registry";
    TRegistry reg(store);
    if (!reg.OpenKey(SettingsRegistryKey, true)) ReportSaveFailure(where, "the store cannot be opened");
    TRegistryAccess access(reg);
    TSettingsContext c{state, host, false, false};
    std::string error;
    SaveKeys(access, c, RegistrySettingsKeys(), error);
    // After a refused setting the channel block is not tried either, and the first error stays the
    // one reported.
    if (error.empty()) {
        std::vector<uint8_t> raw(ChannelsRawDataSize);
        PackChannelsRawData(host.Sequencer(), raw.data());
        try {
            reg.WriteBinaryData("ChannelsRawData", raw.data(), static_cast<int>(raw.size()));
        } catch (const Exception& e) {
            error = e.Message();
        }
    }
    if (!error.empty()) ReportSaveFailure(where, error);
}

void SaveSettingsToIni(TSettingsState& state, TSettingsHost& host, const std::string& fileName) {
    std::unique_ptr<TReg2Ini> ini;
    try {
        // The existing file is read before anything is changed.
        ini = std::make_unique<TReg2Ini>(SettingsSection, fileName);
    } catch (const Exception& e) {
        // Writing over a file that could not be read would lose its other sections.
        ReportSaveFailure(fileName.empty() ? ProgramFolder + "Orvanel.ini" : fileName, e.Message());
    }
    TIniAccess access(*ini);
    TSettingsContext c{state, host, true, !fileName.empty()};
    std::string error;
    SaveKeys(access, c, SettingsKeys(), error);
    // The values that could be written are kept also when one could not.
    try {
        ini->UpdateFile();
        std::vector<uint8_t> raw(ChannelsRawDataSize);
        PackChannelsRawData(host.Sequencer(), raw.data());
        ini->WriteBinaryData("ChannelsRawData", raw.data(), static_cast<int32_t>(raw.size()), false);
    } catch (const Exception& e) {
        // An error from the walk came first and is kept; this one is reported only when all the
        // keys went through.
        if (error.empty()) error = e.Message();
    }
    if (!error.empty()) ReportSaveFailure(ini->IniPath, error);
}
