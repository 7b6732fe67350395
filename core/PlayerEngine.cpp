#include "core/PlayerEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "core/MainUtilities.h"
#include "core/ResetSysEx.h"
#include "core/SongSequence.h"
#include "platform/rtl/Classes.h"
#include "platform/windows/Messages.h"
#include "platform/winmm/MidiOut.h"
#include "playback/ChannelFilter.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/NetMidiOutput.h"
#include "playback/unitBassOutput.h"
#include "playback/unitWindowServices.h"

namespace {

void Sleep(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool UsesPorts(const TMidiData& song) {
    return song.HighestPort >= 1 && song.HighestPort <= 3;
}

void Saturate(std::atomic<uint8_t>& count, int step) {
    uint8_t v = count.load();
    for (;;) {
        const int next = std::clamp(int(v) + step, 0, 127);
        if (next == v || count.compare_exchange_weak(v, uint8_t(next))) return;
    }
}

// A channel state's follow-up of a controller, from the input or the network.
void FollowController(TChannelState& state, uint8_t controller, uint8_t value) {
    state.Controllers[controller & 0x7F] = value;
    if (controller == 121) {
        state.Controllers[1] = 0;
        state.Controllers[11] = 127;
        state.Controllers[64] = 0;
        state.PitchBend = 8192;
    } else if (controller == 0) {
        state.BankMSB = value;
    } else if (controller == 32) {
        state.BankLSB = value;
    }
}

// The scale effect on a note from outside, where it applies to input: false when the note is
// left out.
bool MapInputScale(TOrvanel& seq, bool applies, uint8_t* msg) {
    if (!applies || !KeyMapCovers(seq, msg[0])) return true;
    const std::array<uint8_t, 132> keys = seq.KeyMap();
    return MapNoteKey(seq, msg, &keys, 0);
}

} // namespace

TPlayerEngine::TPlayerEngine() {
    // The sequencer stops on its timer thread at a song end: the window hears of it by message.
    Orvanel1.OnStop = [](TOrvanel&) { PostMessage(MainWindowHandle, WM_SONG_ENDED, 0, 10); };
}

std::string TPlayerEngine::LoadSong(const std::string& fileName, int32_t outputPort) {
    Orvanel1.ClearTextSlots();
    ResetLoopState();
    TrackOutputs1.SetActive(false);
    MidiData1.SetActive(false);
    MidiData1.SetFileName(fileName);
    try {
        MidiData1.SetActive(true);
    } catch (const Exception& e) {
        MidiData1.SetActive(false);
        return e.Message();
    }
    Orvanel1.ResumeTick = -1;
    TrackOutputs1.SetDefaultOutputPort(outputPort);
    TrackOutputs1.SetMidiData(&MidiData1);
    Orvanel1.SetTrackOutputs(&TrackOutputs1);
    return {};
}

void TPlayerEngine::StartSongOutputs(bool multiPort) {
    if (!MultiPortActive) MultiPortActive = UsesPorts(MidiData1) && multiPort;
    RunReset(TResetSender::Loader);
    try {
        TrackOutputs1.SetActive(true);
    } catch (const Exception&) {
        // Not half a set of outputs that would play in silence: StartPlayer tries again and says why.
        TrackOutputs1.SetActive(false);
    }
    Orvanel1.ReloadMidiData(true);
    MultiPortActive = UsesPorts(MidiData1) && multiPort;
}

uint32_t TPlayerEngine::MeasureSongLength() {
    // The same TMidiData holds each new song: only a reset reads its division and tempo map anew.
    PositionProbe.SetMidiData(&MidiData1);
    PositionProbe.Reset();
    PositionProbe.GotoEnd();
    return uint32_t(std::lround(std::max(0.0, PositionProbe.Time)));
}

void TPlayerEngine::CloseSong() {
    TrackOutputs1.SetActive(false);
    MidiData1.SetActive(false);
}

bool TPlayerEngine::OutputIsMidiPort() const {
    return UseBassMidi == 0 && !VSTiActive;
}

bool TPlayerEngine::StartPlayer(bool fromFirstNote) {
    if (!MidiData1.Active()) return false;
    if (SendRTStartStop && OutputIsMidiPort()) {
        // Continue only where the last stop or pause left the song.
        const int32_t position = Orvanel1.Position();
        uint8_t message[3] = {uint8_t(position == StopPosition && position != 0 ? 0xFB : 0xFA), 0, 0};
        MOut1.OutputMidiEvent(message, 0);
    }
    if (!TrackOutputs1.Active()) {
        try {
            TrackOutputs1.SetActive(true);
        } catch (const Exception& e) {
            // A song that cannot reach its output does not play silently.
            TrackOutputs1.SetActive(false);
            Notices->StartFailed(e.Message());
            return false;
        }
    }
    if (Orvanel1.GetFinished()) Orvanel1.Rewind(); // a start after the song's end plays it again
    Notices->PlayerStarting();
    Orvanel1.SetPlay(true);
    if (Orvanel1.Position() == 0) JumpToFirstNote(fromFirstNote);
    Notices->Orvanel1Play();
    return true;
}

// A quarter before the first note, unless a track after the first two sets the synth mode, which
// the jump would pass over.
void TPlayerEngine::JumpToFirstNote(bool fromFirstNote) {
    if (!fromFirstNote || MidiData1.MultiPort) return;
    int32_t first = PositionProbe.GetFirstNotePosition();
    if (first <= 0) return;
    // The seek chases the SysEx before the first note; ChaseSysEx is back however it ends.
    struct TChase {
        bool Was = ChaseSysEx.exchange(true);
        ~TChase() { ChaseSysEx = Was; }
    } chase;
    PositionProbe.SetPosition(first);
    Orvanel1.SetPosition(first);
}

void TPlayerEngine::StopPlayer(bool keepPitch) {
    // The sequencer's stop event comes only from a sequencer that ran.
    const bool running = Orvanel1.Play() || Orvanel1.Paused() || Orvanel1.FastForward();
    if (SendRTStartStop && OutputIsMidiPort()) {
        uint8_t message[3] = {0xFC, 0, 0};
        MOut1.OutputMidiEvent(message, 0);
    }
    Orvanel1.Stop();
    if (running) Notices->Orvanel1Stop();
    if (MidiData1.Active() && !keepPitch)
        for (TChannelState& channel : Orvanel1.Channels) channel.PitchBend = 8192;
}

void TPlayerEngine::Stop(bool fullStop, bool keepState) {
    if (fullStop) {
        ResetLoopState();
        if (MidiData1.Active()) Orvanel1.Rewind();
        Orvanel1.ResumeTick = -1;
        // The state a SysEx file or a forced controller set stays: no reset then.
        bool forced = false;
        for (const TChannelState& channel : Orvanel1.Channels)
            for (const auto& entry : channel.ManualOverride) forced = forced || entry;
        struct TStopReset {
            bool& Running;
            explicit TStopReset(bool& running) : Running(running) { Running = true; }
            ~TStopReset() { Running = false; }
        } running(StopResetRunning);
        if (!forced && !keepState) RunReset(TResetSender::Form);
    }
    StopPosition = MidiData1.Active() ? Orvanel1.Position() : 0;
    if (SendsToNet()) SendNetAllNotesOff();
}

void TPlayerEngine::Seek(double timeMs, bool repeatOne, bool keepPitch) {
    if (!MidiData1.Active()) return;
    // Every way out, a failed seek included, puts back what the seek changed for its duration:
    // a format-2 song would otherwise loop for ever.
    const bool realtime = SendRTStartStop && OutputIsMidiPort();
    const int32_t maxLoops = MaxLoopCount;
    const bool format2 = MidiData1.GetFormat() == 2 && MidiData1.GetTrackCount() > 1;
    struct TRestore {
        TPlayerEngine& E;
        bool RepeatOne, Format2, Realtime;
        int32_t MaxLoops;
        ~TRestore() {
            E.Orvanel1.RepeatOne = RepeatOne;
            if (Format2) MaxLoopCount = MaxLoops;
            if (Realtime) midiOutShortMsg(E.MOut1.GetHandle(), 0xFA);
            UserSeeking = false;
        }
    };
    UserSeeking = true;
    if (realtime) midiOutShortMsg(MOut1.GetHandle(), 0xFC);
    TRestore restore{*this, repeatOne, format2, realtime, maxLoops};
    Orvanel1.RepeatOne = false;
    if (format2) MaxLoopCount = INT32_MAX;

    Notices->ClearTexts();
    TMidiPosition& probe = PositionProbe;
    probe.SetTime(timeMs);
    if (probe.Tick < LoopStartTick) LoopStartTick = -1; // it will be met again
    probe.SetBarBeatTick(probe.Bar, probe.Beat, 0);
    Orvanel1.SetPosition(probe.Tick);
    if (Orvanel1.Position() == 0) Orvanel1.ResumeTick = -1;
    if (SendsToNet()) SendNetAllNotesOff();
    if (Orvanel1.Play() && !keepPitch)
        for (TChannelState& c : Orvanel1.Channels) c.PitchBend = 8192;
}

void TPlayerEngine::RepeatSong() {
    Orvanel1.Rewind();
    ClearNoteCounts();
    ActiveNotes = 0;
    Orvanel1.ResumeTick = -1;
}

bool TPlayerEngine::NextSequence() {
    if (!MidiData1.Active()) return false;
    auto tick = NextSequenceTick(MidiData1, Orvanel1.Position());
    if (tick) Orvanel1.SetPosition(*tick);
    return tick.has_value();
}

bool TPlayerEngine::PreviousSequence() {
    if (!MidiData1.Active()) return false;
    auto tick = PreviousSequenceTick(MidiData1, Orvanel1.Position());
    if (tick) Orvanel1.SetPosition(*tick);
    return tick.has_value();
}

// What one reset knows of its caller and of the state it found.
struct TPlayerEngine::TResetRun {
    TResetSender Sender;
    bool FromForm, FromList, Light;
    bool WasPlaying;
    int32_t Type;
    bool NoSysEx;
    uint32_t VolumeWait; // ms
};

void TPlayerEngine::RunReset(TResetSender sender) {
    ++ResetCount;
    Reset(sender);
}

// The reset SysEx of the chosen type, every channel's controllers back to their defaults, a
// playing song resumed where it was. The full reset leaves controllers 120 to 127 out of the
// re-sent ones: a song's Local On or Mono Off would come back as their opposites.
void TPlayerEngine::Reset(TResetSender sender) {
    // A reset pumps the message loop while it waits: nothing may start another one meanwhile,
    // and Busy gets back the value it had, whoever set it.
    if (ResetRunning) return;
    ResetRunning = true;
    struct TRunning {
        bool& Flag;
        ~TRunning() { Flag = false; }
    } running{ResetRunning};
    TBusyScope busy;

    const int32_t type = ResetType;
    const TResetRun run{.Sender = sender,
                        .FromForm = sender == TResetSender::Form,
                        .FromList = sender == TResetSender::Playlist,
                        .Light = sender == TResetSender::Loader,
                        .WasPlaying = Orvanel1.Play(),
                        .Type = type,
                        .NoSysEx = type == rtNoSysEx,
                        .VolumeWait = sender == TResetSender::Form ? 5u : 20u};
    if (run.WasPlaying) Orvanel1.Stop();

    if (run.NoSysEx)
        ResetWithoutSysEx(run);
    else
        SendResetSysEx(run);
    if (run.Light && !run.NoSysEx) {
        if (run.Type != rtCustom)
            for (uint8_t ch = 0; ch < 16; ++ch) ResetBendRange(run, ch);
        Sleep(1);
    } else {
        if (run.Type != rtCustom)
            for (uint8_t ch = 0; ch < 16; ++ch) ResetChannel(run, ch);
        if (run.Sender == TResetSender::Button)
            for (TChannelState& state : Orvanel1.Channels)
                for (auto& flag : state.ManualOverride) flag = false;
        Notices->ResetLiveControls(run.Sender == TResetSender::Button);
    }
    ResetPause(run);
    ResumeAfterReset(run);
    ClearNoteCounts();
    Notices->ResetDone();
    MaxActiveNotes = 0;
    ActiveNotes = 0;
    MaxActiveVoices = 0;
    ActiveVoices = 0;
}

// The master volume and balance again, where SysEx carries them.
void TPlayerEngine::ResendVolume(const TResetRun& run, bool wait) {
    if (!UseSysExVol || run.FromList) return;
    Notices->ResendVolume();
    if (wait) Sleep(run.VolumeWait);
}

// The device's time to take a reset: the set SysEx delays, or a moment where nothing is shown.
void TPlayerEngine::ResetPause(const TResetRun& run) {
    if (!run.FromForm && Notices->WindowShown())
        DelayWithMessages(ProcessMessages, uint32_t(std::max(0, SysExDelay)),
                          uint32_t(std::max(0, SysExLastDelay)));
    else
        Sleep(5);
}

void TPlayerEngine::ResetWithoutSysEx(const TResetRun& run) {
    if (UseBassMidi == 0 || VSTiActive) return;
    if (BassLibHandle && BassMidiLibHandle && BassStream != 0) {
        BASS_MIDI_StreamEvent(BassStream, 0, MIDI_EVENT_SYSTEM, 0);
        BASS_ChannelSetAttribute(BassStream, BASS_ATTRIB_MIDI_REVERB, 1.0f);
    }
    MOut1.SetMidiMode(0);
    Notices->SyxChange();
    ResendVolume(run, false);
    Sleep(run.VolumeWait);
}

void TPlayerEngine::SendResetSysEx(const TResetRun& run) {
    if (run.Type == rtCustom) {
        if (!run.FromList) Notices->SendCustomResetSysEx();
    } else if (const std::vector<uint8_t>& sysEx = ResetSysExOf(run.Type); !sysEx.empty()) {
        if (UseBassMidi == 0 && MultiPortActive) {
            for (int port = 3; port >= 0; --port) MOut1.OutputSysex(sysEx.data(), sysEx.size(), false, port);
        } else {
            TMemoryStream stream;
            stream.Write(sysEx.data(), int64_t(sysEx.size()));
            MOut1.OutputSysexStream(stream);
        }
    }
    ResetPause(run);
    ResendVolume(run, true);
    const TResetSender sender = run.Sender;
    Notices->ResetSysExSent(!Notices->WindowShown() ||
                            (sender != TResetSender::Loader && sender != TResetSender::Button) ||
                            (sender == TResetSender::Button && !run.WasPlaying));
}

// The light reset: the channel's bank, program and pitch-bend range.
void TPlayerEngine::ResetBendRange(const TResetRun& run, uint8_t ch) {
    const TChannelState& c = Orvanel1.Channels[ch];
    SendBankProgram(c.BankMSB, c.BankLSB, c.Program, ch, !run.NoSysEx);
    for (uint8_t cc : {101, 100, 6}) SendChannelMessage(uint8_t(0xB0 | ch), cc, DefaultControllerValues[cc]);
}

void TPlayerEngine::ResetChannel(const TResetRun& run, uint8_t ch) {
    const auto& defaults = DefaultControllerValues;
    const uint8_t cc = uint8_t(0xB0 | ch);
    TChannelState& state = Orvanel1.Channels[ch];
    SendBankProgram(state.BankMSB, state.BankLSB, state.Program, ch, !run.NoSysEx);
    SendChannelMessage(cc, 121, 0);
    if (!run.Light) {
        SendChannelMessage(cc, 123, 0);
        SendChannelMessage(cc, 120, 0);
        SendChannelMessage(uint8_t(0xD0 | ch), 0, 0);
        SendChannelMessage(cc, 11, defaults[11]);
        SendChannelMessage(uint8_t(0xE0 | ch), 0x00, 0x40);
    }
    for (uint8_t c : {101, 100, 6}) SendChannelMessage(cc, c, defaults[c]);
    for (uint8_t c : {6, 38, 96, 97, 98, 99, 100, 101, 120, 121, 123}) state.Controllers[c] = defaults[c];
    // The channel mode messages are left alone: a song's Local On or Mono Off would otherwise
    // come back as Local Control Off or Mono On.
    for (uint8_t c = 0; c < 120; ++c)
        if (c != 0 && c != 32 && state.Controllers[c] != defaults[c]) SendChannelMessage(cc, c, defaults[c]);
    for (size_t c = 0; c < 128; ++c) state.Controllers[c] = defaults[c];
    state.PitchBend = 8192;
    for (auto& note : state.SoundingNotes) note = 0;
    Sleep(ResetChannelPause(SysExDelay));
}

// The router plug-in told the reset type, the song's outputs and chase state afresh, a song
// that was playing resumed.
void TPlayerEngine::ResumeAfterReset(const TResetRun& run) {
    if (RouterVSTiLoaded) {
        std::array<uint8_t, 5> router = RemoteSysExTemplate;
        router[3] = uint8_t(ResetType);
        MOut1.OutputSysex(router.data(), router.size(), false, 0);
        ResendVolume(run, false);
    }
    if (run.WasPlaying || TrackOutputs1.Active()) {
        if (!StopResetRunning) {
            TrackOutputs1.SetActive(false);
            TrackOutputs1.SetActive(true);
        }
        Notices->ClearTexts();
        Orvanel1.ClearChaseTimes();
        if (run.WasPlaying) Orvanel1.SetPlay(true);
    }
    if (MainFormServices) SendSysExEffects();
}

// The input is the player's own keyboard: with "Controls Affect Midi In" it plays through the
// strip (forced controls, mute and solo, transposition). The network carries another player's
// output, which its own strip has shaped: only mute and solo of Note On and the scale apply.
bool TPlayerEngine::RouteInputMessage(uint8_t* msg, bool controlsApply) {
    const int32_t channelOverride = Min1.ChannelOverride();
    if (channelOverride != -1 && msg[0] < 0xF0) msg[0] = uint8_t((msg[0] & 0xF0) | (channelOverride & 0x0F));
    uint8_t kind = msg[0] & 0xF0;
    const bool channelMessage = msg[0] >= 0x80 && msg[0] < 0xF0;
    const bool note = kind == 0x90 || kind == 0x80;
    TChannelState& state = Orvanel1.Channels[msg[0] & 0x0F];
    if (channelMessage && controlsApply) {
        if (IsForced(state, msg)) return false;
        if (note && !PassesMuteAndSolo(Orvanel1, msg)) return false;
        if (note && !MapNoteKey(Orvanel1, msg, nullptr, Orvanel1.Transpose)) return false;
    }
    if (channelMessage && note && !MapInputScale(Orvanel1, Min1.ApplyScaleToInput, msg)) return false;
    if (channelMessage && note)
        Saturate(state.SoundingNotes[msg[1] & 0x7F], kind == 0x90 && msg[2] > 0 ? 1 : -1);
    MOut1.OutputMidiEvent(msg, 0);
    if (kind == 0x90 && msg[2] == 0) kind = 0x80;
    if (channelMessage) {
        if (kind == 0xE0) state.PitchBend = uint16_t(msg[1] | (msg[2] << 7));
        if (kind == 0xB0) FollowController(state, msg[1], msg[2]);
        if (kind == 0xC0) state.Program = state.RequestedProgram = msg[1];
    }
    return true;
}

bool TPlayerEngine::RouteNetMessage(uint8_t* msg) {
    uint8_t kind = msg[0] & 0xF0;
    TChannelState& state = Orvanel1.Channels[msg[0] & 0x0F];
    if ((kind == 0x90 || kind == 0x80) && !MapInputScale(Orvanel1, Min1.ApplyScaleToInput, msg)) return false;
    if (kind == 0x90 && msg[2] == 0) kind = 0x80;
    if (kind == 0x90 && !PassesMuteAndSolo(Orvanel1, msg)) return false;
    MOut1.OutputMidiEvent(msg, 0);
    if (kind == 0xE0) state.PitchBend = uint16_t(msg[1] | (msg[2] << 7));
    if (kind == 0xB0) FollowController(state, msg[1], msg[2]);
    if (kind == 0xC0) state.Program = msg[1];
    return true;
}

void TPlayerEngine::SendChannelMessage(uint8_t status, uint8_t data1, uint8_t data2) {
    uint8_t message[3] = {status, data1, data2};
    MOut1.OutputMidiEvent(message, 0);
    if (SendsToNet()) NetSendShort(message[0], message[1], message[2]);
}

void TPlayerEngine::SendBankProgram(uint8_t msb, uint8_t lsb, uint8_t program, uint8_t channel,
                                    bool programOnly) {
    const auto status = uint8_t(channel & 0x0F);
    if (!programOnly) {
        SendChannelMessage(0xB0 | status, 0, msb & 0x7F);
        SendChannelMessage(0xB0 | status, 32, lsb & 0x7F);
    }
    // The port may put a program it cannot play in its place: the peer gets what was sent.
    SendChannelMessage(0xC0 | status, program & 0x7F, 0);
}

bool TPlayerEngine::SendsToNet() const {
    return NetSend && NetMidiPeerSet();
}

void TPlayerEngine::SendNetAllNotesOff() {
    for (uint8_t ch = 0; ch < 16; ++ch) {
        NetSendShort(uint8_t(0xB0 + ch), 123, 0);
        NetSendShort(uint8_t(0xB0 + ch), 120, 0);
    }
}

void TPlayerEngine::ClearNoteCounts() {
    for (size_t ch = 0; ch < 16; ++ch) {
        ChannelVelocity[ch] = 0;
        ChannelNoteCount[ch] = 0;
    }
}
