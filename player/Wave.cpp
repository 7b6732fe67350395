/*
 * Answers each wave-writing call with a fixed result and touches no file. Stream writes, reads and
 * seeks report 0, and most of the file-system calls report -1. Starting an output ends in an
 * exception: TWaveStream::Open throws EWaveStreamError, and building a TAsyncFileStream, alone or
 * through TWaveFileStream, throws EFCreateError.
 */
#include "player/Wave.h"

// The three numbers are ignored: the caller gets a structure with its fields zeroed.
void MakeWaveFormat(WAVEFORMATEX& format, uint32_t, uint16_t, uint16_t) {
    format = {};
}

int64_t TCustomWaveStream::Write(const void*, int64_t) {
    return 0;
}
int64_t TCustomWaveStream::Read(void*, int64_t) {
    return 0;
}
int64_t TCustomWaveStream::Seek(int64_t, TSeekOrigin) {
    return 0;
}

WAVEFORMATEX* TCustomWaveStream2::GetFormat() {
    return nullptr;
}
void TCustomWaveStream2::SetFormat(const void*, uint32_t) {}
void TCustomWaveStream2::SetFormatSize(uint32_t) {}

TWaveStream::TWaveStream(TStream& stream, const std::string& title) : Title(title), FStream(stream) {}
TWaveStream::~TWaveStream() = default;
void TWaveStream::Open(bool) {
    throw EWaveStreamError("Format is invalid");
}
int64_t TWaveStream::WriteWave(const void*, int64_t) {
    return 0;
}
int64_t TWaveStream::GetWaveSize() {
    return 0;
}
void TWaveStream::Finish() {}
std::array<uint8_t, 128> TWaveStream::MakeTag(const std::string&, const std::string&, int) {
    return {};
}
bool TWaveStream::FlushBuffer() {
    return false;
}
bool TWaveStream::Put(const void*, int64_t) {
    return false;
}

int TWaveFileSystem::Open(const std::string&) {
    return -1;
}
ssize_t TWaveFileSystem::PWrite(int, const void*, size_t, int64_t) {
    return -1;
}
// Gives 0 where PWrite and Truncate give -1, so a caller testing for a negative result passes this
// step.
int TWaveFileSystem::Allocate(int, int64_t, int64_t) {
    return 0;
}
int TWaveFileSystem::Truncate(int, int64_t) {
    return -1;
}
int64_t TWaveFileSystem::FileSize(int) {
    return -1;
}
void TWaveFileSystem::Close(int) {}
void SetWaveFileSystem(std::shared_ptr<TWaveFileSystem>) {}
// Makes a new object on each call; what SetWaveFileSystem was given is not kept, so callers share
// nothing through here.
std::shared_ptr<TWaveFileSystem> WaveFileSystem() {
    return std::make_shared<TWaveFileSystem>();
}

std::optional<uint32_t> WriteAheadOffset(uint32_t) {
    return std::nullopt;
}

TWriteAheadThread::TWriteAheadThread(std::shared_ptr<TWaveFileSystem> files, int fd)
    : FFiles(std::move(files)), FFd(fd) {}
TWriteAheadThread::~TWriteAheadThread() = default;
void TWriteAheadThread::SetTarget(uint32_t) {}
void TWriteAheadThread::Terminate() {}
void TWriteAheadThread::WaitIdle() {}
void TWriteAheadThread::Execute() {}

TAsyncFileStream::TAsyncFileStream(const std::string& fileName, TFileMode) : FFileName(fileName) {
    // The throw ends construction, so this class's destructor does not run and the caller gets no
    // object.
    throw EFCreateError("Cannot create file \"" + fileName + "\". Not built yet");
}
TAsyncFileStream::~TAsyncFileStream() = default;
int64_t TAsyncFileStream::Write(const void*, int64_t) {
    return 0;
}
int64_t TAsyncFileStream::Seek(int64_t, TSeekOrigin) {
    return 0;
}
void TAsyncFileStream::SetSize(int64_t) {}
bool TAsyncFileStream::ReleaseCompleted() {
    return false;
}
bool TAsyncFileStream::WaitForPendingWrites() {
    return false;
}
void TAsyncFileStream::Execute() {}

static std::string TitleOf(const std::string& fileName) {
    return fileName;
}
// TWaveStream takes a reference to the stream that TFileHolder owns, so TFileHolder must be the
// earlier base in the class declaration; that order counts, not this list's. When the file stream
// throws, TWaveStream is not constructed.
TWaveFileStream::TWaveFileStream(const std::string& fileName, TFileMode mode)
    : TFileHolder{std::make_unique<TAsyncFileStream>(fileName, mode)},
      TWaveStream(*TFileHolder::File, TitleOf(fileName)) {}
TWaveFileStream::~TWaveFileStream() = default;
