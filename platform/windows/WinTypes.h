// Basic types shared by the Windows-facing layers.
#pragma once

#include <cstdint>

// A window handle is an opaque id handed out by the window-message layer; 0 is no window.
using HWND = std::uint64_t;

// Message parameters keep the widths of 64-bit Windows: numbers that cross a boundary stay exact.
using UINT = std::uint32_t;
using WPARAM = std::uint64_t;
using LPARAM = std::int64_t;
using LRESULT = std::int64_t;
