// The floating-point set-up the plug-in renders under. The SSE control word belongs to each
// thread, so it is set around rendering on the thread that renders, never for the whole host.
#pragma once

#include <cstdint>

// All floating-point exceptions masked, denormals flushed to zero, rounding to nearest.
inline constexpr uint32_t RenderSseControlWord = 0x9F80;

// Sets RenderSseControlWord on this thread and gives the old word back at the end of the scope.
class TSseControlWordScope {
public:
    TSseControlWordScope();
    ~TSseControlWordScope();
    TSseControlWordScope(const TSseControlWordScope&) = delete;
    TSseControlWordScope& operator=(const TSseControlWordScope&) = delete;

private:
    uint32_t Saved;
};

uint32_t CurrentSseControlWord();
