/*
 * Walks and builds nested RIFF chunks over a stream. A successful Descend or CreateChunk pushes a
 * record on Chunks and Ascend pops the innermost one, so the calls pair up like brackets. The
 * stream position is shared by all three: Descend searches from it, CreateChunk writes a header at
 * it, and Ascend takes it as the end of a created chunk. A created chunk has size 0 in the stream
 * until its Ascend writes the real one.
 */
#include "sequence/cmpRiffStream.h"

#include <algorithm>
#include <cstring>

namespace {
const uint32_t FourCCRiff = StringToFourCC("RIFF");
const uint32_t FourCCList = StringToFourCC("LIST");
} // namespace

// Starts from four blanks, so a short name stays padded and a longer one is cut: "fmt" becomes the
// bytes 66 6D 74 20, held as 0x20746D66.
uint32_t StringToFourCC(const std::string& name) {
    uint8_t code[4] = {' ', ' ', ' ', ' '};
    std::memcpy(code, name.data(), std::min<size_t>(name.size(), 4));
    return LoadLE32(code);
}

TRiffChunkInfo::TRiffChunkInfo(const std::string& name, uint32_t flags) : Name(name) {
    // The find and create flags for RIFF share one bit, as do those for LIST, so this test serves
    // both Descend and CreateChunk.
    bool container = (flags & (MMIO_FINDRIFF | MMIO_FINDLIST)) != 0;
    if (!container && name != "LIST" && name != "RIFF")
        CkInfo.ckid = StringToFourCC(name);
    else
        CkInfo.fccType = StringToFourCC(name);
}

TRiffStream::TRiffStream(const std::string& fileName, TFileMode mode) {
    try {
        FFile = std::make_unique<TFileStream>(fileName, mode);
        FStream = FFile.get();
    } catch (const EStreamError&) {
        if (mode == fmCreate) throw EFCreateError("Unable to create " + fileName);
        throw EFOpenError("Unable to open " + fileName);
    }
}

TRiffStream::~TRiffStream() = default;

int64_t TRiffStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    return FStream->Read(buffer, count);
}

int64_t TRiffStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    return FStream->Write(buffer, count);
}

int64_t TRiffStream::Seek(int64_t offset, TSeekOrigin origin) {
    try {
        return FStream->Seek(offset, origin);
    } catch (const EStreamError&) {
        return -1;
    }
}

bool TRiffStream::Descend(const std::string& name, uint32_t flags) {
    TRiffChunkInfo info(name, flags);
    int64_t pos = Seek(0, soCurrent);
    // A failed position query gives size 0 and ends the search before it starts.
    const int64_t size = pos < 0 ? 0 : Size();
    // Every chunk passed moves the search on by at least its 8-byte header.
    while (pos >= 0 && pos + 8 <= size) {
        uint8_t header[12];
        if (Seek(pos, soBeginning) != pos || Read(header, 8) != 8) break;
        uint32_t ckid = LoadLE32(header);
        uint32_t cksize = LoadLE32(header + 4);
        bool container = ckid == FourCCRiff || ckid == FourCCList;
        uint32_t type = 0;
        if (container) {
            if (Read(header + 8, 4) != 4) break;
            type = LoadLE32(header + 8);
        }
        bool match;
        if (flags & MMIO_FINDRIFF)
            match = ckid == FourCCRiff && type == info.CkInfo.fccType;
        else if (flags & MMIO_FINDLIST)
            match = ckid == FourCCList && type == info.CkInfo.fccType;
        else if (flags & MMIO_FINDCHUNK)
            match = ckid == info.CkInfo.ckid;
        else
            match = true; // a plain descent enters the chunk where the stream stands
        if (match) {
            info.CkInfo.ckid = ckid;
            info.CkInfo.cksize = cksize;
            info.CkInfo.fccType = type;
            info.CkInfo.dwDataOffset = static_cast<uint32_t>(pos + 8);
            info.CkInfo.dwFlags = 0;
            // For a container this is past the type, where the next Descend finds the first inner
            // chunk.
            Seek(pos + (container ? 12 : 8), soBeginning);
            Chunks.push_back(std::move(info));
            return true;
        }
        // A chunk that does not match is skipped whole, inner chunks included, so enter a LIST
        // before searching inside it. The pad byte of an odd body is not in its size: a 5-byte
        // body in a chunk at 12 puts the next header at 12 + 8 + 5 + 1 = 26.
        pos += 8 + int64_t(cksize) + (cksize & 1);
    }
    Seek(12, soBeginning);
    return false;
}

void TRiffStream::Ascend() {
    if (Chunks.empty()) return;
    TRiffChunkInfo& info = Chunks.back();
    TMMCkInfo& ck = info.CkInfo;
    bool ok = true;
    if (ck.dwFlags & MMIO_DIRTY) {
        // The body ends where the stream stands, so a caller that has moved back must return to
        // the end first. With dwDataOffset 20 and position 25 the body is 5 bytes: the pad goes to
        // 25, the size to 16, and the stream is left at 26.
        int64_t end = Seek(0, soCurrent);
        int64_t body = end - int64_t(ck.dwDataOffset);
        if (end < 0 || body < 0 || body > 0xFFFFFFFFLL) {
            ok = false;
        } else {
            uint32_t size = static_cast<uint32_t>(body);
            if (size & 1) {
                const uint8_t zero = 0;
                ok = Write(&zero, 1) == 1;
            }
            if (ok && size != ck.cksize) {
                uint8_t le[4] = {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
                ok = Seek(int64_t(ck.dwDataOffset) - 4, soBeginning) >= 0 && Write(le, 4) == 4;
                ck.cksize = size;
            }
        }
    }
    if (ok) {
        // Leaves the stream behind the pad byte, so a parent still being created counts it in its
        // own size.
        int64_t next = int64_t(ck.dwDataOffset) + ck.cksize + (ck.cksize & 1);
        ok = Seek(next, soBeginning) == next;
    }
    // Raised before the pop, so a chunk that fails to close stays on the stack.
    if (!ok) throw ERiffStream("Unable to ascend from " + info.Name);
    Chunks.pop_back();
}

int TRiffStream::CreateChunk(const std::string& name, uint32_t flags) {
    TRiffChunkInfo info(name, flags);
    int64_t pos = Seek(0, soCurrent);
    uint8_t header[12];
    int headerSize = 8;
    uint32_t ckid = info.CkInfo.ckid;
    if (flags & MMIO_CREATERIFF)
        ckid = FourCCRiff;
    else if (flags & MMIO_CREATELIST)
        ckid = FourCCList;
    std::memcpy(header, &ckid, 4); // the codes hold their bytes in file order
    std::memset(header + 4, 0, 4);
    if (flags & (MMIO_CREATERIFF | MMIO_CREATELIST)) {
        std::memcpy(header + 8, &info.CkInfo.fccType, 4);
        headerSize = 12;
    }
    if (pos < 0 || pos + 8 > 0xFFFFFFFFLL || Write(header, headerSize) != headerSize)
        throw ERiffStream("Unable to create chunk " + name);
    info.CkInfo.ckid = ckid;
    info.CkInfo.cksize = 0;
    // In a RIFF or LIST chunk the type is part of the body, so the size Ascend computes includes
    // its 4 bytes.
    info.CkInfo.dwDataOffset = static_cast<uint32_t>(pos + 8);
    info.CkInfo.dwFlags = MMIO_DIRTY;
    Chunks.push_back(std::move(info));
    return static_cast<int>(Chunks.size()) - 1;
}
