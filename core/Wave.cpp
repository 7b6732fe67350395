#include "core/Wave.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "sequence/unitMidiGlobals.h"

namespace {

// UTF-8 to Latin-1, the 8-bit code page of the ID3v1 fields. Characters outside it (and bytes that
// are not UTF-8) fail the exact conversion and become "?" in the lossy one.
bool ToLatin1(const std::string& text, std::string& out, bool lossy) {
    out.clear();
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t code = 0;
        size_t length = 0;
        if (c < 0x80)
            code = c, length = 1;
        else if ((c & 0xE0) == 0xC0)
            code = c & 0x1F, length = 2;
        else if ((c & 0xF0) == 0xE0)
            code = c & 0x0F, length = 3;
        else if ((c & 0xF8) == 0xF0)
            code = c & 0x07, length = 4;
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = code << 6 | (next & 0x3F);
        }
        if (!valid || code > 0xFF) {
            if (!lossy) return false;
            out += '?';
            i += valid ? length : 1;
            continue;
        }
        out += static_cast<char>(code);
        i += length;
    }
    return true;
}

void PutField(std::array<uint8_t, 128>& tag, size_t offset, size_t size, const std::string& text) {
    std::memcpy(tag.data() + offset, text.data(), std::min(size, text.size()));
}

void PutU32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

int CurrentYear() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

std::mutex FileSystemLock;
std::shared_ptr<TWaveFileSystem> FileSystem; // null: the real calls

} // namespace

void MakeWaveFormat(WAVEFORMATEX& format, uint32_t samplesPerSec, uint16_t bitsPerSample, uint16_t channels) {
    format.wFormatTag = bitsPerSample == 32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = samplesPerSec;
    format.nBlockAlign = static_cast<uint16_t>(channels * (bitsPerSample / 8));
    format.nAvgBytesPerSec = format.nBlockAlign * samplesPerSec;
    format.wBitsPerSample = bitsPerSample;
    format.cbSize = 0;
}

// ---- TCustomWaveStream ----------------------------------------------------------------------------

int64_t TCustomWaveStream::Write(const void* buffer, int64_t count) {
    // The whole block or nothing: the file's 32-bit lengths must still hold what it ends with.
    if (count <= 0 || FPosition >= MaxWavePosition || count > MaxWavePosition - FPosition) return 0;
    const int64_t written = WriteWave(buffer, count);
    if (written > 0) FPosition += written;
    return written;
}

int64_t TCustomWaveStream::Read(void* buffer, int64_t count) {
    const int64_t size = GetWaveSize();
    if (size >= 0) {
        FPosition = std::min(FPosition, size);
        count = std::min(count, size - FPosition);
    }
    if (count <= 0) return 0;
    const int64_t read = ReadWave(buffer, count);
    if (read > 0) FPosition += read;
    return read;
}

int64_t TCustomWaveStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int64_t size = GetWaveSize();
    int64_t position = origin == soBeginning ? offset
                       : origin == soCurrent ? FPosition + offset
                                             : size + offset;
    position = std::max<int64_t>(position, 0);
    if (size >= 0) position = std::min(position, size);
    FPosition = position;
    return FPosition;
}

// ---- TCustomWaveStream2 ---------------------------------------------------------------------------

WAVEFORMATEX* TCustomWaveStream2::GetFormat() {
    return FFormat.empty() ? nullptr : reinterpret_cast<WAVEFORMATEX*>(FFormat.data());
}

void TCustomWaveStream2::SetFormat(const void* format, uint32_t size) {
    const auto* bytes = static_cast<const uint8_t*>(format);
    FFormat.assign(bytes, bytes + (format ? size : 0));
}

void TCustomWaveStream2::SetFormatSize(uint32_t size) {
    FFormat.resize(size);
    if (size == 0) FFormat.shrink_to_fit();
}

// ---- TWaveStream ----------------------------------------------------------------------------------

TWaveStream::TWaveStream(TStream& stream, const std::string& title)
    : Title(title), Caption(MainFormCaption), FBuffer(BufferCapacity), FStream(stream),
      FAsync(dynamic_cast<TAsyncFileStream*>(&stream)) {
    FStartPos = stream.Position();
}

TWaveStream::~TWaveStream() {
    try {
        Finish();
    } catch (...) { // a destructor cannot report it; Failed() has said so already
    }
}

