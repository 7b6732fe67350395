// Audio codecs: the wave formats, conversion streams from 16-bit PCM or 32-bit float to 16-bit
// PCM, 32-bit float or MPEG Layer-3 (through LAME), and the format chooser (a Qt dialog).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/windows/MMResult.h"

class QWidget;

// ---- Wave formats -------------------------------------------------------------------------------

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
inline constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x55;

// The format block as files store it: 18 bytes, little-endian, no padding, then cbSize extra bytes.
#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize; // extra bytes after these 18
};
// MPEG Layer-3: the 18 bytes and 12 extra ones (cbSize 12).
struct MPEGLAYER3WAVEFORMAT {
    WAVEFORMATEX wfx;
    uint16_t wID;        // MPEGLAYER3_ID_MPEG
    uint32_t fdwFlags;   // MPEGLAYER3_FLAG_PADDING_*
    uint16_t nBlockSize; // bytes of one frame (without padding)
    uint16_t nFramesPerBlock;
    uint16_t nCodecDelay; // samples
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18 && sizeof(MPEGLAYER3WAVEFORMAT) == 30);

inline constexpr uint16_t MPEGLAYER3_WFX_EXTRA_BYTES = 12;
inline constexpr uint16_t MPEGLAYER3_ID_MPEG = 1;
inline constexpr uint32_t MPEGLAYER3_FLAG_PADDING_ISO = 0;
inline constexpr uint32_t MPEGLAYER3_FLAG_PADDING_ON = 1;
inline constexpr uint32_t MPEGLAYER3_FLAG_PADDING_OFF = 2;

// ---- Result codes of the codec calls --------------------------------------------------------------

inline constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512; // the codec cannot do that (format, size)
inline constexpr MMRESULT ACMERR_BUSY = 513;
inline constexpr MMRESULT ACMERR_UNPREPARED = 514; // a header used without being prepared
inline constexpr MMRESULT ACMERR_CANCELED = 515;   // the chooser was cancelled

// ---- Metrics ------------------------------------------------------------------------------------

inline constexpr uint32_t ACM_METRIC_MAX_SIZE_FORMAT = 50;
// The largest format block any codec here gives (the MPEG Layer-3 block, 30 bytes).
MMRESULT acmMetrics(uint32_t metric, uint32_t* value);

// ---- Conversion streams -------------------------------------------------------------------------

struct TAcmStream;
using HACMSTREAM = TAcmStream*;

inline constexpr uint32_t ACM_STREAMOPENF_QUERY = 0x1; // only check that the conversion exists
inline constexpr uint32_t ACM_STREAMOPENF_ASYNC = 0x2; // refused: every conversion here is synchronous
inline constexpr uint32_t ACM_STREAMOPENF_NONREALTIME = 0x4;

inline constexpr uint32_t ACM_STREAMSIZEF_SOURCE = 0x0;      // given source bytes, the destination size
inline constexpr uint32_t ACM_STREAMSIZEF_DESTINATION = 0x1; // given destination bytes, the source

inline constexpr uint32_t ACM_STREAMCONVERTF_BLOCKALIGN = 0x4; // whole source blocks only
inline constexpr uint32_t ACM_STREAMCONVERTF_START = 0x10;     // start again: the codec forgets its state
inline constexpr uint32_t ACM_STREAMCONVERTF_END = 0x20;       // end of stream: flush what the codec holds

inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
inline constexpr uint32_t ACMSTREAMHEADER_STATUSF_INQUEUE = 0x00100000;

// One conversion job: the caller's source and destination buffers and what a conversion used
// and produced.
struct ACMSTREAMHEADER {
    uint32_t cbStruct = 0; // kept for the callers (144)
    uint32_t fdwStatus = 0;
    uint8_t* pbSrc = nullptr;
    uint32_t cbSrcLength = 0;
    uint32_t cbSrcLengthUsed = 0;
    uint8_t* pbDst = nullptr;
    uint32_t cbDstLength = 0;
    uint32_t cbDstLengthUsed = 0;
    // The lengths the header was prepared with: unprepare wants them back.
    uint32_t PreparedSrcLength = 0, PreparedDstLength = 0;
};

