// The recording file writer: wave streams that write a RIFF WAVE file or a raw MP3 stream closed
// by an ID3v1 tag, over a file stream whose writes go to the disk on a thread of their own while
// another thread reserves the room ahead of the data.
// Writes are queued copies written in order with pwritev (on tmpfs directly by the caller while
// none is queued); the first failure's error makes every later Write answer 0. The write-ahead
// thread reserves 512 KiB ahead with fallocate; a full disk posts WM_RECORD_WRITE_ERROR once. A
// block that would pass 0xFFFF0000 is refused, so the 32-bit lengths fit. The head of an unfinished
// file reads "RIFF", 0, "WAVE". The file calls go through TWaveFileSystem, which tests replace.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <sys/uio.h>
#include <thread>
#include <utility>
#include <vector>

#include "platform/acm/Acm.h"
#include "platform/rtl/Classes.h"

ORVANEL_EXCEPTION(EWaveStreamError, Exception);

// Bytes that a resize leaves as they are: a write block is always filled before it is written, so
// zeroing it first would be work for nothing.
template <typename T> struct TUninitialisedAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = TUninitialisedAllocator<U>; };
    TUninitialisedAllocator() = default;
    template <typename U> TUninitialisedAllocator(const TUninitialisedAllocator<U>&) noexcept {}
    template <typename U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... A> void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
};
using TByteBlock = std::vector<uint8_t, TUninitialisedAllocator<uint8_t>>;

// The wave position at which writing stops, so the 32-bit RIFF and data lengths never wrap
// (4 GiB less 64 KiB).
inline constexpr int64_t MaxWavePosition = 0xFFFF0000;

// An 18-byte format block: IEEE float for 32 bits per sample, else PCM.
void MakeWaveFormat(WAVEFORMATEX& format, uint32_t samplesPerSec, uint16_t bitsPerSample, uint16_t channels);

// The caption that the ID3v1 comment names ("Recorded by " + it); the main window sets it.
inline std::string MainFormCaption;

// ---- Streams ------------------------------------------------------------------------------------

// Wave data behind a format block. The position counts wave-data bytes.
class TCustomWaveStream : public TStream {
public:
    // 0 once the position has reached MaxWavePosition or when the block would pass it; else what
    // WriteWave wrote.
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Read(void* buffer, int64_t count) override;
    // Clamped to 0 and then to GetWaveSize.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    // Nothing to set: the data's size is what has been written, and the headers follow it.
    void SetSize(int64_t) override {}

    virtual int64_t GetReadableSize() { return -1; } // -1: not known
    virtual WAVEFORMATEX* GetFormat() = 0;
    // Copies size bytes of a format block in place of the current one.
    virtual void SetFormat(const void* format, uint32_t size) = 0;
    virtual uint32_t GetFormatSize() { return 0; }
    virtual int64_t GetWaveSize() { return -1; } // -1: not known
    virtual int64_t ReadWave(void*, int64_t) { return 0; }
    virtual void SetFormatSize(uint32_t size) = 0;
    virtual int64_t WriteWave(const void*, int64_t) { return 0; }

protected:
    int64_t FPosition = 0;
};

// Owns its format block.
class TCustomWaveStream2 : public TCustomWaveStream {
public:
    WAVEFORMATEX* GetFormat() override; // null while the size is 0
    void SetFormat(const void* format, uint32_t size) override;
    uint32_t GetFormatSize() override { return static_cast<uint32_t>(FFormat.size()); }
    // Resizes the block (new bytes zero); 0 frees it.
    void SetFormatSize(uint32_t size) override;

private:
    std::vector<uint8_t> FFormat;
};

class TAsyncFileStream;

// A writer over another stream, which it does not own: a 16 KiB buffer for small blocks, blocks
// of 8 KiB and more straight through. Writing starts at the stream's position at creation.
class TWaveStream : public TCustomWaveStream2 {
public:
    static constexpr uint32_t BufferCapacity = 16384;
    static constexpr uint32_t DirectWriteThreshold = 8192;

    TWaveStream(TStream& stream, const std::string& title);
    ~TWaveStream() override; // finishes an opened stream
    TWaveStream(const TWaveStream&) = delete;
    TWaveStream& operator=(const TWaveStream&) = delete;

