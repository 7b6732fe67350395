// The sequencer: drives its iterator in real time from a periodic multimedia timer, keeps the
// transport state with its events, ends the song or asks the main window for a loop jump, and
// holds the channel state, chase record, text slots and key map shared with the main window.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/MMTimer.h"
#include "playback/cmpMidiIterator.h"
#include "playback/cmpTrackOutputs.h"

// Added to the timer flags; 0 where synchronous kills are not available.
inline std::atomic<uint32_t> TimerKillSync{TIME_KILL_SYNCHRONOUS};
// Keeps a timer callback from running inside another.
extern std::atomic<int32_t> CallbackGuard;

struct TIdentityKeyMap {
    std::array<uint8_t, 132> Keys;
    constexpr TIdentityKeyMap() : Keys() {
        for (int i = 0; i < 132; ++i) Keys[i] = uint8_t(i);
    }
};
inline constexpr std::array<uint8_t, 132> IdentityKeyMap = TIdentityKeyMap().Keys;

// One text meta handed to the main window: a copy of the event's text, so that an edit of the
// event or a new song cannot pull it away before the window takes it; Length 0 marks the slot
// free.
struct TTextSlot {
    std::string Text;
    int32_t Length = 0;
    int32_t MetaType = 0;
    int32_t Track = 0;
};

// A text taken out of a slot.
struct TSlotText {
    std::string Text;
    int32_t MetaType;
    int32_t Track;
};

// Shared with the main thread (channel strip, program notices) and the MIDI-input thread: every
// field is read and written whole.
struct TChannelState {
    TChannelState();
    std::atomic<uint8_t> Program{0};
    std::atomic<uint8_t> RequestedProgram{0};
    std::atomic<uint8_t> BankMSB{0};
    std::atomic<uint8_t> BankLSB{0};
    std::atomic<bool> Solo{false};
    std::atomic<bool> Mute{false};
    std::atomic<uint16_t> PitchBend{8192};
    std::array<std::atomic<uint8_t>, 128> SoundingNotes{};
    std::array<std::atomic<uint8_t>, 128> Controllers{};
    // 0..127 a controller, then pitch bend and program (ChannelFilter.h): forced by the user, the
    // song's own are not sent.
    std::array<std::atomic<bool>, 130> ManualOverride{};
};

struct TChaseTimes {
    int32_t ProgramTick = 0;
    int32_t PitchBendTick = 0;
    std::array<int32_t, 128> ControllerTicks{};
};

// The transport as it stood when the clock was last let go, for the sound libraries' threads,
// which must never wait on the clock. Each word is read on its own; a torn set at worst shows
// a plug-in one block of the old state.
struct TPublishedTransport {
    std::atomic<int32_t> Tick{0};
    std::atomic<double> TimeMs{0};
    std::atomic<double> MsPerQuarter{500};
    std::atomic<int32_t> Numerator{4};
    std::atomic<int32_t> DenominatorPower{2};
    std::atomic<int32_t> PPQN{180};
};

enum : uint8_t { psStopped = 0, psPaused = 2, psPlaying = 3, psFastForward = 4 };

class TOrvanel {
public:
    using TNotifyEvent = std::function<void(TOrvanel& sender)>;

    TOrvanel();
    ~TOrvanel();
    TOrvanel(const TOrvanel&) = delete;
    TOrvanel& operator=(const TOrvanel&) = delete;

    bool Play() const { return State == psPlaying; }
    void SetPlay(bool value);
    bool FastForward() const { return State == psFastForward; }
    void SetFastForward(bool value);
    bool Paused() const { return State == psPaused; }
    void SetPaused(bool value);
    int32_t Position();
    // Seek: sends the state passed over; holds the clock meanwhile and fires no event.
    void SetPosition(int32_t tick);
    int32_t Time();
    TTrackOutputs* TrackOutputs() const { return FTrackOutputs; }
    void SetTrackOutputs(TTrackOutputs* outputs);
    uint32_t TimerPeriod() const { return FTimerPeriod; }
    void SetTimerPeriod(uint32_t value);
    uint32_t TimerResolution() const { return FTimerResolution; }
    void SetTimerResolution(uint32_t value) { FTimerResolution = value; }

