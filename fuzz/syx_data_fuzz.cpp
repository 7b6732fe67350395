// The custom SysEx sender's outside data: hex text typed or loaded, and ".syx" bytes cut into
// chunks. The first byte chooses the chunk size; the rest is both the text and the buffer. The
// chunks must cover the buffer exactly, in order, none longer than the size and each but the
// first starting with F0 or after a full chunk; the text's bytes must come back from their text.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dialogs/SysExData.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t chunkSize = data[0] == 0xFF ? 0 : data[0] % 80;
    const uint8_t* bytes = data + 1;
    const size_t n = size - 1;

    size_t expected = 0, previous = 0;
    for (const auto& [start, length] : SysExChunks(bytes, n, chunkSize)) {
        if (start != expected || length == 0 || (chunkSize != 0 && length > chunkSize)) std::abort();
        if (start != 0 && bytes[start] != 0xF0 && previous != chunkSize) std::abort();
        for (size_t i = start + 1; i < start + length; ++i)
            if (bytes[i] == 0xF0) std::abort(); // an F0 inside a chunk
        expected = start + length;
        previous = length;
    }
    if (expected != n) std::abort();

    const std::vector<uint8_t> parsed =
        HexTextToBytes(std::string_view(reinterpret_cast<const char*>(bytes), n));
    if (parsed.size() > n / 2) std::abort();
    if (HexTextToBytes(BytesToHexText(parsed.data(), parsed.size())) !=
        std::vector<uint8_t>(parsed.begin(), parsed.begin() + std::min(parsed.size(), MaxSysExTextBytes)))
        std::abort();
    return 0;
}
