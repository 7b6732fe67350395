/*
 * Keeps a growing buffer in two stages: Reserve claims an address range, and SetSize commits pages
 * from its front when Write runs past the end. FSize counts committed bytes, so after growth it
 * can exceed the size asked for, and an owner has to count its own content. SetSize finds a larger
 * range only for an empty stream; one with content needs GrowReservation, which moves the bytes.
 */
#include "sequence/unitVirtualMemory.h"

#include <algorithm>
#include <cstring>

#include "platform/virtualmem/VirtualMemory.h"

TVirtualMemoryStream::TVirtualMemoryStream(int64_t reserveBytes, int64_t commitBytes) {
    if (reserveBytes <= 0) return;
    Reserve(reserveBytes);
    int64_t commit = std::clamp<int64_t>(commitBytes, 0, Reserved);
    if (commit > 0 && !VirtualCommit(FMemory, static_cast<size_t>(commit))) {
        // The destructor does not run when a constructor throws, so the range is given back here.
        Release();
        throw EVirtualMemory("Unable to commit memory for the stream");
    }
    FSize = commit;
}

TVirtualMemoryStream::~TVirtualMemoryStream() {
    Release();
}

void TVirtualMemoryStream::Reserve(int64_t bytes) {
    void* memory = VirtualReserve(static_cast<size_t>(bytes));
    if (!memory) throw EVirtualMemory("Unable to reserve address space for the stream");
    Reserved = bytes;
    SetPointer(static_cast<uint8_t*>(memory), 0);
}

void TVirtualMemoryStream::Release() {
    VirtualRelease(FMemory, static_cast<size_t>(Reserved));
    Reserved = 0;
    SetPointer(nullptr, 0);
}

void TVirtualMemoryStream::SetSize(int64_t newSize) {
    int64_t oldSize = FSize;
    if (newSize == oldSize) return;
    if (newSize < 0) throw EVirtualMemory("Invalid stream size");
    if (newSize > Reserved) {
        // A new range would move the bytes and break pointers into them.
        if (oldSize > 0) throw EVirtualMemory("Size exceeds memory capacity!");
        // The new size plus 56 to 64 KiB of room, in steps of two granules.
        int64_t reserve = (newSize + 16 * Granule - 1) & ~(2 * Granule - 1);
        Release();
        Reserve(reserve);
    }
    if (newSize > oldSize) {
        // The difference in whole granules plus one granule of slack, within the reservation.
        int64_t step = (newSize - oldSize + 2 * Granule - 1) & ~(Granule - 1);
        // Growing from 0 to 15 bytes gives a step of 8192. The capped step still reaches newSize,
        // which is within Reserved here.
        step = std::min(step, Reserved - oldSize);
        if (!VirtualCommit(FMemory + oldSize, static_cast<size_t>(step)))
            throw EVirtualMemory("Unable to commit memory for the stream");
        FSize = oldSize + step;
    } else {
        // Shrinking sets the exact size but keeps the granule it ends in: from 10000 to 5000,
        // bytes 8192 to 12287 are decommitted.
        int64_t keep = (newSize + Granule - 1) & ~(Granule - 1);
        int64_t committed = (oldSize + Granule - 1) & ~(Granule - 1);
        if (committed > keep) VirtualDecommit(FMemory + keep, static_cast<size_t>(committed - keep));
        FSize = newSize;
    }
}

int64_t TVirtualMemoryStream::Write(const void* buffer, int64_t count) {
    if (FPosition < 0 || count <= 0) return 0;
    if (FPosition + count > FSize) SetSize(FPosition + count);
    std::memcpy(FMemory + FPosition, buffer, static_cast<size_t>(count));
    FPosition += count;
    return count;
}

void TVirtualMemoryStream::GrowReservation(int64_t bytes) {
    if (bytes <= Reserved) return;
    int64_t reserve = (bytes + 16 * Granule - 1) & ~(2 * Granule - 1);
    auto* memory = static_cast<uint8_t*>(VirtualReserve(static_cast<size_t>(reserve)));
    if (!memory) throw EVirtualMemory("Unable to reserve address space for the stream");
    if (FSize > 0 && !VirtualCommit(memory, static_cast<size_t>(FSize))) {
        VirtualRelease(memory, static_cast<size_t>(reserve));
        throw EVirtualMemory("Unable to commit memory for the stream");
    }
    if (FSize > 0) std::memcpy(memory, FMemory, static_cast<size_t>(FSize));
    // Saved because Release resets the size. The old range goes only after the copy, so a failure
    // above leaves the stream as it was.
    int64_t size = FSize;
    Release();
    Reserved = reserve;
    SetPointer(memory, size);
}

void TVirtualMemoryStream::TrimReservation(int64_t bytes) {
    // With 8192 bytes in use, 65536 reserved and 5000 asked for, keep is 8192 and the upper 57344
    // bytes go.
    const int64_t keep = (std::max(bytes, FSize) + Granule - 1) & ~(Granule - 1);
    if (!FMemory || keep >= Reserved) return;
    if (keep == 0) {
        Release();
        return;
    }
    VirtualRelease(FMemory + keep, static_cast<size_t>(Reserved - keep));
    Reserved = keep;
}
