/*
 * Moves sound from the delivering threads into a file through a queue. RecordEngineBlock and
 * RecordCaptureBlock pass TakeBlock's checks and queue a copy with HandOver; EncodeHandedBlocks
 * swaps the queue out and sends each block through Encode and ConvertAndWrite to Put, or straight
 * to Put for a float file. RecordingLock guards the queue, while the codec buffers and the file
 * belong to the encoder thread until Stop has joined it. Start calls Stop first, so one recording
 * runs at a time.
 */
#include "core/RecordingState.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <sched.h>

#include "core/RecordingRules.h"
#include "platform/windows/Messages.h"
#include "playback/unitBassOutput.h"
#include "sequence/unitMidiGlobals.h"

// With the router instrument loaded the capture depth decides, whatever UseBassMidi says, so that
// test has to come first.
bool RecordSourceDeliversFloat() {
    if (RouterVSTiLoaded) return DsRecBps == 32;
    if (UseBassMidi != 0) return Use32bitFloat;
    return DsRecBps == 32;
}

TRecordingState::TRecordingState() : RecordBuffer(RecordBufferSize) {
    // RecordWave reads RecordFormat as a WAVEFORMATEX, so a failed query or a smaller size falls
    // back to the size of the MP3 format.
    if (acmMetrics(ACM_METRIC_MAX_SIZE_FORMAT, &MaxCodecFormatSize) != MMSYSERR_NOERROR ||
        MaxCodecFormatSize < sizeof(WAVEFORMATEX))
        MaxCodecFormatSize = sizeof(MPEGLAYER3WAVEFORMAT);
    RecordFormat.assign(MaxCodecFormatSize, 0);
    CodecFormatChooser.cbStruct = 444;
    // The chooser keeps a raw pointer into RecordFormat: resizing the vector later could leave it
    // dangling.
    CodecFormatChooser.pwfx = reinterpret_cast<WAVEFORMATEX*>(RecordFormat.data());
    CodecFormatChooser.cbwfx = MaxCodecFormatSize;
    CodecFormatChooser.pwfxEnum = &SourceFormat;
}

// Stop joins the encoder thread; destroying a std::thread that is still joinable would end the
// program.
TRecordingState::~TRecordingState() {
    Stop();
}

void TRecordingState::CloseCodec(HACMSTREAM stream) {
    if (!stream) return;
    // ConvertAndWrite leaves the length of its last block in cbSrcLength, but the header has to be
    // unprepared with the lengths it was prepared with, and before the stream closes.
    AcmHeader.cbSrcLength = AcmHeader.PreparedSrcLength;
    AcmHeader.cbDstLength = AcmHeader.PreparedDstLength;
    acmStreamUnprepareHeader(stream, &AcmHeader, 0);
    acmStreamClose(stream, 0);
}

