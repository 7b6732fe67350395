// The volume, balance, bass and treble bars: the synthesizer stream's attributes and EQ, the
// system mixer, or master volume and balance SysEx.
#include <QKeyEvent>
#include <chrono>
#include <thread>

#include "core/VolumeLogic.h"
#include "platform/rtl/Classes.h"
#include "playback/Dynamic_Bass.h"
#include "playback/unitBassOutput.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

namespace {

// The limits go in before the position, so that the position is set against the new range and not
// the one of the mode before.
void SetBar(TMyTrackBar* bar, int min, int max, int frequency, int line, int page, int position) {
    bar->SetMin(min);
    bar->SetMax(max);
    bar->SetFrequency(frequency);
    bar->SetLineSize(line);
    bar->SetPageSize(page);
    bar->SetPosition(position);
}

// Reading the mixer and writing to it must use the same half range, or a balance would come back
// different from what was set.
constexpr int BalanceHalf = 50; // the balance bar's -50..50 outside SysEx mode

} // namespace

// Picks the stream's attributes and EQ over the system mixer. UseSysExVol is a separate switch:
// for volume and balance it is tested before this one, for bass and treble it plays no part.
bool TOrvanelfmMain::EngineVolumeMode() const {
    return UseBassMidi != 0 && !RouterVSTiLoaded;
}

// The synth line where the card has one; Linux cards rarely do, so the speakers stand in.
TMixerControlType TOrvanelfmMain::MixerVolumeControl() const {
    // Asked again at each use, so setup, writes and change notices settle on the same line as long
    // as the card's controls stay the same.
    return Engine.MidiMixer1.HasControl(mtMidiVolume) ? mtMidiVolume : mtAudioVolume;
}

// An fx handle of 0 means there is no such effect, and the call does nothing. Centre and bandwidth
// go along with every gain change because BASS sets the whole parameter block at once.
void TOrvanelfmMain::ApplyEqBand(uint32_t fx, int32_t position, int32_t center, int32_t bandwidth) {
    if (!BassLibHandle || fx == 0) return;
    BASS_DX8_PARAMEQ eq{float(center), float(bandwidth), EqGain(position)};
    BASS_FXSetParameters(fx, &eq);
}

// Gives the four bars the range, position and enabled state of the mode in force. The engine or
// mixer branch runs first, then SysEx mode takes over volume and balance, so that order must stay.
// It has to run again when the mode changes, since the ranges differ: the same position means
// another level in each.
void TOrvanelfmMain::SetupVolumeControls() {
    TMyTrackBar *volume = ui->tbVolume, *balance = ui->tbBalance, *bass = ui->tbBass, *treble = ui->tbTreble;
    if (EngineVolumeMode()) {
        for (TMyTrackBar* b : {volume, balance, bass, treble}) b->setEnabled(true);
        SetBar(volume, 0, 100, 10, 1, 10, Settings.BassVol);
        SetBar(bass, 0, 100, 50, 1, 10, Settings.BassBass);
        SetBar(treble, 0, 100, 50, 1, 10, Settings.BassTreb);
        SetBar(balance, -50, 50, 50, 1, 10, Settings.BassBal);
        if (BassLibHandle) {
            BASS_ChannelSetAttribute(BassStream, BASS_ATTRIB_VOL, StreamVolume(Settings.BassVol));
            BASS_ChannelSetAttribute(BassStream, BASS_ATTRIB_PAN, StreamPan(Settings.BassBal));
        }
        ApplyEqBand(EqBassFx, Settings.BassBass, Settings.BassBassCenter, Settings.BassBassBandwidth);
        ApplyEqBand(EqTrebleFx, Settings.BassTreb, Settings.BassTrebCenter, Settings.BassTrebBandwidth);
    } else {
        try {
            Engine.MidiMixer1.SetActive(true);
        } catch (const EMMError&) {
            // No mixer at all: the bars below find no control and are disabled.
        }
        // Read after the attempt above: a mixer that failed to open leaves this false, and the
        // volume and tone bars are disabled without asking it for controls.
        bool open = Engine.MidiMixer1.Active();
        TMixerControlType control = MixerVolumeControl();
        if (open && Engine.MidiMixer1.HasControl(control)) {
            int min = Engine.MidiMixer1.GetControlMin(control),
                max = Engine.MidiMixer1.GetControlMax(control);
            volume->setEnabled(true);
            SetBar(volume, min, max, (max - min) / 10, max / 100, max / 10, volume->Position());
            SetBar(balance, -50, 50, 50, 1, 10, balance->Position());
            int32_t level = 0, pan = 0;
            // Channels 0 and 1 are left and right; the pair is turned into one level and one
            // balance.
            MixerToVolumeBalance(Engine.MidiMixer1.GetControlValue(control, 0),
                                 Engine.MidiMixer1.GetControlValue(control, 1), BalanceHalf, pan, level);
            balance->SetPosition(pan);
            // The bar is loudest at its low end, so the level is mirrored: with a maximum of 100,
            // a level of 80 puts the bar at 20.
            volume->SetPosition(max - level);
        } else {
            volume->setEnabled(false);
        }
        for (auto [bar, tone] : {std::pair{treble, mtAudioTreble}, std::pair{bass, mtAudioBass}}) {
            if (open && Engine.MidiMixer1.HasControl(tone)) {
                int min = Engine.MidiMixer1.GetControlMin(tone), max = Engine.MidiMixer1.GetControlMax(tone);
                bar->setEnabled(true);
                // Mirrored like the volume. Channel 0 stands for both sides, as ToneBarChange
                // writes the same value to the two.
                SetBar(bar, min, max, (max - min) / 2, max / 100, max / 10,
                       max - Engine.MidiMixer1.GetControlValue(tone, 0));
            } else {
                bar->SetPosition(0);
                bar->setEnabled(false);
            }
        }
        // Linux mixers, like the newer Windows ones, keep no balance of their own for the line.
        balance->SetPosition(0);
        balance->setEnabled(false);
    }
    // Comes after both branches because the mixer one may have disabled these bars. The tone bars
    // keep what the branch gave them.
    if (UseSysExVol) {
        volume->setEnabled(true);
        balance->setEnabled(true);
        SetBar(volume, 0, SysExBarMax, 1638, 163, 1638, Settings.SysExVol);
        SetBar(balance, 0, SysExBarMax, 8192, 163, 1638, Settings.SysExBal);
    }
    // Last, when range and position are final; the share is worked out from both.
    TellDesktopVolume();
}

