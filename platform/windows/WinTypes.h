// Basic types shared by the Windows-facing layers.
#pragma once

#include <cstdint>

// A window handle is an opaque id handed out by the window-message layer; 0 is no window.
using HWND = std::uint64_t;
