// SysEx as it comes from a song, MIDI input or the network, through an output port on the
// synthesizer stream: the form check, the master-volume filter, the part messages and the mode
// table. The first byte chooses the options.
#include <cstdint>
#include <cstdlib>

#include "playback/EngineBackends.h"
#include "playback/SysExOutput.h"
#include "sequence/unitMidiGlobals.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static TMidiOutputPort* port = [] {
        UseBassMidi = 1; // no device, no library: every rule runs, nothing is sent
        InstallEngineOutputs();
        auto* p = new TMidiOutputPort;
        p->SetActive(true);
        return p;
    }();
    const uint8_t options = data[0];
    const uint8_t* bytes = data + 1;
    const size_t n = size - 1;
    UseSysExVol = options & 1;
    MultiPortActive = options & 2;
    port->SetMidiMode(uint8_t(options >> 2 & 7) % 6);

    const bool wellFormed = IsWellFormedSysEx(bytes, n);
    if (wellFormed && (n < 3 || bytes[0] != 0xF0 || bytes[n - 1] != 0xF7)) std::abort();
    if (OutputExternalSysex(*port, bytes, n) != wellFormed) std::abort();
    port->OutputSysex(bytes, n, options & 0x20, options >> 6);
    return 0;
}
