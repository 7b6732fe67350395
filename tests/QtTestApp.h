// One QApplication for a whole test program; the offscreen platform comes from the environment.
#pragma once

#include <QApplication>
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
