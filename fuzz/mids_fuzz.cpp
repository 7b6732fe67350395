// MIDS reader and SMF writer on arbitrary bytes.
#include <cstdint>

#include "fuzz/SmfFrame.h"
#include "sequence/ConvEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TConvEngine engine;
    engine.InputType = "mids";
    engine.DataType = "mid";
    std::span<const uint8_t> file(data, size);
    TConvEngine::IsMIDS(file);
    if (!engine.ReadMIDS(file)) return 0;
    engine.ConvertXMITiming(); // does nothing to MIDS data
    TMemoryStream smf;
    engine.SaveSMF(smf);
    CheckSmfImage(smf.Memory(), smf.Size(), 14);
    return 0;
}
