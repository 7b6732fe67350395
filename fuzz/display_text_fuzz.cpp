// Display texts as MIDI input and the network hand them over: the XG, MT-32 and GS signatures of
// a SysEx, the text decoded in a code page of the lyrics window, the display lines and the lyric
// rules. The first byte chooses the code page.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/TextDisplayRules.h"
#include "sequence/unitMidiGlobals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int codePage = TextCodePageOf(data[0] % TextCodePages.size());
    const uint8_t* bytes = data + 1;
    const size_t n = size - 1;
    const TDisplayTextSpan span = FindDisplayText(bytes, n);
    if (span.Kind != 0 && (span.From > n || span.Count > n - span.From)) std::abort();
    const std::string text(reinterpret_cast<const char*>(bytes) + span.From, span.Kind ? span.Count : 0);
    const std::string decoded = DecodeCodePage(text, codePage);
    if (span.Kind == 7) Mt32DisplayLine(decoded);
    if ((span.Kind & 0xFFF0000) == 0x60000) XGDisplayLine(text, int(span.Kind & 0xFF));
    if ((span.Kind & 0xFFF0000) == 0x80000) GSDisplayLine(text);
    const std::string whole(reinterpret_cast<const char*>(bytes), n);
    const TLyricStep step = PrepareLyric(whole);
    SpacedLyric(decoded, DecodeCodePage(step.Text, codePage));
    return 0;
}
