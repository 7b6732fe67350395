/*
 * Builds the stream helpers on the virtual Read, Write and Seek, then supplies these for memory
 * and for files. Read and Write report trouble as a short count, which ReadBuffer and WriteBuffer
 * turn into an exception; copying, loading and saving go through those two, so a partial transfer
 * raises. Many of these methods move the position, so threads sharing a stream need a lock of
 * their own.
 */
#include "platform/rtl/Classes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Seeks to the end to learn the size, then goes back, so it can be asked in the middle of a read.
int64_t TStream::Size() {
    int64_t position = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(position, soBeginning);
    return size;
}

void TStream::SetSize(int64_t) {
    throw EStreamError("Stream size cannot be changed");
}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // Works in blocks of at most 1 MiB: 2.5 MiB goes in steps of 1, 1 and 0.5. An empty source
    // skips the loop.
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(count, 1 << 20)));
    int64_t left = count;
    while (left > 0) {
        int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        left -= n;
    }
    return count;
}

void TCustomMemoryStream::SetPointer(uint8_t* memory, int64_t size) {
    FMemory = memory;
    FSize = size;
}

int64_t TCustomMemoryStream::Read(void* buffer, int64_t count) {
    if (FPosition < 0 || count <= 0 || FPosition >= FSize) return 0;
    // With 10 bytes, position 8 and count 5, this copies 2.
    int64_t n = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

// Accepts a position before the start or past the end; Read and Write deal with it. The offset is
// added for soEnd too, so -4 in 10 bytes gives 6.
int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
    case soBeginning:
        FPosition = offset;
        break;
    case soCurrent:
        FPosition += offset;
        break;
    case soEnd:
        FPosition = FSize + offset;
        break;
    }
    return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
    stream.WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& fileName) {
    TFileStream file(fileName, fmCreate);
    SaveToStream(file);
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    if (FPosition < 0 || count <= 0) return 0;
    int64_t end = FPosition + count;
    // Growing may move the block, so it comes before FMemory is used. A gap left by a seek is
    // filled with zeros: 4 bytes written at position 12 of a 10-byte stream make it 16 long, with
    // bytes 10 and 11 zero.
    if (end > FSize) SetSize(end);
    std::memcpy(FMemory + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

void TMemoryStream::SetSize(int64_t newSize) {
    if (newSize < 0) throw EStreamError("Invalid stream size");
    FBuffer.resize(static_cast<size_t>(newSize));
    // The resize may have moved the block, so pointers taken earlier from Memory() no longer hold.
    SetPointer(FBuffer.data(), newSize);
    if (FPosition > newSize) FPosition = newSize;
}

void TMemoryStream::Clear() {
    FBuffer.clear();
    FBuffer.shrink_to_fit();
    SetPointer(nullptr, 0);
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
    stream.SetPosition(0);
    int64_t size = stream.Size();
    SetSize(size);
    // For an empty source this returns at once, without touching FMemory.
    stream.ReadBuffer(FMemory, size);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead);
    LoadFromStream(file);
}

TFileStream::TFileStream(const std::string& fileName, TFileMode mode) : FFileName(fileName) {
    int flags = O_CLOEXEC;
    switch (mode) {
    case fmOpenRead:
        flags |= O_RDONLY;
        break;
    case fmOpenWrite:
        flags |= O_WRONLY;
        break;
    case fmOpenReadWrite:
        flags |= O_RDWR;
        break;
    case fmCreate:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        break;
    }
    FHandle = ::open(fileName.c_str(), flags, 0666);
    if (FHandle >= 0) {
        struct stat st {};
        // A directory opens without error for reading, so it is turned away here. The destructor
        // does not run when a constructor throws, hence the close; errno is set after it because
        // the message below reads errno.
        if (::fstat(FHandle, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(FHandle);
            FHandle = -1;
            errno = EISDIR;
        }
    }
    if (FHandle < 0) {
        std::string reason = std::strerror(errno);
        if (mode == fmCreate) throw EFCreateError("Cannot create file \"" + fileName + "\". " + reason);
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + reason);
    }
    // LOCK_NB keeps the open from waiting, and a refused lock does not fail it.
    if (mode == fmOpenRead) ::flock(FHandle, LOCK_SH | LOCK_NB); // best effort: readers share
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

// One read may return less than asked, so it repeats until count is reached. End of file and an
// error both end the loop and show only as a short count.
int64_t TFileStream::Read(void* buffer, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::read(FHandle, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        ssize_t n =
            ::write(FHandle, static_cast<const uint8_t*>(buffer) + done, static_cast<size_t>(count - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    // Indexed by TSeekOrigin, so the order must match that enum.
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    off_t result = ::lseek(FHandle, offset, whence[origin]);
    if (result < 0) throw EStreamError("Stream seek error");
    return result;
}

void TFileStream::SetSize(int64_t newSize) {
    if (::ftruncate(FHandle, newSize) != 0) throw EWriteError("Stream write error");
    // Truncating does not move the file position; left past the end, the next write would leave a
    // gap of zeros.
    if (Position() > newSize) SetPosition(newSize);
}
