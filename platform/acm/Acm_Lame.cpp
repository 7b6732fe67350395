// The MPEG Layer-3 codec over LAME: a constant bit rate stream of raw frames, no tags.
#include <algorithm>
#include <cstring>
#include <lame/lame.h>

#include "platform/acm/AcmStreams.h"

namespace {

// LAME's own worst case: 1.25 bytes a sample and 7200 bytes, for a conversion and for its flush.
constexpr uint32_t FlushRoom = 7200;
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
        if (FLame) lame_close(FLame);
    }

    bool Start() {
        if (FLame) lame_close(FLame);
        FLame = lame_init();
        if (!FLame) return false;
        lame_set_in_samplerate(FLame, int(Source.nSamplesPerSec));
        lame_set_out_samplerate(FLame, int(Source.nSamplesPerSec));
        lame_set_num_channels(FLame, Source.nChannels);
        lame_set_mode(FLame, Source.nChannels == 1 ? MONO : JOINT_STEREO);
        lame_set_brate(FLame, int(Destination.nAvgBytesPerSec * 8 / 1000));
        lame_set_VBR(FLame, vbr_off);
        // The stream is written once from its start: no tag frame to fill in afterwards, no tags.
        lame_set_bWriteVbrTag(FLame, 0);
        lame_set_write_id3tag_automatic(FLame, 0);
        FEnded = false;
        return lame_init_params(FLame) >= 0;
    }

    uint32_t DestinationSize(uint32_t source) const override {
        return uint32_t(std::min<uint64_t>(WorstCase(source / Source.nBlockAlign) + FlushRoom, UINT32_MAX));
    }
    uint32_t SourceSize(uint32_t destination) const override {
        if (destination <= 2 * FlushRoom) return 0;
        return uint32_t(uint64_t(destination - 2 * FlushRoom) * 4 / 5 * Source.nBlockAlign);
    }

    MMRESULT Convert(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstLength, uint32_t flags,
                     uint32_t& used, uint32_t& produced) override {
        if (((flags & ACM_STREAMCONVERTF_START) || FEnded) && !Start()) return ACMERR_NOTPOSSIBLE;
        const bool end = flags & ACM_STREAMCONVERTF_END;
        used = produced = 0;
        uint32_t frames = srcLength / Source.nBlockAlign;
        // Only as many frames as surely fit, with the flush's room kept when it follows.
        const uint64_t room = dstLength > (end ? FlushRoom : 0) ? dstLength - (end ? FlushRoom : 0) : 0;
        while (frames > 0 && WorstCase(frames) > room) frames = frames * 4 / 5;
        while (frames > 0) {
            const uint32_t chunk = std::min<uint32_t>(frames, ChunkFrames);
            std::memcpy(FScratch, src + used, size_t(chunk) * Source.nBlockAlign);
            const int n =
                Encode(chunk, dst + produced, int(std::min<uint64_t>(dstLength - produced, INT32_MAX)));
            if (n < 0) return ACMERR_NOTPOSSIBLE;
            produced += uint32_t(n);
            used += chunk * Source.nBlockAlign;
            frames -= chunk;
        }
        if (end) {
            const int n = lame_encode_flush(FLame, dst + produced,
                                            int(std::min<uint64_t>(dstLength - produced, INT32_MAX)));
            if (n < 0) return ACMERR_NOTPOSSIBLE;
            produced += uint32_t(n);
            FEnded = true;
        }
        return MMSYSERR_NOERROR;
    }

private:
    static constexpr uint32_t ChunkFrames = 4096;

    int Encode(uint32_t frames, uint8_t* out, int room) {
        const int n = int(frames);
        if (Source.wFormatTag == WAVE_FORMAT_PCM) {
            short* pcm = reinterpret_cast<short*>(FScratch);
            return Source.nChannels == 2 ? lame_encode_buffer_interleaved(FLame, pcm, n, out, room)
                                         : lame_encode_buffer(FLame, pcm, pcm, n, out, room);
        }
        const float* pcm = reinterpret_cast<const float*>(FScratch);
        return Source.nChannels == 2 ? lame_encode_buffer_interleaved_ieee_float(FLame, pcm, n, out, room)
                                     : lame_encode_buffer_ieee_float(FLame, pcm, pcm, n, out, room);
    }

    lame_t FLame = nullptr;
    bool FEnded = false;
    // The source copied to aligned memory (callers' buffers need not be), at most 8 bytes a frame.
    alignas(8) uint8_t FScratch[ChunkFrames * 8];
};

} // namespace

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
    f.wfx.nAvgBytesPerSec = kbps * 1000u / 8;
    f.wfx.nBlockAlign = 1;
    f.wfx.wBitsPerSample = 0;
    f.wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    f.wID = MPEGLAYER3_ID_MPEG;
    f.fdwFlags = MPEGLAYER3_FLAG_PADDING_ISO;
    // A frame holds 1152 samples in MPEG-1, 576 in MPEG-2 and 2.5.
    const uint32_t samples = MpegVersion(source.nSamplesPerSec) == 1 ? 1152 : 576;
    if (source.nSamplesPerSec) f.nBlockSize = uint16_t(samples / 8 * kbps * 1000u / source.nSamplesPerSec);
    f.nFramesPerBlock = 1;
    return f;
}

bool CanEncodeMp3(const WAVEFORMATEX& source, const WAVEFORMATEX& destination) {
    if (destination.wFormatTag != WAVE_FORMAT_MPEGLAYER3 || destination.cbSize < MPEGLAYER3_WFX_EXTRA_BYTES ||
        !IsLinearFormat(source) || destination.nSamplesPerSec != source.nSamplesPerSec ||
        destination.nChannels != source.nChannels || destination.nAvgBytesPerSec % 125 != 0)
        return false;
    const std::vector<uint16_t> rates = Mp3BitRates(source.nSamplesPerSec);
    return std::find(rates.begin(), rates.end(), destination.nAvgBytesPerSec / 125) != rates.end();
}

std::unique_ptr<TAcmStream> OpenMp3Stream(const WAVEFORMATEX& source, const WAVEFORMATEX& destination) {
    auto stream = std::make_unique<TMp3Stream>();
    stream->Source = source;
    std::memcpy(&stream->Destination, &destination, sizeof(WAVEFORMATEX));
    if (!stream->Start()) return nullptr;
    return stream;
}
