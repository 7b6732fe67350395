/*
 * Writes sound blocks from the engine or the sound card to a file, either as unchanged float
 * samples or through an ACM codec. Start opens codec and file, then publishes them under
 * RecordingLock. For codec recordings the sample threads append 16-bit data to RecordBuffer behind
 * RecordTail; ConvertAndWrite converts it, keeps what the codec left over and hands the result to
 * Put. Stop flushes that remainder, takes file and codec away under the same lock and closes them
 * after releasing it.
 */
#include "player/RecordingState.h"

#include <cstring>
#include <mutex>

#include "platform/windows/Messages.h"
#include "playback/unitBassOutput.h"
#include "player/RecordingRules.h"
#include "sequence/unitMidiGlobals.h"

bool RecordSourceDeliversFloat() {
    // The router instrument is tested first: while it is loaded, the capture's sample size decides
    // even if UseBassMidi is set.
    if (RouterVSTiLoaded) return DsRecBps == 32;
    if (UseBassMidi != 0) return Use32bitFloat;
    return DsRecBps == 32;
}

TRecordingState::TRecordingState() : RecordBuffer(RecordBufferSize) {
    // A failed query, or a size too small for the basic header that RecordWave reads, falls back
    // to the size of an MP3 format.
    if (acmMetrics(ACM_METRIC_MAX_SIZE_FORMAT, &MaxCodecFormatSize) != MMSYSERR_NOERROR ||
        MaxCodecFormatSize < sizeof(WAVEFORMATEX))
        MaxCodecFormatSize = sizeof(MPEGLAYER3WAVEFORMAT);
    RecordFormat.assign(MaxCodecFormatSize, 0);
    CodecFormatChooser.cbStruct = 444;
    // The chooser holds raw pointers into RecordFormat and to SourceFormat, so RecordFormat must
    // not be reallocated without setting pwfx again.
    CodecFormatChooser.pwfx = reinterpret_cast<WAVEFORMATEX*>(RecordFormat.data());
    CodecFormatChooser.cbwfx = MaxCodecFormatSize;
    CodecFormatChooser.pwfxEnum = &SourceFormat;
}

TRecordingState::~TRecordingState() {
    Stop();
}

void TRecordingState::CloseCodec(HACMSTREAM stream) {
    if (!stream) return;
    // ConvertAndWrite changes cbSrcLength with each block. ACM wants a header unprepared with the
    // lengths it was prepared with, so they are put back first.
    AcmHeader.cbSrcLength = AcmHeader.PreparedSrcLength;
    AcmHeader.cbDstLength = AcmHeader.PreparedDstLength;
    acmStreamUnprepareHeader(stream, &AcmHeader, 0);
    acmStreamClose(stream, 0);
}

std::string TRecordingState::Start(const std::string& fileName, const std::vector<uint8_t>& fileFormat,
                                   bool floatRecording) {
    Stop();
    if (fileFormat.size() < sizeof(WAVEFORMATEX)) return AcmErrorText;
    const auto& wave = *reinterpret_cast<const WAVEFORMATEX*>(fileFormat.data());
    // A codec format carries cbSize extra bytes after the header, 12 for MP3; a float recording
    // uses the bare header. The sum is checked next, because cbSize comes from the caller's data.
    const size_t formatSize = sizeof(WAVEFORMATEX) + (floatRecording ? 0 : wave.cbSize);
    if (formatSize > fileFormat.size()) return AcmErrorText;

    // The codec first: a format it cannot make creates no file.
    HACMSTREAM stream = nullptr;
    ACMSTREAMHEADER header;
    std::vector<uint8_t> destination;
    if (!floatRecording) {
        if (acmStreamOpen(&stream, &SourceFormat, &wave, ACM_STREAMOPENF_NONREALTIME) != MMSYSERR_NOERROR ||
            !stream)
            return AcmErrorText;
        uint32_t size = 0;
        // Asks for the output size of a completely full RecordBuffer, the most that one conversion
        // can be given.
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
        if (stream) {
            acmStreamUnprepareHeader(stream, &header, 0);
            acmStreamClose(stream, 0);
        }
        file.reset();
        return e.what();
    }
    // Everything that can fail is done by now. The sample threads see the new recording only as a
    // whole, with the tail, counters and once-only notices reset.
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
    GapReported = false;
    Written = 0;
    Active = true;
    return {};
}

