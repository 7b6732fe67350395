/*
 * Reads ZIP archives through libzip, which is loaded at run time on first use; its header supplies
 * only types and constants. The constructor checks that the library is bound before it opens an
 * archive, so the other methods call through the table without checking. Extraction streams an
 * entry in blocks of at most 64 KiB and compares the data with the size the directory declares.
 * Unpacking a whole archive takes two passes: the first checks names, links, sizes and room
 * without writing, the second creates folders and files relative to open folder descriptors.
 */
#include "platform/zip/ZipRead.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace {
// libzip's entries, bound at the first archive.
struct TLibZip {
    decltype(&zip_open) Open = nullptr;
    decltype(&zip_discard) Discard = nullptr;
    decltype(&zip_get_num_entries) GetNumEntries = nullptr;
    decltype(&zip_get_name) GetName = nullptr;
    decltype(&zip_stat_init) StatInit = nullptr;
    decltype(&zip_stat_index) StatIndex = nullptr;
    decltype(&zip_fopen_index) FopenIndex = nullptr;
    decltype(&zip_fread) Fread = nullptr;
    decltype(&zip_fclose) Fclose = nullptr;
    decltype(&zip_file_get_external_attributes) GetExternalAttributes = nullptr;
    std::string Error; // empty once every entry is bound
};

// Keeps going after a missing function but records only the first one, so the message names a
// single cause.
template <typename T> void Bind(void* module, const char* name, T& slot, std::string& error) {
    slot = reinterpret_cast<T>(dlsym(module, name));
    if (!slot && error.empty()) error = std::string(ORVANEL_LIBZIP) + " lacks " + name;
}

const TLibZip& Zip() {
    // Initialised once, even with several threads calling. A failed load is remembered too: later
    // archives get the same error without another try.
    static const TLibZip zip = [] {
        TLibZip z;
        void* module = dlopen(ORVANEL_LIBZIP, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!module) {
            const char* why = dlerror();
            z.Error = why ? why : ORVANEL_LIBZIP " cannot be loaded";
            return z;
        }
        Bind(module, "zip_open", z.Open, z.Error);
        Bind(module, "zip_discard", z.Discard, z.Error);
        Bind(module, "zip_get_num_entries", z.GetNumEntries, z.Error);
        Bind(module, "zip_get_name", z.GetName, z.Error);
        Bind(module, "zip_stat_init", z.StatInit, z.Error);
        Bind(module, "zip_stat_index", z.StatIndex, z.Error);
        Bind(module, "zip_fopen_index", z.FopenIndex, z.Error);
        Bind(module, "zip_fread", z.Fread, z.Error);
        Bind(module, "zip_fclose", z.Fclose, z.Error);
        Bind(module, "zip_file_get_external_attributes", z.GetExternalAttributes, z.Error);
        return z;
    }();
    return zip;
}

// Owns a descriptor and closes it once; a negative value means none.
class TFd {
public:
    explicit TFd(int fd = -1) : Fd(fd) {}
    ~TFd() {
        if (Fd >= 0) ::close(Fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    // Closes the old descriptor first, so fd must not be the one already held.
    void Reset(int fd) {
        if (Fd >= 0) ::close(Fd);
        Fd = fd;
    }
    int Fd;
};

// Writes straight to a descriptor, so unpacking never holds a whole entry in memory. A failed
// write says which entry and why (a full disk).
class TFdStream : public TStream {
public:
    // Borrows the descriptor: whoever opened it closes it, after the stream's last write.
    TFdStream(int fd, const std::string& name) : FFd(fd), FName(name) {}
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override {
        int64_t done = 0;
        // A single write may take only part of the data, so the rest is sent from where it
        // stopped; an interrupted call is simply repeated.
        while (done < count) {
            ssize_t n = ::write(FFd, static_cast<const uint8_t*>(buffer) + done, size_t(count - done));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw EZipError("Cannot write " + FName + ". " + std::strerror(errno));
            if (n == 0) break;
            done += n;
        }
        return done;
    }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }

private:
    int FFd;
    std::string FName;
};

struct TEntryPath {
    std::vector<std::string> Folders;
    std::string Leaf; // empty for a folder entry
};

// Splits an entry name into folder components and a file name; false when it is not a plain
// relative path below the target (absolute, "..", empty). Backslashes count as separators, as
// archives made on Windows use them.
bool SplitEntryName(std::string name, TEntryPath& path) {
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name.empty() || name[0] == '/') return false;
    bool folderEntry = name.back() == '/';
    std::vector<std::string> parts;
    size_t start = 0;
    // The bound includes name.size(), so a trailing slash yields one last empty part, which is
    // dropped. "a/./b\c.txt" ends up as folders a and b with leaf c.txt, and "a/b/" as the same
    // folders with no leaf.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(start, end - start);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = end + 1;
    }
    // "./" names the target folder itself and passes with nothing to create; "." alone is refused.
    if (parts.empty()) return folderEntry;
    if (!folderEntry) {
        path.Leaf = parts.back();
        parts.pop_back();
    }
    path.Folders = parts;
    return true;
}

