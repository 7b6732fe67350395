// The SoundFont description of the info window and the open dialog's preview, over the built
// libbassmidi.so: crafted fonts, and Debian's fonts held against fluidsynth's own preset list and
// a RIFF walk in Python.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "dialogs/SFinfoForm.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "tests/InstalledFiles.h"
#include "tests/QtTestApp.h"
#include "tests/RiffBytes.h"
#include "tests/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using riffbytes::Chunk, riffbytes::List, riffbytes::PresetHeader;

Bytes Str(const char* s) {
    return Bytes(s, s + std::strlen(s) + 1);
}

void WriteAll(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// An SF2 structure: a comment of three lines, a melodic preset and a drum kit, 2048 sample bytes.
// Unpadded: 2047 sample bytes in a "sdta" list of odd size whose pad bytes the writer left out.
Bytes CraftedFont(size_t cutAt = 0, bool unpadded = false) {
    Bytes phdr;
    for (const Bytes& p : {PresetHeader("Lead", 80, 0), PresetHeader("Brass", 61, 8),
                           PresetHeader("Kit", 0, 128), PresetHeader("EOP", 0, 0)})
        phdr.insert(phdr.end(), p.begin(), p.end());
    Bytes font = List("RIFF", "sfbk",
                      {List("LIST", "INFO",
                            {Chunk("ifil", {2, 0, 1, 0}), Chunk("INAM", Str("Crafted")),
                             Chunk("ICOP", Str("\xA9 Orvanel")), Chunk("ICMT", Str("one\r\ntwo\nthree"))}),
                       List("LIST", "sdta", {Chunk("smpl", Bytes(2048, 0))}),
                       List("LIST", "pdta", {Chunk("phdr", phdr)})});
    if (unpadded) {
        // The "sdta" list follows RIFF, "sfbk" and the INFO list; an odd one takes its place.
        const size_t at = 12 + 8 + size_t(font[16] | font[17] << 8);
        Bytes sdta = {'L', 'I', 'S', 'T', 0x0B, 0x08, 0,    0,    's', 'd',
                      't', 'a', 's', 'm', 'p',  'l',  0xFF, 0x07, 0,   0};
        sdta.resize(sdta.size() + 2047, 0);
        font.erase(font.begin() + long(at), font.begin() + long(at + 8 + 4 + 8 + 2048));
        font.insert(font.begin() + long(at), sdta.begin(), sdta.end());
        const uint32_t size = uint32_t(font.size() - 8);
        for (int i = 0; i < 4; ++i) font[4 + i] = uint8_t(size >> (8 * i));
    }
    if (cutAt) font.resize(cutAt);
    return font;
}

std::string RunText(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

Lines SplitLines(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Name, copyright, comment (with its line breaks as "|") and the sample data size of an "sfbk"
// file, walked in Python from the RIFF structure.
Lines PythonRiffWalk(const std::string& file) {
    const char* script = R"PY(
import struct, sys
d = open(sys.argv[1], 'rb').read()
info = {}
def walk(o, end):
    while o + 8 <= end:
        cid = d[o:o+4]; n = struct.unpack('<I', d[o+4:o+8])[0]
        if cid == b'LIST': walk(o + 12, o + 8 + n)
        elif cid in (b'INAM', b'ICOP', b'ICMT', b'smpl'):
            info[cid] = n if cid == b'smpl' else d[o+8:o+8+n].split(b'\0')[0].decode('cp1252')
        o += 8 + n + (n & 1)
walk(12, len(d))
c = info.get(b'ICMT', '').replace('\r\n', '|').replace('\n', '|').replace('\r', '|')
print(info.get(b'INAM', '')); print(info.get(b'ICOP', '')); print(c); print(info.get(b'smpl', 0))
)PY";
    std::ofstream("/tmp/orvanel-riffwalk.py") << script;
    return SplitLines(RunText("python3 /tmp/orvanel-riffwalk.py '" + file + "'"));
}

class SoundFontDescription : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(LoadBassLibrary(std::string(ORVANEL_BIN_DIR) + "/libbass.so"));
        ASSERT_TRUE(LoadBassMidiLibrary(std::string(ORVANEL_BIN_DIR) + "/libbassmidi.so"));
    }
    static void TearDownTestSuite() {
        UnloadBassMidiLibrary();
        UnloadBassLibrary();
    }
    TempFolder Folder;
};

} // namespace

