#include "platform/rtl/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/Classes.h"

void (*AtomicWriteBeforeRename)(const std::string& tempName) = nullptr;

namespace {

[[noreturn]] void Fail(const std::string& fileName, int error) {
    throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(error));
}

std::string FolderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The rename would replace a link with a plain file; write where the link points instead.
std::string FollowLinks(const std::string& fileName) {
    std::string path = fileName;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char buffer[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
        if (n < 0 || n >= static_cast<ssize_t>(sizeof buffer)) Fail(fileName, n < 0 ? errno : ENAMETOOLONG);
        std::string link(buffer, static_cast<size_t>(n));
        path = link.front() == '/' ? link : FolderOf(path) + "/" + link;
    }
    Fail(fileName, ELOOP);
}

// The process id in a name of ours, ".<name>.tmp<pid>.<n>"; 0 when the name is not one.
pid_t WriterOf(const char* name) {
    if (name[0] != '.' || name[1] == 0) return 0;
    const char* tmp = std::strstr(name + 2, ".tmp"); // the name inside is never empty
    for (const char* next; tmp && (next = std::strstr(tmp + 1, ".tmp"));) tmp = next;
    if (!tmp) return 0;
    const char* p = tmp + 4;
    long long pid = 0;
    const char* digits = p;
    while (*p >= '0' && *p <= '9' && pid < INT_MAX) pid = pid * 10 + (*p++ - '0');
    if (p == digits || *p != '.' || pid <= 0 || pid >= INT_MAX) return 0;
    const char* counter = ++p;
    while (*p >= '0' && *p <= '9') ++p;
    return p != counter && *p == 0 ? pid_t(pid) : 0;
}

// A save killed between write and rename leaves its temporary file behind, and nothing else
// ever reads or removes it: the next save into the folder takes away those of ours whose
// writer is gone. Only plain files of this user are touched.
void RemoveStaleTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const int fd = ::dirfd(dir);
    const uid_t user = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const pid_t writer = WriterOf(entry->d_name);
        if (writer == 0 || writer == ::getpid()) continue;
        struct stat st {};
        if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != user)
            continue;
        if (::kill(writer, 0) == 0 || errno != ESRCH) continue;
        ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

} // namespace

TAtomicFileStream::TAtomicFileStream(const std::string& fileName, mode_t newFileMode) : FFileName(fileName) {
    static std::atomic<unsigned> counter{0};
    if (fileName.empty() || fileName.back() == '/') Fail(fileName, ENOENT);
    FTarget = FollowLinks(fileName);
    FFolder = FolderOf(FTarget);
    const std::string base =
        FTarget.substr(FTarget.rfind('/') == std::string::npos ? 0 : FTarget.rfind('/') + 1);

    struct stat old {};
    FHasOld = ::stat(FTarget.c_str(), &old) == 0;
    if (FHasOld && !S_ISREG(old.st_mode)) Fail(fileName, S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    // The rename needs only the folder's permission; a file the user made read-only stays so.
    if (FHasOld && ::access(FTarget.c_str(), W_OK) != 0) Fail(fileName, errno);
    FOldOwner = old.st_uid;
    FOldGroup = old.st_gid;
    FOldMode = old.st_mode & 07777;
    RemoveStaleTemporaries(FFolder);

    for (int attempt = 0; attempt < 100 && FHandle < 0; ++attempt) {
        std::string name = FFolder + "/." + base + ".tmp" + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1));
        FHandle = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, FHasOld ? 0600 : newFileMode);
        if (FHandle >= 0)
            FTempName = name;
        else if (errno != EEXIST)
            Fail(fileName, errno);
    }
    if (FHandle < 0) Fail(fileName, EEXIST);
}

TAtomicFileStream::~TAtomicFileStream() {
    if (FHandle >= 0) ::close(FHandle);
    if (!FTempName.empty()) ::unlink(FTempName.c_str());
}

int64_t TAtomicFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    while (FHandle >= 0 && done < count) {
        ssize_t n = ::write(FHandle, static_cast<const uint8_t*>(buffer) + done, size_t(count - done));
        if (n < 0 && errno == EINTR) continue;
        // The stream's own write error would name neither the file nor the reason (a full disk).
        if (n < 0) Fail(FFileName, errno);
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t TAtomicFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t result = ::lseek(FHandle, offset, whence[origin]);
    if (result < 0) throw EStreamError("Stream seek error");
    return result;
}

void TAtomicFileStream::Commit() {
    if (FHandle < 0) Fail(FFileName, EBADF);
    if (FHasOld) {
        // Owner first: a change of owner clears set-id bits that the mode then restores. Only
        // root may give a file away; for anyone else it stays theirs, which is what it was.
        [[maybe_unused]] int owner = ::fchown(FHandle, FOldOwner, FOldGroup);
        [[maybe_unused]] int mode = ::fchmod(FHandle, FOldMode);
    }
    // Without the sync a power cut after the rename can leave an empty file in place of both.
    if (::fsync(FHandle) != 0) Fail(FFileName, errno);
    int handle = FHandle;
    FHandle = -1;
    if (::close(handle) != 0) Fail(FFileName, errno);

    if (AtomicWriteBeforeRename) AtomicWriteBeforeRename(FTempName);
    if (::rename(FTempName.c_str(), FTarget.c_str()) != 0) Fail(FFileName, errno);
    FTempName.clear();

    int dir = ::open(FFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir); // best effort: the rename itself is already atomic
        ::close(dir);
    }
}

void WriteFileAtomically(const std::string& fileName, std::string_view bytes, mode_t newFileMode) {
    TAtomicFileStream file(fileName, newFileMode);
    errno = 0;
    if (file.Write(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size()))
        Fail(fileName, errno ? errno : ENOSPC);
    file.Commit();
}
