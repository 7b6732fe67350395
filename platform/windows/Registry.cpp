/*
 * Keeps a tree of keys and named values in memory and mirrors it in one text file that several
 * instances of the program may share. TRegistry holds its current key as a list of names and looks
 * it up afresh for each access, inside a callback it gives to TRegistryStore, since a reload
 * replaces the whole tree. The store holds its mutex around the callback and reloads when the
 * file's signature has changed; for a change it also holds a lock file and writes the whole tree
 * back. TParser and the Format functions are each other's reverse, so the line format must change
 * in both.
 */
#include "platform/windows/Registry.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/AtomicFile.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/UserFolders.h"

namespace {

// Empty parts are dropped, so leading, trailing and doubled backslashes do no harm: "\A\\B\" gives
// {A, B}, and "" or "\" gives an empty list, which stands for the root.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        // When no backslash is left, end is the size, so start becomes size + 1 and ends the loop.
        start = end + 1;
    }
    return parts;
}

// An empty path finds the root itself. The const is cast away so that readers and changers can
// share this one lookup; callers inside Read must therefore take the result as a const pointer.
TRegKey* FindKey(const TRegKey& root, const std::vector<std::string>& path) {
    auto* key = const_cast<TRegKey*>(&root);
    for (const auto& name : path) {
        key = key->SubKey(name);
        if (!key) return nullptr;
    }
    return key;
}

// created is set when a key had to be made but is never cleared, so the caller starts it at false.
// A key that exists under another letter case is used as it is and keeps its first spelling.
TRegKey& FindOrCreateKey(TRegKey& root, const std::vector<std::string>& path, bool& created) {
    TRegKey* key = &root;
    for (const auto& name : path) {
        TRegKey* sub = key->SubKey(name);
        if (!sub) {
            sub = &key->AddSubKey(name);
            created = true;
        }
        key = sub;
    }
    return *key;
}

// ---- File format ---------------------------------------------------------------------------------
//
// Keys in brackets by their full path, each followed by its values, one a line:
//   [SOFTWARE\quillmont\Orvanel]
//   dword "Output Port" = -1
//   string "ConvertFolder" = "/home/me/midi"
//   binary "Capture device" = 00FF10...
// Values of the root come before the first key. In quoted text and key names %XX stands for the
// byte XX; the writer uses it for "%", the quote and control characters, so a line break in a
// value never starts another line. Lines starting with "#" are comments.

const char* const Header =
    "# Orvanel per-user registry. Keys in brackets, then their values: type \"name\" = data.\n"
    "# Types: dword (signed decimal), string (quoted), binary (hex digits). In quotes and\n"
    "# key names %XX stands for the byte XX.\n";

// The percent sign is escaped too, otherwise a text that holds "%41" would come back as "A". "50%"
// is written as "50%25" and a line feed as "%0A"; bytes from 0x80 up pass unchanged, so UTF-8 text
// stays readable. A quote needs escaping only where quotes mark the end of the text, not in key
// names.
std::string Escape(const std::string& text, bool quoted) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '%' || (quoted && c == '"')) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

// Reads one text, line by line, into a new tree. It keeps a reference to the text, which must
// outlive it, and serves for a single Run because the line count is not reset.
class TParser {
public:
    // unread: where a damaged line goes instead of raising; the values under a damaged key line
    // have no key to go to and are listed too.
    TParser(const std::string& text, std::vector<size_t>* unread) : FText(text), FUnread(unread) {}

    // Values go to the key of the last key line above them, or to the root before the first one.
    // Blank and comment lines are counted as well, so the reported numbers match what an editor
    // shows.
    std::unique_ptr<TRegKey> Run() {
        auto root = std::make_unique<TRegKey>();
        TRegKey* key = root.get();
        size_t pos = 0;
        while (pos < FText.size()) {
            ++FLine;
            size_t end = FText.find('\n', pos);
            if (end == std::string::npos) end = FText.size();
            std::string line = Trim(FText.substr(pos, end - pos));
            pos = end + 1;
            if (line.empty() || line.front() == '#') continue;
            try {
                if (line.front() == '[') {
                    // Cleared first because KeyLine may throw: the values that follow a damaged
                    // key line must not land in the key before it.
                    key = nullptr;
                    key = &KeyLine(*root, line);
                } else if (key) {
                    ValueLine(*key, line);
                } else {
                    // key is null only after a key line failed and the exception was swallowed,
                    // which happens only with a list given, so FUnread is not null here.
                    FUnread->push_back(FLine);
                }
            } catch (const ERegistryException&) {
                if (!FUnread) throw;
                FUnread->push_back(FLine);
            }
        }
        return root;
    }

private:
    [[noreturn]] void Damaged() const {
        throw ERegistryException("Registry file damaged at line " + std::to_string(FLine));
    }

