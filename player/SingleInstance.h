// One player per user: the first process holds a lock file and listens on a local socket in the
// user's runtime folder; a later start with one existing file hands that file to it and exits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The identifier of a file hand-off, as the running player checks it.
inline constexpr uint64_t HandOffId = 888;

// The record that crosses the socket: the identifier (8 bytes), the payload size (4 bytes, both
// little-endian), then the payload: the path's bytes and one 0 byte.
std::vector<uint8_t> MakeHandOffRecord(const std::string& path);
// The path of a record's payload: its bytes up to the first 0, never more than the payload size.
std::string HandOffPath(const uint8_t* payload, uint32_t size);

// One hand-off taken by the running player; Reply(1) releases the sender.
class THandOffRequest {
public:
    explicit THandOffRequest(int fd) : FFd(fd) {}
    ~THandOffRequest();
    THandOffRequest(THandOffRequest&& other) noexcept
        : Id(other.Id), Path(std::move(other.Path)), FFd(other.FFd) {
        other.FFd = -1;
    }
    THandOffRequest(const THandOffRequest&) = delete;
    THandOffRequest& operator=(const THandOffRequest&) = delete;

    void Reply(uint8_t result);

    uint64_t Id = 0;
    std::string Path;

private:
    int FFd;
};

class TSingleInstance {
public:
    // folder: where the lock and the socket live; empty takes RuntimeFolder().
    explicit TSingleInstance(std::string folder = {});
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // $XDG_RUNTIME_DIR when it is an absolute folder of this user that nobody else may write,
    // else /tmp/orvanel-<uid> made so; empty when neither can be had (then every start is a
    // player of its own).
    static std::string RuntimeFolder();

    // True when this process is the first: it then holds the lock and listens.
    bool Acquire();
    bool IsFirst() const { return FListen >= 0; }

    // The listening socket, for the main loop to watch; -1 when this is not the first.
    int ListenHandle() const { return FListen; }
    // Takes one waiting sender: its record, read within timeoutMs. Nothing when no sender waits,
    // the sender is another user, or its record is malformed (that sender is dropped unanswered).
    std::optional<THandOffRequest> Accept(int timeoutMs = 2000);

    // Sender side: hands the file to the running player. True only when it replied 1 within
    // timeoutMs; a missing listener is tried once more after retryMs.
    bool HandOff(const std::string& path, int timeoutMs = 5000, int retryMs = 250);

    std::string SocketPath() const { return FFolder + "/orvanel.sock"; }
    std::string LockPath() const { return FFolder + "/orvanel.lock"; }

private:
    std::string FFolder;
    int FLock = -1;
    int FListen = -1;
};

// The one argument that may be handed over: exactly one, naming an existing file (a link counts
// when its target exists), made absolute so the receiver does not read it against its own folder.
std::optional<std::string> HandOffArgument(const std::vector<std::string>& args);
