#include "platform/rtl/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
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

class TTempFile {
public:
    ~TTempFile() {
        if (Handle >= 0) ::close(Handle);
        if (!Name.empty()) ::unlink(Name.c_str());
    }
    std::string Name;
    int Handle = -1;
};

} // namespace

void WriteFileAtomically(const std::string& fileName, const std::string& bytes, mode_t newFileMode) {
    static std::atomic<unsigned> counter{0};
    if (fileName.empty() || fileName.back() == '/') Fail(fileName, ENOENT);
    const std::string target = FollowLinks(fileName);
    const std::string folder = FolderOf(target);
    const std::string base =
        target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);

    struct stat old {};
    const bool hasOld = ::stat(target.c_str(), &old) == 0;
    if (hasOld && !S_ISREG(old.st_mode)) Fail(fileName, S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    // The rename needs only the folder's permission; a file the user made read-only stays so.
    if (hasOld && ::access(target.c_str(), W_OK) != 0) Fail(fileName, errno);

    TTempFile temp;
    for (int attempt = 0; attempt < 100 && temp.Handle < 0; ++attempt) {
        std::string name = folder + "/." + base + ".tmp" + std::to_string(::getpid()) + "." +
                           std::to_string(counter.fetch_add(1));
        temp.Handle =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, hasOld ? 0600 : newFileMode);
        if (temp.Handle >= 0)
            temp.Name = name;
        else if (errno != EEXIST)
            Fail(fileName, errno);
    }
    if (temp.Handle < 0) Fail(fileName, EEXIST);

    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(temp.Handle, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail(fileName, n < 0 ? errno : ENOSPC);
        done += static_cast<size_t>(n);
    }
    if (hasOld) {
        // Owner first: a change of owner clears set-id bits that the mode then restores. Only
        // root may give a file away; for anyone else it stays theirs, which is what it was.
        [[maybe_unused]] int owner = ::fchown(temp.Handle, old.st_uid, old.st_gid);
        [[maybe_unused]] int mode = ::fchmod(temp.Handle, old.st_mode & 07777);
    }
    // Without the sync a power cut after the rename can leave an empty file in place of both.
    if (::fsync(temp.Handle) != 0) Fail(fileName, errno);
    int handle = temp.Handle;
    temp.Handle = -1;
    if (::close(handle) != 0) Fail(fileName, errno);

    if (AtomicWriteBeforeRename) AtomicWriteBeforeRename(temp.Name);
    if (::rename(temp.Name.c_str(), target.c_str()) != 0) Fail(fileName, errno);
    temp.Name.clear();

    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir); // best effort: the rename itself is already atomic
        ::close(dir);
    }
}
