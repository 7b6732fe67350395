#include <gtest/gtest.h>

#include "tests/controls/ControlsTestApp.h"

// Fontconfig keeps its caches until the process ends; the leak checker would call them leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace {

TEST(ControlsTestApp, RunsOnTheOffscreenPlatform) {
    EnsureApplication();
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
}

} // namespace
