/*
 * Converts audio buffers between 16-bit PCM and 32-bit float, and opens MP3 encoding streams built
 * elsewhere, behind functions shaped like the Windows Audio Compression Manager. A caller picks a
 * format from the list, opens a stream, asks it for buffer sizes, then prepares a header, converts
 * with it as often as needed, unprepares it and closes the stream. The handle is the stream object
 * itself, and the work goes through its virtual methods. The header carries the state between
 * calls: its status bits and the lengths recorded when it was prepared.
 */
#include "platform/acm/Acm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/acm/AcmStreams.h"

namespace {

// Looks at tag and sample width only; channels, rate and block size are left to IsLinearFormat.
bool IsPcm16(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16;
}

// 16-bit PCM and 32-bit float into each other at the same rate and channels.
class TLinearStream : public TAcmStream {
public:
    // Whole frames only: for stereo PCM to float, 10 source bytes are 2 frames of 4 bytes, giving
    // 16 bytes. Less than one frame gives 0.
    uint32_t DestinationSize(uint32_t source) const override {
        return static_cast<uint32_t>(uint64_t(source / Source.nBlockAlign) * Destination.nBlockAlign);
    }
    uint32_t SourceSize(uint32_t destination) const override {
        return static_cast<uint32_t>(uint64_t(destination / Destination.nBlockAlign) * Source.nBlockAlign);
    }
    // No state is kept between calls, so the start and end flags change nothing here.
    MMRESULT Convert(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstLength, uint32_t,
                     uint32_t& used, uint32_t& produced) override {
        // A block split in two cannot be converted, with or without block alignment asked for.
        const uint32_t frames = std::min(srcLength / Source.nBlockAlign, dstLength / Destination.nBlockAlign);
        const uint32_t samples = frames * Source.nChannels;
        // acmStreamOpen admits only linear formats on this path, so a side that is not 16-bit PCM
        // is 32-bit float.
        const bool fromPcm = IsPcm16(Source), toPcm = IsPcm16(Destination);
        if (fromPcm == toPcm) {
            std::memmove(dst, src, size_t(frames) * Source.nBlockAlign);
        } else if (fromPcm) {
            for (uint32_t i = 0; i < samples; ++i) {
                int16_t s;
                // Samples go through memcpy because the byte buffers need not be aligned for
                // int16_t or float.
                std::memcpy(&s, src + 2 * i, 2);
                const float f = s / 32768.0f;
                std::memcpy(dst + 4 * i, &f, 4);
            }
        } else {
            for (uint32_t i = 0; i < samples; ++i) {
                float f;
                std::memcpy(&f, src + 4 * i, 4);
                const int16_t s = FloatToPcm16(f);
                std::memcpy(dst + 2 * i, &s, 2);
            }
        }
        // Leftover bytes stay with the caller. Stereo PCM to float with 10 bytes in and 64 bytes
        // of room converts 2 frames: 8 used, 16 produced.
        used = frames * Source.nBlockAlign;
        produced = frames * Destination.nBlockAlign;
        return MMSYSERR_NOERROR;
    }

    static int16_t FloatToPcm16(float f) {
        // NaN passes through clamp unchanged and has no integer value to round to, so it becomes
        // silence first.
        if (!(f == f)) return 0; // NaN
        // Clamping before rounding keeps the result within int16_t: 1.0 gives 32767, 1.5 also
        // 32767, and -1.5 gives -32768.
        return static_cast<int16_t>(std::lround(std::clamp(double(f) * 32767.0, -32768.0, 32767.0)));
    }
};

std::string Thousands(uint32_t n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: 44100 has three
        // left at index 2 and becomes "44,100".
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

const char* ChannelsText(uint16_t channels) {
    return channels == 1 ? "Mono" : "Stereo";
}

TAcmFormat LinearFormat(uint16_t tag, uint32_t rate, uint16_t channels) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = tag == WAVE_FORMAT_PCM ? 16 : 32;
    // The block size must be set before the byte rate, which multiplies it: 16-bit stereo at 44100
    // Hz gives 4, then 176400.
    f.nBlockAlign = static_cast<uint16_t>(channels * f.wBitsPerSample / 8);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    TAcmFormat format;
    format.FormatTag = tag == WAVE_FORMAT_PCM ? "PCM" : "IEEE Float";
    format.Format =
        Thousands(rate) + " Hz, " + std::to_string(f.wBitsPerSample) + " Bit, " + ChannelsText(channels);
    format.Block.resize(sizeof f);
    std::memcpy(format.Block.data(), &f, sizeof f);
    return format;
}

} // namespace

