// A stream over a RIFF file with a stack of the chunks it has entered or created: descend, ascend
// (fixing the size and padding of created chunks) and chunk creation, as multimedia file I/O does.
// Our own code over TFileStream, unbuffered; the flags keep the multimedia layer's numbers
// (MMIO_FINDCHUNK 0x10, MMIO_FINDRIFF 0x20, MMIO_FINDLIST 0x40); Linux has no share modes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

ORVANEL_EXCEPTION(ERiffStream, Exception);

// Search flags of Descend and kinds of CreateChunk; 0 descends into (or creates) a plain chunk.
inline constexpr uint32_t MMIO_FINDCHUNK = 0x0010;
inline constexpr uint32_t MMIO_FINDRIFF = 0x0020;
inline constexpr uint32_t MMIO_FINDLIST = 0x0040;
inline constexpr uint32_t MMIO_CREATERIFF = 0x0020;
inline constexpr uint32_t MMIO_CREATELIST = 0x0040;
// Set on a chunk this stream created: its size is fixed when it is ascended from.
inline constexpr uint32_t MMIO_DIRTY = 0x10000000;

// The multimedia chunk record; four-character codes are held as their bytes in file order.
struct TMMCkInfo {
    uint32_t ckid = 0;
    uint32_t cksize = 0;       // the body's length, without the 8 bytes of id and size
    uint32_t fccType = 0;      // form or list type of a RIFF or LIST chunk
    uint32_t dwDataOffset = 0; // file offset of the body (the form type of a RIFF or LIST chunk)
    uint32_t dwFlags = 0;
};

struct TRiffChunkInfo {
    TRiffChunkInfo(const std::string& name, uint32_t flags);
    std::string Name;
    TMMCkInfo CkInfo;
};

// The four-character code of a name, blank-padded, without case change.
uint32_t StringToFourCC(const std::string& name);

// A RIFF word: 32 bits, least significant byte first.
inline uint32_t LoadLE32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}

class TRiffStream : public TStream {
public:
    // Raises EFCreateError "Unable to create <name>" (fmCreate) or EFOpenError "Unable to open <name>".
    TRiffStream(const std::string& fileName, TFileMode mode);
    // Over a stream the caller owns, such as an image built in memory before it is written.
    explicit TRiffStream(TStream& stream) : FStream(&stream) {}
    ~TRiffStream() override;
    TRiffStream(const TRiffStream&) = delete;
    TRiffStream& operator=(const TRiffStream&) = delete;

    // Failures show only in the results: 0 bytes, or -1 for a seek.
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // Searches forward from the current position for the chunk and enters it. When none is
    // found the stream moves to byte 12 (the first chunk inside the top-level form) and answers
    // False.
    bool Descend(const std::string& name, uint32_t flags);
    // Leaves the innermost chunk; nothing happens when none is open. Raises Exception
    // "Unable to ascend from <name>".
    void Ascend();
    // Creates a chunk at the current position and returns its index in Chunks. Raises Exception
    // "Unable to create chunk <name>".
    int CreateChunk(const std::string& name, uint32_t flags);

    std::vector<TRiffChunkInfo> Chunks; // innermost last

private:
    std::unique_ptr<TFileStream> FFile;
    TStream* FStream = nullptr; // FFile or the caller's stream
};
