// What the recorder shares with the threads that deliver the sound: the open file, the codec
// stream with its buffers, and the formats. The engine's DSP and the sound card's capture write
// into it on their threads under RecordingLock; the main thread starts and stops it. Opening and
// finishing the file happen outside the lock, so a delivery never waits for the disk.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/acm/Acm.h"
#include "player/Wave.h"

inline constexpr uint32_t RecordBufferSize = 0x50000;
inline constexpr MMRESULT CodecChooserCancelled = ACMERR_CANCELED;
// WM_RECORD_WRITE_ERROR's wParam: a write failed (the recording stops), or a delivery did not
// fit into the buffer and part of it was dropped (said once, the recording goes on).
inline constexpr uintptr_t RecordWriteFailed = 66, RecordGapNotice = 67;

// Whether the sound that is recorded comes as 32-bit float samples: from the engine with float
// output (not through the port router instrument), or from a 32-bit capture.
bool RecordSourceDeliversFloat();

struct TRecordingState {
    TRecordingState();
    ~TRecordingState();
    TRecordingState(const TRecordingState&) = delete;
    TRecordingState& operator=(const TRecordingState&) = delete;

    // ---- Formats (main thread) ----
    // The samples as the source delivers them, and the format the file is written in
    // (MaxCodecFormatSize bytes, the chooser's destination).
    WAVEFORMATEX SourceFormat{};
    uint32_t MaxCodecFormatSize = 0;
    std::vector<uint8_t> RecordFormat;
    ACMFORMATCHOOSE CodecFormatChooser;
    const WAVEFORMATEX& RecordWave() const {
        return *reinterpret_cast<const WAVEFORMATEX*>(RecordFormat.data());
    }
    bool RecordFormatIsMp3() const { return RecordWave().wFormatTag == WAVE_FORMAT_MPEGLAYER3; }

    // ---- Start and stop (main thread) ----
    // Opens the codec stream (unless floatRecording: the file takes the source's samples as they
    // are) and the file in the format given, and makes them the running recording. An empty
    // answer when it runs; else what failed: AcmErrorText when the codec cannot convert, the
    // file's error text when it cannot be created. Nothing is left open on failure.
    std::string Start(const std::string& fileName, const std::vector<uint8_t>& fileFormat,
                      bool floatRecording);
    // Flushes what the codec holds into the file, then finishes and closes it. False when the
    // file is incomplete (a write failed). Nothing to do when none runs.
    bool Stop();
    bool Running() const { return Active.load(); }
    // The bytes the running recording handed to its file so far.
    uint64_t BytesWritten() const { return Written.load(std::memory_order_relaxed); }
    std::string FileName() const; // of the running recording

    // ---- The sample threads ----
    // One block of the engine's output (interleaved stereo, float or 16-bit): written in a file
    // mode only once the song has started; a block that does not fit the buffer is left out.
    void RecordEngineBlock(const void* buffer, uint32_t length, bool floatSamples);
    // One delivery of the sound card (16- or 32-bit samples): what does not fit the buffer is
    // dropped and the gap said once.
    void RecordCaptureBlock(const void* buffer, uint32_t length, uint16_t bitsPerSample);

    // Read by the sample threads without the lock.
    std::atomic<bool> FileRecordMode{false}, SongRecordingStarted{false};

    static constexpr const char* AcmErrorText = "Cannot start recording: ACM error occured.";

private:
    // Under RecordingLock: converts RecordBuffer's first sourceLength bytes and writes them.
    void ConvertAndWrite(uint32_t sourceLength, uint32_t flags);
    void Put(const void* data, uint32_t count);
    void CloseCodec(HACMSTREAM stream);

    std::atomic<bool> Active{false};
    std::atomic<bool> WriteErrorPosted{false}, GapReported{false};
    std::atomic<uint64_t> Written{0};
    // Under RecordingLock.
    std::unique_ptr<TWaveFileStream> Recorder;
    HACMSTREAM AcmStream = nullptr;
    ACMSTREAMHEADER AcmHeader;
    std::vector<uint8_t> AcmDestBuffer;
    std::vector<uint8_t> RecordBuffer;
    uint32_t RecordTail = 0;
    bool FloatRecording = false;
    std::string FFileName;
};

// The recording of the player: the engine's DSP and the capture callback reach it from their
// threads.
inline TRecordingState CurrentRecording;