    // The carriage return counts as blank, so a file saved with CRLF line ends reads the same.
    // Blanks inside quotes or brackets are untouched, as the closing mark comes after them.
    static std::string Trim(const std::string& s) {
        size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    }

    std::string Unescape(const std::string& s) const {
        std::string out;
        out.reserve(s.size());
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '%') {
                out += s[i];
                continue;
            }
            // Both digits must lie within the text: "%41" has i + 2 = 2 below the size 3 and gives
            // "A", while "%4" at the end is damage. The second digit is looked at only when the
            // first is valid.
            int hi = i + 2 < s.size() ? HexDigit(s[i + 1]) : -1, lo = hi >= 0 ? HexDigit(s[i + 2]) : -1;
            if (lo < 0) Damaged();
            out += static_cast<char>(hi << 4 | lo);
            i += 2;
        }
        return out;
    }

    // The complete path is checked before any key is made, so a damaged line leaves no half-built
    // branch in the tree.
    TRegKey& KeyLine(TRegKey& root, const std::string& line) {
        if (line.size() < 3 || line.back() != ']') Damaged();
        std::string inner = line.substr(1, line.size() - 2);
        std::vector<std::string> path;
        size_t start = 0;
        for (;;) {
            // The path is split before its parts are unescaped, so only a literal backslash
            // separates keys.
            size_t end = inner.find('\\', start);
            std::string part =
                Unescape(inner.substr(start, end == std::string::npos ? std::string::npos : end - start));
            // Unlike SplitPath, an empty part is refused here. So is a backslash that came from
            // "%5C": callers' paths are split at each backslash, so no path could reach a key with
            // such a name.
            if (part.empty() || part.find('\\') != std::string::npos) Damaged();
            path.push_back(std::move(part));
            // The same limit as in OpenKey, so a key that could be created there can also be read
            // back.
            if (path.size() > MaxRegistryKeyDepth) Damaged();
            if (end == std::string::npos) break;
            start = end + 1;
        }
        bool created = false;
        return FindOrCreateKey(root, path, created);
    }

    // Reads a quoted text at pos; leaves pos after the closing quote.
    std::string Quoted(const std::string& line, size_t& pos) const {
        if (pos >= line.size() || line[pos] != '"') Damaged();
        size_t close = line.find('"', pos + 1);
        if (close == std::string::npos) Damaged();
        std::string text = Unescape(line.substr(pos + 1, close - pos - 1));
        pos = close + 1;
        return text;
    }

    static void SkipBlanks(const std::string& line, size_t& pos) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    }

    // The value is built up completely before the tree is touched, so a line that proves damaged
    // halfway leaves an earlier value of that name as it was.
    void ValueLine(TRegKey& key, const std::string& line) {
        TRegValue value;
        size_t pos = line.find_first_of(" \t");
        if (pos == std::string::npos) Damaged();
        std::string type = line.substr(0, pos);
        if (type == "dword")
            value.DataType = rdInteger;
        else if (type == "string")
            value.DataType = rdString;
        else if (type == "binary")
            value.DataType = rdBinary;
        else
            Damaged();
        SkipBlanks(line, pos);
        value.Name = Quoted(line, pos);
        SkipBlanks(line, pos);
        if (pos >= line.size() || line[pos] != '=') Damaged();
        ++pos;
        SkipBlanks(line, pos);
        std::string data = line.substr(pos);
        switch (value.DataType) {
        case rdInteger:
            value.Integer = Dword(data);
            break;
        case rdString: {
            size_t p = 0;
            value.Data = Quoted(data, p);
            // Anything after the closing quote is damage; a quote inside the text would have been
            // written as "%22".
            if (p != data.size()) Damaged();
            break;
        }
        // An empty block is valid: nothing follows the "=", so data has zero digits and the loop
        // does not run.
        case rdBinary:
            if (data.size() % 2 != 0) Damaged();
            for (size_t i = 0; i < data.size(); i += 2) {
                int hi = HexDigit(data[i]), lo = HexDigit(data[i + 1]);
                if (hi < 0 || lo < 0) Damaged();
                value.Data += static_cast<char>(hi << 4 | lo);
            }
            break;
        }
        // A name that comes twice under one key, in whatever letter case, keeps the first spelling
        // and place but takes the later data.
        if (TRegValue* old = key.Value(value.Name)) {
            value.Name = old->Name;
            *old = std::move(value);
        } else {
            key.AddValue(std::move(value));
        }
    }

    // Accepts decimal digits with an optional minus and nothing else; an empty text or a lone "-"
    // is damage.
    int32_t Dword(const std::string& s) const {
        size_t i = s.size() > 0 && s[0] == '-' ? 1 : 0;
        if (i == s.size()) Damaged();
        int64_t v = 0;
        for (; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') Damaged();
            v = v * 10 + (s[i] - '0');
            // The magnitude may reach 2147483648 because that is valid with a minus sign; without
            // one, the check after the loop refuses it. Stopping at each digit also keeps v * 10
            // far inside 64 bits, however many digits follow.
            if (v > int64_t{INT32_MAX} + 1) Damaged();
        }
        if (s[0] == '-') v = -v;
        if (v > INT32_MAX) Damaged();
        return static_cast<int32_t>(v);
    }

    const std::string& FText;
    // Null makes the first damaged line raise; otherwise the numbers of damaged lines are
    // collected here.
    std::vector<size_t>* FUnread;
    // Counted from 1, as it is raised before a line is looked at.
    size_t FLine = 0;
};

