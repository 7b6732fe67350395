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

// A rectangle of screen or image pixels: left and top inside, right and bottom just outside.
struct TRect {
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool operator==(const TRect&) const = default;
};
