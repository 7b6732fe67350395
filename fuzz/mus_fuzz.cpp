// MUS converter on arbitrary bytes: a converted score is a one-track file our reader reads.
#include <cstdint>
#include <cstdlib>

#include "fuzz/SmfFrame.h"
#include "sequence/Mus2Midi.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TMemoryStream source, target;
    if (size > 0) source.WriteBuffer(data, int64_t(size));
    source.SetPosition(0);
    if (!MusToMidi("fuzz", source, target)) return 0;
    CheckSmfImage(target.Memory(), target.Size(), 14);
    return 0;
}