bool IsLinearFormat(const WAVEFORMATEX& f) {
    const bool pcm = IsPcm16(f), flt = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && f.wBitsPerSample == 32;
    // The block size must match channels and width exactly, because the stream divides by it and
    // steps through samples on that assumption.
    return (pcm || flt) && (f.nChannels == 1 || f.nChannels == 2) && f.nSamplesPerSec > 0 &&
           f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8;
}

// The MP3 structure is the largest format block AcmFormats builds, so a buffer of this size holds
// any of them.
MMRESULT acmMetrics(uint32_t metric, uint32_t* value) {
    if (!value) return MMSYSERR_INVALPARAM;
    if (metric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
    *value = sizeof(MPEGLAYER3WAVEFORMAT);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamOpen(HACMSTREAM* stream, const WAVEFORMATEX* source, const WAVEFORMATEX* destination,
                       uint32_t flags) {
    const bool query = flags & ACM_STREAMOPENF_QUERY;
    // Cleared before any check, so every failure leaves the caller a null handle. Only a query may
    // pass no handle pointer.
    if (stream) *stream = nullptr;
    if (!source || !destination || (!stream && !query)) return MMSYSERR_INVALPARAM;
    if (flags & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME))
        return MMSYSERR_INVALFLAG;
    // Asynchronous opening is a known flag that is refused, hence a different code from the one
    // for unknown flags.
    if (flags & ACM_STREAMOPENF_ASYNC) return ACMERR_NOTPOSSIBLE;
    if (!IsLinearFormat(*source)) return ACMERR_NOTPOSSIBLE;
    std::unique_ptr<TAcmStream> opened;
    if (IsLinearFormat(*destination)) {
        if (destination->nSamplesPerSec != source->nSamplesPerSec ||
            destination->nChannels != source->nChannels)
            return ACMERR_NOTPOSSIBLE;
        if (!query) opened = std::make_unique<TLinearStream>();
    } else if (CanEncodeMp3(*source, *destination)) {
        // A query rests on CanEncodeMp3 alone; a real open can still fail when the encoder stream
        // cannot be made.
        if (!query) {
            opened = OpenMp3Stream(*source, *destination);
            if (!opened) return ACMERR_NOTPOSSIBLE;
        }
    } else {
        return ACMERR_NOTPOSSIBLE;
    }
    if (query) return MMSYSERR_NOERROR;
    // The formats are filled in before the handle is given out, since sizing and converting divide
    // by their block sizes. Only the leading WAVEFORMATEX of a longer destination format is copied
    // here.
    opened->Source = *source;
    std::memcpy(&opened->Destination, destination, sizeof(WAVEFORMATEX));
    *stream = opened.release();
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM stream, uint32_t input, uint32_t* output, uint32_t flags) {
    if (!stream) return MMSYSERR_INVALHANDLE;
    if (!output) return MMSYSERR_INVALPARAM;
    if (flags == ACM_STREAMSIZEF_SOURCE)
        *output = stream->DestinationSize(input);
    else if (flags == ACM_STREAMSIZEF_DESTINATION)
        *output = stream->SourceSize(input);
    else
        return MMSYSERR_INVALFLAG;
    // A size of 0 means the input holds not even one whole block, and is reported as an error.
    return *output ? MMSYSERR_NOERROR : ACMERR_NOTPOSSIBLE;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
    if (!stream) return MMSYSERR_INVALHANDLE;
    if (!header || (header->cbSrcLength && !header->pbSrc) || (header->cbDstLength && !header->pbDst))
        return MMSYSERR_INVALPARAM;
    if (flags) return MMSYSERR_INVALFLAG;
    if (header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) return MMSYSERR_INVALPARAM;
    // Plain assignment, so a done bit left in the caller's structure is dropped as well.
    header->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
    header->PreparedSrcLength = header->cbSrcLength;
    header->PreparedDstLength = header->cbDstLength;
    header->cbSrcLengthUsed = header->cbDstLengthUsed = 0;
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
    if (!stream) return MMSYSERR_INVALHANDLE;
    if (!header) return MMSYSERR_INVALPARAM;
    if (flags & ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
        return MMSYSERR_INVALFLAG;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    // The buffers were checked for the prepared lengths; longer ones would reach past them.
    if (header->cbSrcLength > header->PreparedSrcLength || header->cbDstLength > header->PreparedDstLength)
        return MMSYSERR_INVALPARAM;
    header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    uint32_t used = 0, produced = 0;
    const MMRESULT result = stream->Convert(header->pbSrc, header->cbSrcLength, header->pbDst,
                                            header->cbDstLength, flags, used, produced);
    // A failed conversion reports zero for both counts, yet the header is still marked done below.
    header->cbSrcLengthUsed = result == MMSYSERR_NOERROR ? used : 0;
    header->cbDstLengthUsed = result == MMSYSERR_NOERROR ? produced : 0;
    header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return result;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags) {
    if (!stream) return MMSYSERR_INVALHANDLE;
    if (!header) return MMSYSERR_INVALPARAM;
    if (flags) return MMSYSERR_INVALFLAG;
    if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
    // Stricter than converting, which accepts shorter lengths: a caller that shortened a header
    // for its last block must restore both lengths first.
    if (header->cbSrcLength != header->PreparedSrcLength || header->cbDstLength != header->PreparedDstLength)
        return MMSYSERR_INVALPARAM;
    header->fdwStatus &= ~(ACMSTREAMHEADER_STATUSF_PREPARED | ACMSTREAMHEADER_STATUSF_DONE);
    return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM stream, uint32_t flags) {
    if (!stream) return MMSYSERR_INVALHANDLE;
    if (flags) return MMSYSERR_INVALFLAG;
    delete stream;
    return MMSYSERR_NOERROR;
}

std::vector<TAcmFormat> AcmFormats(const WAVEFORMATEX* source) {
    struct TShape {
        uint32_t Rate;
        uint16_t Channels;
    };
    std::vector<TShape> shapes;
    if (source) {
        // A source that acmStreamOpen would refuse gets an empty list.
        if (!IsLinearFormat(*source)) return {};
        shapes.push_back({source->nSamplesPerSec, source->nChannels});
    } else {
        // With no source, seven rates in mono and stereo make 14 shapes, so 28 linear entries come
        // before the MP3 ones.
        for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 44100u, 48000u})
            for (uint16_t channels : {uint16_t(1), uint16_t(2)}) shapes.push_back({rate, channels});
    }
    std::vector<TAcmFormat> formats;
    for (uint16_t tag : {WAVE_FORMAT_PCM, WAVE_FORMAT_IEEE_FLOAT})
        for (const TShape& s : shapes) formats.push_back(LinearFormat(tag, s.Rate, s.Channels));
    for (const TShape& s : shapes) {
        const TAcmFormat pcm = LinearFormat(WAVE_FORMAT_PCM, s.Rate, s.Channels);
        // A rate for which no bit rates are returned simply adds no MP3 entries.
        for (uint16_t kbps : Mp3BitRates(s.Rate)) {
            const MPEGLAYER3WAVEFORMAT mp3 = MakeMp3Format(pcm.Wave(), kbps);
            TAcmFormat format;
            format.FormatTag = "MPEG Layer-3";
            format.Format =
                std::to_string(kbps) + " kBit/s, " + Thousands(s.Rate) + " Hz, " + ChannelsText(s.Channels);
            format.Block.resize(sizeof mp3);
            std::memcpy(format.Block.data(), &mp3, sizeof mp3);
            formats.push_back(std::move(format));
        }
    }
    return formats;
}