// Writes the lines ValueLine reads. Names and texts are escaped with their quotes in mind; an
// empty binary block leaves nothing after the "=".
void FormatValues(const TRegKey& key, std::string& out) {
    static const char* hex = "0123456789ABCDEF";
    for (const auto& v : key.Values()) {
        switch (v.DataType) {
        case rdInteger:
            out += "dword \"" + Escape(v.Name, true) + "\" = " + std::to_string(v.Integer);
            break;
        case rdString:
            out += "string \"" + Escape(v.Name, true) + "\" = \"" + Escape(v.Data, true) + "\"";
            break;
        case rdBinary:
            out += "binary \"" + Escape(v.Name, true) + "\" = ";
            for (char ch : v.Data) {
                auto c = static_cast<unsigned char>(ch);
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            break;
        }
        out += '\n';
    }
}

// A key without values that has sub-keys needs no line of its own: the paths of its sub-keys
// make it again. Writing one for every such ancestor would grow a deep tree's file with the
// square of its depth.
void FormatKeys(const TRegKey& key, const std::string& path, std::string& out) {
    for (const auto& sub : key.SubKeys()) {
        std::string subPath =
            path.empty() ? Escape(sub->Name, false) : path + "\\" + Escape(sub->Name, false);
        // A key with neither values nor sub-keys does get its line, since nothing else in the file
        // would bring it back. Values follow directly after their key's line and before any
        // sub-key, because a value line belongs to the nearest key line above it.
        if (!sub->Values().empty() || sub->SubKeys().empty()) {
            out += "\n[" + subPath + "]\n";
            FormatValues(*sub, out);
        }
        FormatKeys(*sub, subPath, out);
    }
}

// Holds the advisory lock beside the store's file. The file itself cannot carry the lock: every
// write replaces it with a new one.
class TFileLock {
public:
    // Waits without limit until another holder lets go. The lock file is created when needed and
    // is left in place afterwards.
    explicit TFileLock(const std::string& name) {
        FHandle = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (FHandle < 0) throw ERegistryException("Registry file is not available");
        // A signal may interrupt the wait, which is then simply taken up again. On a real failure
        // the handle is closed by hand, because the destructor does not run for an object whose
        // constructor threw.
        while (::flock(FHandle, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(FHandle);
                throw ERegistryException("Registry file is not available");
            }
        }
    }
    ~TFileLock() { ::close(FHandle); } // closing lets the lock go
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

private:
    int FHandle = -1;
};

// Makes each folder above the file, outermost first: "/a/b/c.txt" makes "/a", then "/a/b". The
// search starts at 1 to skip the root's slash, and the part after the last slash is the file
// itself. A folder that already exists is no error.
void MakeFolders(const std::string& fileName) {
    for (size_t slash = fileName.find('/', 1); slash != std::string::npos;
         slash = fileName.find('/', slash + 1)) {
        std::string folder = fileName.substr(0, slash);
        // Settings are the user's own: new folders are private, as XDG asks.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw ERegistryException("Registry file is not available");
    }
}

} // namespace

