// The channel strip on a JACK server of the test's own: what its controls send reaches Debian's
// jack_midi_dump through a real JACK port, in order. Skipped where JACK cannot start.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QToolButton>

#include "controls/Knob.h"
#include "dialogs/NumberEdit.h"
#include "platform/winmm/MidiOut.h"
#include "tests/JackMidiDump.h"
#include "tests/player/LiveMidiForm.h"

using namespace jacktest;

namespace {

using Bytes = std::vector<uint8_t>;

TEST_F(TLiveMidiTest, TheStripsMessagesReachAJackPortInOrder) {
    if (!OnPath("jack_midi_dump")) GTEST_SKIP() << "JACK is not installed (jackd2: jack_midi_dump)";
    TJackServer server; // first, so it is ended last
    if (std::string why = server.Start(); !why.empty()) GTEST_SKIP() << why;
    TFormEndsFirst formEndsFirst{Form};
    TChild dump;
    std::vector<std::string> dumpArgs = {"jack_midi_dump", "orvanel-strip"};
    if (OnPath("stdbuf")) dumpArgs.insert(dumpArgs.begin(), {"stdbuf", "-oL"}); // line by line into the pipe
    ASSERT_TRUE(dump.Start(dumpArgs, true));
    TJackWatch watch;
    ASSERT_TRUE(watch.Open());
    ASSERT_TRUE(watch.WaitForActivePort("orvanel-strip:input", std::chrono::seconds(20)));
    SetMidiOutBackend(CreateRtMidiOutBackend(rmJack, "Orvanel"));
    // The dump's input is the only port: the form's output at start-up (the mapper) is it.
    ASSERT_EQ(midiOutGetNumDevs(), 1u);
    TOrvanelfmMain& form = Make();
    ASSERT_NE(form.Engine.MOut1.GetHandle(), nullptr);

    // A new connection carries events from the server's next graph switch: a harmless note-off
    // goes out until the dump shows one.
    TDumpReader reader(dump.Out);
    auto any = [](const std::vector<Bytes>& events) {
        return std::find(events.begin(), events.end(), Bytes{0x8F, 0, 0}) != events.end();
    };
    for (int tries = 0; tries < 100 && !reader.ReadUntil(any, std::chrono::seconds(0)); ++tries) {
        uint8_t probe[3] = {0x8F, 0, 0};
        form.Engine.MOut1.OutputMidiEvent(probe, 0);
        watch.WaitCycles(2, std::chrono::seconds(5));
    }
    ASSERT_TRUE(reader.ReadUntil(any, std::chrono::seconds(20))) << "no probe reached the dump";

    Ui::TOrvanelfmMain& u = *form.ui;
    u.udChannel->SetPosition(3);
    u.udBank->Edit->setText("8");
    u.Kbpan->SetPosition(63);
    u.Kbpan->OnChange(u.Kbpan);
    u.Kbpitch->SetPosition(-8192);
    u.Kbpitch->OnChange(u.Kbpitch);
    u.sbsustain->click();
    const std::vector<Bytes> expected = {{0xB2, 0, 8},    {0xB2, 32, 0}, {0xC2, 0},
                                         {0xB2, 10, 127}, {0xE2, 0, 0},  {0xB2, 64, 127}};
    // The start-up reset's messages may reach the dump too, before these: the strip's are the tail.
    auto tail = [&](const std::vector<Bytes>& events) {
        const size_t n = std::min(events.size(), expected.size());
        return std::vector<Bytes>(events.end() - std::ptrdiff_t(n), events.end());
    };
    EXPECT_TRUE(reader.ReadUntil([&](const std::vector<Bytes>& events) { return tail(events) == expected; },
                                 std::chrono::seconds(20)))
        << reader.Text;
    EXPECT_EQ(tail(reader.Events), expected) << reader.Text;
    form.Engine.MOut1.SetActive(false);
    Form.reset();
    dump.Stop(SIGINT);
}

} // namespace
