// The lyrics window's text rules without a window: the code pages, the synthesizer display lines
// and the lyric prefixes.
#include <gtest/gtest.h>

#include "core/TextDisplayRules.h"

namespace {

std::string Hex(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

// Each item of the code page box against what Python's codecs make of the same bytes
// (bytes.decode("cpNNNN"), "utf-8" for 0 and 65001).
TEST(TextDisplayRules, EveryCodePageDecodesAsPythonsCodecs) {
    struct TCase {
        int CodePage;
        const char* Bytes;
        const char* Utf8;
    } cases[] = {
        {0, "c3a974c3a9", "été"},  {1250, "8ae8f8", "Ščř"},   {1251, "e9c6ff", "йЖя"},
        {1252, "e9809f", "é€Ÿ"},   {1253, "e1e2d9", "αβΩ"},   {1254, "f0fedd", "ğşİ"},
        {1255, "e0f9", "אש"},      {1256, "c7e1", "ال"},      {1257, "e0fe", "ąž"},
        {1258, "e0f5", "àơ"},      {874, "a1e0", "กเ"},       {932, "82a08341", "あア"},
        {936, "c4e3bac3", "你好"}, {949, "c7d1b1db", "한글"}, {950, "a4a4a4e5", "中文"},
        {65001, "e282ac", "€"},
    };
    ASSERT_EQ(std::size(cases), TextCodePages.size());
    for (size_t item = 0; item < TextCodePages.size(); ++item) {
        const TCase& c = cases[item];
        EXPECT_EQ(TextCodePageOf(int(item)), c.CodePage);
        EXPECT_EQ(DecodeCodePage(Hex(c.Bytes), c.CodePage), c.Utf8) << c.CodePage;
    }
    EXPECT_EQ(DecodeCodePage("\xE9", 1252), "é");
    EXPECT_EQ(DecodeCodePage("\xE9", 1251), "й");
    // An unassigned byte and a broken sequence each become U+FFFD; the text around them stays.
    EXPECT_EQ(DecodeCodePage("a\x81z", 1252), "a\xEF\xBF\xBDz");
    EXPECT_EQ(DecodeCodePage("a\xC3", 65001), "a\xEF\xBF\xBD");
    EXPECT_EQ(TextCodePageOf(99), 0);
}

TEST(TextDisplayRules, SynthesizerDisplayLines) {
    EXPECT_EQ(Mt32DisplayLine("Hi\x01!"), std::string(13, ' ') + "Hi !");
    EXPECT_EQ(GSDisplayLine("A\x7F"
                            "B"),
              "A B");
    // Five characters at position 3: 15 + 3 blanks, then the text, one line.
    EXPECT_EQ(XGDisplayLine("Hello", 3), std::string(18, ' ') + "Hello");
    // Twenty at position 0: 16 on the first line, 4 on the second, both indented by 15.
    const std::string line = XGDisplayLine("ABCDEFGHIJKLMNOPQRST", 0);
    EXPECT_EQ(line, std::string(15, ' ') + "ABCDEFGHIJKLMNOP\r\n" + std::string(15, ' ') + "QRST");
}

TEST(TextDisplayRules, LyricPrefixesAndSpacing) {
    struct TCase {
        const char* Text;
        TLyricStep::TBefore Before;
        const char* Rest;
    } cases[] = {
        {"/Second", TLyricStep::NewLine, "Second"}, {"\\Verse", TLyricStep::Clear, "Verse"},
        {"<Verse", TLyricStep::Clear, "Verse"},     {"@TTitle", TLyricStep::NewLine, "Title"},
        {"plain", TLyricStep::Nothing, "plain"},    {"a\nb\r\n\r\nc", TLyricStep::Nothing, "a\r\nb\r\nc"},
    };
    for (const TCase& c : cases) {
        const TLyricStep step = PrepareLyric(c.Text);
        EXPECT_EQ(step.Before, c.Before) << c.Text;
        EXPECT_EQ(step.Text, c.Rest) << c.Text;
    }
    EXPECT_EQ(SpacedLyric("end", "longer than ten"), " longer than ten");
    EXPECT_EQ(SpacedLyric("end ", "longer than ten"), "longer than ten");
    EXPECT_EQ(SpacedLyric("end", "short"), "short");
    EXPECT_EQ(SpacedLyric("", "longer than ten"), "longer than ten");
}

} // namespace