// ---- TRegKey -------------------------------------------------------------------------------------

namespace {
// The form in which names are compared, which makes lookups blind to letter case. Only A to Z are
// folded; other bytes, such as those of accented letters in UTF-8, must match exactly.
std::string IndexName(const std::string& name) {
    std::string lower = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}
} // namespace

TRegKey* TRegKey::SubKey(const std::string& name) const {
    auto it = FSubKeyIndex.find(IndexName(name));
    return it == FSubKeyIndex.end() ? nullptr : FSubKeys[it->second].get();
}

// The pointer leads into FValues, so use it before a value is added or deleted.
TRegValue* TRegKey::Value(const std::string& name) {
    auto it = FValueIndex.find(IndexName(name));
    return it == FValueIndex.end() ? nullptr : &FValues[it->second];
}

const TRegValue* TRegKey::Value(const std::string& name) const {
    return const_cast<TRegKey*>(this)->Value(name);
}

// The name must not be in use yet; callers look it up with SubKey first. Each key is allocated on
// its own, so references to other keys stay good while the list grows.
TRegKey& TRegKey::AddSubKey(const std::string& name) {
    FSubKeys.push_back(std::make_unique<TRegKey>());
    FSubKeys.back()->Name = name;
    FSubKeyIndex.emplace(IndexName(name), FSubKeys.size() - 1);
    return *FSubKeys.back();
}

// As with AddSubKey, the caller first makes sure that the name is new.
void TRegKey::AddValue(TRegValue value) {
    FValueIndex.emplace(IndexName(value.Name), FValues.size());
    FValues.push_back(std::move(value));
}

// The whole branch below the key goes with it.
bool TRegKey::DeleteSubKey(const std::string& name) {
    auto it = FSubKeyIndex.find(IndexName(name));
    if (it == FSubKeyIndex.end()) return false;
    FSubKeys.erase(FSubKeys.begin() + std::ptrdiff_t(it->second));
    // The index holds positions, and those behind the erased key have moved down by one: deleting
    // A from A, B, C leaves B at 0 and C at 1. It is therefore built anew.
    FSubKeyIndex.clear();
    for (size_t i = 0; i < FSubKeys.size(); ++i) FSubKeyIndex.emplace(IndexName(FSubKeys[i]->Name), i);
    return true;
}

bool TRegKey::DeleteValue(const std::string& name) {
    auto it = FValueIndex.find(IndexName(name));
    if (it == FValueIndex.end()) return false;
    FValues.erase(FValues.begin() + std::ptrdiff_t(it->second));
    // Positions have shifted here too, so the index is rebuilt as in DeleteSubKey.
    FValueIndex.clear();
    for (size_t i = 0; i < FValues.size(); ++i) FValueIndex.emplace(IndexName(FValues[i].Name), i);
    return true;
}

// ---- TRegistryStore ------------------------------------------------------------------------------

TRegistryStore::TRegistryStore() : FFileBacked(false), FRoot(std::make_unique<TRegKey>()), FValid(true) {}

// Nothing is read here; the file is first touched by a later access.
TRegistryStore::TRegistryStore(const std::string& fileName)
    : FFileBacked(true), FFileName(fileName), FRoot(std::make_unique<TRegKey>()) {}

