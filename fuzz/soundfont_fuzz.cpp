// The font structure reader (SF2, SF3, DLS) on arbitrary files: it must answer a code and keep
// within the input, whatever the chunk sizes say.
#include <cstdint>
#include <cstdlib>

#include "platform/bassmidi/SoundFont.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TSoundFont font;
    int rc = ReadSoundFont(data, size, font);
    if (rc != BASS_OK && rc != BASS_ERROR_FORMAT) std::abort();
    if (rc == BASS_OK && font.SampleSize > size) std::abort();
    for (auto& [key, name] : font.Presets)
        if (key < 0 || key > 128 * 128 + 127) std::abort();
    return 0;
}
