// One QApplication for a whole test program; the offscreen platform comes from the environment.
#pragma once

#include <QApplication>
#include <chrono>
#include <cstdlib>

inline void EnsureApplication() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv); // lives until the process ends
}

// The benchmarks' application, always on the offscreen platform.
inline void EnsureOffscreenApplication() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EnsureApplication();
}

// Runs the event loop until done() holds, for at most the given seconds; answers done().
template <typename F> bool WaitFor(F done, int seconds = 30) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}
