// The codecs behind the conversion streams: what each offers and how it converts.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/acm/Acm.h"

struct TAcmStream {
    virtual ~TAcmStream() = default;
    // Bytes a conversion of that much source may produce (a flush included), and back.
    virtual uint32_t DestinationSize(uint32_t source) const = 0;
    virtual uint32_t SourceSize(uint32_t destination) const = 0;
    // Whole source blocks only; never more than dstLength bytes out.
    virtual MMRESULT Convert(const uint8_t* src, uint32_t srcLength, uint8_t* dst, uint32_t dstLength,
                             uint32_t flags, uint32_t& used, uint32_t& produced) = 0;

    WAVEFORMATEX Source{}, Destination{};
};

// 16-bit PCM or 32-bit float, 1 or 2 channels, with a block align that matches.
bool IsLinearFormat(const WAVEFORMATEX& format);

// MPEG Layer-3 over LAME.
// The bit rates (kbit/s) LAME encodes at that sample rate; none for a rate MPEG audio lacks.
std::vector<uint16_t> Mp3BitRates(uint32_t samplesPerSec);
// The destination block of that bit rate for a linear source.
MPEGLAYER3WAVEFORMAT MakeMp3Format(const WAVEFORMATEX& source, uint16_t kbps);
// Whether a linear source can be encoded to that destination (same rate and channels).
bool CanEncodeMp3(const WAVEFORMATEX& source, const WAVEFORMATEX& destination);
// Null when LAME refuses the settings.
std::unique_ptr<TAcmStream> OpenMp3Stream(const WAVEFORMATEX& source, const WAVEFORMATEX& destination);
