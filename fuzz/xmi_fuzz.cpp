// XMI reader, timing rewrite and SMF writer on arbitrary bytes.
#include <cstdint>

#include "fuzz/SmfFrame.h"
#include "sequence/ConvEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TConvEngine engine;
    engine.InputType = engine.DataType = "xmi";
    std::span<const uint8_t> file(data, size);
    TConvEngine::IsXMI(file);
    if (!engine.ReadXMI(file)) return 0;
    try {
        engine.ConvertXMITiming();
    } catch (const Exception&) {
        return 0; // a tempo of 0 fails the conversion
    }
    TMemoryStream smf;
    engine.SaveSMF(smf);
    CheckSmfImage(smf.Memory(), smf.Size(), 14);
    return 0;
}
