// What the recorder shares with the threads that deliver the sound: the open file, the codec
// stream with its buffers, and the formats. The engine's DSP and the sound card's capture hand
// their blocks over under RecordingLock, and a thread of the recording converts and writes them,
// so a delivery never waits for the codec or the disk; the main thread starts and stops it.
// A start builds the codec stream and the file outside RecordingLock and hands them in under it; a
// stop flushes the codec under it and closes the file outside. Every start reads the source anew
// (rate, float or not). A delivery larger than the free buffer is cut to whole frames and the gap
// said once a recording.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Wave.h"
#include "platform/acm/Acm.h"

inline constexpr uint32_t RecordBufferSize = 0x50000;
inline constexpr MMRESULT CodecChooserCancelled = ACMERR_CANCELED;
// WM_RECORD_WRITE_ERROR's wParam: a write failed (the recording stops), a delivery did not fit
// into the buffer and part of it was dropped (said once, the recording goes on), or the sound
// card's capture lost its device (a recording from it stops).
inline constexpr uintptr_t RecordWriteFailed = 66, RecordGapNotice = 67, RecordSourceLost = 68;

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
    // Why the file took no more: the error number of its failed write (EFBIG once the file holds
    // all a WAV file's lengths can count), 0 while every write went in. Kept until the next Start.
    int WriteError() const { return WriteErrorNumber.load(); }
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
    // A delivery as handed over: 16-bit samples for the codec, or float ones for a float file.
    struct THandedBlock {
        std::vector<uint8_t> Bytes; // its first Count bytes
        uint32_t Count = 0;
    };
    // Under RecordingLock: a block of count bytes for the encoder thread, filled by fill(block).
    template <typename TFill> void HandOver(uint32_t count, TFill fill);
    // Runs take under RecordingLock while the recording takes a block of length bytes; a block
    // that take cannot hand over is lost, and the sound goes on.
    template <typename TTake> void TakeBlock(uint32_t length, TTake take);
    void EncodeHandedBlocks(); // the encoder thread
    // The encoder's, or the main thread's once it is gone: RecordBuffer's first sourceLength
    // bytes through the codec into the file.
    void ConvertAndWrite(uint32_t sourceLength, uint32_t flags);
    void Encode(const uint8_t* data, uint32_t count);
    void Put(const void* data, uint32_t count);
    void CloseCodec(HACMSTREAM stream);

    std::atomic<bool> Active{false};
    std::atomic<bool> WriteErrorPosted{false}, GapReported{false};
    std::atomic<int> WriteErrorNumber{0};
    std::atomic<uint64_t> Written{0};
    // The hand-over, under RecordingLock. The two block lists trade places, so that they keep
    // their room and a delivery allocates nothing once the recording has warmed up.
    bool Handing = false;
    std::vector<THandedBlock> Handed;
    std::vector<std::vector<uint8_t>> SpareBlocks;
    uint64_t HandedBytes = 0;
    std::condition_variable HandedOver;
    std::thread Encoder;
    // Set by Start and Stop; the encoder thread's alone while it runs.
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
