// A memory stream in reserved address space: it commits pages as it grows and never moves, so
// pointers into it stay valid while it grows.
#pragma once

#include <cstdint>

#include "platform/rtl/Classes.h"

ORVANEL_EXCEPTION(EVirtualMemory, Exception);

class TVirtualMemoryStream : public TCustomMemoryStream {
public:
    // reserveBytes 0: no memory until the first SetSize.
    TVirtualMemoryStream(int64_t reserveBytes, int64_t commitBytes);
    ~TVirtualMemoryStream() override;
    TVirtualMemoryStream(const TVirtualMemoryStream&) = delete;
    TVirtualMemoryStream& operator=(const TVirtualMemoryStream&) = delete;

    void SetSize(int64_t newSize) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Moves the bytes into a reservation of at least the given size when the present one is
    // smaller. Memory() changes, so only an owner that rebases its pointers may call it.
    void GrowReservation(int64_t bytes);
    // Gives back the address space above bytes (whole granules, never below Size).
    void TrimReservation(int64_t bytes);

    int64_t Reserved = 0; // bytes of address space reserved
    int64_t Granule = 4096;

private:
    void Reserve(int64_t bytes);
    void Release();
};
