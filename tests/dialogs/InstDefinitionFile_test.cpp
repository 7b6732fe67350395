// The two parts of instrument definition files, and the files as the window reads them.
#include <gtest/gtest.h>

#include <fstream>

#include "dialogs/InstDefinitionFile.h"
#include "platform/rtl/Classes.h"
#include "tests/ExpectThrow.h"
#include "tests/TempFolder.h"

namespace {

using Lines = std::vector<std::string>;

// Checks the splitting on lines held in memory and the reading on real files in a temporary
// folder. Each case gives a file's lines and the two parts expected from them, which are cut
// independently: without headers both parts hold the same lines.
struct TSplitCase {
    const char* Name;
    Lines File;
    Lines PatchNames;
    Lines Definitions;
};

} // namespace

TEST(InstDefinitionFile, PartsRunFromTheirHeaderToTheNextDotLine) {
    // In the trailing-blank case the second header is not recognised, yet its dot still ends the
    // names. The definitions then start from the top, where the first line is already a dot line,
    // so they come out empty.
    const TSplitCase cases[] = {
        {"both headers: names stop at the next part, definitions run to the end",
         {"; c", ".Patch Names", "[GM]", "0=Piano", "", ".Instrument Definitions", "[Synth]", "Patch[*]=GM"},
         {"[GM]", "0=Piano", ""},
         {"[Synth]", "Patch[*]=GM"}},
        {"a header followed at once by a dot line gives an empty part",
         {".Patch Names", ".Note Names", "[x]", ".Instrument Definitions", "[Synth]"},
         {},
         {"[Synth]"}},
        {"no header: both parts from the top to the first dot line",
         {"[A]", "0=Piano", ".Controller Names", "[B]"},
         {"[A]", "0=Piano"},
         {"[A]", "0=Piano"}},
        {"headers match without case, but not with trailing blanks",
         {".PATCH NAMES", "[P]", ".instrument definitions ", "[D]"},
         {"[P]"},
         {}},
        {"an empty file", {}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto parts = SplitInstrumentDefinitionFile(c.File);
        EXPECT_EQ(parts.PatchNames, c.PatchNames) << c.Name;
        EXPECT_EQ(parts.Definitions, c.Definitions) << c.Name;
    }
}

TEST(InstDefinitionFile, ReadsWindowsTextAndRefusesWhatIsNoFile) {
    TempFolder folder;
    const std::string file = folder.File("cp1252.ins");
    // Binary mode keeps the \r\n as written. The single byte E9 is é in code page 1252 and must
    // come back as the UTF-8 pair C3 A9, with the line ends removed.
    std::ofstream(file, std::ios::binary) << "[Pi\xE9no]\r\n0=Grand\r\n";
    EXPECT_EQ(ReadInstrumentDefinitionFile(file), (Lines{"[Pi\xC3\xA9no]", "0=Grand"}));
    EXPECT_THROW(ReadInstrumentDefinitionFile(folder.File("missing.ins")), EFOpenError);
    // A folder's path exists but is no file, so it must fail like a missing one.
    EXPECT_THROW(ReadInstrumentDefinitionFile(folder.Path.string()), EFOpenError);
}
