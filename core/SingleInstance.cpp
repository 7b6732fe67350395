#include "core/SingleInstance.h"

#include "core/CommandLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace {

// A path is a few KiB at most; a larger claim is not a hand-off.
constexpr uint32_t MaxPayload = 65536;
constexpr size_t HeaderSize = 12;

using Clock = std::chrono::steady_clock;

// A folder only this user can write, so nobody else can put a socket or lock there.
bool IsPrivateFolder(const std::string& path, mode_t forbidden) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & forbidden) == 0;
}

bool PeerIsThisUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

int MillisecondsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Reads exactly n bytes before the deadline.
bool ReadAll(int fd, uint8_t* to, size_t n, Clock::time_point deadline) {
    while (n > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, MillisecondsLeft(deadline)) <= 0) return false;
        ssize_t got = ::read(fd, to, n);
        if (got <= 0) {
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return false;
        }
        to += got;
        n -= size_t(got);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* from, size_t n) {
    while (n > 0) {
        ssize_t put = ::send(fd, from, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        from += put;
        n -= size_t(put);
    }
    return true;
}

bool SocketAddress(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

constexpr const char* SocketName = "orvanel.sock";

uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

std::vector<uint8_t> MakeHandOffRecord(const std::string& path) {
    std::vector<uint8_t> record;
    record.reserve(HeaderSize + path.size() + 1);
    uint64_t id = HandOffId;
    uint32_t size = uint32_t(path.size() + 1);
    for (int i = 0; i < 8; ++i) record.push_back(uint8_t(id >> (8 * i)));
    for (int i = 0; i < 4; ++i) record.push_back(uint8_t(size >> (8 * i)));
    for (char c : path) record.push_back(uint8_t(c));
    record.push_back(0);
    return record;
}

std::string HandOffPath(const uint8_t* payload, uint32_t size) {
    const void* zero = std::memchr(payload, 0, size);
    size_t n = zero ? size_t(static_cast<const uint8_t*>(zero) - payload) : size;
    return std::string(reinterpret_cast<const char*>(payload), n);
}

THandOffPeer::~THandOffPeer() {
    if (FFd >= 0) ::close(FFd);
}

THandOffPeer::TState THandOffPeer::ReadAvailable() {
    for (;;) {
        size_t want = HeaderSize;
        if (FBytes.size() >= HeaderSize) {
            uint32_t size = ReadLe32(FBytes.data() + 8);
            if (size > MaxPayload) return TState::Malformed;
            want += size;
            if (FBytes.size() == want) break;
        }
        uint8_t buffer[4096];
        ssize_t got = ::recv(FFd, buffer, std::min(sizeof buffer, want - FBytes.size()), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return TState::Reading;
        if (got <= 0) return TState::Malformed; // gone before its record was whole
        FBytes.insert(FBytes.end(), buffer, buffer + got);
    }
    Id = uint64_t(ReadLe32(FBytes.data())) | uint64_t(ReadLe32(FBytes.data() + 4)) << 32;
    Path = HandOffPath(FBytes.data() + HeaderSize, uint32_t(FBytes.size() - HeaderSize));
    return TState::Complete;
}

bool THandOffPeer::Reply(uint8_t result) {
    if (FFd < 0) return false;
    // A sender that gave up has closed its end (or shut it for writing): then the reply cannot
    // reach it, and a record it sent is not ours to take.
    pollfd p{FFd, POLLIN, 0};
    uint8_t probe;
    bool gone = ::poll(&p, 1, 0) > 0 && ((p.revents & (POLLHUP | POLLERR)) != 0 ||
                                         ::recv(FFd, &probe, 1, MSG_DONTWAIT | MSG_PEEK) == 0);
    bool sent = !gone && WriteAll(FFd, &result, 1);
    ::close(FFd);
    FFd = -1;
    return sent;
}

TSingleInstance::TSingleInstance(std::string folder) : FFolder(std::move(folder)) {
    if (!FFolder.empty()) return;
    FFolder = RuntimeFolder(&FProblem);
    if (!FFolder.empty()) return;
    // A folder of our own for this run, so the lock and the socket are never where another user
    // can reach them; later starts cannot find it, which the problem text says.
    std::string pattern = "/tmp/orvanel-" + std::to_string(::geteuid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data())) {
        FFolder = pattern;
        FFreshFolder = true;
    }
}

TSingleInstance::~TSingleInstance() {
    Release();
    if (FFolderFd >= 0) ::close(FFolderFd);
    if (FFreshFolder) {
        ::unlink(LockPath().c_str());
        ::rmdir(FFolder.c_str());
    }
}

void TSingleInstance::Release() {
    if (FListen >= 0) {
        ::close(FListen);
        ::unlink(SocketPath().c_str());
        FListen = -1;
    }
    if (FLock >= 0) ::close(FLock);
    FLock = -1;
}

bool TSingleInstance::Address(sockaddr_un& addr) {
    if (SocketAddress(SocketPath(), addr)) return true;
    // A folder deep enough to make the path too long for a socket address is reached through a
    // descriptor of it instead: the same file, under the same folder's permissions.
    if (FFolderFd < 0) FFolderFd = ::open(FFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (FFolderFd >= 0 &&
        SocketAddress("/proc/self/fd/" + std::to_string(FFolderFd) + "/" + SocketName, addr))
        return true;
    if (FProblem.empty())
        FProblem = "The hand-off socket " + SocketPath() + " has a path longer than the system allows (" +
                   std::to_string(sizeof addr.sun_path - 1) +
                   " bytes), so a second start of Orvanel cannot hand its file to this player and opens a "
                   "player of its own.";
    return false;
}

std::string TSingleInstance::RuntimeFolder(std::string* problem) {
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/' && IsPrivateFolder(xdg, 077))
        return xdg;
    std::string own = "/tmp/orvanel-" + std::to_string(::geteuid());
    ::mkdir(own.c_str(), 0700);
    if (IsPrivateFolder(own, 077)) return own;
    if (problem)
        *problem = "The folder " + own +
                   " is not this user's own with mode 0700, so a second start of Orvanel cannot hand its "
                   "file to this player and opens a player of its own.";
    return {};
}

bool TSingleInstance::Acquire() {
    if (FFolder.empty()) return true; // not even a fresh folder: every start is its own player
    FLock = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FLock < 0) {
        if (FProblem.empty())
            FProblem = "The lock file " + LockPath() + " cannot be opened (" + std::strerror(errno) +
                       "), so a second start of Orvanel cannot hand its file to this player and opens a "
                       "player of its own.";
        return true;
    }
    if (::flock(FLock, LOCK_EX | LOCK_NB) != 0) {
        ::close(FLock);
        FLock = -1;
        return false;
    }
    // Holding the lock, a socket file left by a player that died is ours to replace.
    sockaddr_un addr;
    if (!Address(addr)) return true;
    ::unlink(SocketPath().c_str());
    FListen = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (FListen >= 0 && ::bind(FListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(FListen, SOMAXCONN) == 0)
        return true;
    if (FProblem.empty())
        FProblem = "The hand-off socket " + SocketPath() + " cannot be opened (" + std::strerror(errno) +
                   "), so a second start of Orvanel cannot hand its file to this player and opens a "
                   "player of its own.";
    if (FListen >= 0) ::close(FListen);
    FListen = -1;
    return true;
}

int TSingleInstance::AcceptPeer() {
    if (FListen < 0) return -1;
    for (;;) {
        int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return errno == EINTR || errno == ECONNABORTED ? AcceptPeer() : -1;
        if (PeerIsThisUser(fd)) return fd;
        ::close(fd);
    }
}

std::unique_ptr<THandOffPeer> TSingleInstance::Accept(int timeoutMs) {
    int fd = AcceptPeer();
    if (fd < 0) return nullptr;
    auto peer = std::make_unique<THandOffPeer>(fd);
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        switch (peer->ReadAvailable()) {
        case THandOffPeer::TState::Complete:
            return peer;
        case THandOffPeer::TState::Malformed:
            return nullptr;
        case THandOffPeer::TState::Reading:
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, MillisecondsLeft(deadline)) <= 0) return nullptr;
    }
}

namespace {

// One attempt: connect (once more after retryMs when nobody listens), send, wait for the reply.
// Nothing when no reply came in time.
std::optional<uint8_t> AskOnce(const sockaddr_un& addr, const std::vector<uint8_t>& record, int timeoutMs,
                               int retryMs) {
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(retryMs));
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return uint8_t(0);
    uint8_t reply = 0;
    std::optional<uint8_t> answer;
    if (!PeerIsThisUser(fd) || !WriteAll(fd, record.data(), record.size()))
        answer = uint8_t(0);
    else if (ReadAll(fd, &reply, 1, Clock::now() + std::chrono::milliseconds(timeoutMs)))
        answer = reply;
    ::close(fd);
    return answer;
}

} // namespace

bool TSingleInstance::HandOff(const std::string& path, int timeoutMs, int retryMs) {
    sockaddr_un addr;
    if (FFolder.empty() || !Address(addr)) return false;
    auto record = MakeHandOffRecord(path);
    // Closing our end tells a player that reads the record late that we no longer wait for it.
    for (int attempt = 0; attempt < 2; ++attempt)
        if (auto answer = AskOnce(addr, record, timeoutMs, retryMs)) return *answer == 1;
    return false;
}

std::optional<std::string> HandOffArgument(const std::vector<std::string>& args) {
    if (args.size() != 1) return std::nullopt;
    const std::string& arg = args[0];
    // A switch, known or not ("-x", "/help"), is no path; "/a/b" that names nothing is one.
    if (arg.empty() || (IsCommandLineSwitch(arg) && (CommandLineSwitch(arg) != TCommandLineSwitch::None ||
                                                     arg[0] == '-' || arg.find('/', 1) == std::string::npos)))
        return std::nullopt;
    std::error_code ec;
    auto absolute = std::filesystem::absolute(args[0], ec);
    if (ec) return std::nullopt;
    return absolute.lexically_normal().string();
}
