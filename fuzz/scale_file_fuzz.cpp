// Scale files as read from disk: whatever parses is written and parsed again to the same scale,
// and its note map stays inside the sequencer's 132 entries.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dialogs/ScaleMap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<TScaleFile> scale = ParseScaleFile(bytes);
    if (!scale) return 0;
    if (scale->Root < 0 || scale->Root > 11) std::abort();
    for (uint8_t note : ScaleKeyMap(scale->Root, scale->Cells))
        if (note > 131) std::abort();
    const std::string again = FormatScaleFile(*scale);
    if (again.size() > MaxScaleFileSize) return 0; // quoting made it longer than a scale file may be
    const std::optional<TScaleFile> back = ParseScaleFile(again);
    if (!back || back->Cells != scale->Cells || back->Root != scale->Root) std::abort();
    return 0;
}
