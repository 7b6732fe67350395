// One player per user: the first process holds a lock file and listens on a local socket in the
// user's runtime folder; a later start with one existing file hands that file to it and exits.
// The socket lives in $XDG_RUNTIME_DIR or /tmp/orvanel-<uid>, each only when this user's with mode
// 0700; otherwise a private folder of the run, said. A sender has one second to send and is always
// answered; it waits five seconds and asks once more before it starts a player of its own; a record
// read after its sender gave up is not taken.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sockaddr_un;

// The identifier of a file hand-off, as the running player checks it.
inline constexpr uint64_t HandOffId = 888;

// The record that crosses the socket: the identifier (8 bytes), the payload size (4 bytes, both
// little-endian), then the payload: the path's bytes and one 0 byte.
std::vector<uint8_t> MakeHandOffRecord(const std::string& path);
// The path of a record's payload: its bytes up to the first 0, never more than the payload size.
std::string HandOffPath(const uint8_t* payload, uint32_t size);

// One sender as the running player reads it: its record arrives in pieces on a non-blocking
// socket, so reading never waits for a sender that sends nothing.
class THandOffPeer {
public:
    explicit THandOffPeer(int fd) : FFd(fd) {}
    ~THandOffPeer();
    THandOffPeer(const THandOffPeer&) = delete;
    THandOffPeer& operator=(const THandOffPeer&) = delete;

    enum class TState { Reading, Complete, Malformed };
    // Takes what the socket holds now; Complete once the whole record is in (Id and Path set),
    // Malformed for a record that claims too much or a sender that left early.
    TState ReadAvailable();
    // Answers the sender and closes; False when the sender had already given up waiting (then it
    // asks again or starts its own player, so the file must not be taken).
    bool Reply(uint8_t result);
    int Handle() const { return FFd; }

    uint64_t Id = 0;
    std::string Path;

private:
    int FFd;
    std::vector<uint8_t> FBytes;
};

class TSingleInstance {
public:
    // folder: where the lock and the socket live; empty takes RuntimeFolder().
    explicit TSingleInstance(std::string folder = {});
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // $XDG_RUNTIME_DIR when it is an absolute folder of this user with mode 0700, else
    // /tmp/orvanel-<uid> made or found so. Empty when neither can be had; problem then says why.
    static std::string RuntimeFolder(std::string* problem = nullptr);

    // True when this process is the first: it then holds the lock and listens. A start that
    // cannot keep the rule (no private folder, a lock that cannot be taken) is a player of its
    // own and says why in Problem().
    bool Acquire();
    bool IsFirst() const { return FListen >= 0; }
    // Why other starts will not find this player; empty while the rule holds.
    const std::string& Problem() const { return FProblem; }

    // The listening socket, for the main loop to watch; -1 when this is not the first.
    int ListenHandle() const { return FListen; }
    // A sender that waits, as a non-blocking socket; -1 when none waits. Another user's sender
    // is closed unanswered.
    int AcceptPeer();
    // Takes one waiting sender and reads its record within timeoutMs, blocking: for tests.
    std::unique_ptr<THandOffPeer> Accept(int timeoutMs = 2000);

    // Sender side: hands the file to the running player. True only when it replied 1 within
    // timeoutMs; a missing listener is tried once more after retryMs, and a player that did not
    // answer in time is asked once more before the caller starts a player of its own.
    bool HandOff(const std::string& path, int timeoutMs = 5000, int retryMs = 250);

    // The player has begun to end: it stops listening and frees the lock, so the next start is a
    // player of its own rather than a hand-off to one that goes.
    void Release();

    std::string SocketPath() const { return FFolder + "/orvanel.sock"; }
    std::string LockPath() const { return FFolder + "/orvanel.lock"; }

private:
    // The socket's address; a path too long for it is reached through the folder's descriptor.
    // False, with Problem() saying why, when neither fits.
    bool Address(sockaddr_un& addr);

    std::string FFolder;
    std::string FProblem;
    bool FFreshFolder = false; // made for this run: removed with it
    int FLock = -1;
    int FListen = -1;
    int FFolderFd = -1;
};

// The one argument that may be handed over: exactly one, and no switch; a path whether or not it
// names a song (the running player says why it cannot take one), made absolute so the receiver
// does not read it against its own folder.
std::optional<std::string> HandOffArgument(const std::vector<std::string>& args);
