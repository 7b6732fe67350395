// The plug-in windows' keys typed into the player's piano windows: Shift+1 to 8 show an effect
// slot's window with its plug-in loaded, Shift+I the instrument's, in the channel view and in
// "Midi Text" as in the main window.
#include <gtest/gtest.h>

#include "tests/bass_vst/VstPlugins.h"
#include "tests/journeys/Journey.h"

namespace {

using namespace std::chrono_literals;

class TPlugInKeysJourney : public journey::TJourney {
    void SetUp() override {
        for (const std::string& plugin : {Kars, MVerb})
            if (!std::filesystem::exists(plugin)) GTEST_SKIP() << plugin << " is not installed";
        TJourney::SetUp();
    }
    void Configure(const std::filesystem::path&) override {
        // Nothing loads at the start; both side windows open, clear of the main window.
        WriteIni("[Settings]\nLeft=420\nTop=100\nVSTInstrument=" + Kars + "\nVSTPlugin1=" + MVerb +
                 "\nVSTPlugin2=" + MVerb +
                 "\n[TXTForm]\nTXTFormVisible=1\nTXTFormLeft=0\nTXTFormTop=0\n"
                 "[SpectForm]\nSpectFormVisible=1\nSpectFormLeft=420\nSpectFormTop=520\n");
    }

protected:
    // A key typed while a loaded machine still brings a window up can miss its focus; showing a
    // window again changes nothing, so the key may be typed again.
    bool KeyShows(const std::string& key, const std::string& into, const std::function<bool()>& shown) {
        for (int tries = 0; tries < 6; ++tries) {
            Key({key}, into);
            if (journey::WaitUntil(shown, 10s)) return true;
        }
        return false;
    }
};

TEST_F(TPlugInKeysJourney, ShiftDigitsAndShiftIShowThePlugInWindowsFromTheChannelViewAndMidiText) {
    ASSERT_TRUE(Launch()) << Log();
    const std::string channels = WaitForWindow("toggle mode");
    ASSERT_FALSE(channels.empty()) << "no channel view\n" << Log();
    const std::string text = WaitForWindow("^Midi Text$");
    ASSERT_FALSE(text.empty()) << "no \"Midi Text\" window\n" << Log();
    ASSERT_TRUE(Windows("MVerb").empty());

    EXPECT_TRUE(KeyShows("shift+1", channels, [&] { return Windows("MVerb").size() == 1; }))
        << "Shift+1 in the channel view showed no effect window\n"
        << Log();
    EXPECT_TRUE(KeyShows("shift+2", text, [&] { return Windows("MVerb").size() == 2; }))
        << "Shift+2 in \"Midi Text\" showed no second effect window\n"
        << Log();
    EXPECT_TRUE(KeyShows("shift+i", text, [&] { return !Windows("^Kars").empty(); }))
        << "Shift+I in \"Midi Text\" showed no instrument window\n"
        << Log();
    EXPECT_TRUE(Running());
}

} // namespace