// The volume bar's share of its range, loudest at its top, for the desktop's media controls.
void TOrvanelfmMain::TellDesktopVolume() {
    const TMyTrackBar* bar = ui->tbVolume;
    // An empty range reports full volume instead of dividing by zero. Example: range 0..100 and
    // position 20 give 0.8.
    const int range = bar->Max() - bar->Min();
    FServices.TaskbarList().Volume = range > 0 ? double(bar->Max() - bar->Position()) / range : 1.0;
}

void TOrvanelfmMain::SendVolumeSysEx(const std::vector<uint8_t>& message) {
    TMemoryStream stream;
    stream.Write(message.data(), int64_t(message.size()));
    // Writing leaves the stream at its end; without the rewind a reader would start behind the
    // message.
    stream.SetPosition(0);
    Engine.MOut1.OutputSysexStream(stream);
}

// Serves both volume and balance, told apart by Tag 5. The mode is chosen in a fixed order: SysEx,
// then the engine's stream, then the mixer. The first two store the position in Settings; the
// mixer branch stores nothing, as the mixer holds the level.
void TOrvanelfmMain::tbVolumeChange(TMyTrackBar* sender, int scrollCode) {
    const bool isVolume = sender->Tag == 5;
    const int position = sender->Position();
    if (isVolume) TellDesktopVolume();
    if (UseSysExVol) {
        // An XG port takes only the universal messages: the Roland ones would confuse it.
        const bool rolandToo = UseBassMidi != 0 || Engine.MOut1.MidiMode() != mmXG;
        if (isVolume) {
            Settings.SysExVol = position;
            SendVolumeSysEx(GMMasterVolume(position));
            if (rolandToo) SendVolumeSysEx(MT32MasterVolume(position));
        } else {
            Settings.SysExBal = position;
            // Scaled around the centre 8192: position 0 gives -1, 8192 gives 0 and 12288 gives
            // 0.5.
            SysExBalance = float(position - 8192) / 8192;
            SendVolumeSysEx(GMMasterBalance(position));
            if (rolandToo) SendVolumeSysEx(GSMasterPan(position));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1)); // devices need a gap after SysEx
    } else if (EngineVolumeMode()) {
        if (isVolume) {
            Settings.BassVol = position;
            if (BassLibHandle) BASS_ChannelSetAttribute(BassStream, BASS_ATTRIB_VOL, StreamVolume(position));
        } else {
            Settings.BassBal = position;
            if (BassLibHandle) BASS_ChannelSetAttribute(BassStream, BASS_ATTRIB_PAN, StreamPan(position));
        }
    } else if (Engine.MidiMixer1.Active()) {
        TMixerControlType control = MixerVolumeControl();
        if (!Engine.MidiMixer1.HasControl(control)) return;
        int32_t max = Engine.MidiMixer1.GetControlMax(control), left = 0, right = 0;
        // The mixer knows only left and right, so both bars are read whichever one moved. The
        // volume is mirrored back: maximum 100 and position 20 ask for level 80.
        VolumeBalanceToMixer(ui->tbBalance->Position(), max - ui->tbVolume->Position(), BalanceHalf, left,
                             right);
        try {
            Engine.MidiMixer1.SetControlValue(control, left, right);
            if (scrollCode == TB_ENDTRACK) {
                // A finished drag also unmutes the line.
                Engine.MidiMixer1.SetControlValue(control, left, right);
                if (Engine.MidiMixer1.HasControl(mtAudioMute))
                    Engine.MidiMixer1.SetControlValue(mtAudioMute, 0, 0);
            }
        } catch (const EMMError&) {
            // A card that went away: the bar stays where the user put it.
        }
    }
}