bool IsLinkEntry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (Zip().GetExternalAttributes(archive, index, 0, &opsys, &attributes) != 0) return false;
    // Archives made on Unix keep the file mode in the upper 16 bits: 0xA1FF0000 gives 0xA1FF,
    // whose type bits 0xA000 mean a symbolic link.
    return opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}
} // namespace

TZipRead::TZipRead(const std::string& fileName) : FFileName(fileName) {
    if (!Zip().Error.empty())
        throw EZipError("Unable to open archive " + fileName + " (" + Zip().Error + ")");
    int error = 0;
    FArchive = Zip().Open(fileName.c_str(), ZIP_RDONLY, &error);
    if (!FArchive) throw EZipError("Unable to open archive " + fileName);
}

TZipRead::~TZipRead() {
    // Discard closes without writing anything back, which suits an archive opened read-only.
    if (FArchive) Zip().Discard(FArchive);
}

int TZipRead::Count() const {
    zip_int64_t n = Zip().GetNumEntries(FArchive, 0);
    // Indexes are int throughout, so larger counts are cut to INT32_MAX, and an error counts as no
    // entries.
    return n < 0 ? 0 : n > INT32_MAX ? INT32_MAX : int(n);
}

std::string TZipRead::EntryName(int index) const {
    const char* name = index < 0 ? nullptr : Zip().GetName(FArchive, zip_uint64_t(index), ZIP_FL_ENC_GUESS);
    if (!name) throw EZipError("Invalid archive entry index");
    return name;
}

uint64_t TZipRead::EntrySize(int index) const {
    zip_stat_t st;
    Zip().StatInit(&st);
    // libzip flags which fields it filled in; without ZIP_STAT_SIZE the size means nothing.
    if (index < 0 || Zip().StatIndex(FArchive, zip_uint64_t(index), 0, &st) != 0 ||
        !(st.valid & ZIP_STAT_SIZE))
        throw EZipError("Invalid archive entry index");
    return st.size;
}

namespace {
// Rounds up, so a single byte reads as 1 MiB and 1048577 bytes as 2 MiB.
std::string MiB(uint64_t bytes) {
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MiB";
}
} // namespace

// Blocks go to dest as they are read, so when damage is found late, dest already holds part of the
// entry.
void TZipRead::UnZip(int index, TStream& dest, uint64_t maxBytes) {
    uint64_t size = EntrySize(index);
    if (size > maxBytes) throw EZipError(EntryName(index) + " is larger than " + MiB(maxBytes));
    zip_file_t* file = Zip().FopenIndex(FArchive, zip_uint64_t(index), 0);
    if (!file) throw EZipError("Unable to read archive entry");
    // At least one byte even for an entry declared empty: a read into an empty buffer would return
    // 0 and look like the end, hiding data that should not be there.
    std::vector<uint8_t> buffer(size_t(std::min<uint64_t>(size ? size : 1, 1 << 16)));
    uint64_t total = 0;
    bool damaged = false;
    try {
        for (;;) {
            zip_int64_t n = Zip().Fread(file, buffer.data(), buffer.size());
            if (n < 0) {
                damaged = true;
                break;
            }
            if (n == 0) break;
            total += uint64_t(n);
            // The directory's size is what the cap was checked against; more data is a lie.
            if (total > size) {
                damaged = true;
                break;
            }
            dest.WriteBuffer(buffer.data(), n);
        }
    } catch (...) {
        // A failed write in dest lands here; the entry is closed before the error goes on. Damage
        // is raised after the try, so the entry is not closed twice.
        Zip().Fclose(file);
        throw;
    }
    // The total also catches an entry that ends early, which the loop takes for a normal end.
    if (Zip().Fclose(file) != 0 || total != size) damaged = true;
    if (damaged) throw EZipError("Archive data damaged");
}

