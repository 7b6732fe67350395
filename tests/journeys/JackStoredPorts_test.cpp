// The user's MIDI port and input live on a JACK server that is not there, or does not answer, as
// the player starts: the player plays without them, the settings file keeps them as they were,
// and once the server runs the device settings list them again and their OK makes them the ones
// used.
#include <gtest/gtest.h>

#include <jack/midiport.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "tests/SmfBytes.h"
#include "tests/journeys/Journey.h"

namespace {

using namespace std::chrono_literals;
using journey::WaitUntil;

// A keyboard and a synthesizer of the test's own on the server: "midisink:out" plays the notes
// asked of it, "midisink:in" keeps the notes it hears.
class TMidiSink {
public:
    bool Open() {
        FClient = jack_client_open("midisink", JackNoStartServer, nullptr);
        if (!FClient) return false;
        FIn = jack_port_register(FClient, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        FOut = jack_port_register(FClient, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(
            FClient,
            [](jack_nframes_t frames, void* self) {
                static_cast<TMidiSink*>(self)->Process(frames);
                return 0;
            },
            this);
        return FIn && FOut && jack_activate(FClient) == 0;
    }
    ~TMidiSink() {
        if (FClient) jack_client_close(FClient);
    }
    // Whether the player's ports are connected to both of ours.
    bool Connected() const { return jack_port_connected(FIn) > 0 && jack_port_connected(FOut) > 0; }
    bool AnyConnected() const { return jack_port_connected(FIn) > 0 || jack_port_connected(FOut) > 0; }
    // The key played once, at the next cycle.
    void Play(uint8_t key) { FKey = key; }
    bool WaitForKey(uint8_t key, std::chrono::milliseconds limit) {
        std::unique_lock lock(FLock);
        return FHeard.wait_for(lock, limit, [&] { return FKeys.count(key) > 0; });
    }

private:
    void Process(jack_nframes_t frames) {
        void* in = jack_port_get_buffer(FIn, frames);
        for (uint32_t i = 0, n = jack_midi_get_event_count(in); i < n; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, in, i) != 0 || event.size != 3) continue;
            if ((event.buffer[0] & 0xF0) != 0x90 || event.buffer[2] == 0) continue;
            std::lock_guard lock(FLock);
            FKeys.insert(event.buffer[1]);
            FHeard.notify_all();
        }
        void* out = jack_port_get_buffer(FOut, frames);
        jack_midi_clear_buffer(out);
        const int key = FKey.exchange(-1);
        if (key < 0) return;
        const jack_midi_data_t on[3] = {0x90, jack_midi_data_t(key), 100};
        jack_midi_event_write(out, 0, on, 3);
    }