void TWaveStream::Open(bool write) {
    if (!write) throw EWaveStreamError("Stream cannot be opened for reading");
    if (FOpened) throw EWaveStreamError("Stream is already open");
    if (GetFormatSize() == 0) throw EWaveStreamError("Format is invalid");
    FOpened = true;
    FStream.SetPosition(FStartPos);
    if (RawMode) {
        FDataStart = FDataHeaderPos = FStartPos;
        return;
    }
    // "RIFF" and "WAVE" with a length of 0 until Finish, so a file cut short still shows its kind.
    std::vector<uint8_t> header(12 + 8 + GetFormatSize() + 8, 0);
    std::memcpy(header.data(), "RIFF", 4);
    std::memcpy(header.data() + 8, "WAVEfmt ", 8);
    PutU32(header.data() + 16, GetFormatSize());
    std::memcpy(header.data() + 20, GetFormat(), GetFormatSize());
    std::memcpy(header.data() + 20 + GetFormatSize(), "data", 4);
    Put(header.data(), int64_t(header.size()));
    FDataHeaderPos = FStartPos + 20 + GetFormatSize();
    FDataStart = FDataHeaderPos + 8;
    if (FAsync) FAsync->KeepRiffLengths(FStartPos, FDataHeaderPos, FDataStart, LengthsEvery);
}

bool TWaveStream::Put(const void* data, int64_t count) {
    if (FStream.Write(data, count) == count) return true;
    FFailed = true;
    return false;
}

bool TWaveStream::FlushBuffer() {
    if (FBuffered == 0) return true;
    const uint32_t count = FBuffered;
    FBuffered = 0;
    // A file stream takes the buffer itself as its copy and gives another in its place.
    if (FAsync) {
        if (FAsync->WriteTaking(FBuffer, count) == count) return true;
        FFailed = true;
        return false;
    }
    return Put(FBuffer.data(), count);
}

int64_t TWaveStream::WriteWave(const void* buffer, int64_t count) {
    if (!FOpened) throw EWaveStreamError("Stream not opened");
    if (FFailed || count <= 0) return 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (count < DirectWriteThreshold) {
        const auto n = static_cast<uint32_t>(count);
        if (FBuffered + n > BufferCapacity) {
            const uint32_t fill = BufferCapacity - FBuffered;
            std::memcpy(FBuffer.data() + FBuffered, bytes, fill);
            FBuffered = BufferCapacity;
            if (!FlushBuffer()) return 0;
            std::memcpy(FBuffer.data(), bytes + fill, n - fill);
            FBuffered = n - fill;
        } else {
            std::memcpy(FBuffer.data() + FBuffered, bytes, n);
            FBuffered += n;
            // A write that failed on the disk since: this block would be lost with the file.
            if (FAsync && !FAsync->ReleaseCompleted()) {
                FFailed = true;
                return 0;
            }
        }
        return count;
    }
    if (!FlushBuffer()) return 0;
    return Put(bytes, count) ? count : 0;
}

// The buffered bytes count: they are accepted data, and a Seek clamps the position to this size.
int64_t TWaveStream::GetWaveSize() {
    return FOpened ? FStream.Size() - FDataStart + FBuffered : 0;
}

std::array<uint8_t, 128> TWaveStream::MakeTag(const std::string& title, const std::string& caption,
                                              int year) {
    std::array<uint8_t, 128> tag{};
    std::memcpy(tag.data(), "TAG", 3);
    std::string name;
    if (!ToLatin1(title, name, false)) name.clear();
    PutField(tag, 3, 30, name);
    PutField(tag, 33, 30, name);
    PutField(tag, 93, 4, std::to_string(std::max(year, 0)));
    std::string comment;
    ToLatin1(caption, comment, true);
    PutField(tag, 97, 29, "Recorded by " + comment);
    tag[126] = 0;
    tag[127] = 12; // the genre "Other"
    return tag;
}

void TWaveStream::Finish() {
    if (!FOpened) return;
    FlushBuffer();
    if (RawMode) {
        const std::array<uint8_t, 128> tag = MakeTag(Title, Caption, CurrentYear());
        FStream.Write(tag.data(), int64_t(tag.size()));
    } else {
        uint8_t riff[12], data[8];
        const int64_t size = FStream.Size();
        std::memcpy(riff, "RIFF", 4);
        PutU32(riff + 4, uint32_t(std::clamp<int64_t>(size - FStartPos - 8, 0, UINT32_MAX)));
        std::memcpy(riff + 8, "WAVE", 4);
        std::memcpy(data, "data", 4);
        PutU32(data + 4, uint32_t(std::clamp<int64_t>(size - FDataStart, 0, UINT32_MAX)));
        FStream.SetPosition(FStartPos);
        Put(riff, sizeof riff);
        FStream.SetPosition(FDataHeaderPos);
        Put(data, sizeof data);
    }
    FStream.Seek(0, soEnd);
    FOpened = false;
}