TEST(FormatKilobytes, OneDecimalAndBlanksBetweenThousands) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "0.0"},
        {1024, "1.0"},
        {1075, "1.0"},
        {999 * 1024, "999.0"},
        {32141907, "31 388.6"},
        {uint64_t(1234567) * 1024 + 900, "1 234 568.0"}, // seven significant digits
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatKilobytes(bytes), text) << bytes;
}

TEST_F(SoundFontDescription, CraftedFontInBothStyles) {
    const std::string file = Folder.File("crafted.sf2");
    WriteAll(file, CraftedFont());
    const std::string size = FormatKilobytes(CraftedFont().size());
    EXPECT_EQ(DescribeSoundFont(file, TSoundFontTextStyle::Info),
              (Lines{"Name: Crafted", "CopyRight: \xC2\xA9 Orvanel", "Comment: one", "two", "three", " ",
                     "File Size: " + size + " KB", "Sample Size: 2.0 KB", "Sample Type: Uncompressed", " ",
                     "Presets: 3", " ", "001. Bank: 000 - Program: 080 = Lead",
                     "002. Bank: 008 - Program: 061 = Brass", "003. Bank: 128 (Drum) - Program: 000 = Kit"}));
    const Lines preview = DescribeSoundFont(file, TSoundFontTextStyle::Preview);
    ASSERT_EQ(preview.size(), 15u);
    EXPECT_EQ(preview[12], "001.  000:080 = Lead");
    EXPECT_EQ(preview[14], "003.  128:000 = Kit"); // no drum marker in the preview
}

TEST_F(SoundFontDescription, AnOddChunkWithoutItsPadByteStillOpens) {
    const std::string file = Folder.File("unpadded.sf2");
    WriteAll(file, CraftedFont(0, true));
    const Lines lines = DescribeSoundFont(file, TSoundFontTextStyle::Info);
    ASSERT_EQ(lines.size(), 15u) << lines.at(0);
    EXPECT_EQ(lines[7], "Sample Size: 2.0 KB");
    EXPECT_EQ(lines[10], "Presets: 3");
}

TEST_F(SoundFontDescription, MissingUnreadableAndTruncatedFiles) {
    const std::string missing = Folder.File("none.sf2");
    EXPECT_EQ(DescribeSoundFont(missing, TSoundFontTextStyle::Info),
              (Lines{"Can not find Soundfont: " + missing}));
    EXPECT_TRUE(DescribeSoundFont(missing, TSoundFontTextStyle::Preview).empty());
    EXPECT_TRUE(DescribeSoundFont(Folder.Path.string(), TSoundFontTextStyle::Preview).empty()); // a folder

    // What the library cannot open says so, with the file's size, in place of an empty font.
    const std::pair<const char*, Bytes> unopened[] = {
        {"junk.sf2", Bytes(3000, 'x')},
        {"cut.sf2", CraftedFont(400)}, // the chunk sizes run past the end of the file
        {"DRUMS.SFZ", Bytes{'<', 'r', 'e', 'g', 'i', 'o', 'n', '>'}},
    };
    for (const auto& [name, bytes] : unopened) {
        const std::string file = Folder.File(name);
        WriteAll(file, bytes);
        EXPECT_EQ(
            DescribeSoundFont(file, TSoundFontTextStyle::Info),
            (Lines{"Can not open Soundfont: " + file, "File Size: " + FormatKilobytes(bytes.size()) + " KB"}))
            << name;
    }
}

