// The windows on the built sound libraries (the no-sound device, Debian's TimGM6mb): the scale's
// note-off flag on the synthesizer's stream, the channel view's spectrum of one held note against
// Debian's fluidsynth rendering the same note, and its header's rate on a JACK server.
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "dialogs/DetailsForm.h"
#include "dialogs/ScaleForm.h"
#include "dialogs/SpectForm.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "player/MainForm.h"
#include "tests/JackServer.h"
#include "tests/player/FormTest.h"
#include "tests/sound/SongFile.h"
#include "tests/sound/SongRender.h"

namespace {

constexpr uint32_t NoteOffFlag = 0x10000;

struct SpectEngine : TFormTest {
    SpectEngine() {
        if (!std::filesystem::exists(TimGM6mb)) return;
        TOrvanelfmMain first(Services, {});
        first.OutputDevice = 0; // the no-sound device: no card needed
        EXPECT_TRUE(first.SaveSettings());
        Services.LibraryFolder = std::string(ORVANEL_BIN_DIR) + "/";
    }
    // Runs the event loop until done() holds; the no-sound device's mixing may lag far behind on a
    // machine loaded by parallel builds, so the bound is generous.
    template <typename F> bool WaitFor(F done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
};

// Magnitudes of bins 0..count-1 of a 2048-point DFT of the mono mix from frame start.
std::vector<double> Spectrum(const std::vector<float>& stereo, size_t start, int count) {
    std::vector<double> out(static_cast<size_t>(count), 0.0);
    for (int k = 0; k < count; ++k) {
        double re = 0, im = 0;
        for (int n = 0; n < 2048; ++n) {
            const double s = 0.5 * (stereo[2 * (start + size_t(n))] + stereo[2 * (start + size_t(n)) + 1]);
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * n / 2047);
            re += s * w * std::cos(2 * M_PI * k * n / 2048);
            im -= s * w * std::sin(2 * M_PI * k * n / 2048);
        }
        out[size_t(k)] = std::hypot(re, im);
    }
    return out;
}

} // namespace

TEST_F(SpectEngine, ApplySetsTheNoteOffFlagAndResetClearsIt) {
    if (!std::filesystem::exists(TimGM6mb)) GTEST_SKIP() << "TimGM6mb is not installed";
    TOrvanelfmMain main(Services, {});
    ASSERT_NE(UseBassMidi.load(), 0);
    ASSERT_NE(BassStream, 0u);
    TScaleForm scale(main, Services);
    EXPECT_EQ(BASS_ChannelFlags(BassStream, 0, 0) & NoteOffFlag, 0u);
    scale.Button1Click();
    EXPECT_EQ(BASS_ChannelFlags(BassStream, 0, 0) & NoteOffFlag, NoteOffFlag);
    scale.Button4Click();
    EXPECT_EQ(BASS_ChannelFlags(BassStream, 0, 0) & NoteOffFlag, 0u);
}