// ---- The file system ------------------------------------------------------------------------------

int TWaveFileSystem::Open(const std::string& fileName) {
    return ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

ssize_t TWaveFileSystem::PWrite(int fd, const iovec* parts, int count, int64_t offset) {
    return ::pwritev(fd, parts, count, offset);
}

bool TWaveFileSystem::InMemory(int fd) {
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

int TWaveFileSystem::Allocate(int fd, int64_t offset, int64_t length) {
    // tmpfs reserves by zeroing the pages that the data fills next: the write itself is its
    // reservation there.
    if (TWaveFileSystem::InMemory(fd)) return EOPNOTSUPP;
    // The file's size stays at its data: one cut off by a crash ends where the data ends.
    return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, offset, length) == 0 ? 0 : errno;
}

int TWaveFileSystem::Truncate(int fd, int64_t size) {
    return ::ftruncate(fd, size);
}

int64_t TWaveFileSystem::FileSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : -1;
}

void TWaveFileSystem::Close(int fd) {
    ::close(fd);
}

void SetWaveFileSystem(std::shared_ptr<TWaveFileSystem> files) {
    std::lock_guard lock(FileSystemLock);
    FileSystem = std::move(files);
}

std::shared_ptr<TWaveFileSystem> WaveFileSystem() {
    std::lock_guard lock(FileSystemLock);
    if (!FileSystem) return std::make_shared<TWaveFileSystem>();
    return FileSystem;
}

// ---- TWriteAheadThread ------------------------------------------------------------------------------

std::optional<uint32_t> WriteAheadOffset(uint32_t target) {
    if (target >= 0xFFF00000u) return std::nullopt;
    return (target + 0x80000u) & ~0xFFFu;
}

TWriteAheadThread::TWriteAheadThread(std::shared_ptr<TWaveFileSystem> files, int fd)
    : FFiles(std::move(files)), FFd(fd), FThread(&TWriteAheadThread::Execute, this) {}

TWriteAheadThread::~TWriteAheadThread() {
    Terminate();
    FThread.join();
}

void TWriteAheadThread::SetTarget(uint32_t target) {
    FTarget.store(target, std::memory_order_relaxed);
    {
        std::lock_guard lock(FLock);
        ++FWakes;
    }
    FWake.notify_one();
}

void TWriteAheadThread::Terminate() {
    {
        std::lock_guard lock(FLock);
        FTerminated = true;
    }
    FWake.notify_one();
    FIdle.notify_all();
}

void TWriteAheadThread::WaitIdle() {
    std::unique_lock lock(FLock);
    FIdle.wait(lock, [this] { return FDone == FWakes || FTerminated; });
}

void TWriteAheadThread::Execute() {
    bool reserving = true; // until the file system refuses
    for (;;) {
        uint64_t seen;
        {
            std::unique_lock lock(FLock);
            FWake.wait(lock, [this] { return FTerminated || FDone != FWakes; });
            if (FTerminated) return;
            seen = FWakes;
        }
        const std::optional<uint32_t> offset = WriteAheadOffset(FTarget.load(std::memory_order_relaxed));
        // Room up to and with the byte at the offset, as a write of that byte would reserve it.
        if (reserving && offset && int64_t(*offset) + 1 > FReservedEnd) {
            const int error = FFiles->Allocate(FFd, FReservedEnd, int64_t(*offset) + 1 - FReservedEnd);
            if (error == 0) {
                FReservedEnd = int64_t(*offset) + 1;
            } else {
                // Room that could not be reserved is not room used: the data's own writes go on
                // until the disk is really full, and say so then.
                reserving = false;
                FReserving.store(false, std::memory_order_relaxed);
                if (error != EOPNOTSUPP && error != ENOSYS) FError.store(error);
            }
        }
        {
            std::lock_guard lock(FLock);
            FDone = seen;
        }
        FIdle.notify_all();
    }
}

// ---- TAsyncFileStream -------------------------------------------------------------------------------

TAsyncFileStream::TAsyncFileStream(const std::string& fileName, TFileMode mode)
    : FFileName(fileName), FFiles(WaveFileSystem()) {
    if (mode != fmCreate)
        throw EFCreateError("Cannot create file \"" + fileName + "\". Only new files are written");
    FFd = FFiles->Open(fileName);
    if (FFd < 0) throw EFCreateError("Cannot create file \"" + fileName + "\". " + std::strerror(errno));
    FSize = std::max<int64_t>(FFiles->FileSize(FFd), 0);
    FInMemory = FFiles->InMemory(FFd);
    FWriteAhead = std::make_unique<TWriteAheadThread>(FFiles, FFd);
    FThread = std::thread(&TAsyncFileStream::Execute, this);
}