std::string TRecordingState::Start(const std::string& fileName, const std::vector<uint8_t>& fileFormat,
                                   bool floatRecording) {
    // Ends the running recording before its codec, buffers and file are replaced; a failure below
    // therefore leaves no recording running.
    Stop();
    if (fileFormat.size() < sizeof(WAVEFORMATEX)) return AcmErrorText;
    const auto& wave = *reinterpret_cast<const WAVEFORMATEX*>(fileFormat.data());
    // A float file takes the plain WAVEFORMATEX only. A codec format also has cbSize bytes behind
    // it, and the check below keeps SetFormat from reading past the vector.
    const size_t formatSize = sizeof(WAVEFORMATEX) + (floatRecording ? 0 : wave.cbSize);
    if (formatSize > fileFormat.size()) return AcmErrorText;

    // The codec first: a format it cannot make creates no file.
    HACMSTREAM stream = nullptr;
    ACMSTREAMHEADER header;
    std::vector<uint8_t> destination;
    if (!floatRecording) {
        if (wave.wFormatTag == WAVE_FORMAT_MPEGLAYER3 && !Mp3EncoderPresent()) return Mp3EncoderMissingText();
        if (acmStreamOpen(&stream, &SourceFormat, &wave, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR ||
            !stream)
            return AcmErrorText;
        uint32_t size = 0;
        // Asks for the output size of a full RecordBuffer, the largest source ConvertAndWrite
        // passes on.
        if (acmStreamSize(stream, RecordBufferSize, &size, ACM_STREAMSIZEF_SOURCE) != MMSYSERR_NOERROR ||
            size == 0) {
            acmStreamClose(stream, 0);
            return AcmErrorText;
        }
        destination.assign(size, 0);
        header.cbStruct = 144;
        header.pbSrc = RecordBuffer.data();
        header.cbSrcLength = RecordBufferSize;
        header.pbDst = destination.data();
        header.cbDstLength = size;
        if (acmStreamPrepareHeader(stream, &header, 0) != MMSYSERR_NOERROR) {
            acmStreamClose(stream, 0);
            return AcmErrorText;
        }
    }
    std::unique_ptr<TWaveFileStream> file;
    try {
        file = std::make_unique<TWaveFileStream>(fileName, fmCreate);
        file->SetFormat(fileFormat.data(), uint32_t(formatSize));
        file->RawMode = !floatRecording && wave.wFormatTag == WAVE_FORMAT_MPEGLAYER3;
        file->Open(true);
    } catch (const std::exception& e) {
        // Nothing has been converted yet, so the local header still has its prepared lengths and
        // can be unprepared as it is.
        if (stream) {
            acmStreamUnprepareHeader(stream, &header, 0);
            acmStreamClose(stream, 0);
        }
        file.reset();
        return e.what();
    }
    std::lock_guard lock(RecordingLock);
    Recorder = std::move(file);
    AcmStream = stream;
    AcmHeader = header;
    AcmDestBuffer = std::move(destination);
    AcmHeader.pbDst = AcmDestBuffer.data(); // the vector's block moved with it
    RecordTail = 0;
    FloatRecording = floatRecording;
    FFileName = fileName;
    WriteErrorPosted = false;
    WriteErrorNumber = 0;
    GapReported = false;
    Written = 0;
    HandedBytes = 0;
    Handing = true;
    // The new thread needs RecordingLock before it looks at the queue, so it waits until this
    // function has set everything and released the lock.
    Encoder = std::thread(&TRecordingState::EncodeHandedBlocks, this);
    Active = true;
    return {};
}

bool TRecordingState::Stop() {
    std::thread encoder;
    {
        std::lock_guard lock(RecordingLock);
        Active = false;
        // Cleared under the lock: the encoder cannot miss the change between testing its condition
        // and going to sleep, and no delivery can be queued afterwards.
        Handing = false;
        encoder = std::move(Encoder);
    }
    HandedOver.notify_all();
    // Joined without the lock, because the encoder needs it to fetch the remaining blocks; holding
    // it here would deadlock.
    if (encoder.joinable()) encoder.join(); // it writes what was handed over first
    if (Recorder && AcmStream) {
        try {
            // The encoder is gone, so this thread may use the codec buffers. The call is made even
            // with an empty tail, as the codec itself may still hold output.
            ConvertAndWrite(RecordTail, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END);
        } catch (...) {
            // The file is finished with what it has.
        }
    }
    std::unique_ptr<TWaveFileStream> file;
    HACMSTREAM stream = nullptr;
    {
        std::lock_guard lock(RecordingLock);
        file = std::move(Recorder);
        stream = AcmStream;
        AcmStream = nullptr;
        RecordTail = 0;
    }
    // Has to precede the clear below: the prepared header still points into AcmDestBuffer.
    CloseCodec(stream);
    AcmDestBuffer.clear();
    if (!file) return true;
    bool complete = true;
    try {
        file->Finish();
        complete = !file->Failed() && file->File().WaitForPendingWrites();
    } catch (...) {
        complete = false;
    }
    if (!complete) {
        const int error = file->File().LastError();
        int none = 0;
        // The exchange succeeds only while the number is 0, so an earlier error stored by Put is
        // kept.
        WriteErrorNumber.compare_exchange_strong(none, error != 0 ? error : EIO);
    }
    file.reset();
    return complete;
}

std::string TRecordingState::FileName() const {
    return FFileName;
}

void TRecordingState::Put(const void* data, uint32_t count) {
    // A Write result of 0 counts as a failure below, so an empty output of the codec must not get
    // that far.
    if (count == 0) return;
    if (Recorder->Write(data, count) != 0) {
        Written.fetch_add(count, std::memory_order_relaxed);
        return;
    }
    const int error = Recorder->File().LastError();
    int none = 0;
    WriteErrorNumber.compare_exchange_strong(none, error != 0 ? error : EFBIG);
    // The flag lets one message through per recording, though later blocks may fail as well; Start
    // resets it.
    if (!WriteErrorPosted.exchange(true))
        PostMessage(MainWindowHandle.load(), WM_RECORD_WRITE_ERROR, RecordWriteFailed, 0);
}

void TRecordingState::ConvertAndWrite(uint32_t sourceLength, uint32_t flags) {
    AcmHeader.cbSrcLength = sourceLength;
    AcmHeader.cbSrcLengthUsed = 0;
    AcmHeader.cbDstLengthUsed = 0;
    if (acmStreamConvert(AcmStream, &AcmHeader, flags) != MMSYSERR_NOERROR) {
        AcmHeader.cbSrcLengthUsed = sourceLength; // a block the codec refused is dropped, not retried
        AcmHeader.cbDstLengthUsed = 0;
    }
    // Capped so that the subtraction below cannot wrap. If the codec uses 9216 of 10000 bytes, the
    // last 784 move to the front and the next block is appended behind them.
    const uint32_t used = std::min(AcmHeader.cbSrcLengthUsed, sourceLength);
    RecordTail = sourceLength - used;
    if (RecordTail != 0) std::memmove(RecordBuffer.data(), RecordBuffer.data() + used, RecordTail);
    Put(AcmDestBuffer.data(), std::min(AcmHeader.cbDstLengthUsed, uint32_t(AcmDestBuffer.size())));
}

// Behind what the codec kept from the last block; a block longer than the room is converted in
// parts.
void TRecordingState::Encode(const uint8_t* data, uint32_t count) {
    while (count > 0) {
        // With a tail of 784 bytes the room is 327680 - 784 = 326896, so a block of 327680 bytes
        // takes at least two passes.
        const uint32_t n = std::min(count, RecordBufferSize - RecordTail);
        if (n == 0) return; // a codec that keeps a whole buffer takes nothing more
        std::memcpy(RecordBuffer.data() + RecordTail, data, n);
        ConvertAndWrite(RecordTail + n, ACM_STREAMCONVERTF_BLOCKALIGN);
        data += n;
        count -= n;
    }
}

// What the encoder may lag behind by before deliveries are left out: a thread that cannot keep up
// must not take the memory with it.
constexpr uint64_t HandOverLimit = 8 * uint64_t(RecordBufferSize);

template <typename TFill> void TRecordingState::HandOver(uint32_t count, TFill fill) {
    THandedBlock block;
    if (!SpareBlocks.empty()) {
        block.Bytes = std::move(SpareBlocks.back());
        SpareBlocks.pop_back();
    }
    // A reused block only grows, so it may be longer than this delivery; Count says how much of it
    // is valid. It is queued after fill, so an exception never leaves a half-filled block in the
    // queue.
    if (block.Bytes.size() < count) block.Bytes.resize(count);
    fill(block.Bytes.data());
    block.Count = count;
    Handed.push_back(std::move(block));
    HandedBytes += count;
    HandedOver.notify_one();
}

void TRecordingState::EncodeHandedBlocks() {
    // A batch thread does not preempt the thread that wakes it: the sound's thread hands a block
    // over and goes on, and the codec runs when a core is free.
    sched_param batch{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &batch);
    std::vector<THandedBlock> taken;
    std::unique_lock lock(RecordingLock);
    for (;;) {
        HandedOver.wait(lock, [this] { return !Handed.empty() || !Handing; });
        if (Handed.empty()) return; // stopped, and everything handed over is written
        std::swap(taken, Handed);
        // The limit counts waiting blocks only; those in taken no longer weigh against new
        // deliveries.
        HandedBytes = 0;
        // Released during the codec and disk work, so that deliveries can go on queueing.
        // FloatRecording can be read without it, as it stays fixed while this thread runs.
        lock.unlock();
        for (const THandedBlock& block : taken) {
            try {
                if (FloatRecording)
                    Put(block.Bytes.data(), block.Count);
                else
                    Encode(block.Bytes.data(), block.Count);
            } catch (...) {
                // The block is lost; the recording goes on.
            }
        }
        lock.lock();
        // At most 64 buffers are kept for reuse; the rest are freed with taken.clear().
        for (THandedBlock& block : taken)
            if (SpareBlocks.size() < 64) SpareBlocks.push_back(std::move(block.Bytes));
        taken.clear();
    }
}

template <typename TTake> void TRecordingState::TakeBlock(uint32_t length, TTake take) {
    if (length == 0 || !Active.load(std::memory_order_acquire)) return;
    if (FileRecordMode.load(std::memory_order_relaxed) &&
        !SongRecordingStarted.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(RecordingLock);
    // Stop may have run between the unlocked test of Active and the lock, so the state is tested
    // again here.
    if (!Handing) return;
    try {
        take();
    } catch (...) {
        // The block is lost; the sound goes on.
    }
}

void TRecordingState::RecordEngineBlock(const void* buffer, uint32_t length, bool floatSamples) {
    TakeBlock(length, [&] {
        if (FloatRecording) {
            // never float headers over 16-bit data
            if (floatSamples && HandedBytes + length <= HandOverLimit)
                HandOver(length, [&](uint8_t* to) { std::memcpy(to, buffer, length); });
            return;
        }
        // 8192 bytes of float are 2048 samples and become 4096 bytes. The limits apply to the
        // converted size, and a block beyond them is dropped whole.
        const uint32_t bytes = floatSamples ? length / 2 : length;
        if (bytes > RecordBufferSize || HandedBytes + bytes > HandOverLimit) return;
        HandOver(bytes, [&](uint8_t* to) {
            if (floatSamples)
                FloatSamplesTo16(buffer, to, length / 4);
            else
                std::memcpy(to, buffer, bytes);
        });
    });
}

void TRecordingState::RecordCaptureBlock(const void* buffer, uint32_t length, uint16_t bitsPerSample) {
    // The source formats are 16-bit or float: 8-bit samples would be noise under their header.
    if (bitsPerSample != 16 && bitsPerSample != 32) return;
    TakeBlock(length, [&] {
        // Bytes of one stereo frame: two samples of 4 or 2 bytes.
        const uint32_t frame = bitsPerSample == 32 ? 8 : 4;
        // Capped at the limit so that the unsigned subtraction below cannot wrap.
        const uint64_t lag = std::min<uint64_t>(HandedBytes, HandOverLimit);
        const uint32_t room = uint32_t(std::min<uint64_t>(RecordBufferSize, HandOverLimit - lag));
        uint32_t n = length;
        if (n > room) {
            // Cutting inside a frame would swap the channels of what follows. With 100 bytes of
            // room and 8-byte frames, 100 - 4 = 96 bytes are kept.
            n = room - room % frame;
            if (!GapReported.exchange(true))
                PostMessage(MainWindowHandle.load(), WM_RECORD_WRITE_ERROR, RecordGapNotice, 0);
        }
        if (n == 0) return;
        if (FloatRecording) {
            if (bitsPerSample == 32) HandOver(n, [&](uint8_t* to) { std::memcpy(to, buffer, n); });
            return;
        }
        if (bitsPerSample == 32)
            HandOver(n / 2, [&](uint8_t* to) { FloatSamplesTo16(buffer, to, n / 4); });
        else
            HandOver(n, [&](uint8_t* to) { std::memcpy(to, buffer, n); });
    });
}
