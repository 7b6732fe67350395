// A disk that fills up, made in the process: while in scope no file grows past the limit, and a
// write beyond it fails with EFBIG ("File too large") as one on a full disk fails with ENOSPC.
#pragma once

#include <csignal>
#include <sys/resource.h>

class TScopedFileSizeLimit {
public:
    explicit TScopedFileSizeLimit(rlim_t bytes) {
        // The signal would end the test; the failing write is what the code must meet.
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        rlimit limit = FOld;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        std::signal(SIGXFSZ, FOldHandler);
    }
    TScopedFileSizeLimit(const TScopedFileSizeLimit&) = delete;
    TScopedFileSizeLimit& operator=(const TScopedFileSizeLimit&) = delete;

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};