TAsyncFileStream::~TAsyncFileStream() {
    FWriteAhead->Terminate();
    FWriteAhead->SetTarget(uint32_t(FPosition));
    FWriteAhead.reset();
    // The room reserved ahead goes; the furthest byte written stays. After a failed write the
    // file ends where the data that reached it ends, the part of the failing block that fitted
    // included, as its header says.
    WaitForPendingWrites();
    int64_t end = FSize;
    {
        std::lock_guard lock(FLock);
        if (FError.load() != 0) end = FWrittenEnd;
    }
    SetSize(end);
    {
        std::lock_guard lock(FLock);
        FStop = true;
    }
    FQueued.notify_one();
    FThread.join();
    FFiles->Close(FFd);
}

int64_t TAsyncFileStream::Write(const void* buffer, int64_t count) {
    return Queue(static_cast<const uint8_t*>(buffer), nullptr, count);
}

int64_t TAsyncFileStream::WriteTaking(TByteBlock& block, int64_t count) {
    if (count > int64_t(block.size())) return 0;
    return Queue(nullptr, &block, count);
}

int64_t TAsyncFileStream::Queue(const uint8_t* bytes, TByteBlock* block, int64_t count) {
    if (count <= 0 || FError.load() != 0) return 0;
    if (FWriteCounter % 4 == 0 && FWriteAhead->Reserving() &&
        FPosition + count > int64_t(FWriteAhead->Target()))
        FWriteAhead->SetTarget(uint32_t(FPosition + count));
    ++FWriteCounter;
    if (FInMemory && Idle()) return WriteNow(block ? block->data() : bytes, count);
    try {
        std::unique_ptr<TPendingWrite> record;
        {
            std::lock_guard lock(FLock);
            if (!FSpare.empty()) {
                record = std::move(FSpare.back());
                FSpare.pop_back();
            }
        }
        if (!record) record = std::make_unique<TPendingWrite>();
        // A record's bytes keep their size, so a reused one is filled without clearing it first.
        if (block) {
            std::swap(record->Data, *block);
            if (block->size() < record->Data.size()) block->resize(record->Data.size());
        } else {
            if (record->Data.size() < size_t(count)) record->Data.resize(size_t(count));
            std::memcpy(record->Data.data(), bytes, size_t(count));
        }
        record->Count = size_t(count);
        record->Offset = FPosition;
        {
            std::lock_guard lock(FLock);
            FQueue.push_back(std::move(record));
        }
    } catch (const std::bad_alloc&) {
        return 0;
    }
    FQueued.notify_one();
    FPosition += count;
    FSize = std::max(FSize, FPosition);
    return count;
}

void TAsyncFileStream::Execute() {
    std::vector<std::unique_ptr<TPendingWrite>> batch;
    std::vector<iovec> parts;
    std::unique_lock lock(FLock);
    for (;;) {
        FQueued.wait(lock, [this] { return FStop || !FQueue.empty(); });
        if (FQueue.empty()) return;
        // Every queued block that continues the one before goes in one call.
        int64_t next = FQueue.front()->Offset;
        while (!FQueue.empty() && FQueue.front()->Offset == next && batch.size() < MaxBatch) {
            next += int64_t(FQueue.front()->Count);
            batch.push_back(std::move(FQueue.front()));
            FQueue.pop_front();
        }
        FWriting = true;
        lock.unlock();
        if (FError.load() == 0) {
            parts.clear();
            for (const auto& r : batch) parts.push_back({r->Data.data(), r->Count});
            WriteOut(parts.data(), parts.size(), batch.front()->Offset);
        }
        lock.lock();
        FWriting = false;
        for (auto& r : batch)
            if (FSpare.size() < 64) FSpare.push_back(std::move(r));
        batch.clear();
        if (FQueue.empty()) FDrained.notify_all();
    }
}

void TAsyncFileStream::KeepRiffLengths(int64_t riffStart, int64_t dataHeader, int64_t dataStart,
                                       std::chrono::milliseconds every) {
    std::lock_guard lock(FLock);
    FLengths = {riffStart, dataHeader, dataStart, every, std::chrono::steady_clock::now(), 0};
}

