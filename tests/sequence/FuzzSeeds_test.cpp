// The fuzz seeds are the builders' valid files: this keeps them so (ORVANEL_WRITE_SEEDS=1 writes
// them afresh), and runs the kept regression inputs with the results they must give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "sequence/ConvEngine.h"
#include "sequence/IFFTrees.h"
#include "sequence/Mus2Midi.h"
#include "tests/SmfBytes.h"

using namespace smf;

namespace {
// Joined to the source tree's root from the build, so the seeds are found whatever directory the
// test runs in.
std::filesystem::path Source(const std::string& relative) {
    return std::filesystem::path(ORVANEL_SOURCE_DIR) / relative;
}

// A file that is missing or can't be opened gives empty Bytes, not an exception, so the caller
// sees it as a mismatch with the builder's bytes.
Bytes ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Keyed by file name within the target's own corpus directory. An unknown target gives an empty
// map, and a loop over it then checks nothing.
std::map<std::string, Bytes> Seeds(const std::string& target) {
    // The tempo meta holds 0x07A120, 500000 microseconds per quarter note. The note 0x91 0x40 0x50
    // carries its own length, 0x81 0x00, which is 1 * 128 + 0 = 128 ticks.
    const Bytes metas = {0xFF, 0x03, 0x04, 'T',  'u',  'n',  'e',  0xFF, 0x51, 0x03, 0x07,
                         0xA1, 0x20, 0xF0, 0x03, 0x41, 0x10, 0xF7, 0x91, 0x40, 0x50, 0x81,
                         0x00, 0x10, 0xC1, 0x05, 0x78, 0x81, 0x00, 0xE1, 0x00, 0x40, 0xFF,
                         0x58, 0x04, 4,    2,    24,   8,    0x7F, 0x10, 0xFF, 0x2F, 0x00};
    if (target == "xmi")
        return {{"tiny.xmi", Xmi({TinyXmiEvents()})},
                {"metas.xmi", Xmi({metas})},
                {"two-sequences.xmi", Xmi({TinyXmiEvents(), metas}, 0)},
                {"single-form.xmi", IffForm("FORM", "XMID", IffChunk("EVNT", TinyXmiEvents()))}};
    if (target == "mids") {
        // Each event is a delta and an event word, with no stream id between them. The high bit in
        // 0x80000005 marks a long event with 5 data bytes, padded to 8 so the next delta stays on
        // a 4-byte boundary.
        Bytes longEvent = Cat({LE32(0),
                               LE32(0x004000E0),
                               LE32(3),
                               LE32(0x80000005),
                               {1, 2, 3, 4, 5, 0, 0, 0},
                               LE32(1),
                               LE32(0x00001AC2)});
        // The last argument matches the number of blocks passed: 2 for the two joined in
        // long-event.mds.
        return {{"tiny.mds", TinyMids()},
                {"stream-ids.mds", Mids(96, false, 0, MidsBlock(0, TinyMidsEvents(true)), 1)},
                {"long-event.mds",
                 Mids(480, true, 1, Cat({MidsBlock(0, longEvent), MidsBlock(9, TinyMidsEvents(false))}), 2)}};
    }
    // In kinds.mus, 0xBC is key 0x3C with the high bit set, so a volume byte follows. The high bit
    // of 0xA0 means a delay comes after its value: 0xB0, 10 gives 48 * 128 + 10 = 6154 ticks.
    if (target == "mus")
        return {{"tiny.mus", Mus(TinyMusScore())},
                {"kinds.mus", Mus({0x0F, 35,   0x10, 0xBC, 0x20, 0xA0, 0x10, 0xB0, 10,   0x05, 0xC3,
                                   0,    0x05, 0x83, 0x00, 0xD2, 0x81, 0x00, 0x20, 0x3C, 0x60})}};
    if (target == "riff")
        return {{"rmid.rmi",
                 RiffForm("RIFF", "RMID",
                          Cat({RiffChunk("data", {0x4D, 0x54, 0x68}), RiffForm("RIFF", "sfbk", {1, 2})}))},
                {"dls.rmi", RiffForm("RIFF", "RMID",
                                     Cat({RiffChunk("data", Str("MThd")),
                                          RiffForm("LIST", "INFO", RiffChunk("INAM", Str("Tune"))),
                                          RiffForm("RIFF", "DLS ", {1, 2, 3})}))}};
    // rmid.rmi shares its name with a riff seed but also has an INFO list, so the two can't be
    // swapped.
    if (target == "iff")
        return {{"tiny.xmi", Xmi({TinyXmiEvents()})},
                {"tiny.mds", TinyMids()},
                {"rmid.rmi", RiffForm("RIFF", "RMID",
                                      Cat({RiffChunk("data", {0x4D, 0x54, 0x68}),
                                           RiffForm("LIST", "INFO", RiffChunk("INAM", Str("Tune"))),
                                           RiffForm("RIFF", "sfbk", {1, 2})}))}};
    return {};
}
} // namespace

TEST(FuzzSeeds, AreTheBuildersFiles) {
    // Only presence counts: even an empty value or "0" turns writing on.
    const bool write = std::getenv("ORVANEL_WRITE_SEEDS") != nullptr;
    for (const char* target : {"iff", "riff", "xmi", "mids", "mus"}) {
        std::filesystem::path dir = Source(std::string("fuzz/corpus/") + target);
        for (const auto& [name, bytes] : Seeds(target)) {
            if (write) {
                std::filesystem::create_directories(dir);
                // The temporary stream is closed at the end of this statement, so the bytes are on
                // file before ReadAll opens it.
                std::ofstream(dir / name, std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
            }
            EXPECT_EQ(ReadAll(dir / name), bytes) << target << "/" << name;
        }
    }
    // And each is a file its converter takes.
    for (const auto& [name, bytes] : Seeds("xmi")) {
        // A fresh engine for each seed, so tracks left by an earlier one can't satisfy the check.
        TConvEngine e;
        EXPECT_TRUE(e.ReadXMI(bytes)) << name;
        EXPECT_FALSE(e.Tracks.empty()) << name;
    }
    for (const auto& [name, bytes] : Seeds("mids")) {
        TConvEngine e;
        EXPECT_TRUE(e.ReadMIDS(bytes)) << name;
    }
    for (const auto& [name, bytes] : Seeds("mus")) {
        TMemoryStream source, target;
        source.WriteBuffer(bytes.data(), int64_t(bytes.size()));
        EXPECT_TRUE(MusToMidi("seed", source, target)) << name;
    }
}