    jack_client_t* FClient = nullptr;
    jack_port_t *FIn = nullptr, *FOut = nullptr;
    std::atomic<int> FKey{-1};
    std::mutex FLock;
    std::condition_variable FHeard;
    std::set<int> FKeys;
};

// A note a beat for four minutes: the song sounds whenever its device starts.
std::string BeatSong(const TempFolder& dir) {
    using namespace smf;
    Bytes body = Cat({Tempo(0), {0x00, 0xC0, 0}});
    for (int beat = 0; beat < 480; ++beat)
        body = Cat({body, NoteOn(0, 0, 60 + beat % 12), NoteOn(240, 0, 60 + beat % 12, 0)});
    return dir.Write("beats.mid", Smf(0, 480, {Track(Cat({body, EndOfTrackEvent}))}));
}

// The ports by name, at numbers that the server's ports would have on a machine without an ALSA
// sequencer; the capture stays off, as it opens on the server too.
const std::string StoredPorts = "UseBassMidi=0\n"
                                "Capture Port=-1\n"
                                "Output Port=0\n"
                                "Output Port Name=0:midisink:in\n"
                                "Input active=1\n"
                                "Input Port=0\n"
                                "Input Port Name=0:midisink:out\n";

class TStoredPortsJourney : public journey::TJourney {
protected:
    // The test's clients go with the server.
    void StopServer() {
        Ear.Close();
        Watch.Close();
        Server.Stop();
    }
    // The device settings, left with OK as they show.
    void OkTheDeviceSettings() {
        ASSERT_FALSE(Places.Settings.isNull());
        Click(Places.Settings);
        const std::string dialog = WaitForWindow("^Orvanel Device Settings$", 120s);
        ASSERT_FALSE(dialog.empty()) << "no device settings\n" << Log();
        Key({"Return"}, dialog);
        ASSERT_TRUE(WaitUntil([&] { return Windows("^Orvanel Device Settings$").empty(); }, 30s));
    }
    // Without an ALSA sequencer no port is left for the mapper either, which the start says in a
    // box; the box is dismissed.
    void DismissTheNoPortBox() {
        if (access("/dev/snd/seq", R_OK | W_OK) == 0) return;
        const std::string box = WaitForWindow("^Orvanel$", 120s);
        ASSERT_FALSE(box.empty()) << "no box said that no port opened\n" << Log();
        Key({"Return"}, box);
        ASSERT_TRUE(WaitUntil([&] { return Windows("^Orvanel$").empty(); }, 30s)) << "the box stayed";
    }
    // What the player said of each port it could not find, once it has said it.
    bool SaidBothMissing() {
        return WaitUntil([&] {
            const std::string log = Log();
            return log.find("the output port \"midisink:in\" is not there") != std::string::npos &&
                   log.find("the input port \"midisink:out\" is not there") != std::string::npos;
        });
    }
    // The stored lines of the ports, as the file holds them now.
    std::string PortLines() {
        std::string lines;
        for (const std::string& line : journey::Lines(ReadIni()))
            for (const char* key :
                 {"Output Port=", "Output Port Name=", "Input active=", "Input Port=", "Input Port Name="})
                if (line.rfind(key, 0) == 0) lines += line + "\n";
        return lines;
    }
    void EndPlayer() {
        Player.Stop(SIGTERM);
        ASSERT_EQ(Player.WaitUpTo(60s), 0) << Log();
        ASSERT_NE(ReadIni().find("EsctoQuit="), std::string::npos) << "the settings were not written";
    }
    const std::string StoredLines = "Output Port=0\nOutput Port Name=0:midisink:in\nInput active=1\n"
                                    "Input Port=0\nInput Port Name=0:midisink:out\n";
};

TEST_F(TStoredPortsJourney, PortsOfAServerThatIsNotThereAtTheStartAreKeptAsStored) {
    StopServer();
    WriteIni("[Settings]\n" + StoredPorts);
    ASSERT_TRUE(Launch()) << Log();
    ASSERT_NO_FATAL_FAILURE(DismissTheNoPortBox());
    EXPECT_TRUE(SaidBothMissing()) << Log();
    ASSERT_NO_FATAL_FAILURE(EndPlayer());
    EXPECT_EQ(PortLines(), StoredLines);
}

TEST_F(TStoredPortsJourney, PortsOfAServerStillAtTheStartAreUsedOnceTheDeviceSettingsListThem) {
    TMidiSink sink;
    ASSERT_TRUE(sink.Open());
    WriteIni("[Settings]\n" + StoredPorts);
    Server.Pause();
    const bool shown = Launch();
    const bool said = SaidBothMissing();
    Server.Resume();
    ASSERT_TRUE(shown) << "no window while the server did not answer\n" << Log();
    ASSERT_TRUE(said) << Log();
    ASSERT_NO_FATAL_FAILURE(DismissTheNoPortBox());
    EXPECT_FALSE(sink.AnyConnected()) << "a port opened before the list was read again";

    // The device settings read the lists again.
    ASSERT_NO_FATAL_FAILURE(OkTheDeviceSettings());
    ASSERT_TRUE(WaitUntil([&] { return sink.Connected(); }, 60s)) << "the stored ports were not opened\n"
                                                                  << Log();
    // A key of the keyboard comes back out of the port: the player's input hears it and plays it on.
    // A connection carries events from the server's next graph switch: the key is played again until
    // it arrives.
    EXPECT_TRUE(WaitUntil(
        [&] {
            sink.Play(42);
            return sink.WaitForKey(42, 200ms);
        },
        60s))
        << "the key did not come back\n"
        << Log();
    ASSERT_NO_FATAL_FAILURE(EndPlayer());
    EXPECT_EQ(PortLines(), StoredLines);
}

// The sound device the same way: stored as the test's own client on the server, which is not there
// as the player starts, it is kept, and is the device the song plays on once the device settings
// list it again.
TEST_F(TStoredPortsJourney, ASoundDeviceOfAServerNotThereAtTheStartIsKeptAndUsedOnceListed) {
    int ear = -1;
    const std::string devices = journey::Output({SOUND_DEVICES, (Program / "libbass.so").string()}, 120s);
    for (const std::string& line : journey::Lines(devices))
        if (line.size() > 13 && line.compare(line.size() - 13, 13, ": Orvanel ear") == 0)
            ear = std::atoi(line.c_str());
    ASSERT_GE(ear, 2) << "the ear is not among the devices:\n" << devices;
    StopServer();
    const std::string stored = "BassOutPutDev=" + std::to_string(ear) + "\n";
    WriteIni("[Settings]\nUseBassMidi=1\n" + stored);
    ASSERT_TRUE(Launch({BeatSong(Dir)})) << Log();
    // The start says once that the song plays on another device, or on none.
    const std::string box = WaitForWindow("^Orvanel$", 120s);
    ASSERT_FALSE(box.empty()) << "the other device was not said\n" << Log();
    Key({"Return"}, box);
    ASSERT_TRUE(WaitUntil([&] { return Windows("^Orvanel$").empty(); }, 30s)) << "the box stayed";

    ASSERT_EQ(Server.Start(44100, 512), "");
    ASSERT_TRUE(Ear.Open());
    ASSERT_TRUE(Watch.Open());
    ASSERT_NO_FATAL_FAILURE(OkTheDeviceSettings());
    // The player plays into the ear's inputs on its own: the test connects nothing.
    EXPECT_TRUE(Ear.WaitForSound(jacktest::Audible, 60s)) << "the stored device is not the one that plays\n"
                                                          << Log();
    ASSERT_NO_FATAL_FAILURE(EndPlayer());
    EXPECT_NE(ReadIni().find("\n" + stored), std::string::npos) << ReadIni();
}

} // namespace