TEST_F(SoundFontDescription, InfoWindowShowsTheTextAndFreesItsFont) {
    EnsureApplication();
    const std::string file = Folder.File("crafted.sf2");
    WriteAll(file, CraftedFont());
    std::unique_ptr<TfrmSF> window(TfrmSF::CreateForFile(nullptr, file));
    EXPECT_EQ(window->windowTitle(), "Soundfont Info");
    EXPECT_TRUE(window->Memo1->isReadOnly());
    EXPECT_EQ(window->Memo1->cursorWidth(), 0) << "no caret in a text to read";
    EXPECT_TRUE(window->Memo1->toPlainText().startsWith("Name: Crafted\nCopyRight: "));
    EXPECT_TRUE(window->Memo1->toPlainText().endsWith("003. Bank: 128 (Drum) - Program: 000 = Kit"));
    // Every description freed its font: a font made now gets the next handle, which is then
    // the only one alive (freeing it succeeds, freeing an older one fails).
    HSOUNDFONT probe = BASS_MIDI_FontInit(file.c_str(), 0);
    ASSERT_NE(probe, 0u);
    EXPECT_FALSE(BASS_MIDI_FontFree(probe - 1));
    EXPECT_TRUE(BASS_MIDI_FontFree(probe));
}

// Debian's fonts: every preset line as fluidsynth lists the font's presets, the name, copyright,
// comment and sample size as the RIFF structure holds them, and the SF3's sample type.
TEST_F(SoundFontDescription, DebianFontsMatchFluidsynthAndTheRiffStructure) {
    const std::pair<std::string, const char*> fonts[] = {
        {TimGM6mb, "Sample Type: Uncompressed"},
        {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "Sample Type: Uncompressed"},
        {"/usr/share/sounds/sf3/FluidR3Mono_GM.sf3", "Sample Type: Compressed (Ogg)"},
        {"/usr/share/sounds/sf2/OPL-3_FM_128M.sf2", "Sample Type: Uncompressed"},
    };
    int described = 0;
    for (const auto& [font, sampleType] : fonts) {
        if (!std::filesystem::exists(font)) continue;
        ++described;
        const Lines lines = DescribeSoundFont(font, TSoundFontTextStyle::Info);
        ASSERT_GT(lines.size(), 8u) << font << ": " << lines.at(0);
        const Lines walk = PythonRiffWalk(font);
        ASSERT_EQ(walk.size(), 4u) << font;
        // The comment's lines come back joined by "|", as the walk prints them.
        size_t at = 2;
        std::string comment = lines.at(at).substr(9);
        while (lines.at(at + 1) != " ") comment += "|" + lines.at(++at);
        EXPECT_EQ(lines[0], "Name: " + walk[0]) << font;
        EXPECT_EQ(lines[1], "CopyRight: " + walk[1]) << font;
        EXPECT_EQ(comment, walk[2]) << font;
        EXPECT_EQ(lines.at(at + 2),
                  "File Size: " + FormatKilobytes(std::filesystem::file_size(font)) + " KB");
        EXPECT_EQ(lines.at(at + 3), "Sample Size: " + FormatKilobytes(std::stoull(walk[3])) + " KB") << font;
        EXPECT_EQ(lines.at(at + 4), sampleType) << font;

        // fluidsynth's shell: "bbb-ppp Name" for each preset, in bank and program order.
        Lines expected;
        for (const std::string& line : SplitLines(
                 RunText("echo 'inst 1' | timeout 60 fluidsynth -q -n -a file -o audio.file.name=/dev/null "
                         "-o synth.dynamic-sample-loading=1 '" +
                         font + "' 2>/dev/null")))
            if (line.size() > 8 && line[3] == '-' && std::isdigit(uint8_t(line[0]))) {
                const int bank = std::stoi(line.substr(0, 3)), program = std::stoi(line.substr(4, 3));
                char text[64];
                std::snprintf(text, sizeof text, "%.3zu. Bank: %.3d%s%.3d = ", expected.size() + 1, bank,
                              bank == 128 ? " (Drum) - Program: " : " - Program: ", program);
                expected.push_back(text + line.substr(8));
            }
        ASSERT_FALSE(expected.empty()) << font;
        EXPECT_EQ(lines.at(at + 6), "Presets: " + std::to_string(expected.size())) << font;
        const Lines presets(lines.begin() + long(at) + 8, lines.end());
        EXPECT_EQ(presets, expected) << font;
    }
    if (described == 0) GTEST_SKIP() << "no Debian SoundFont is installed (scripts/install-deps)";
}
