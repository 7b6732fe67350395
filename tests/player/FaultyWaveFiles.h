// The recording writer's file calls with failures put in: pwrite fails with an error number past a
// place in the file, writes at most a few bytes a call, or waits until let go; fallocate answers
// an error of choice. Every call is counted. SetWaveFileSystem(...) puts it in place of the real
// calls.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/Wave.h"

class TFaultyWaveFiles : public TWaveFileSystem {
public:
    ssize_t PWrite(int fd, const iovec* parts, int count, int64_t offset) override {
        {
            std::unique_lock lock(Lock);
            ++Waiting;
            Gate.notify_all();
            Gate.wait(lock, [this] { return !Holding; });
            --Waiting;
        }
        ++Writes;
        size_t total = 0;
        for (int i = 0; i < count; ++i) total += parts[i].iov_len;
        // As a disk that fills up: a call takes what fits below FailAfter, and one that finds no
        // room fails.
        std::vector<iovec> fitting(parts, parts + count);
        if (WriteError != 0 && offset + int64_t(total) > FailAfter) {
            int64_t room = std::max<int64_t>(FailAfter - offset, 0);
            if (room == 0) {
                errno = WriteError;
                return -1;
            }
            for (iovec& part : fitting) {
                part.iov_len = size_t(std::min<int64_t>(int64_t(part.iov_len), room));
                room -= int64_t(part.iov_len);
            }
        }
        // A short write takes a few bytes of the first part.
        const iovec first{fitting[0].iov_base, std::min(fitting[0].iov_len, ShortWrite)};
        const ssize_t n = ShortWrite > 0 ? TWaveFileSystem::PWrite(fd, &first, 1, offset)
                                         : TWaveFileSystem::PWrite(fd, fitting.data(), count, offset);
        if (n > 0) Written += n;
        return n;
    }
    // Its faults stand for a disk behind the file, or for memory, wherever the test's folder is.
    bool InMemory(int) override { return Memory; }
    int Allocate(int fd, int64_t offset, int64_t length) override {
        {
            std::lock_guard lock(Lock);
            Allocations.push_back({offset, length});
        }
        return AllocateError != 0 ? AllocateError : TWaveFileSystem::Allocate(fd, offset, length);
    }
    struct TRange {
        int64_t Offset, Length;
        bool operator==(const TRange&) const = default;
    };
    // While held, pwrite waits for Release: the writer thread is behind, and what follows queues.
    void Hold() {
        std::lock_guard lock(Lock);
        Holding = true;
    }
    // Until a write waits at the hold: the writer thread has taken what was queued before it.
    void WaitForHeldWrite() {
        std::unique_lock lock(Lock);
        Gate.wait(lock, [this] { return Waiting > 0; });
    }
    void Release() {
        {
            std::lock_guard lock(Lock);
            Holding = false;
        }
        Gate.notify_all();
    }
    std::vector<TRange> AllocationsMade() {
        std::lock_guard lock(Lock);
        return Allocations;
    }

    // Set before the stream is created.
    int WriteError = 0;    // pwrite's errno for bytes at FailAfter and beyond
    int64_t FailAfter = 0; // the file's bytes the disk holds
    size_t ShortWrite = 0; // at most this many bytes a call (0: all)
    int AllocateError = 0; // fallocate's answer
    bool Memory = false;   // a file in memory: written on the caller's thread
    std::atomic<int64_t> Written{0};
    std::atomic<int> Writes{0};

private:
    std::mutex Lock;
    std::condition_variable Gate;
    bool Holding = false; // under Lock
    int Waiting = 0;      // writes at the hold, under Lock
    std::vector<TRange> Allocations;
};

// Puts the files in for one test and the real calls back after it.
struct TScopedWaveFiles {
    explicit TScopedWaveFiles(std::shared_ptr<TWaveFileSystem> files) { SetWaveFileSystem(std::move(files)); }
    ~TScopedWaveFiles() { SetWaveFileSystem(nullptr); }
};
