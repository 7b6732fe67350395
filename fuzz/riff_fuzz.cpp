// RIFF stream on arbitrary files: the walk the RIFF MIDI reader makes, into the form, into its
// data, out again and on to an embedded bank; every search must end inside the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "sequence/cmpRiffStream.h"

namespace {
std::string Scratch;
void RemoveScratch() {
    ::unlink(Scratch.c_str());
}

// The stream reads files only: one scratch file per fuzzer process, removed at its exit.
const std::string& ScratchFile() {
    if (Scratch.empty()) {
        char path[] = "/tmp/orvanel-riff-fuzz-XXXXXX";
        int fd = ::mkstemp(path);
        if (fd < 0) std::abort();
        ::close(fd);
        Scratch = path;
        std::atexit(RemoveScratch);
    }
    return Scratch;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = ScratchFile();
    {
        TFileStream file(path, fmCreate);
        file.WriteBuffer(data, int64_t(size));
    }
    TRiffStream riff(path, fmOpenRead);
    if (!riff.Descend("RMID", MMIO_FINDRIFF)) return 0;
    if (riff.Descend("data", MMIO_FINDCHUNK)) {
        uint8_t buffer[64];
        riff.Read(buffer, sizeof buffer);
        try {
            riff.Ascend();
        } catch (const Exception&) {
            return 0;
        }
    }
    for (const char* bank : {"sfbk", "sfpk", "DLS "}) {
        if (riff.Descend(bank, MMIO_FINDRIFF)) {
            if (riff.Position() < 12) std::abort();
            break;
        }
        if (riff.Position() != 12) std::abort();
    }
    return 0;
}
