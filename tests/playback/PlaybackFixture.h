// A sequencer on a loopback MIDI device in virtual time, with the shared options at their defaults.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiOut.h"
#include "playback/cmpOrvanel.h"
#include "tests/SongBuilder.h"

using TMsg = std::vector<uint8_t>;

inline void ResetPlaybackGlobals() {
    UseBassMidi = 0;
    VSTiActive = false;
    MultiPortActive = false;
    SendRTStartStop = false;
    IgnoreEndofTrack = true;
    UseLoopPoints = true;
    LoopOnly = true;
    MaxLoopCount = 1;
    MSChannels = 0;
    MuteAttenuate = false;
    NetSend = false;
    ChaseSysEx = false;
    LoopJumping = false;
    LoopSeeking = false;
    UserSeeking = false;
    LoopStartHits = 0;
    LoopStartTick = -1;
    LoopsLeft = 0;
    LoopStartTrack = -1;
    MainWindowHandle = 0;
    AppClosing = false;
    FixSfz = false;
    LastPort = 0; // kept by every output port: a test that ended on port 3 would move the next one
    ModeResetPending = false;
    ActiveNotes = 0;
    MaxActiveNotes = 0;
    for (auto& c : ChannelNoteCount) c = 0;
    for (auto& v : ChannelVelocity) v = 0;
}

class PlaybackTest : public ::testing::Test {
protected:
    // Virtual time unless a suite asks for the real timer.
    explicit PlaybackTest(bool virtualTime = true) {
        if (virtualTime) Clock.emplace();
        ResetPlaybackGlobals();
        SetMidiOutBackend(Loop);
        Outputs.SetDefaultOutputPort(0);
    }
    ~PlaybackTest() override {
        Seq.reset();
        Outputs.SetActive(false);
        ResetPlaybackGlobals();
    }

    void Load(std::unique_ptr<TMidiData> song) {
        Seq->SetTrackOutputs(nullptr);
        Outputs.SetActive(false);
        Song = std::move(song);
        Outputs.SetMidiData(Song.get());
        Outputs.SetActive(true);
        Seq->ResumeTick = 0;
        Seq->SetTrackOutputs(&Outputs);
        Loop->Clear();
    }
    // Plays ms of virtual time.
    void Run(uint32_t ms) { Timer().Advance(ms); }
    TVirtualMMTimer& Timer() { return Clock->Timer(); }

    std::vector<TMsg> Sent() { return Loop->Messages(0); }
    template <class Pred> std::vector<TMsg> Sent(Pred pred) {
        std::vector<TMsg> all = Sent(), out;
        std::copy_if(all.begin(), all.end(), std::back_inserter(out), pred);
        return out;
    }
    std::vector<TMsg> NoteOns() {
        return Sent([](const TMsg& m) { return m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] > 0; });
    }
    std::vector<TMsg> NoteOffs() {
        return Sent([](const TMsg& m) {
            return m.size() == 3 && ((m[0] & 0xF0) == 0x80 || ((m[0] & 0xF0) == 0x90 && m[2] == 0));
        });
    }
    std::vector<TMsg> Controllers(int controller) {
        return Sent(
            [=](const TMsg& m) { return m.size() == 3 && (m[0] & 0xF0) == 0xB0 && m[1] == controller; });
    }

    std::optional<TVirtualMMTimerScope> Clock;
    std::shared_ptr<TLoopbackMidiOut> Loop =
        std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Loop A", "Loop B"});
    std::unique_ptr<TMidiData> Song;
    TTrackOutputs Outputs;
    std::unique_ptr<TOrvanel> Seq = std::make_unique<TOrvanel>();
};

// The main window as the sequencer sees it: answers the loop query by jumping back as the main
// window does, and takes the text slots it is handed.
struct TStandInMainWindow {
    explicit TStandInMainWindow(TOrvanel& seq)
        : Seq(seq), Receiver([this](const TMessage& m) { return Handle(m); }) {
        MainWindowHandle = Receiver.Handle();
    }
    ~TStandInMainWindow() { MainWindowHandle = 0; }

    LRESULT Handle(const TMessage& m) {
        if (m.Msg == WM_LOOP_QUERY) {
            ++LoopQueries;
            if (!Jump || !(Seq.RepeatOne || LoopsLeft < 128) || !UseLoopPoints || UserSeeking) return 7;
            uint8_t state = Seq.State;
            Seq.State = 0;
            LoopJumping = true;
            LoopSeeking = true;
            Seq.SetPosition(LoopStartTick);
            LoopJumping = false;
            LoopSeeking = false;
            Seq.State = state;
            return 11;
        }
        if (m.Msg == WM_TEXT_EVENT) {
            if (m.WParam == 0 && m.LParam == 0) {
                // As the main window does: answer first, so that the sender goes on, then take.
                ReplyMessage(1);
                ++TextHandOvers;
                if (AfterReply) AfterReply();
                if (TakeTexts && Seq.State != 0)
                    for (auto& t : Seq.TakeTextSlots()) Texts.push_back(t.Text);
            } else {
                DisplayTexts.push_back({m.WParam, std::string(m.Data.begin(), m.Data.end())});
            }
            return 1;
        }
        if (m.Msg == WM_MIDI_EVENT && m.LParam == 0xF0 && m.WParam == 0) {
            ++SysExRefreshes;
            if (OnSysExRefresh) OnSysExRefresh();
        } else if (m.Msg == WM_MIDI_EVENT)
            MidiEvents.push_back({m.WParam, m.LParam});
        return 0;
    }

    TOrvanel& Seq;
    TMessageReceiver Receiver;
    bool Jump = true;
    bool TakeTexts = true;
    std::atomic<int> LoopQueries = 0; // read by tests on other threads
    int TextHandOvers = 0;
    int SysExRefreshes = 0;
    std::vector<std::string> Texts;
    std::vector<std::pair<WPARAM, std::string>> DisplayTexts;
    std::vector<std::pair<WPARAM, LPARAM>> MidiEvents;
    std::function<void()> OnSysExRefresh;
    std::function<void()> AfterReply; // of the text hand-over, before the texts are taken
};

// A stand-in main window made and pumped on a thread of its own, as the player's main thread is;
// idle runs after each round of messages.
class TMainWindowThread {
public:
    TMainWindowThread(TOrvanel& seq, int waitMs, std::function<void(TStandInMainWindow&)> idle = {}) {
        std::future<void> created = FCreated.get_future();
        FThread = std::thread([this, &seq, waitMs, idle] {
            Window = std::make_unique<TStandInMainWindow>(seq);
            // Woken as the player's window is (display events wait for their frame); the pump
            // below looks at the queue whether or not.
            Window->Receiver.SetWakeUp([] {});
            FCreated.set_value();
            while (!FQuit) {
                Window->Receiver.WaitMessage(waitMs);
                Window->Receiver.ProcessMessages();
                if (idle) idle(*Window);
            }
        });
        created.wait();
    }
    ~TMainWindowThread() { Join(); }
    // Stops the pumping; the window stays for the test to read.
    void Join() {
        FQuit = true;
        if (FThread.joinable()) FThread.join();
    }

    std::unique_ptr<TStandInMainWindow> Window;

private:
    std::atomic<bool> FQuit{false};
    std::promise<void> FCreated;
    std::thread FThread;
};