    // write True: writes the header (not in raw mode). Raises EWaveStreamError "Stream is already
    // open" or "Format is invalid" (no format block). Reading is not offered: false raises
    // "Stream cannot be opened for reading".
    void Open(bool write);
    bool Opened() const { return FOpened; }
    // Raises EWaveStreamError "Stream not opened". Answers count, or 0 when the block or an
    // earlier write of this stream failed to reach the underlying stream: a failure is never
    // reported as success, and it stays.
    int64_t WriteWave(const void* buffer, int64_t count) override;
    int64_t GetWaveSize() override; // 0 unless open; the buffered bytes included
    // Writes out the buffer, then the tag (raw mode) or the RIFF and data lengths; idempotent.
    void Finish();
    // A write to the underlying stream has failed (the recording's data is incomplete).
    bool Failed() const { return FFailed; }

    // On a file stream, how often the RIFF and data lengths are brought up to date with the data
    // that reached the file (set before Open): a file cut off by a crash plays up to about this
    // much before its end.
    std::chrono::milliseconds LengthsEvery{250};
    std::string Title;    // the ID3v1 title and artist, UTF-8; empty, or not Latin-1: empty fields
    std::string Caption;  // the comment's "Recorded by " + Caption; MainFormCaption at creation
    bool RawMode = false; // no RIFF structure; an ID3v1 tag at the end

    // The 128 bytes of the ID3v1 tag for title, caption and year (at most 4 digits).
    static std::array<uint8_t, 128> MakeTag(const std::string& title, const std::string& caption, int year);

private:
    bool FlushBuffer(); // false when the underlying stream took less than the buffer
    bool Put(const void* data, int64_t count);

    TByteBlock FBuffer;
    uint32_t FBuffered = 0;
    int64_t FDataStart = 0, FDataHeaderPos = 0, FStartPos = 0;
    bool FOpened = false, FFailed = false;
    TStream& FStream;
    TAsyncFileStream* FAsync = nullptr; // the underlying stream when it is one
};

// ---- Files ---------------------------------------------------------------------------------------

// The system calls the file writer makes; tests put in their own to inject ENOSPC, EIO and short
// writes. Each answers as the call does: -1 with errno set on failure (Allocate answers the error
// number, 0 when it worked).
class TWaveFileSystem {
public:
    virtual ~TWaveFileSystem() = default;
    virtual int Open(const std::string& fileName); // create or truncate, read and write
    virtual ssize_t PWrite(int fd, const iovec* parts, int count, int64_t offset); // pwritev
    // The file lives in memory (tmpfs): writing to it waits for no disk.
    virtual bool InMemory(int fd);
    virtual int Allocate(int fd, int64_t offset, int64_t length); // fallocate mode 0
    virtual int Truncate(int fd, int64_t size);
    virtual int64_t FileSize(int fd);
    virtual void Close(int fd);
};
// The real calls until a test sets others; null puts them back. A stream keeps the one it was
// created with.
void SetWaveFileSystem(std::shared_ptr<TWaveFileSystem> files);
std::shared_ptr<TWaveFileSystem> WaveFileSystem();

// Where the write-ahead thread reserves up to for a target offset: 512 KiB beyond it, rounded down
// to 4 KiB; none from 0xFFF00000 on.
std::optional<uint32_t> WriteAheadOffset(uint32_t target);

// Keeps the file's room reserved ahead of the data: each new target reserves up to
// WriteAheadOffset(target) with fallocate, the file's size left at its data. Once a reservation fails (a file
// system without fallocate, a disk with less room than that) nothing more is reserved; the data's own writes
// report a full disk.
class TWriteAheadThread {
public:
    TWriteAheadThread(std::shared_ptr<TWaveFileSystem> files, int fd);
    ~TWriteAheadThread(); // terminates and waits
    TWriteAheadThread(const TWriteAheadThread&) = delete;
    TWriteAheadThread& operator=(const TWriteAheadThread&) = delete;

    uint32_t Target() const { return FTarget.load(std::memory_order_relaxed); }
    void SetTarget(uint32_t target); // and wakes the thread
    void Terminate();                // the thread ends after what it does now
    // Waits until the thread has reserved for every target set so far (tests).
    void WaitIdle();
    int LastError() const { return FError.load(); } // the errno of a failed reservation, 0 none
    // False once a reservation has failed: new targets are not worth a wake.
    bool Reserving() const { return FReserving.load(std::memory_order_relaxed); }

private:
    void Execute();

    std::shared_ptr<TWaveFileSystem> FFiles;
    int FFd;
    std::atomic<uint32_t> FTarget{0};
    std::atomic<int> FError{0};
    std::atomic<bool> FReserving{true};
    std::mutex FLock;
    std::condition_variable FWake, FIdle;
    uint64_t FWakes = 0, FDone = 0; // under FLock
    bool FTerminated = false;       // under FLock
    int64_t FReservedEnd = 0;       // the thread's own
    std::thread FThread;
};