    void Stop();
    void Rewind();
    void AllNotesOff();
    void ReloadMidiData(bool rechase);
    int32_t GetNumerator();
    int32_t GetDenominator();
    std::string GetTimeSignatureText();
    void GetBarBeatTick(int32_t& bar, int32_t& beat, int32_t& tick);
    double GetMsPerQuarter();
    int32_t GetDenominatorPower();
    bool GetFinished();

    // The chase record is the dispatcher's: the reset command clears it under the clock.
    void ClearChaseTimes();

    // The main window's side of the text hand-over: copies the used slots in order and frees them.
    std::vector<TSlotText> TakeTextSlots();
    void ClearTextSlots();

    // Runs an edit of one of the song's tracks as a mover does: under the clock, with a wait of
    // the timer's step given up, so that the step is never inside the tracks meanwhile. edit is
    // told the index of the track's next event to play (-1 when no output plays the track) and
    // answers how many events it inserted (+) or deleted (-) before that one: the track then goes
    // on from the same event.
    void EditTrack(TMidiTrackStream& track, const std::function<int(int next)>& edit);

    // Runs one timer period; the multimedia timer calls it through its callback.
    void TimerTick();

    // Called by the timer's step before it waits on the main window: lets go of the clock when
    // this thread holds it once, so that the main window can seek meanwhile. True when it did.
    bool ReleaseClockForWait();
    void ReacquireClock();

    // Raised while a seek, start or stop is under way or waits for the clock: every wait of the
    // timer's step then ends at once, so that the step finishes and the mover takes over.
    TSendCancel MoveCancel;
    // Counts movers, so that a wait that ended can tell one came meanwhile.
    std::atomic<uint32_t> MoveCount{0};

    // The controls the main thread changes while the timer plays are read whole by the timer.
    std::atomic<double> TempoPercent{1.0};
    std::atomic<bool> SoloActive{false};
    std::atomic<bool> SendSysEx{true};
    std::atomic<bool> PostAllEvents{false};
    // How long a display event may wait for the main window's next wake-up: one frame of the
    // piano and the strip, so that the window wakes at most once a frame for them.
    static constexpr uint32_t DisplayFrameMs = 25;
    std::atomic<bool> TextDisplay{false};
    std::atomic<int8_t> Transpose{0};
    std::unique_ptr<TMidiIterator> Iterator;
    uint32_t LastTimeGetTime = 0;
    int64_t LastCounter = 0;
    double MsPerCount = 0;
    double Elapsed = 0;
    TNotifyEvent OnStop, OnPause, OnPlay, OnFastForward;
    bool BoostPriority = false;
    std::atomic<bool> AutoStop{true};
    uint32_t MinTimerPeriod = 1;
    std::atomic<uint8_t> State{psStopped};
    std::atomic<uint8_t> SelectedChannel{0};
    std::atomic<int32_t> ResumeTick{0};
    std::array<TTextSlot, 8> TextSlots{};
    // Guards TextSlots between the dispatcher and the main window.
    std::mutex TextSlotsLock;
    std::atomic<bool> RepeatOne{false};
    std::array<TChannelState, 16> Channels;
    std::array<TChaseTimes, 16> ChaseTimes{};
    std::atomic<uint32_t> TimerId{0};
    std::atomic<uint16_t> KeyMapChannels{0};
    TPublishedTransport Published;

    // The scale effect's key map: 132 bytes, so it changes under the clock, between two events.
    std::array<uint8_t, 132> KeyMap();
    void SetKeyMap(const std::array<uint8_t, 132>& keys);

private:
    void SetState(uint8_t s);
    void Start();
    void EndOfSong();
    void LockClock(std::thread::id self); // the calling thread's id
    void UnlockClock();

    TTrackOutputs* FTrackOutputs = nullptr;
    std::array<uint8_t, 132> FKeyMap = IdentityKeyMap; // read by the dispatcher under the clock
    uint32_t FTimerPeriod = 1;
    uint32_t FTimerResolution = 1;
    // One mover of the iterator at a time: the timer's advance, and the main thread's seek,
    // start and stop. The timer's step lets go of it while it waits on the main window; a mover
    // keeps it for its whole move (recursive: the main window's loop jump seeks from inside a
    // seek's own wait on it).
    std::recursive_mutex ClockLock;
    std::atomic<std::thread::id> ClockHolder{};
    int ClockDepth = 0; // by the holder only
    std::atomic<std::thread::id> TickThread{};

    friend class TClockGuard;
    friend class TPendingMove;
    friend class TMidiIterator;
};
