// "Midi Text" as a song's pass, the next song and a stop leave it: each starts with both memos
// empty, so the texts shown are the ones being played, not those of the pass before.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/SmfBytes.h"
#include "tests/journeys/Journey.h"

namespace {

using namespace std::chrono_literals;
using journey::WaitUntil;

using journey::RedPixels;

// Four quiet seconds, then a lyric every half second and a marker every second for three
// seconds: a memo that is empty in the first four seconds was emptied at the start.
std::string SongWithTexts(const TempFolder& dir, const std::string& name) {
    using namespace smf;
    Bytes body = Cat({Tempo(0), {0x00, 0xC0, 0, 0x00, 0x90, 60, 1}});
    for (int beat = 0; beat < 6; ++beat) {
        body = Cat({body, Meta(beat == 0 ? 8 * 96 : 96, 0x05, Str(beat % 2 ? "la/" : "la "))});
        if (beat % 2 == 0) body = Cat({body, Meta(0, 0x06, Str("Verse " + std::to_string(beat)))});
    }
    body = Cat({body, {0x60, 0x80, 60, 0}, EndOfTrackEvent});
    return dir.Write(name, Smf(0, 96, {Track(body)}));
}

class TMidiTextJourney : public journey::TJourney {
    void Configure(const std::filesystem::path&) override {
        // Repeat One on, the song's SysEx sent beside it; the text window left of the main window,
        // red text on black.
        WriteIni("[Settings]\nLeft=420\nTop=100\nRepeatOneEnabled=1\nAutoload=1\n"
                 "[TXTForm]\nTXTFormVisible=1\nTXTFormLeft=0\nTXTFormTop=0\n"
                 "TXTFormWidth=365\nTXTFormHeight=667\nTXTFormFontColor=255\nTXTFormBGColor=0\n");
    }

protected:
    struct TShown {
        int Lyrics = -1, Others = -1;
    };
    // Both memos as the window shows them now: Memo1 fills the upper part, Memo2 the lowest 280
    // pixels.
    TShown Shown() {
        const QImage picture = Picture(Text);
        if (picture.isNull()) return {};
        return {RedPixels(picture, 30, picture.height() / 2),
                RedPixels(picture, picture.height() - 250, picture.height())};
    }
    bool WaitForTexts(TShown& shown) {
        return WaitUntil(
            [&] {
                shown = Shown();
                return shown.Lyrics > 20 && shown.Others > 20;
            },
            90s);
    }
    bool WaitForEmpty(TShown& shown) {
        return WaitUntil(
            [&] {
                shown = Shown();
                return shown.Lyrics == 0 && shown.Others == 0;
            },
            90s);
    }
    std::string Text;
};

TEST_F(TMidiTextJourney, RepeatOneTheNextSongAndAStopStartWithEmptyMemos) {
    const std::string first = SongWithTexts(Dir, "first.mid"), second = SongWithTexts(Dir, "second.mid");
    // A SysEx file beside the second song: its stop keeps the state that file set, with no reset.
    std::ofstream(Dir.File("second.syx"), std::ios::binary) << std::string("\xF0\x7E\x7F\x09\x01\xF7", 6);
    ASSERT_TRUE(Launch({first, second})) << Log();
    Text = WaitForWindow("^Midi Text$");
    ASSERT_FALSE(Text.empty()) << "no \"Midi Text\" window";
    TShown shown;

    ASSERT_TRUE(WaitForTexts(shown)) << "the first pass: lyrics " << shown.Lyrics << ", other texts "
                                     << shown.Others << " pixels\n"
                                     << Log();
    EXPECT_TRUE(WaitForEmpty(shown)) << "Repeat One's next pass kept the texts: lyrics " << shown.Lyrics
                                     << ", other texts " << shown.Others << " pixels";
    ASSERT_TRUE(WaitForTexts(shown)) << "the second pass showed no texts";

    Key({"period"}); // the next song
    ASSERT_FALSE(WaitForWindow("second", 60s).empty()) << "the second song did not open\n" << Log();
    EXPECT_TRUE(WaitForEmpty(shown)) << "the next song kept the first one's texts: lyrics " << shown.Lyrics
                                     << ", other texts " << shown.Others << " pixels";
    ASSERT_TRUE(WaitForTexts(shown)) << "the second song showed no texts";

    Click(Places.Stop);
    EXPECT_TRUE(WaitForEmpty(shown)) << "the stop kept the texts: lyrics " << shown.Lyrics << ", other texts "
                                     << shown.Others << " pixels";
    EXPECT_TRUE(Running());
}

} // namespace