TEST_F(SpectEngine, TallestColumnIsThePeakOfFluidsynthsRender) {
    if (!std::filesystem::exists(TimGM6mb)) GTEST_SKIP() << "TimGM6mb is not installed";
    if (RunProgram({"fluidsynth", "--version"}) != 0) GTEST_SKIP() << "Debian's fluidsynth is not installed";
    // A held flute A4 (440 Hz: bin 20 of 21.5 Hz bins).
    const TSong song = {Pgm(0, 0, 73), On(10, 0, 69, 110), Off(3000, 0, 69)};
    const std::string smf = Dir.File("a4.mid"), wav = Dir.File("a4.wav");
    WriteSmf(smf, song, SongEndMs(song));
    ASSERT_EQ(RunProgram({"fluidsynth", "-n",    "-i", "-q",  "-R", "0",   "-C", "0", "-g",     "0.5",
                          "-r",         "44100", "-T", "wav", "-O", "s16", "-F", wav, TimGM6mb, smf}),
              0);
    const std::vector<float> theirs = ReadWav16(wav);
    ASSERT_GT(theirs.size(), size_t(2 * 44100 * 2));
    const std::vector<double> magnitudes = Spectrum(theirs, 44100, 181);
    const int theirPeak =
        int(std::max_element(magnitudes.begin() + 1, magnitudes.end()) - magnitudes.begin());

    TOrvanelfmMain main(Services, {});
    ASSERT_NE(BassStream, 0u);
    TSpectForm spect(main, Services);
    spect.SetDisplayInfo(false);
    SavedSpectMode = 0; // the normal spectrum
    spect.show();
    ASSERT_EQ(SpectMode, 0);
    uint8_t program[3] = {0xC0, 73, 0}, on[3] = {0x90, 69, 110}, off[3] = {0x80, 69, 0};
    main.Engine.MOut1.OutputMidiEvent(program, 0);
    main.Engine.MOut1.OutputMidiEvent(on, 0);
    // Frames of the held note: the even columns are bins 1 to 180. The attack's first frames may
    // peak at a harmonic, and a loaded machine may show any of them: the held tone decides, so
    // the tallest column must stand at fluidsynth's peak in five frames running.
    int ourPeak = -1, tallest = 0, held = 0, lastFrame = -1;
    const bool settled = WaitFor([&] {
        const QImage frame = spect.ShownFrame();
        int best = -1, bestHeight = 0;
        for (int x = 0; x < 360; x += 2) {
            int height = 0;
            for (int y = 0; y < 128; ++y)
                if ((frame.pixel(x, y) & 0xFFFFFF) != 0) {
                    height = 128 - y;
                    break;
                }
            if (height > bestHeight) best = x, bestHeight = height;
        }
        ourPeak = best < 0 ? -1 : best / 2 + 1;
        tallest = bestHeight;
        const int shown = int(spect.FramesShown);
        if (shown != lastFrame && shown > 10 && bestHeight > 20) {
            lastFrame = shown;
            held = std::abs(ourPeak - theirPeak) <= 1 ? held + 1 : 0;
        }
        return held >= 5;
    });
    main.Engine.MOut1.OutputMidiEvent(off, 0);
    EXPECT_TRUE(settled) << spect.FramesShown << " frames; last: ours " << ourPeak << " (" << tallest
                         << " rows), fluidsynth's " << theirPeak;
}

// The synthesizer's stream is made at the settings' rate and mixed to the device's: the header
// names the rate that is heard, here a JACK server's 48 kHz.
TEST_F(SpectEngine, TheHeaderShowsTheJackServersRate) {
    if (!std::filesystem::exists(TimGM6mb)) GTEST_SKIP() << "TimGM6mb is not installed";
    jacktest::TJackServer server;
    if (std::string why = server.Start(48000, 256); !why.empty()) {
        if (server.Missing) GTEST_SKIP() << why;
        FAIL() << why;
    }
    Services.LibraryFolder = std::string(ORVANEL_BIN_DIR) + "/";
    {
        TOrvanelfmMain settings(Services, {});
        settings.OutputDevice = 1; // "Default": the JACK server
        ASSERT_TRUE(settings.SaveSettings());
    }
    TOrvanelfmMain main(Services, {});
    ASSERT_NE(BassStream, 0u);
    BASS_CHANNELINFO stream{};
    ASSERT_TRUE(BASS_ChannelGetInfo(BassStream, &stream));
    ASSERT_EQ(stream.freq, 44100u) << "the stream is made at another rate than the server's";
    TEngineSpectSource source(main.Engine.Orvanel1);
    const TSpectHeaderFacts facts = source.HeaderFacts();
    EXPECT_EQ(facts.Rate, 48000);
    EXPECT_NE(SpectHeaderText(facts, 1).find(" Format: 48000Hz "), std::string::npos)
        << SpectHeaderText(facts, 1);
}