bool TRecordingState::Stop() {
    std::unique_ptr<TWaveFileStream> file;
    HACMSTREAM stream = nullptr;
    {
        // Waits for a block being written. A sample thread that passed the Active test earlier
        // then finds Recorder null and leaves.
        std::lock_guard lock(RecordingLock);
        Active = false;
        if (Recorder && AcmStream) {
            try {
                // The source bytes still waiting in RecordBuffer go in together with the end flag,
                // so the codec can give out what it holds back.
                ConvertAndWrite(RecordTail, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END);
            } catch (...) {
                // The file is finished with what it has.
            }
        }
        file = std::move(Recorder);
        stream = AcmStream;
        AcmStream = nullptr;
        RecordTail = 0;
    }
    // The header still points into AcmDestBuffer, so the codec is closed before that buffer is
    // cleared.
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
    file.reset();
    return complete;
}

std::string TRecordingState::FileName() const {
    return FFileName;
}

// Runs under RecordingLock with Recorder set. The exchange posts the failure once per recording,
// however many writes fail. It is posted to the main window, because calling Stop from here would
// take the lock a second time.
void TRecordingState::Put(const void* data, uint32_t count) {
    if (count == 0) return;
    if (Recorder->Write(data, count) != 0)
        Written.fetch_add(count, std::memory_order_relaxed);
    else if (!WriteErrorPosted.exchange(true))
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
    // The codec takes whole blocks only. If it uses 4608 of 5000 bytes, the last 392 move to the
    // front and RecordTail becomes 392, where the next block is appended. The regions may overlap,
    // hence memmove.
    const uint32_t used = std::min(AcmHeader.cbSrcLengthUsed, sourceLength);
    RecordTail = sourceLength - used;
    if (RecordTail != 0) std::memmove(RecordBuffer.data(), RecordBuffer.data() + used, RecordTail);
    Put(AcmDestBuffer.data(), std::min(AcmHeader.cbDstLengthUsed, uint32_t(AcmDestBuffer.size())));
}

void TRecordingState::RecordEngineBlock(const void* buffer, uint32_t length, bool floatSamples) {
    // These tests keep the idle case free of the lock. Recorder is tested again under it, since
    // Stop may run in between.
    if (length == 0 || !Active.load(std::memory_order_acquire)) return;
    if (FileRecordMode.load(std::memory_order_relaxed) &&
        !SongRecordingStarted.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(RecordingLock);
    if (!Recorder) return;
    try {
        if (FloatRecording) {
            if (floatSamples) Put(buffer, length); // never float headers over 16-bit data
            return;
        }
        // Float samples shrink from four bytes to two: 4096 bytes in take 2048 in the buffer, from
        // 1024 samples.
        const uint32_t bytes = floatSamples ? length / 2 : length;
        if (bytes > RecordBufferSize - RecordTail) return;
        uint8_t* at = RecordBuffer.data() + RecordTail;
        if (floatSamples)
            FloatSamplesTo16(buffer, at, length / 4);
        else
            std::memcpy(at, buffer, bytes);
        ConvertAndWrite(RecordTail + bytes, ACM_STREAMCONVERTF_BLOCKALIGN);
    } catch (...) {
        // The block is lost; the sound goes on.
    }
}

void TRecordingState::RecordCaptureBlock(const void* buffer, uint32_t length, uint16_t bitsPerSample) {
    // The source formats are 16-bit or float: 8-bit samples would be noise under their header.
    if (length == 0 || (bitsPerSample != 16 && bitsPerSample != 32) ||
        !Active.load(std::memory_order_acquire))
        return;
    if (FileRecordMode.load(std::memory_order_relaxed) &&
        !SongRecordingStarted.load(std::memory_order_relaxed))
        return;
    std::lock_guard lock(RecordingLock);
    if (!Recorder) return;
    try {
        const uint32_t frame = bitsPerSample == 32 ? 8 : 4, room = RecordBufferSize - RecordTail;
        uint32_t n = length;
        if (n > room) {
            // Cuts at a whole stereo frame, or left and right would swap afterwards: with 10 bytes
            // of room and 4-byte frames, 8 are kept.
            n = room - room % frame;
            if (!GapReported.exchange(true))
                PostMessage(MainWindowHandle.load(), WM_RECORD_WRITE_ERROR, RecordGapNotice, 0);
        }
        uint8_t* at = RecordBuffer.data() + RecordTail;
        std::memcpy(at, buffer, n);
        if (FloatRecording) {
            if (bitsPerSample == 32) Put(at, n);
            return;
        }
        if (bitsPerSample == 32) {
            // The float data was copied in first and is converted in place, which is why the room
            // above is measured in unconverted bytes.
            FloatSamplesTo16(at, at, n / 4);
            n /= 2;
        }
        ConvertAndWrite(RecordTail + n, ACM_STREAMCONVERTF_BLOCKALIGN);
    } catch (...) {
        // The delivery is lost; the capture goes on.
    }
}
