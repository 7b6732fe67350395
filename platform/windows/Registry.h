// The per-user registry that stands in for HKEY_CURRENT_USER: a tree of keys holding typed values,
// kept in one text file, and the registry class that the settings code opens keys with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "platform/rtl/SysUtils.h"

// "Invalid data type for '<name>'", "Failed to get data for '<name>'", "Failed to set data for
// '<name>'", "Registry file damaged at line <n>" (ParseText alone), "Registry file is not available".
ORVANEL_EXCEPTION(ERegistryException, Exception);

enum TRegDataType { rdString, rdInteger, rdBinary };

struct TRegValue {
    std::string Name;
    TRegDataType DataType = rdString;
    int32_t Integer = 0; // rdInteger: the DWORD, read as signed
    std::string Data;    // rdString: the text; rdBinary: the bytes
};

// One key: names compare without regard to ASCII case and keep the case they were created with.
// Sub-keys and values keep their order and are found through an index, so a key with many of
// them does not make every lookup a walk.
class TRegKey {
public:
    std::string Name;

    TRegKey* SubKey(const std::string& name) const;
    TRegValue* Value(const std::string& name);
    const TRegValue* Value(const std::string& name) const;
    // Appends without looking for an existing one of that name.
    TRegKey& AddSubKey(const std::string& name);
    void AddValue(TRegValue value);
    // False when there is none of that name.
    bool DeleteSubKey(const std::string& name);
    bool DeleteValue(const std::string& name);
    const std::vector<std::unique_ptr<TRegKey>>& SubKeys() const { return FSubKeys; }
    const std::vector<TRegValue>& Values() const { return FValues; }

private:
    std::vector<std::unique_ptr<TRegKey>> FSubKeys;
    std::vector<TRegValue> FValues;
    std::unordered_map<std::string, size_t> FSubKeyIndex, FValueIndex; // by name in lower case
};

// As deep as the Windows registry lets a key tree go; deeper paths are refused.
inline constexpr size_t MaxRegistryKeyDepth = 512;
// Settings take kilobytes; a store file larger than this was not written by us and is refused
// as damaged rather than parsed.
inline constexpr int64_t MaxRegistryFileSize = int64_t(64) << 20;

// The whole tree, in memory or backed by a file that every change rewrites in one step under an
// advisory lock, so running instances see each other's writes and never tear the file.
class TRegistryStore {
public:
    TRegistryStore(); // in memory only, for tests
    // Backed by fileName; an empty name is a store that cannot be opened (no home folder).
    explicit TRegistryStore(const std::string& fileName);
    TRegistryStore(const TRegistryStore&) = delete;
    TRegistryStore& operator=(const TRegistryStore&) = delete;

    // The user's store: DefaultFileName(), created on first use.
    static TRegistryStore& CurrentUser();
    // $XDG_CONFIG_HOME/orvanel/registry.txt, with ~/.config when the variable is unset or not an
    // absolute path; empty when no home folder is known.
    static std::string DefaultFileName();
    const std::string& FileName() const { return FFileName; }

    // The file format. ParseText raises "Registry file damaged at line <n>"; with unread, a line
    // that does not parse is skipped and its number listed there instead.
    static std::unique_ptr<TRegKey> ParseText(const std::string& text, std::vector<size_t>* unread = nullptr);
    static std::string FormatText(const TRegKey& root);

    // A file that could not be read whole (lines that do not parse, too large, unreadable) is
    // never written over: the store holds what could be read, and writes go to SaveFileName(),
    // beside it. Damage() says so in a sentence for the user; empty while the file is sound.
    std::string Damage();
    std::string SaveFileName() const;

    // Runs read on the current tree (re-read when another instance replaced the file).
    void Read(const std::function<void(const TRegKey& root)>& read);
    // Runs change on the newest tree under the file lock; when it returns true the tree is
    // written back before the lock is let go. A failed write raises and leaves the old file.
    void Change(const std::function<bool(TRegKey& root)>& change);
    // Runs changes, whose Change calls (through any TRegistry on this store) reach the file in one
    // write at the end, also when changes raises; a failed write raises EFCreateError, with the
    // file and the reason, in place of what changes raised.
    void ChangeAll(const std::function<void()>& changes);

private:
    struct TSignature {
        bool Exists = false;
        dev_t Device = 0;
        ino_t Inode = 0;
        off_t Size = 0;
        int64_t Seconds = 0, Nanoseconds = 0;
        bool operator==(const TSignature&) const = default;
    };
    TSignature CurrentSignature() const;
    void Load();
    void Refresh();

    std::recursive_mutex FMutex; // ChangeAll's thread changes inside it
    bool FFileBacked;
    bool FBatch = false, FBatchChanged = false; // inside ChangeAll
    std::string FFileName;
    std::unique_ptr<TRegKey> FRoot;
    TSignature FSignature;
    bool FValid = false; // FRoot is what the file with FSignature holds
    std::string FDamage; // what could not be read of that file
};

// The class library's registry class over one store: keys open by path ("A\B"; a leading "\"
// starts at the root, other paths at the open key), typed values in the open key.
class TRegistry {
public:
    explicit TRegistry(TRegistryStore& store = TRegistryStore::CurrentUser());

    // False when the key is missing (and not to be created) or the store cannot be read or written.
    bool OpenKey(const std::string& key, bool canCreate);
    bool OpenKeyReadOnly(const std::string& key);
    void CloseKey();
    // The open key's path from the root, without a leading "\"; empty for the root.
    std::string CurrentPath() const;

    bool KeyExists(const std::string& key);
    // Deletes the key with all its sub-keys; false when it is missing or the store cannot be written.
    bool DeleteKey(const std::string& key);
    bool HasSubKeys();
    void GetKeyNames(std::vector<std::string>& names);
    void GetValueNames(std::vector<std::string>& names);

    bool ValueExists(const std::string& name);
    bool DeleteValue(const std::string& name);

    // Reads raise "Failed to get data for" a missing value and "Invalid data type for" a value of
    // another type; writes raise "Failed to set data for" when the store cannot be written.
    int32_t ReadInteger(const std::string& name);
    void WriteInteger(const std::string& name, int32_t value);
    bool ReadBool(const std::string& name); // any non-zero DWORD is True
    void WriteBool(const std::string& name, bool value);
    std::string ReadString(const std::string& name);
    void WriteString(const std::string& name, const std::string& value);
    // Copies the value into buffer and returns its size; a value larger than bufferSize raises.
    int ReadBinaryData(const std::string& name, void* buffer, int bufferSize);
    void WriteBinaryData(const std::string& name, const void* buffer, int size);

private:
    std::vector<std::string> Resolve(const std::string& key) const;
    TRegValue GetValue(const std::string& name, TRegDataType type);
    void PutValue(TRegValue value);

    TRegistryStore& FStore;
    std::vector<std::string> FCurrent;
    bool FReadOnly = false;
};
