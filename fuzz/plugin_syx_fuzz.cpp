// A ".syx" file dropped on the editor: the walk covers every byte once, in order, in pieces of at
// most 256 bytes that end only before an F0, at the limit or at the end; then the same bytes go
// through the plug-in into the stand-in emulators.
#include "plugin/SysExFile.h"
#include "plugin/uPlugin.h"
#include "tests/plugin/FakeRomPlugin.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static APlugin* plugin = APlugin::Create(&QuietHost);
    if (plugin->Synth1 == nullptr) std::abort(); // no stand-in: nothing would be fuzzed
    size_t next = 0;
    WalkSysEx(data, size, [&](const uint8_t* piece, size_t count) {
        if (piece != data + next || count == 0 || count > SysExPieceLimit) std::abort();
        next += count;
        if (next < size && data[next] != 0xF0 && count != SysExPieceLimit) std::abort();
    });
    if (next != size) std::abort();
    plugin->SendSysEx(data, size);
    return 0;
}
