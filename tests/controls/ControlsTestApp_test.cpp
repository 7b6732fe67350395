/*
 * Checks that EnsureApplication gives an application running on Qt's offscreen platform.
 */
#include <gtest/gtest.h>

#include "tests/controls/ControlsTestApp.h"

namespace {

TEST(ControlsTestApp, RunsOnTheOffscreenPlatform) {
    EnsureApplication();
    EXPECT_EQ(QGuiApplication::platformName(), "offscreen");
}

} // namespace
