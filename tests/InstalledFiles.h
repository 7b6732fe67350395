// Files of Debian packages that some tests play or load, and the skip where one is missing.
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <string>

inline const std::string TimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";

#define SKIP_WITHOUT(path)                                                                                   \
    if (!std::filesystem::exists(path)) GTEST_SKIP() << (path) << " is not installed (scripts/install-deps)"
