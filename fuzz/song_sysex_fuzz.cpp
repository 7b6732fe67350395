// A song's SysEx file as the player splits it before sending: every message it hands out is one
// well-formed SysEx taken from the file as it stands.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/SongCompanions.h"
#include "playback/SysExOutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    size_t total = 0;
    const uint8_t* from = data;
    for (const auto& m : SongSysExMessages(data, size)) {
        if (!IsWellFormedSysEx(m.data(), m.size()) || m.front() != 0xF0 || m.back() != 0xF7) std::abort();
        // In file order, without overlap.
        const uint8_t* at =
            static_cast<const uint8_t*>(memmem(from, size_t(data + size - from), m.data(), m.size()));
        if (!at) std::abort();
        from = at + m.size();
        total += m.size();
    }
    if (total > size) std::abort();
    return 0;
}