// One store for the whole process, created at the first call; its file name is settled then and
// does not follow later changes of the configuration folder.
TRegistryStore& TRegistryStore::CurrentUser() {
    static TRegistryStore store(DefaultFileName());
    return store;
}

// Without a configuration folder the name is empty, which the access methods refuse. Adding the
// rest to an empty base would instead point at "/orvanel" in the root of the file system.
std::string TRegistryStore::DefaultFileName() {
    const std::string base = ConfigHomeFolder();
    return base.empty() ? std::string() : base + "/orvanel/registry.txt";
}

// With unread null, the first damaged line raises ERegistryException; with a list, the readable
// lines still give a tree.
std::unique_ptr<TRegKey> TRegistryStore::ParseText(const std::string& text, std::vector<size_t>* unread) {
    return TParser(text, unread).Run();
}

// The root's values must come first, as no key line names the root. Comments a user added to the
// file are not part of the tree, so the next write drops them.
std::string TRegistryStore::FormatText(const TRegKey& root) {
    std::string out = Header;
    FormatValues(root, out);
    FormatKeys(root, "", out);
    return out;
}

// Device and inode reveal a file that was replaced, size and time one that was edited in place.
// When stat fails, the signature keeps its initial values.
TRegistryStore::TSignature TRegistryStore::CurrentSignature() const {
    TSignature s;
    struct stat st {};
    if (::stat(FFileName.c_str(), &st) != 0) return s;
    s.Exists = true;
    s.Device = st.st_dev;
    s.Inode = st.st_ino;
    s.Size = st.st_size;
    s.Seconds = st.st_mtim.tv_sec;
    s.Nanoseconds = st.st_mtim.tv_nsec;
    return s;
}

namespace {

// Names at most ten lines, so that a badly damaged file gives a short message: for twelve it lists
// the first ten " and 2 more".
std::string LineList(const std::vector<size_t>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size() && i < 10; ++i) text += (i ? ", " : "") + std::to_string(lines[i]);
    if (lines.size() > 10) text += " and " + std::to_string(lines.size() - 10) + " more";
    return text;
}

} // namespace

