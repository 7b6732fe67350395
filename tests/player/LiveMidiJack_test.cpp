// Live MIDI from real JACK clients into the form: jack_midiseq plays its note loop into the
// input (keys drawn, counted, played on), and a JACK client of the test sends real SysEx (a
// remote command, a 517-byte dump ending like one, 600 bytes). Skipped where JACK cannot start.
#include <gtest/gtest.h>
#include <jack/midiport.h>

#include <deque>

#include "platform/winmm/MidiIn.h"
#include "tests/JackServer.h"
#include "tests/player/LiveMidiForm.h"

using namespace jacktest;

namespace {

using Bytes = std::vector<uint8_t>;

// A JACK client with one MIDI output that sends each queued message in a cycle of its own.
class TJackSysExSender {
public:
    bool Open() {
        jack_status_t status;
        FClient = jack_client_open("orvanel-sysex", JackNoStartServer, &status);
        if (!FClient) return false;
        FOut = jack_port_register(FClient, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(
            FClient,
            [](jack_nframes_t frames, void* self) {
                static_cast<TJackSysExSender*>(self)->Process(frames);
                return 0;
            },
            this);
        return FOut && jack_activate(FClient) == 0;
    }
    ~TJackSysExSender() {
        if (FClient) jack_client_close(FClient);
    }
    // Our input has connected to it: what is sent from now on arrives.
    bool Connected() const { return jack_port_connected(FOut) > 0; }
    void Send(const Bytes& message) {
        std::lock_guard lock(FLock);
        FQueue.push_back(message);
    }

private:
    void Process(jack_nframes_t frames) {
        void* buffer = jack_port_get_buffer(FOut, frames);
        jack_midi_clear_buffer(buffer);
        std::unique_lock lock(FLock, std::try_to_lock);
        if (!lock || FQueue.empty()) return;
        if (jack_midi_event_write(buffer, 0, FQueue.front().data(), FQueue.front().size()) == 0)
            FQueue.pop_front();
    }
    jack_client_t* FClient = nullptr;
    jack_port_t* FOut = nullptr;
    std::mutex FLock;
    std::deque<Bytes> FQueue;
};

int InputDevice(const std::string& name) {
    const uint32_t count = midiInGetNumDevs();
    for (uint32_t i = 0; i < count; ++i) {
        MIDIINCAPS caps;
        if (midiInGetDevCaps(int32_t(i), &caps) == MMSYSERR_NOERROR && caps.szPname == name)
            return int32_t(i);
    }
    return -1;
}

struct TJackInputTest : TLiveMidiTest {
    template <class F> bool PumpUntil(F done, std::chrono::seconds within = std::chrono::seconds(30)) {
        const auto deadline = Clock::now() + within;
        while (!done()) {
            if (Clock::now() > deadline) return false;
            TMessageReceiver& window = Display ? *Display : Form->Receiver;
            window.WaitMessage(10);
            window.ProcessMessages();
            QCoreApplication::processEvents();
        }
        return true;
    }
};

TEST_F(TJackInputTest, JackMidiseqPlaysIntoTheInputAndTheKeysLight) {
    if (!OnPath("jack_midiseq")) GTEST_SKIP() << "JACK is not installed (jackd2: jack_midiseq)";
    TJackServer server; // first, so it is ended last
    if (std::string why = server.Start(); !why.empty()) GTEST_SKIP() << why;
    TFormEndsFirst formEndsFirst{Form};
    TChild seq;
    TJackWatch watch;
    ASSERT_TRUE(StartMidiseqLoop(seq, watch));
    SetMidiInBackend(CreateRtMidiInBackend(rmJack, "Orvanel"));
    const int device = InputDevice("orvanel-seq:out");
    ASSERT_GE(device, 0);

    TOrvanelfmMain& form = Make(); // opens the stored input at start-up
    form.Settings.InputPort = device;
    form.OpenMidiInput();
    ASSERT_TRUE(form.Engine.Min1.DeviceOpen(device));
    form.show();
    form.ui->btnShowDetails->setChecked(true);
    form.ui->pnlDetails->show();
    form.ui->Sbshowall->setChecked(false);
    form.ui->udChannel->SetPosition(1);
    bool lit = false;
    ASSERT_TRUE(PumpUntil([&] {
        lit = lit || form.ui->Keys1->HeldNotes[60] || form.ui->Keys1->HeldNotes[64];
        return form.LiveMidiState().MidiInCount >= 8 && lit;
    })) << form.LiveMidiState().MidiInCount
        << " messages";
    EXPECT_NE(form.ui->arrivedtext->text().toStdString().find("Midi In: "), std::string::npos);
    int notes = 0;
    for (const Bytes& m : Sent()) notes += m.size() == 3 && (m[0] & 0xF0) == 0x90;
    EXPECT_GT(notes, 0) << "the input's notes are played on";
    form.Engine.Min1.SetDeviceOpen(device, false);
}

TEST_F(TJackInputTest, RealSysExFromAJackClient) {
    if (!OnPath("jackd")) GTEST_SKIP() << "JACK is not installed (jackd2)";
    TJackServer server;
    if (std::string why = server.Start(); !why.empty()) GTEST_SKIP() << why;
    TFormEndsFirst formEndsFirst{Form};
    TJackSysExSender sender;
    ASSERT_TRUE(sender.Open());
    TJackWatch watch;
    ASSERT_TRUE(watch.Open());
    ASSERT_TRUE(watch.WaitForActivePort("orvanel-sysex:out", std::chrono::seconds(20)));
    SetMidiInBackend(CreateRtMidiInBackend(rmJack, "Orvanel"));
    const int device = InputDevice("orvanel-sysex:out");
    ASSERT_GE(device, 0);
    TOrvanelfmMain& form = Make();
    form.Settings.InputPort = device;
    form.OpenMidiInput();
    ASSERT_TRUE(form.Engine.Min1.DeviceOpen(device));
    TRemoteCommandTap tap(form);
    Display = &tap.Receiver;

    Bytes dump(517, 0x22);
    dump.front() = 0xF0;
    dump[513] = 0x66, dump[514] = 0x04, dump[515] = 0x07, dump.back() = 0xF7;
    Bytes big(600, 0x11);
    big.front() = 0xF0;
    big.back() = 0xF7;
    ASSERT_TRUE(PumpUntil([&] { return sender.Connected(); }));
    // A new connection carries events only once the server has switched its graph, which a
    // loaded machine may take a while to do: a harmless note-off goes out until one arrives.
    const Bytes probe = {0x8F, 0, 0};
    ASSERT_TRUE(PumpUntil([&] {
        if (form.LiveMidiState().MidiInCount == 0) sender.Send(probe);
        return form.LiveMidiState().MidiInCount > 0;
    }));
    auto forwarded = [&] {
        std::vector<Bytes> sent = Sent();
        std::erase(sent, probe);
        return sent;
    };
    // A cycle the input's client misses under load loses what was sent in it: each message goes
    // out again until it is seen, and what arrives twice is counted twice.
    auto deliver = [&](const Bytes& message, auto arrived) {
        for (int tries = 0; tries < 15; ++tries) {
            sender.Send(message);
            if (PumpUntil(arrived, std::chrono::seconds(2))) return true;
        }
        return false;
    };
    // The command reaches the window as a posted message, which may come after the counts.
    ASSERT_TRUE(deliver({0xF0, 0x66, 0x03, 0x00, 0xF7}, [&] { return !tap.Commands.empty(); }));
    ASSERT_TRUE(deliver(dump, [&] { return std::ranges::count(forwarded(), dump) > 0; }));
    ASSERT_TRUE(deliver(big, [&] { return std::ranges::count(forwarded(), big) > 0; }));
    const std::vector<TRemoteCommandTap::TCommand> commands = tap.Take();
    EXPECT_EQ(commands.front(), (TRemoteCommandTap::TCommand{66, 3}));
    EXPECT_EQ(std::ranges::count(commands, commands.front()), std::ssize(commands));
    for (const Bytes& m : forwarded()) EXPECT_TRUE(m == dump || m == big) << "each forwarded whole";
    // A message sent again may still be on its way: the counts agree once it is in.
    EXPECT_TRUE(PumpUntil([&] {
        return form.LiveMidiState().MidiInSysExCount == 2 * std::ssize(forwarded());
    })) << form.LiveMidiState().MidiInSysExCount
        << " buffers for " << forwarded().size()
        << " messages: 517 and 600 bytes take two buffers each, the command none";
    form.Engine.Min1.SetDeviceOpen(device, false);
}

} // namespace