// A stream from source to destination (both format blocks with their extra bytes). Conversions
// that exist: 16-bit PCM or 32-bit float source (1 or 2 channels) to 16-bit PCM or 32-bit float at
// the same rate and channels (float to PCM is scaled by 32767, rounded and clamped), and to MPEG
// Whether LAME, which the MP3 streams need, can be loaded (at the first ask: only recording uses
// it); the text that tells a user it is missing.
bool Mp3EncoderPresent();
std::string Mp3EncoderMissingText();
// Layer-3 at the same rate and channels at an MPEG rate and bit rate. Anything else is
// ACMERR_NOTPOSSIBLE; flags are ACM_STREAMOPENF_*; with QUERY no stream is made.
MMRESULT acmStreamOpen(HACMSTREAM* stream, const WAVEFORMATEX* source, const WAVEFORMATEX* destination,
                       uint32_t flags);
// Source bytes to the destination bytes that a conversion of them may produce (a size for the
// destination buffer, the end-of-stream flush included), or back with ACM_STREAMSIZEF_DESTINATION.
MMRESULT acmStreamSize(HACMSTREAM stream, uint32_t input, uint32_t* output, uint32_t flags);
MMRESULT acmStreamPrepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
// Converts from pbSrc/cbSrcLength into pbDst/cbDstLength and answers cbSrcLengthUsed and
// cbDstLengthUsed. With ACM_STREAMCONVERTF_BLOCKALIGN only whole source blocks are used; what is
// left is the caller's to keep for the next call. With ACM_STREAMCONVERTF_END the codec's held
// data (an MP3 encoder's last frames) follows the converted bytes: call it once before closing.
// Source that does not fit the destination is left unused, never overrun.
MMRESULT acmStreamConvert(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
// The header's cbSrcLength and cbDstLength must be those it was prepared with.
MMRESULT acmStreamUnprepareHeader(HACMSTREAM stream, ACMSTREAMHEADER* header, uint32_t flags);
// Frees the stream; what it held and was not flushed with ACM_STREAMCONVERTF_END is dropped.
MMRESULT acmStreamClose(HACMSTREAM stream, uint32_t flags);

// ---- Formats and the format chooser ---------------------------------------------------------------

// A format the codecs offer, with the chooser's names for it.
struct TAcmFormat {
    std::string FormatTag;      // "PCM", "IEEE Float", "MPEG Layer-3"
    std::string Format;         // "44,100 Hz, 16 Bit, Stereo", "128 kBit/s, 44,100 Hz, Stereo"
    std::vector<uint8_t> Block; // the format block with its extra bytes
    const WAVEFORMATEX& Wave() const { return *reinterpret_cast<const WAVEFORMATEX*>(Block.data()); }
};
// The formats that a stream can make from source; with null every format of the usual rates.
std::vector<TAcmFormat> AcmFormats(const WAVEFORMATEX* source);

inline constexpr uint32_t ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT = 0x40; // start at pwfx's format
inline constexpr uint32_t ACM_FORMATENUMF_CONVERT = 0x100000;            // only formats made from pwfxEnum

struct ACMFORMATCHOOSE {
    uint32_t cbStruct = 0; // kept for the callers (444)
    uint32_t fdwStyle = 0;
    QWidget* hwndOwner = nullptr;
    WAVEFORMATEX* pwfx = nullptr; // in: the start format (with INITTOWFXSTRUCT); out: the choice
    uint32_t cbwfx = 0;           // bytes at pwfx
    std::string pszTitle;         // the window title; empty: "Sound Selection"
    std::string szFormatTag;      // out: the chosen format's names
    std::string szFormat;
    uint32_t fdwEnum = 0;
    const WAVEFORMATEX* pwfxEnum = nullptr;
};

// Shows the chooser modally over hwndOwner. MMSYSERR_NOERROR with the choice in pwfx and the
// names; ACMERR_CANCELED when the user cancels; ACMERR_NOTPOSSIBLE when the choice does not fit
// in cbwfx bytes or no format can be offered; MMSYSERR_INVALPARAM without pwfx. pwfx is left as it
// was unless the result is MMSYSERR_NOERROR.
MMRESULT acmFormatChooseW(ACMFORMATCHOOSE* choose);

// What acmFormatChooseW runs in place of the dialog (tests); an empty one puts the dialog back.
using TFormatChooser = std::function<MMRESULT(ACMFORMATCHOOSE&)>;
void SetFormatChooser(TFormatChooser chooser);