// Call with FMutex held. Trouble with the file is noted in FDamage rather than raised, and the
// tree then holds whatever could be read, possibly nothing.
void TRegistryStore::Load() {
    FValid = false;
    FDamage.clear();
    FRoot = std::make_unique<TRegKey>();
    FSignature = CurrentSignature();
    int handle = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0) {
        // A file that does not exist is the normal first start: an empty tree without damage.
        if (errno != ENOENT) FDamage = "it cannot be read (" + std::string(std::strerror(errno)) + ")";
        FValid = true;
        return;
    }
    struct stat st {};
    std::string text;
    // A folder can be opened for reading as well, so anything but a regular file is turned away
    // here.
    bool ok = ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode);
    bool tooLarge = ok && st.st_size > MaxRegistryFileSize;
    char buffer[65536];
    while (ok && !tooLarge) {
        ssize_t n = ::read(handle, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
        tooLarge = int64_t(text.size()) > MaxRegistryFileSize; // grown since we looked
    }
    ::close(handle);
    // Taken from the open handle, so it describes the file really read even if the path was given
    // a new one since the first stat. It dates from before the reading, so a write during it makes
    // the next access load again.
    FSignature = TSignature{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    // Set even when the file is damaged, so that it is not read again at each access but only once
    // its signature changes.
    FValid = true;
    if (tooLarge) {
        FDamage = "it is larger than " + std::to_string(MaxRegistryFileSize >> 20) + " MB and was not read";
        return;
    }
    if (!ok) {
        FDamage = "it cannot be read";
        return;
    }
    std::vector<std::size_t> unread;
    FRoot = ParseText(text, &unread);
    if (!unread.empty())
        FDamage = (unread.size() == 1 ? "line " : "lines ") + LineList(unread) + " could not be read";
}

// Loads the file if that has not happened yet, so it can be asked before any setting is read.
// Returns an empty text when there is nothing to report.
std::string TRegistryStore::Damage() {
    std::lock_guard guard(FMutex);
    if (FFileBacked && !FFileName.empty() && !FValid) Load();
    if (FDamage.empty()) return {};
    return "The settings file " + FFileName + " is damaged: " + FDamage + ". It is kept as it is; this " +
           "session's settings are saved to " + SaveFileName() + ".";
}

// Load reads only FFileName, so what goes to the ".saved" file is not picked up by a later start.
std::string TRegistryStore::SaveFileName() const {
    return FDamage.empty() ? FFileName : FFileName + ".saved";
}

// Needs FMutex held. The lock file is not taken for reading: a write replaces the file as a whole,
// so a reader gets either the old or the new one.
void TRegistryStore::Refresh() {
    if (!FFileBacked || FBatch) return; // a batch's tree is newer than the file
    if (FFileName.empty()) throw ERegistryException("Registry file is not available");
    if (!FValid || !(CurrentSignature() == FSignature)) Load();
}

// The tree is valid only during the callback, since a later load replaces it. Copy out what is
// needed and keep no pointers.
void TRegistryStore::Read(const std::function<void(const TRegKey& root)>& read) {
    std::lock_guard guard(FMutex);
    Refresh();
    read(*FRoot);
}

// The callback returns whether it altered the tree; on false nothing is written. A store without a
// file ignores the answer.
void TRegistryStore::Change(const std::function<bool(TRegKey& root)>& change) {
    std::lock_guard guard(FMutex);
    if (!FFileBacked) {
        change(*FRoot);
        return;
    }
    if (FFileName.empty()) throw ERegistryException("Registry file is not available");
    if (FBatch) {
        // change stands on the left so that it runs each time; the other way round, the first
        // success would make || skip all later changes.
        FBatchChanged = change(*FRoot) || FBatchChanged;
        return;
    }
    MakeFolders(FFileName);
    TFileLock lock(FFileName + ".lock");
    // Under the lock, the file is what another instance last wrote: re-read it only when it is
    // no longer the one our tree came from.
    if (!FValid || !(CurrentSignature() == FSignature)) Load();
    FValid = false; // until the tree is known to match the file again
    // If the change or the write throws, FValid stays false, so the next access loads the file
    // again and drops a half-made edit.
    if (change(*FRoot)) {
        // A damaged file stays whole: what it held and the changes go beside it.
        WriteFileAtomically(SaveFileName(), FormatText(*FRoot), 0600);
        // With damage, the signature stays that of the damaged file, which was not written. It
        // goes on matching, so the session's tree is kept; once the user repairs the file, it no
        // longer matches and the file is loaded.
        if (FDamage.empty()) FSignature = CurrentSignature();
    }
    FValid = true;
}

// Groups several changes into one lock and one write. The Read and Change calls made by changes()
// lock FMutex again on this thread, so it must be a mutex its holder can relock. A nested call
// simply joins the outer batch.
void TRegistryStore::ChangeAll(const std::function<void()>& changes) {
    std::lock_guard guard(FMutex);
    if (!FFileBacked || FBatch) return changes();
    if (FFileName.empty()) throw ERegistryException("Registry file is not available");
    MakeFolders(FFileName);
    // The lock is held throughout, so no other instance writes between the changes.
    TFileLock lock(FFileName + ".lock");
    if (!FValid || !(CurrentSignature() == FSignature)) Load();
    FValid = false;
    FBatch = true;
    FBatchChanged = false;
    std::exception_ptr raised;
    // The exception is held back so that the batch flag is cleared and the changes made before it
    // are still saved; it is raised again at the end.
    try {
        changes();
    } catch (...) {
        raised = std::current_exception();
    }
    FBatch = false;
    if (FBatchChanged) {
        WriteFileAtomically(SaveFileName(), FormatText(*FRoot), 0600);
        if (FDamage.empty()) FSignature = CurrentSignature();
    }
    FValid = true;
    if (raised) std::rethrow_exception(raised);
}

// ---- TRegistry -----------------------------------------------------------------------------------

TRegistry::TRegistry(TRegistryStore& store) : FStore(store) {}

// A leading backslash starts at the root, anything else at the current key. With {A, B} current,
// "C\D" gives {A, B, C, D}, "\C" gives {C}, and "" gives the current key itself.
std::vector<std::string> TRegistry::Resolve(const std::string& key) const {
    std::vector<std::string> path =
        key.empty() || key.front() != '\\' ? FCurrent : std::vector<std::string>{};
    for (auto& part : SplitPath(key)) path.push_back(std::move(part));
    return path;
}

// On failure the key that was current before stays current. A store that cannot be read or written
// counts as failure too, without an exception.
bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
    std::vector<std::string> path = Resolve(key);
    if (path.size() > MaxRegistryKeyDepth) return false;
    try {
        bool exists = false;
        // Looking first spares an existing key the lock file and the write.
        FStore.Read([&](const TRegKey& root) { exists = FindKey(root, path) != nullptr; });
        if (!exists) {
            if (!canCreate) return false;
            // Another instance may have made the key since the look above; then created stays
            // false and nothing is written.
            FStore.Change([&](TRegKey& root) {
                bool created = false;
                FindOrCreateKey(root, path, created);
                return created;
            });
        }
    } catch (const Exception&) {
        return false;
    }
    FCurrent = std::move(path);
    FReadOnly = false;
    return true;
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) {
    if (!KeyExists(key)) return false;
    // Resolved against the same current key that KeyExists used, so both mean the same path.
    FCurrent = Resolve(key);
    FReadOnly = true;
    return true;
}

