// The player's engine without a window: the song, the sequencer, its track outputs, the output
// port of the player's own senders, the sound card's mixer and the MIDI input, and the rules that
// drive them: a song opened, started, paused and stopped, a seek, the reset command, the song's
// sequences and its end, and the routing of live input. The window owns it, hands it the pump of
// its message loop and hears of what it must show through TEngineNotices. Main thread, but for
// the input's routing (the input's thread) and the sequencer's end (its timer's).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "playback/cmpMidiInput.h"
#include "playback/cmpMidiIterator.h"
#include "playback/cmpMidiMixer.h"
#include "playback/cmpMidiOutput.h"
#include "playback/cmpOrvanel.h"
#include "playback/cmpTrackOutputs.h"
#include "sequence/cmpMidiData.h"

// Who asks for the reset command, which chooses how thorough it is.
enum class TResetSender { Loader, Button, Playlist, Form, Other };

// What the engine's operations leave to the window; nothing answers without one.
class TEngineNotices {
public:
    virtual ~TEngineNotices() = default;
    // The reset's pause pumps the loop only while a window shows.
    virtual bool WindowShown() { return false; }
    // The sequencer's start and stop as an operation made them (its OnPlay and OnStop).
    virtual void Orvanel1Play() {}
    virtual void Orvanel1Stop() {}
    // The song's outputs could not be opened: it does not start.
    virtual void StartFailed(const std::string& /*message*/) {}
    // The sequencer is about to run (the recorder's file modes begin here).
    virtual void PlayerStarting() {}
    // The lyrics window's texts emptied: the song moved (a seek, a reset's resume).
    virtual void ClearTexts() {}
    // The reset's steps with a control: the master volume bars sent again, the custom SysEx
    // window's send, the mode shown after a reset without SysEx and after the reset SysEx (all
    // of the display with refreshAll), the live controls (and the override buttons with
    // releaseOverrides), the counters cleared at the end.
    virtual void ResendVolume() {}
    virtual void SendCustomResetSysEx() {}
    virtual void SyxChange() {}
    virtual void ResetSysExSent(bool /*refreshAll*/) {}
    virtual void ResetLiveControls(bool /*releaseOverrides*/) {}
    virtual void ResetDone() {}
};

class TPlayerEngine {
public:
    TPlayerEngine();

    TMidiData MidiData1;
    TOrvanel Orvanel1;
    TTrackOutputs TrackOutputs1;
    TMidiOutputPort MOut1;
    TMidiMixer MidiMixer1;
    TMidiInput Min1;

    // The window's: its notices and the pump of its message loop for the engine's waits.
    TEngineNotices* Notices = &NoNotices;
    std::function<void()> ProcessMessages = [] {};

    // Measures the song's length, finds its first note and turns a time into a tick.
    TMidiPosition PositionProbe;
    int32_t StopPosition = 0;      // the sequencer's tick at the last stop or pause
    bool StopResetRunning = false; // the full stop's reset, which leaves the track outputs alone
    bool ResetRunning = false;
    uint32_t ResetCount = 0; // the resets of a load, a full stop or the idle state

    // The song: the old one closed and fileName loaded onto the outputs of outputPort, not yet
    // playing. Empty, or why it could not be loaded (the song is then closed).
    std::string LoadSong(const std::string& fileName, int32_t outputPort);
    // The loader's reset, which still reaches every port the last song used, then the song's
    // outputs; multiPort: "Enable Multi Port" is on.
    void StartSongOutputs(bool multiPort);
    // The song's length in ms, the probe left at its end.
    uint32_t MeasureSongLength();
    void CloseSong();
    bool SongFinished() { return MidiData1.Active() && Orvanel1.GetFinished(); }

    // Starts or resumes the loaded song; fromFirstNote: "Play from First Note". False when it
    // did not start.
    bool StartPlayer(bool fromFirstNote);
    // The sequencer stopped; keepPitch: the pitch knob is forced, its bend stays.
    void StopPlayer(bool keepPitch = false);
    // After StopPlayer, a pause keeps the position; a full stop rewinds and resets the output,
    // unless a SysEx file (keepState) or a forced control set its state.
    void Stop(bool fullStop, bool keepState = false);
    // The song moved to the start of the beat at timeMs, repeat and loops held off meanwhile;
    // repeatOne is restored after.
    void Seek(double timeMs, bool repeatOne, bool keepPitch = false);
    // The song again from its start without a reload: tempo, transposition and patches stay.
    void RepeatSong();
    // The next or previous sequence of a format-2 song, when there is one to move to.
    bool NextSequence();
    bool PreviousSequence();

    // The reset command; RunReset counts it. A reset asked for while one runs is refused.
    void Reset(TResetSender sender);
    void RunReset(TResetSender sender);
    bool OutputIsMidiPort() const; // neither the synthesizer nor a VST instrument renders

    // A short message of the MIDI input (its thread), controlsApply: "Controls Affect Midi In";
    // and a network datagram's channel message (main thread). False when the message was left
    // out; else it went to the output and the channel state follows it.
    bool RouteInputMessage(uint8_t* msg, bool controlsApply);
    bool RouteNetMessage(uint8_t* msg);

    // A channel message to the output's port 0, and to the network while it sends.
    void SendChannelMessage(uint8_t status, uint8_t data1, uint8_t data2);
    void SendBankProgram(uint8_t msb, uint8_t lsb, uint8_t program, uint8_t channel, bool programOnly);
    bool SendsToNet() const;
    void SendNetAllNotesOff();
    void ClearNoteCounts(); // the channels' velocities and note counts

private:
    struct TResetRun;
    void JumpToFirstNote(bool fromFirstNote);
    void ResendVolume(const TResetRun& run, bool wait);
    void ResetPause(const TResetRun& run);
    void ResetWithoutSysEx(const TResetRun& run);
    void SendResetSysEx(const TResetRun& run);
    void ResetBendRange(const TResetRun& run, uint8_t ch);
    void ResetChannel(const TResetRun& run, uint8_t ch);
    void ResumeAfterReset(const TResetRun& run);
    TEngineNotices NoNotices;
};
