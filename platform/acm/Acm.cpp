#include "platform/acm/Acm.h"

MMRESULT acmMetrics(uint32_t, uint32_t*) {
    return MMSYSERR_NODRIVER;
}
MMRESULT acmStreamOpen(HACMSTREAM* stream, const WAVEFORMATEX*, const WAVEFORMATEX*, uint32_t) {
    if (stream) *stream = nullptr;
    return ACMERR_NOTPOSSIBLE;
}
MMRESULT acmStreamSize(HACMSTREAM, uint32_t, uint32_t*, uint32_t) {
    return MMSYSERR_INVALHANDLE;
}
MMRESULT acmStreamPrepareHeader(HACMSTREAM, ACMSTREAMHEADER*, uint32_t) {
    return MMSYSERR_INVALHANDLE;
}
MMRESULT acmStreamConvert(HACMSTREAM, ACMSTREAMHEADER*, uint32_t) {
    return MMSYSERR_INVALHANDLE;
}
MMRESULT acmStreamUnprepareHeader(HACMSTREAM, ACMSTREAMHEADER*, uint32_t) {
    return MMSYSERR_INVALHANDLE;
}
MMRESULT acmStreamClose(HACMSTREAM, uint32_t) {
    return MMSYSERR_INVALHANDLE;
}
std::vector<TAcmFormat> AcmFormats(const WAVEFORMATEX*) {
    return {};
}