// Goes back to the root, not to the parent key, and lifts the read-only state.
void TRegistry::CloseKey() {
    FCurrent.clear();
    FReadOnly = false;
}

// The result has no leading backslash, so to open it again from some other current key, one must
// be put in front.
std::string TRegistry::CurrentPath() const {
    std::string path;
    for (const auto& part : FCurrent) path += (path.empty() ? "" : "\\") + part;
    return path;
}

bool TRegistry::KeyExists(const std::string& key) {
    std::vector<std::string> path = Resolve(key);
    bool exists = false;
    try {
        FStore.Read([&](const TRegKey& root) { exists = FindKey(root, path) != nullptr; });
    } catch (const Exception&) {
        return false;
    }
    return exists;
}

// The root cannot be deleted, while an empty name deletes the current key. The current path is not
// moved then, so later reads find nothing until a key is opened.
bool TRegistry::DeleteKey(const std::string& key) {
    std::vector<std::string> path = Resolve(key);
    if (path.empty() || FReadOnly) return false;
    bool deleted = false;
    try {
        FStore.Change([&](TRegKey& root) {
            // The deletion is done by the parent, found by the path without its last name; for a
            // path of one name that is the root.
            TRegKey* parent = FindKey(root, {path.begin(), path.end() - 1});
            deleted = parent && parent->DeleteSubKey(path.back());
            return deleted;
        });
    } catch (const Exception&) {
        return false;
    }
    return deleted;
}

// Also false when the current key is gone or the store cannot be read.
bool TRegistry::HasSubKeys() {
    std::vector<std::string> names;
    GetKeyNames(names);
    return !names.empty();
}

void TRegistry::GetKeyNames(std::vector<std::string>& names) {
    names.clear();
    try {
        FStore.Read([&](const TRegKey& root) {
            if (const TRegKey* key = FindKey(root, FCurrent))
                for (const auto& sub : key->SubKeys()) names.push_back(sub->Name);
        });
    } catch (const Exception&) {
        // After a failure the list is empty rather than partly filled.
        names.clear();
    }
}

void TRegistry::GetValueNames(std::vector<std::string>& names) {
    names.clear();
    try {
        FStore.Read([&](const TRegKey& root) {
            if (const TRegKey* key = FindKey(root, FCurrent))
                for (const auto& v : key->Values()) names.push_back(v.Name);
        });
    } catch (const Exception&) {
        names.clear();
    }
}

bool TRegistry::ValueExists(const std::string& name) {
    bool exists = false;
    try {
        FStore.Read([&](const TRegKey& root) {
            const TRegKey* key = FindKey(root, FCurrent);
            exists = key && key->Value(name);
        });
    } catch (const Exception&) {
        return false;
    }
    return exists;
}

