// The MPEG Layer-3 codec over LAME: a constant bit rate stream of raw frames, no tags. LAME is
// opened at the first MP3 stream: only recording uses it, and a start need not load it.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <lame/lame.h>
#include <string>

#include "platform/acm/AcmStreams.h"

namespace {

// The LAME entry points, typed from lame.h, so a call through a slot is checked like a direct one.
// The slots may be used only when Bound is true: a failed load leaves some or all of them null.
struct TLame {
    decltype(&lame_init) Init = nullptr;
    decltype(&lame_close) Close = nullptr;
    decltype(&lame_set_in_samplerate) SetInSamplerate = nullptr;
    decltype(&lame_set_out_samplerate) SetOutSamplerate = nullptr;
    decltype(&lame_set_num_channels) SetNumChannels = nullptr;
    decltype(&lame_set_mode) SetMode = nullptr;
    decltype(&lame_set_brate) SetBrate = nullptr;
    decltype(&lame_set_VBR) SetVBR = nullptr;
    decltype(&lame_set_bWriteVbrTag) SetBWriteVbrTag = nullptr;
    decltype(&lame_set_write_id3tag_automatic) SetWriteId3tagAutomatic = nullptr;
    decltype(&lame_init_params) InitParams = nullptr;
    decltype(&lame_encode_flush) EncodeFlush = nullptr;
    decltype(&lame_encode_buffer) EncodeBuffer = nullptr;
    decltype(&lame_encode_buffer_interleaved) EncodeBufferInterleaved = nullptr;
    decltype(&lame_encode_buffer_ieee_float) EncodeBufferIeeeFloat = nullptr;
    decltype(&lame_encode_buffer_interleaved_ieee_float) EncodeBufferInterleavedIeeeFloat = nullptr;
    bool Bound = false;
};

// Fills the slot and tells whether the symbol exists, so that the bindings can be chained with &&.
template <typename T> bool Bind(void* module, const char* name, T& slot) {
    slot = reinterpret_cast<T>(dlsym(module, name));
    return slot != nullptr;
}

// The load runs once, at the first call, and its result is kept for the life of the process. A
// failure is kept too: a library installed later is not seen until a restart.
const TLame& Lame() {
    static const TLame lame = [] {
        TLame l;
        // RTLD_NOW makes a library with unresolved symbols fail here and not in the middle of a
        // recording. RTLD_LOCAL keeps its symbols away from other libraries, and the handle is
        // never closed.
        void* module = dlopen(ORVANEL_LAME, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        // The chain stops at the first missing symbol, so Bound means that the library and every
        // slot are there.
        l.Bound =
            module && Bind(module, "lame_init", l.Init) && Bind(module, "lame_close", l.Close) &&
            Bind(module, "lame_set_in_samplerate", l.SetInSamplerate) &&
            Bind(module, "lame_set_out_samplerate", l.SetOutSamplerate) &&
            Bind(module, "lame_set_num_channels", l.SetNumChannels) &&
            Bind(module, "lame_set_mode", l.SetMode) && Bind(module, "lame_set_brate", l.SetBrate) &&
            Bind(module, "lame_set_VBR", l.SetVBR) &&
            Bind(module, "lame_set_bWriteVbrTag", l.SetBWriteVbrTag) &&
            Bind(module, "lame_set_write_id3tag_automatic", l.SetWriteId3tagAutomatic) &&
            Bind(module, "lame_init_params", l.InitParams) &&
            Bind(module, "lame_encode_flush", l.EncodeFlush) &&
            Bind(module, "lame_encode_buffer", l.EncodeBuffer) &&
            Bind(module, "lame_encode_buffer_interleaved", l.EncodeBufferInterleaved) &&
            Bind(module, "lame_encode_buffer_ieee_float", l.EncodeBufferIeeeFloat) &&
            Bind(module, "lame_encode_buffer_interleaved_ieee_float", l.EncodeBufferInterleavedIeeeFloat);
        return l;
    }();
    return lame;
}

// LAME's own worst case: 1.25 bytes a sample and 7200 bytes, for a conversion and for its flush.
constexpr uint32_t FlushRoom = 7200;
// Takes sample frames, not bytes: 4096 frames give 4096 + 1024 + 7200 = 12320. The 64-bit
// arithmetic keeps large counts from wrapping.
uint64_t WorstCase(uint64_t frames) {
    return frames + frames / 4 + FlushRoom;
}

int MpegVersion(uint32_t rate) { // 1, 2 or 25 (MPEG-2.5); 0 for no MPEG rate
    switch (rate) {
    case 32000:
    case 44100:
    case 48000:
        return 1;
    case 16000:
    case 22050:
    case 24000:
        return 2;
    case 8000:
    case 11025:
    case 12000:
        return 25;
    default:
        return 0;
    }
}

class TMp3Stream : public TAcmStream {
public:
    ~TMp3Stream() override {
        if (FLame) Lame().Close(FLame);
    }

    // Opens a fresh encoder with the stream's settings, closing the previous one, so frames it
    // still held are lost. Source and Destination must be set before. The settings have to precede
    // InitParams, which checks and applies them. When that fails the handle stays in FLame and is
    // closed by the next Start or the destructor.
    bool Start() {
        if (FLame) Lame().Close(FLame);
        FLame = Lame().Init();
        if (!FLame) return false;
        Lame().SetInSamplerate(FLame, int(Source.nSamplesPerSec));
        Lame().SetOutSamplerate(FLame, int(Source.nSamplesPerSec));
        Lame().SetNumChannels(FLame, Source.nChannels);
        Lame().SetMode(FLame, Source.nChannels == 1 ? MONO : JOINT_STEREO);
        // Bytes a second to kbit/s: 16000 * 8 / 1000 = 128.
        Lame().SetBrate(FLame, int(Destination.nAvgBytesPerSec * 8 / 1000));
        Lame().SetVBR(FLame, vbr_off);
        // The stream is written once from its start: no tag frame to fill in afterwards, no tags.
        Lame().SetBWriteVbrTag(FLame, 0);
        Lame().SetWriteId3tagAutomatic(FLame, 0);
        FEnded = false;
        return Lame().InitParams(FLame) >= 0;
    }

    uint32_t DestinationSize(uint32_t source) const override {
        // One FlushRoom is already in WorstCase, the second is for the flush. With 4-byte blocks,
        // 16384 source bytes are 4096 frames and give 12320 + 7200 = 19520 bytes. Results above 32
        // bits are capped.
        return uint32_t(std::min<uint64_t>(WorstCase(source / Source.nBlockAlign) + FlushRoom, UINT32_MAX));
    }
    uint32_t SourceSize(uint32_t destination) const override {
        // Up to 14400 bytes are all reserve, so no source is promised to fit. Above that, the
        // calculation is undone: 19520 - 14400 = 5120, of which 4/5 is 4096 frames, or 16384 bytes
        // with 4-byte blocks.
        if (destination <= 2 * FlushRoom) return 0;
        return uint32_t(uint64_t(destination - 2 * FlushRoom) * 4 / 5 * Source.nBlockAlign);
    }

    MMRESULT Convert(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstLength, uint32_t flags,
                     uint32_t& used, uint32_t& produced) override {
        // After a flush the encoder is finished, so the next conversion starts a new one even
        // without the START flag.
        if (((flags & ACM_STREAMCONVERTF_START) || FEnded) && !Start()) return ACMERR_NOTPOSSIBLE;
        const bool end = flags & ACM_STREAMCONVERTF_END;
        used = produced = 0;
        // A partial block at the end is dropped from the count and so stays unused. The count then
        // shrinks by a fifth until its worst case fits: with 12000 bytes and no END, 4096 frames
        // need 12320, so 3276 are taken, needing 11295. A room of 7200 bytes or less takes no
        // source at all, which is still a success with used at 0.
        uint32_t frames = srcLength / Source.nBlockAlign;
        // Only as many frames as surely fit, with the flush's room kept when it follows.
        const uint64_t room = dstLength > (end ? FlushRoom : 0) ? dstLength - (end ? FlushRoom : 0) : 0;
        while (frames > 0 && WorstCase(frames) > room) frames = frames * 4 / 5;
        while (frames > 0) {
            // Chunks keep the copy within FScratch. The room was checked for the whole count
            // above, so chunking needs no further reserve.
            const uint32_t chunk = std::min<uint32_t>(frames, ChunkFrames);
            std::memcpy(FScratch, src + used, size_t(chunk) * Source.nBlockAlign);
            const int n =
                Encode(chunk, dst + produced, int(std::min<uint64_t>(dstLength - produced, INT32_MAX)));
            if (n < 0) return ACMERR_NOTPOSSIBLE;
            // n may be 0: LAME holds samples back until it can write a frame, so source can be
            // used without any output.
            produced += uint32_t(n);
            used += chunk * Source.nBlockAlign;
            frames -= chunk;
        }
        if (end) {
            // Writes the frames LAME still holds, into the room kept free above.
            const int n = Lame().EncodeFlush(FLame, dst + produced,
                                             int(std::min<uint64_t>(dstLength - produced, INT32_MAX)));
            if (n < 0) return ACMERR_NOTPOSSIBLE;
            produced += uint32_t(n);
            FEnded = true;
        }
        return MMSYSERR_NOERROR;
    }

private:
    static constexpr uint32_t ChunkFrames = 4096;

    // Encodes frames already copied to FScratch and returns the bytes written, or a negative LAME
    // error. LAME's interleaved calls are for two channels. The others want a left and a right
    // pointer, so mono passes the same samples twice. The ieee_float calls take full scale as 1.0.
    int Encode(uint32_t frames, uint8_t* out, int room) {
        const int n = int(frames);
        if (Source.wFormatTag == WAVE_FORMAT_PCM) {
            short* pcm = reinterpret_cast<short*>(FScratch);
            return Source.nChannels == 2 ? Lame().EncodeBufferInterleaved(FLame, pcm, n, out, room)
                                         : Lame().EncodeBuffer(FLame, pcm, pcm, n, out, room);
        }
        const float* pcm = reinterpret_cast<const float*>(FScratch);
        return Source.nChannels == 2 ? Lame().EncodeBufferInterleavedIeeeFloat(FLame, pcm, n, out, room)
                                     : Lame().EncodeBufferIeeeFloat(FLame, pcm, pcm, n, out, room);
    }

    lame_t FLame = nullptr;
    bool FEnded = false;
    // The source copied to aligned memory (callers' buffers need not be), at most 8 bytes a frame.
    alignas(8) uint8_t FScratch[ChunkFrames * 8];
};

} // namespace

// The empty list for other sample rates is what makes CanEncodeMp3 refuse them.
std::vector<uint16_t> Mp3BitRates(uint32_t samplesPerSec) {
    switch (MpegVersion(samplesPerSec)) {
    case 1:
        return {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    case 2:
        return {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    case 25:
        return {8, 16, 24, 32, 40, 48, 56, 64};
    default:
        return {};
    }
}

MPEGLAYER3WAVEFORMAT MakeMp3Format(const WAVEFORMATEX& source, uint16_t kbps) {
    MPEGLAYER3WAVEFORMAT f{};
    f.wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    f.wfx.nChannels = source.nChannels;
    f.wfx.nSamplesPerSec = source.nSamplesPerSec;
    // 128 kbit/s gives 16000 bytes a second, the value from which Start and CanEncodeMp3 get the
    // bit rate back.
    f.wfx.nAvgBytesPerSec = kbps * 1000u / 8;
    f.wfx.nBlockAlign = 1;
    f.wfx.wBitsPerSample = 0;
    f.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    f.wID = MPEGLAYER3_ID_MPEG;
    f.fdwFlags = MPEGLAYER3_FLAG_PADDING_ISO;
    // A frame holds 1152 samples in MPEG-1, 576 in MPEG-2 and 2.5.
    const uint32_t samples = MpegVersion(source.nSamplesPerSec) == 1 ? 1152 : 576;
    // Rounded down: 128 kbit/s at 44100 Hz gives 144 * 128000 / 44100 = 417 bytes. A rate of 0
    // would divide by zero, so the size then stays 0.
    if (source.nSamplesPerSec) f.nBlockSize = uint16_t(samples / 8 * kbps * 1000u / source.nSamplesPerSec);
    f.nFramesPerBlock = 1;
    return f;
}

bool CanEncodeMp3(const WAVEFORMATEX& source, const WAVEFORMATEX& destination) {
    // 1 kbit/s is 125 bytes a second, so a remainder means a fractional bit rate, which would
    // otherwise be rounded to a listed one. Only cbSize is checked of the extra part; its fields
    // are not read.
    if (destination.wFormatTag != WAVE_FORMAT_MPEGLAYER3 || destination.cbSize < MPEGLAYER3_WFX_EXTRA_BYTES ||
        !IsLinearFormat(source) || destination.nSamplesPerSec != source.nSamplesPerSec ||
        destination.nChannels != source.nChannels || destination.nAvgBytesPerSec % 125 != 0)
        return false;
    const std::vector<uint16_t> rates = Mp3BitRates(source.nSamplesPerSec);
    return std::find(rates.begin(), rates.end(), destination.nAvgBytesPerSec / 125) != rates.end();
}

bool Mp3EncoderPresent() {
    return Lame().Bound;
}

std::string Mp3EncoderMissingText() {
    return "Cannot start recording: MP3 needs the LAME encoder library (" ORVANEL_LAME
           "), which is not installed.";
}

// The formats must already have passed CanEncodeMp3: nothing here checks them, and FScratch relies
// on blocks of at most 8 bytes.
std::unique_ptr<TAcmStream> OpenMp3Stream(const WAVEFORMATEX& source, const WAVEFORMATEX& destination) {
    if (!Mp3EncoderPresent()) return nullptr;
    auto stream = std::make_unique<TMp3Stream>();
    stream->Source = source;
    // Copies the 18 common bytes only. Destination.cbSize still says that extra bytes follow, but
    // the stream does not have them.
    std::memcpy(&stream->Destination, &destination, sizeof(WAVEFORMATEX));
    if (!stream->Start()) return nullptr;
    return stream;
}