// On the writer thread, after a block reached the file (count bytes of it, all unless it failed):
// a crash leaves a file whose header holds what was written up to LengthsEvery before, and a
// failed write one whose header holds all that was written. The header's final writes, at its own
// offsets, come after every data block, so nothing here overwrites them.
void TAsyncFileStream::UpdateRiffLengths(int64_t offset, int64_t count, bool failed) {
    TRiffLengths lengths;
    {
        std::lock_guard lock(FLock);
        FWrittenEnd = std::max(FWrittenEnd, offset + count);
        // A write that ends in the header is the header's own; one that began there (queued
        // behind it) carries data too.
        if (FLengths.DataStart == 0 || offset + count <= FLengths.DataStart) return;
        FLengths.End = std::max(FLengths.End, offset + count);
        const auto now = std::chrono::steady_clock::now();
        if (!failed && now - FLengths.Last < FLengths.Every) return;
        FLengths.Last = now;
        lengths = FLengths;
    }
    uint8_t riff[4], data[4];
    PutU32(riff, uint32_t(std::clamp<int64_t>(lengths.End - lengths.RiffStart - 8, 0, UINT32_MAX)));
    PutU32(data, uint32_t(std::clamp<int64_t>(lengths.End - lengths.DataStart, 0, UINT32_MAX)));
    // Over bytes already on the disk: a failure here loses no data, and the next one mends it.
    const iovec riffPart{riff, 4}, dataPart{data, 4};
    FFiles->PWrite(FFd, &riffPart, 1, lengths.RiffStart + 4);
    FFiles->PWrite(FFd, &dataPart, 1, lengths.DataHeader + 4);
}

bool TAsyncFileStream::Idle() {
    std::lock_guard lock(FLock);
    return FQueue.empty() && !FWriting;
}

int64_t TAsyncFileStream::WriteNow(const uint8_t* bytes, int64_t count) {
    iovec part{const_cast<uint8_t*>(bytes), size_t(count)};
    if (!WriteOut(&part, 1, FPosition)) return 0;
    FPosition += count;
    FSize = std::max(FSize, FPosition);
    return count;
}

// After a failure the file has a gap: what follows is not written, and every later Write answers 0.
bool TAsyncFileStream::WriteOut(iovec* parts, size_t count, int64_t offset) {
    int64_t done = 0;
    int status = 0;
    size_t first = 0;
    while (first < count) {
        const ssize_t n = FFiles->PWrite(FFd, parts + first, int(count - first), offset + done);
        if (n > 0) {
            done += n;
            size_t left = size_t(n);
            while (first < count && left >= parts[first].iov_len) left -= parts[first++].iov_len;
            if (left) {
                parts[first].iov_base = static_cast<uint8_t*>(parts[first].iov_base) + left;
                parts[first].iov_len -= left;
            }
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            status = n < 0 ? errno : EIO;
            break;
        }
    }
    if (status != 0) {
        int none = 0;
        FError.compare_exchange_strong(none, status);
    }
    UpdateRiffLengths(offset, done, status != 0);
    return status == 0;
}

bool TAsyncFileStream::ReleaseCompleted() {
    return FError.load() == 0;
}

bool TAsyncFileStream::WaitForPendingWrites() {
    std::unique_lock lock(FLock);
    FDrained.wait(lock, [this] { return FQueue.empty() && !FWriting; });
    return FError.load() == 0;
}

int64_t TAsyncFileStream::Seek(int64_t offset, TSeekOrigin origin) {
    FPosition = origin == soBeginning ? offset : origin == soCurrent ? FPosition + offset : FSize + offset;
    return FPosition;
}

void TAsyncFileStream::SetSize(int64_t newSize) {
    WaitForPendingWrites();
    if (FFiles->Truncate(FFd, newSize) != 0) {
        int none = 0;
        FError.compare_exchange_strong(none, errno);
    }
    FSize = newSize;
}

// ---- TWaveFileStream --------------------------------------------------------------------------------

namespace {
// The file's name without folder and extension, when the tag's code page holds it.
std::string TitleOf(const std::string& fileName) {
    const std::string stem = std::filesystem::path(fileName).stem().string();
    std::string latin1;
    return ToLatin1(stem, latin1, false) ? stem : std::string();
}
} // namespace

TWaveFileStream::TWaveFileStream(const std::string& fileName, TFileMode mode)
    : TFileHolder{std::make_unique<TAsyncFileStream>(fileName, mode)},
      TWaveStream(*TFileHolder::File, TitleOf(fileName)) {}

TWaveFileStream::~TWaveFileStream() {
    try {
        Finish();
    } catch (...) {
    }
}