bool TRegistry::DeleteValue(const std::string& name) {
    if (FReadOnly) return false;
    bool deleted = false;
    try {
        FStore.Change([&](TRegKey& root) {
            TRegKey* key = FindKey(root, FCurrent);
            deleted = key && key->DeleteValue(name);
            return deleted;
        });
    } catch (const Exception&) {
        return false;
    }
    return deleted;
}

// Returns a copy, as the tree must not be used after Read. The stored type must match exactly:
// reading a dword as a string raises instead of converting. A missing key, a missing value and an
// unreadable store all give the same error.
TRegValue TRegistry::GetValue(const std::string& name, TRegDataType type) {
    TRegValue value;
    bool found = false;
    try {
        FStore.Read([&](const TRegKey& root) {
            const TRegKey* key = FindKey(root, FCurrent);
            const TRegValue* v = key ? key->Value(name) : nullptr;
            if (v) {
                value = *v;
                found = true;
            }
        });
    } catch (const Exception&) {
        found = false;
    }
    if (!found) throw ERegistryException("Failed to get data for '" + name + "'");
    if (value.DataType != type) throw ERegistryException("Invalid data type for '" + name + "'");
    return value;
}

void TRegistry::PutValue(TRegValue value) {
    // Copied because value is moved into the tree, while the error messages still need the name.
    const std::string name = value.Name;
    if (FReadOnly) throw ERegistryException("Failed to set data for '" + name + "'");
    try {
        FStore.Change([&](TRegKey& root) {
            TRegKey* key = FindKey(root, FCurrent);
            // Writing does not create the current key; if it was deleted meanwhile, the write
            // fails.
            if (!key) throw ERegistryException("Failed to set data for '" + name + "'");
            TRegValue* old = key->Value(name);
            if (!old) {
                key->AddValue(std::move(value));
                return true;
            }
            // All data fields are compared whatever the type, so the writers set the one they do
            // not use to 0 or empty.
            if (old->DataType == value.DataType && old->Integer == value.Integer && old->Data == value.Data)
                return false; // unchanged: spare the disk a rewrite
            // An existing value keeps the spelling of its name, as it does in the parser.
            value.Name = old->Name;
            *old = std::move(value);
            return true;
        });
    } catch (const Exception&) {
        throw ERegistryException("Failed to set data for '" + name + "'");
    }
}

int32_t TRegistry::ReadInteger(const std::string& name) {
    return GetValue(name, rdInteger).Integer;
}

void TRegistry::WriteInteger(const std::string& name, int32_t value) {
    PutValue(TRegValue{name, rdInteger, value, {}});
}

// Any number but 0 reads as true; a missing value raises, as in the other readers.
bool TRegistry::ReadBool(const std::string& name) {
    return ReadInteger(name) != 0;
}

void TRegistry::WriteBool(const std::string& name, bool value) {
    WriteInteger(name, value ? 1 : 0);
}

std::string TRegistry::ReadString(const std::string& name) {
    return GetValue(name, rdString).Data;
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
    PutValue(TRegValue{name, rdString, 0, value});
}

// Nothing is copied unless the whole block fits: 12 stored bytes and a buffer of 8 raise. Returns
// the number of bytes stored, which may be less than bufferSize.
int TRegistry::ReadBinaryData(const std::string& name, void* buffer, int bufferSize) {
    TRegValue v = GetValue(name, rdBinary);
    if (bufferSize < 0 || v.Data.size() > static_cast<size_t>(bufferSize))
        throw ERegistryException("Failed to get data for '" + name + "'");
    if (!v.Data.empty()) std::memcpy(buffer, v.Data.data(), v.Data.size());
    return static_cast<int>(v.Data.size());
}

void TRegistry::WriteBinaryData(const std::string& name, const void* buffer, int size) {
    // A null buffer is accepted only with size 0, and the string below is then made without
    // touching the pointer.
    if (size < 0 || (size > 0 && !buffer)) throw ERegistryException("Failed to set data for '" + name + "'");
    std::string bytes =
        size == 0 ? std::string() : std::string(static_cast<const char*>(buffer), static_cast<size_t>(size));
    PutValue(TRegValue{name, rdBinary, 0, std::move(bytes)});
}
