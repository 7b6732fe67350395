// The engine's notices to the window: a song's SysEx changing banks, programs or the master
// volume, the port's program changes, the loop query at a loop end, the synthesizer's own system
// reset; the resume after sleep; the switch between SysEx master volume and the ordinary volume.
// Main thread.
// The loop query answers 11 only when the jump happened; a jump that raised answers 7, so the song
// stops instead of playing on from the loop end. Resume after sleep is logind's
// PrepareForSleep(false); without a system bus nothing is heard.
#include <chrono>
#include <thread>

#include "platform/bass/include/bassmidi.h"
#include "playback/Dynamic_Bassmidi.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

LRESULT TOrvanelfmMain::SysExVolumeMessage(WPARAM wParam, LPARAM lParam) {
    const auto w = int64_t(wParam), l = int64_t(lParam);
    if (w == 32 && l == 32) {
        tbVolumeChange(ui->tbVolume, 8);
        return 0;
    }
    if (w == -1 && l == -1) {
        EngineServices.FillPatchNameList();
        if (UseSysExVol) {
            tbVolumeChange(ui->tbVolume, 8);
            tbVolumeChange(ui->tbBalance, 8);
        }
        return 0;
    }
    const uint8_t status = uint8_t(l), d1 = uint8_t(w), d2 = uint8_t(w >> 8);
    TChannelState& c = Engine.Orvanel1.Channels[status & 0x0F];
    if ((status & 0xF0) == 0xB0 && d1 == 0) c.BankMSB = d2;
    if ((status & 0xF0) == 0xB0 && d1 == 32) c.BankLSB = d2;
    if ((status & 0xF0) == 0xC0) {
        c.Program = d1;
        if ((status & 0x0F) == ui->udChannel->Position() - 1) {
            if (d1 < ui->udInst->count()) ui->udInst->setCurrentIndex(d1);
            ui->udBank->SetPosition(c.BankMSB);
            ui->udBank2->SetPosition(c.BankLSB);
        }
    }
    ChannelNamesChanged = true;
    return 0;
}

LRESULT TOrvanelfmMain::ProgramStateMessage(WPARAM wParam, LPARAM lParam) {
    const uint64_t channel = uint64_t(wParam) >> 16 & 0xFFFF;
    if (channel > 15) return 0;
    TChannelState& c = Engine.Orvanel1.Channels[channel];
    c.Program = uint8_t(wParam);
    c.BankMSB = uint8_t(uint64_t(lParam) >> 16);
    c.BankLSB = uint8_t(lParam);
    ChannelNamesChanged = true;
    return 0;
}

LRESULT TOrvanelfmMain::LoopQueryMessage() {
    const bool applies = (ui->RepeatOne1->isChecked() || LoopsLeft < 128) && UseLoopPoints && !UserSeeking;
    if (!applies) {
        ReplyMessage(7);
        return 7;
    }
    const bool texts = Engine.Orvanel1.TextDisplay.exchange(false); // no lyric from the region jumped over
    LoopJumping = true;
    LoopSeeking = true;
    bool jumped = false;
    try {
        Engine.Orvanel1.SetPosition(LoopStartTick);
        jumped = true;
    } catch (...) {
        // The sequencer must not believe it jumped: 7 stops the song.
    }
    LoopJumping = false;
    LoopSeeking = false;
    Engine.Orvanel1.TextDisplay = texts;
    const LRESULT reply = jumped ? 11 : 7;
    ReplyMessage(reply);
    return reply;
}

void TOrvanelfmMain::EngineChannelsMessage() {
    if (!BassMidiLibHandle || BassStream == 0) return;
    for (DWORD channel = 0; channel < 16; ++channel)
        BASS_MIDI_StreamEvent(BassStream, channel, MIDI_EVENT_VIBRATO_RATE, 40);
}

void TOrvanelfmMain::WatchSleep() {
    FServices.WatchSleep([this] { PowerResumed(); });
}

void TOrvanelfmMain::PowerResumed() {
    auto* view = dynamic_cast<QWidget*>(frmspect);
    if (!view || !view->isVisible()) return;
    SpectSuspended = true;
    struct TResume {
        ~TResume() { SpectSuspended = false; }
    } resume;
    view->close();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ui->Spectrum1->trigger(); // as its menu command opens it
}

void TOrvanelfmMain::ChangeSysExVol() {
    Settings.BassVol = 0;
    Settings.BassBal = 0;
    ui->tbBalance->SetPosition(UseSysExVol ? 8192 : 0);
    tbVolumeChange(ui->tbBalance, 8);
    ui->tbVolume->SetPosition(0);
    tbVolumeChange(ui->tbVolume, 8);
    {
        TBusyScope busy;
        ProcessMessages();
    }
    UseSysExVol = !UseSysExVol;
}
