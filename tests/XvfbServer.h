// A virtual display of a test's own: Xvfb on a display number it picks itself (-displayfd), ready
// once the display answers a client, ended with its owner.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/ChildProcess.h"

class TXvfbServer {
public:
    // Name is ":N" once the display answers, else empty (Xvfb missing or failed).
    explicit TXvfbServer(const std::vector<std::string>& screens = {"-screen", "0", "1024x768x24"}) {
        // Servers of parallel tests start one at a time, under the lock of the tests' display
        // scripts (tests/player/xvfb.sh): two that reach for a display number at once may leave
        // one of them without its display.
        const int lock = ::open("/tmp/orvanel-xvfb-tests.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock >= 0) ::flock(lock, LOCK_EX);
        std::vector<std::string> args = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset"};
        args.insert(args.end(), screens.begin(), screens.end());
        std::string number;
        if (FServer.Start(args, true)) {
            // The number and a line break, or the pipe closed when the server fails.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (number.find('\n') == std::string::npos) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd p{FServer.Out, POLLIN, 0};
                char buffer[16];
                ssize_t n = 0;
                if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0 ||
                    (n = ::read(FServer.Out, buffer, sizeof buffer)) <= 0)
                    break;
                number.append(buffer, size_t(n));
            }
        }
        if (lock >= 0) ::close(lock);
        if (number.empty() || number[0] < '0' || number[0] > '9') return;
        const std::string name = ":" + number.substr(0, number.find('\n'));
        // A loaded machine may take a while from the number to serving clients.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline && ::kill(FServer.Pid, 0) == 0) {
            if (RunProgram({"xwininfo", "-root", "-display", name}) == 0) {
                Name = name;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    std::string Name;

private:
    TChild FServer;
};
