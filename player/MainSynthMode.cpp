// The MIDI system the output is in, shown in "Actual MIDI System", and the channels put back to
// what a system reset leaves: programs, banks with the new system's drum bank, controllers and
// the strip. Main thread.
#include "platform/bass/include/bassmidi.h"
#include "playback/Dynamic_Bassmidi.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

// Brings the window and the channel state in line with the output's MIDI system. One method
// refreshes the label, the patch names and the remembered mode; the other puts the sixteen
// channels, the port's bank shadow and the open details strip back to reset values. Both read the
// mode from the output themselves, so it must already be switched when they run.
void TOrvanelfmMain::SyxChange() {
    static const char* const names[] = {"GM", "GM", "GS", "XG", "GM2", "QV"};
    const uint8_t mode = Engine.MOut1.MidiMode();
    QPalette p = ui->Lmidimode2->palette();
    // Grey: no system was set, so GM is only a guess.
    p.setColor(QPalette::WindowText, mode == 0 ? QColor(0x7F, 0x7F, 0x7F) : QColor(0xE0, 0xE0, 0xE0));
    ui->Lmidimode2->setPalette(p);
    // A mode of 6 or more has no name here and keeps the old text.
    if (mode < std::size(names) && ui->Lmidimode2->text() != names[mode])
        ui->Lmidimode2->setText(names[mode]);
    EngineServices.FillPatchNameList();
    ShownMidiMode = mode;
    ChannelNamesChanged = true;
}

void TOrvanelfmMain::SyxReset() {
    const uint8_t mode = Engine.MOut1.MidiMode();
    const bool synthRenders = UseBassMidi != 0 && !VSTiActive;
    // Index 9 in each block of 16 channels, hence 9, 25, 41 and 57, is switched to drums.
    if (synthRenders && BassMidiLibHandle && BassStream != 0)
        for (DWORD channel : {9u, 25u, 41u, 57u})
            BASS_MIDI_StreamEvent(BassStream, channel, MIDI_EVENT_DRUMS, 1);
    ModeResetPending = false;
    const uint8_t melodicMsb = mode == mmGM2 && !synthRenders ? 121 : mode == mmQV ? 32 : 0;
    // Example: XG gives channel index 9 bank 127 and the others 0; GM and GS give 0 throughout.
    const uint8_t drumMsb = mode == mmXG ? 127 : mode == mmGM2 ? 120 : mode == mmQV ? 38 : melodicMsb;
    TPhysicalOutputPort* physical = Engine.MOut1.Physical();
    for (size_t ch = 0; ch < 16; ++ch) {
        TChannelState& c = Engine.Orvanel1.Channels[ch];
        const uint8_t msb = ch == 9 ? drumMsb : melodicMsb;
        c.Program = 0;
        c.RequestedProgram = 0;
        c.BankMSB = msb;
        c.BankLSB = 0;
        // The middle of the 14-bit range 0..16383, so no bend.
        c.PitchBend = 8192;
        for (size_t n = 0; n < 128; ++n) c.Controllers[n] = DefaultControllerValues[n];
        if (physical) {
            std::lock_guard lock(physical->Lock);
            // Controllers 0 and 32 are bank select MSB and LSB; the shadow must match the banks
            // set above.
            physical->ControllerShadow[ch][0] = msb;
            physical->ControllerShadow[ch][32] = 0;
        }
    }
    if (ui->btnShowDetails->isChecked()) {
        // The control counts from 1: position 10 is index 9, the drum channel.
        const size_t selected = size_t(std::clamp(ui->udChannel->Position() - 1, 0, 15));
        if (ui->udInst->count() > 0) ui->udInst->setCurrentIndex(0);
        ui->udBank->SetPosition(Engine.Orvanel1.Channels[selected].BankMSB);
        ui->udBank2->SetPosition(0);
        ui->Kbpitch->SetPosition(0);
        ui->Kbmod->SetPosition(0);
        ui->Kbvol->SetPosition(100);
        ui->Kbpan->SetPosition(0);
        ui->Kbrev->SetPosition(40);
        ui->Kbchor->SetPosition(0);
        ui->Kbuser->SetPosition(Engine.Orvanel1.Channels[selected]
                                    .Controllers[size_t(std::clamp(ui->uduser->Position(), 0, 127))]);
        ui->sbsustain->setChecked(false);
    }
    ChannelNamesChanged = true;
}