// In engine mode the position is stored even when there is no EQ effect to set; ApplyEqBand then
// skips the call. In mixer mode only the mixer is written.
void TOrvanelfmMain::ToneBarChange(TMyTrackBar* sender) {
    const bool isBass = sender == ui->tbBass;
    const int position = sender->Position();
    if (EngineVolumeMode()) {
        if (isBass) {
            Settings.BassBass = position;
            ApplyEqBand(EqBassFx, position, Settings.BassBassCenter, Settings.BassBassBandwidth);
        } else {
            Settings.BassTreb = position;
            ApplyEqBand(EqTrebleFx, position, Settings.BassTrebCenter, Settings.BassTrebBandwidth);
        }
        return;
    }
    TMixerControlType tone = isBass ? mtAudioBass : mtAudioTreble;
    if (!Engine.MidiMixer1.Active() || !Engine.MidiMixer1.HasControl(tone)) return;
    // The inverse of the mirroring in SetupVolumeControls, so a value read there and written here
    // comes out the same.
    int32_t value = Engine.MidiMixer1.GetControlMax(tone) - position;
    try {
        Engine.MidiMixer1.SetControlValue(tone, value, value);
    } catch (const EMMError&) {
    }
}

void TOrvanelfmMain::tbBassChange(int) {
    ToneBarChange(ui->tbBass);
}

void TOrvanelfmMain::tbTrebleChange(int) {
    ToneBarChange(ui->tbTreble);
}

// The way back from the mixer: a level changed there moves the bars.
void TOrvanelfmMain::MidiMixer1ControlChange(TMixerControlType control) {
    if (UseBassMidi != 0) return;
    if (control == MixerVolumeControl()) {
        // In SysEx mode the bars have the range 0..SysExBarMax, and a mixer level would put them
        // at a meaningless place.
        if (UseSysExVol) return;
        int32_t balance = 0, volume = 0;
        // On a false result the balance bar stays where it is; the volume bar is still updated.
        if (MixerToVolumeBalance(Engine.MidiMixer1.GetControlValue(control, 0),
                                 Engine.MidiMixer1.GetControlValue(control, 1), BalanceHalf, balance, volume))
            ui->tbBalance->SetPosition(balance);
        ui->tbVolume->SetPosition(Engine.MidiMixer1.GetControlMax(control) - volume);
    } else if (control == mtAudioTreble || control == mtAudioBass) {
        TMyTrackBar* bar = control == mtAudioTreble ? ui->tbTreble : ui->tbBass;
        bar->SetPosition(Engine.MidiMixer1.GetControlMax(control) -
                         Engine.MidiMixer1.GetControlValue(control, 0));
    }
}

// The keyboard moves a bar without its focus frame, as a click would leave it.
void TOrvanelfmMain::tbVolumeKeyDown(TMyTrackBar* bar) {
    // Qt keeps this attribute on the top-level window, not on the bar; styles consult it when they
    // decide whether to draw the focus frame. The update repaints the bar without it.
    bar->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
    bar->update();
}

void TOrvanelfmMain::ConnectVolumeControls() {
    auto volumeChange = [this](QWidget* sender, int16_t code) {
        // The cast holds because this handler is given only to the volume and balance bars, both
        // TMyTrackBar.
        tbVolumeChange(static_cast<TMyTrackBar*>(sender), code);
    };
    ui->tbVolume->OnChangeDetail = volumeChange;
    ui->tbBalance->OnChangeDetail = volumeChange;
    ui->tbBass->OnChangeDetail = [this](QWidget*, int16_t code) { tbBassChange(code); };
    ui->tbTreble->OnChangeDetail = [this](QWidget*, int16_t code) { tbTrebleChange(code); };
    for (TMyTrackBar* b : {ui->tbVolume, ui->tbBalance, ui->tbBass, ui->tbTreble, ui->MyTrackBar1,
                           ui->MyTrackBar2, ui->KeyTrackBar})
        b->installEventFilter(this);
    // The mixer's notices come to its own receiver; the GUI thread drains it.
    Engine.MidiMixer1.NotifyWindow().SetWakeUp([this] {
        // Queued, so a wake-up from another thread only posts the call, and the notices are
        // handled later in the form's own thread, where widgets may be touched.
        QMetaObject::invokeMethod(
            this, [this] { Engine.MidiMixer1.NotifyWindow().ProcessMessages(); }, Qt::QueuedConnection);
    });
    Engine.MidiMixer1.OnControlChange = [this](TMidiMixer*, TMixerControlType control) {
        MidiMixer1ControlChange(control);
    };
}

// Sees a key before the bar does. The event goes on to the base class and is not consumed here, so
// the bar still gets the key and moves.
bool TOrvanelfmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress)
        if (auto* bar = dynamic_cast<TMyTrackBar*>(watched)) tbVolumeKeyDown(bar);
    return QMainWindow::eventFilter(watched, event);
}
