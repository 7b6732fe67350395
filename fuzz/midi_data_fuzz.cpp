// Loads arbitrary bytes as a song file through TMidiData: every format, chosen by content, in
// normal and in scan mode; a song that loads is written back.
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "sequence/cmpMidiData.h"

namespace {
std::string TempName() {
    const char* dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/orvanel-fuzz-" + std::to_string(getpid()) + ".mid";
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string name = TempName();
    if (FILE* f = std::fopen(name.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    for (bool scan : {false, true}) {
        TMidiData song;
        song.ScanMode = scan;
        song.SetFileName(name);
        try {
            song.SetActive(true);
            TMemoryStream out;
            song.SaveToStream(out);
        } catch (const Exception&) {
        }
    }
    return 0;
}
