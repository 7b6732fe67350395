// One QApplication for a whole test program; the offscreen platform comes from the environment.
#pragma once

#include <QApplication>

inline void EnsureApplication() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv); // lives until the process ends
    (void)app;
}