namespace {
// Up to 16 of an entry's first bytes; none when it cannot be read (the unpacking then says so).
std::string EntryHead(zip_t* archive, zip_uint64_t index) {
    char head[16];
    zip_file_t* file = Zip().FopenIndex(archive, index, 0);
    if (!file) return {};
    zip_int64_t n = Zip().Fread(file, head, sizeof head);
    Zip().Fclose(file);
    // Built with its length, since the bytes may contain zeros.
    return n > 0 ? std::string(head, size_t(n)) : std::string();
}
} // namespace

// Nothing is removed on failure: an error in the second pass leaves the files written so far in
// the folder.
void TZipRead::UnZipAll(const std::string& folder, const TUnZipLimits& limits) {
    const int count = Count();
    std::vector<TEntryPath> paths(static_cast<size_t>(count));
    std::vector<bool> wanted(static_cast<size_t>(count), true);
    uint64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const std::string name = EntryName(i);
        TEntryPath& path = paths[size_t(i)];
        // A hostile archive is refused whole, whatever it is in it that is wanted.
        if (!SplitEntryName(name, path) || IsLinkEntry(FArchive, zip_uint64_t(i)))
            throw EZipError("Archive entry name not allowed");
        if (limits.Wanted && !path.Leaf.empty()) {
            const std::string head = EntryHead(FArchive, zip_uint64_t(i));
            // The filter sees the leaf without its folders: "songs/a.mid" is passed as "a.mid".
            wanted[size_t(i)] =
                limits.Wanted(reinterpret_cast<const uint8_t*>(head.data()), head.size(), path.Leaf);
        } else if (limits.Wanted) {
            wanted[size_t(i)] = false; // folders come with the files that need them
        }
        // Size limit and total apply to wanted entries only, unlike the name and link checks
        // above.
        if (!wanted[size_t(i)]) continue;
        const uint64_t size = EntrySize(i);
        if (size > limits.MaxEntryBytes)
            throw EZipError(name + " is larger than " + MiB(limits.MaxEntryBytes));
        total += size;
    }
    if (limits.WithinFreeSpace) {
        struct statvfs disk {};
        // Widened before multiplying. With 256 free blocks of 4096 bytes there is 1 MiB, so a
        // total of 1048577 bytes is refused as needing 2 MiB.
        if (::statvfs(folder.c_str(), &disk) == 0 && total > uint64_t(disk.f_bavail) * disk.f_frsize)
            throw EZipError("it needs " + MiB(total) + ", the disk has " +
                            MiB(uint64_t(disk.f_bavail) * disk.f_frsize) + " free");
    }
    TFd root(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.Fd < 0) throw EZipError("Unable to open folder " + folder);
    for (int i = 0; i < count; ++i) {
        if (!wanted[size_t(i)]) continue;
        const TEntryPath& path = paths[size_t(i)];
        // A duplicate, because Reset closes dir at each step down while root has to stay open for
        // the next entry.
        TFd dir(::dup(root.Fd));
        for (const std::string& part : path.Folders) {
            // EEXIST is normal, as entries share folders. If a plain file has that name, the open
            // below fails on O_DIRECTORY.
            if (::mkdirat(dir.Fd, part.c_str(), 0777) != 0 && errno != EEXIST)
                throw EZipError("Unable to create folder " + part);
            // O_NOFOLLOW: a link left in the folder must not lead the unpacking elsewhere.
            int next = ::openat(dir.Fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) throw EZipError("Archive entry name not allowed");
            dir.Reset(next);
        }
        if (path.Leaf.empty()) continue;
        // An existing file of the name is emptied and overwritten; a link in its place makes the
        // open fail.
        TFd out(
            ::openat(dir.Fd, path.Leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (out.Fd < 0) throw EZipError("Unable to create file " + path.Leaf);
        TFdStream stream(out.Fd, EntryName(i));
        UnZip(i, stream, limits.MaxEntryBytes);
    }
}