// A file written by a thread of its own: Write copies the block, queues it and returns at once;
// the thread writes the copies in order at their offsets, as many as follow each other in one
// pwritev. A file in memory is written at once while nothing is queued: there is no disk to wait
// for, and a hand-off would only cost. Position and size are tracked here, without system calls.
class TAsyncFileStream : public TStream {
public:
    // Creates or truncates the file; raises EFCreateError "Cannot create file "<name>". <reason>".
    // Only fmCreate is offered.
    TAsyncFileStream(const std::string& fileName, TFileMode mode);
    ~TAsyncFileStream() override; // ends the threads, cuts the file at its position, closes it
    TAsyncFileStream(const TAsyncFileStream&) = delete;
    TAsyncFileStream& operator=(const TAsyncFileStream&) = delete;

    // n, or 0 once a finished write has failed (the position stays then).
    int64_t Write(const void* buffer, int64_t count) override;
    // As Write, for the first count bytes of block, which becomes the private copy: block is given
    // another buffer of at least its size in exchange (no copy is made).
    int64_t WriteTaking(TByteBlock& block, int64_t count);
    int64_t Read(void*, int64_t) override { return 0; } // a writer only
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return FSize; }
    // Waits for every queued write, then sets the file's end there.
    void SetSize(int64_t newSize) override;

    // Releases the finished writes without waiting; false when one of them failed.
    bool ReleaseCompleted();
    // Waits for every queued write; false when one failed.
    bool WaitForPendingWrites();
    // The errno of the first failed write (or of SetSize), 0 while none failed.
    int LastError() const { return FError.load(); }
    // The writer thread writes the lengths of the RIFF chunk at riffStart and of the data chunk
    // whose header is at dataHeader, at most every interval, as the data beyond dataStart grows.
    void KeepRiffLengths(int64_t riffStart, int64_t dataHeader, int64_t dataStart,
                         std::chrono::milliseconds every);
    const std::string& FileName() const { return FFileName; }
    TWriteAheadThread& WriteAhead() { return *FWriteAhead; }
    bool InMemory() const { return FInMemory; } // written on the caller's thread while idle

private:
    struct TPendingWrite {
        int64_t Offset = 0;
        TByteBlock Data; // the private copy: its first Count bytes
        size_t Count = 0;
    };
    struct TRiffLengths {
        int64_t RiffStart = 0, DataHeader = 0, DataStart = 0; // DataStart 0: none kept
        std::chrono::milliseconds Every{0};
        std::chrono::steady_clock::time_point Last{};
        int64_t End = 0; // the furthest data byte written
    };
    static constexpr size_t MaxBatch = 64; // blocks in one pwritev
    int64_t Queue(const uint8_t* bytes, TByteBlock* block, int64_t count);
    bool Idle();                                           // nothing queued or being written
    int64_t WriteNow(const uint8_t* bytes, int64_t count); // on the caller's thread
    // Writes the parts whole from offset (false when that failed, and the error kept).
    bool WriteOut(iovec* parts, size_t count, int64_t offset);
    void Execute();
    void UpdateRiffLengths(int64_t offset, int64_t count, bool failed);

    std::string FFileName;
    std::shared_ptr<TWaveFileSystem> FFiles;
    int FFd = -1;
    int64_t FPosition = 0, FSize = 0;
    uint32_t FWriteCounter = 0;
    bool FInMemory = false;
    std::atomic<int> FError{0};
    std::mutex FLock;
    std::condition_variable FQueued, FDrained;
    std::deque<std::unique_ptr<TPendingWrite>> FQueue;  // under FLock
    bool FWriting = false, FStop = false;               // under FLock
    std::vector<std::unique_ptr<TPendingWrite>> FSpare; // finished records for reuse, under FLock
    TRiffLengths FLengths;                              // under FLock
    int64_t FWrittenEnd = 0; // the furthest byte that reached the file, under FLock
    std::unique_ptr<TWriteAheadThread> FWriteAhead;
    std::thread FThread;
};

namespace WaveDetail {
// Holds the file so that it is created before the wave stream over it and freed after it.
struct TFileHolder {
    std::unique_ptr<TAsyncFileStream> File;
};
} // namespace WaveDetail

// A wave writer on a file of its own. Its Title is the file's name without folder and extension.
class TWaveFileStream : private WaveDetail::TFileHolder, public TWaveStream {
public:
    TWaveFileStream(const std::string& fileName, TFileMode mode);
    ~TWaveFileStream() override; // finishes, then cuts the file at the data's end and closes it

    TAsyncFileStream& File() { return *TFileHolder::File; }
};
