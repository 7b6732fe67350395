// The channel strip of the details panel: the selected channel's program and banks, the seven
// knobs, sustain, solo and mute, the force-manual buttons and the strip's options. Every change
// goes at once to the output on port 0 and, with network output on, to the peer, and is kept in
// the sequencer's channel state, so the song, the displays and later changes agree.
// Its setters send nothing; only the user's change events do. The channel view's names are built
// outside ChannelNamesLock and swapped in under it. Each edit and its up-down pair is one
// TNumberEdit named after the up-down, since a QSpinBox would refuse "17" as it is typed.
#include <QAction>
#include <QActionGroup>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>
#include <algorithm>

#include "controls/Knob.h"
#include "controls/cmpKeyboard.h"
#include "core/ResetSysEx.h"
#include "dialogs/NumberEdit.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

namespace {

// The sustain button as a momentary pedal: the right button holds it down while pressed (the
// left one toggles it as any check button does).
class TSustainPedal : public QObject {
public:
    // The form becomes the filter's QObject parent and deletes it, so the filter needs no other
    // owner and FForm stays valid as long as events arrive.
    TSustainPedal(TOrvanelfmMain& form) : QObject(&form), FForm(form) {}

protected:
    // Returning true keeps the right button's events from the tool button itself; false lets the
    // rest through, so left clicks work as usual. Qt delivers a double click in place of the
    // second press, so it counts as a press too; otherwise the pedal would stay up on a quick
    // second push.
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
            type != QEvent::MouseButtonDblClick)
            return false;
        // The cast holds only because the test above has let nothing but mouse button events
        // through.
        if (static_cast<QMouseEvent*>(event)->button() != Qt::RightButton) return false;
        // setChecked emits no clicked signal, so the click handler is called by hand. The button
        // must be set first, as sbsustainClick reads its value from it.
        FForm.ui->sbsustain->setChecked(type != QEvent::MouseButtonRelease);
        FForm.sbsustainClick();
        return true;
    }

private:
    TOrvanelfmMain& FForm;
};

// True while the BASS MIDI synthesizer is in use and no VSTi has taken its place; solo, mute and
// the default banks depend on this.
bool SynthesizerPlays() {
    return UseBassMidi != 0 && !VSTiActive;
}

// A channel as a song starts it: nothing sounding or forced, the controllers' defaults, the
// reset type's bank where a port plays, then the song's first program and banks.
void StartChannelState(TChannelState& c, const TChannelFirstPatch& first, bool synth) {
    // The order counts: the fields are zeroed first, then the reset type may set a bank, and the
    // song's patch fills in only what is still 0.
    c.Program = 0;
    c.RequestedProgram = 0;
    c.BankMSB = 0;
    c.BankLSB = 0;
    c.Solo = false;
    c.Mute = false;
    for (auto& n : c.SoundingNotes) n = 0;
    for (auto& o : c.ManualOverride) o = false;
    for (size_t i = 0; i < 128; ++i) c.Controllers[i] = DefaultControllerValues[i];
    // The centre of the 14-bit bend range 0..16383, meaning no bend.
    c.PitchBend = 8192;
    if (ResetType == 4 && !synth) c.BankMSB = 121;
    if (ResetType == 5 && !synth) c.BankMSB = 32;
    // 0xFF, outside the 0..127 of a MIDI data byte, marks a value the song does not set.
    if (c.Program == 0 && first.Program != 0xFF) {
        c.Program = first.Program;
        c.RequestedProgram = first.Program;
    }
    // A bank from the reset type wins over the song's. With ResetType 4 and a port playing,
    // BankMSB is already 121, so a first bank of 8 is not taken; with the synthesizer it is still
    // 0 and becomes 8, in the controller table as well.
    if (c.BankMSB == 0 && first.BankMSB != 0xFF) {
        c.BankMSB = first.BankMSB;
        c.Controllers[0] = first.BankMSB;
    }
    if (c.BankLSB == 0 && first.BankLSB != 0xFF) {
        c.BankLSB = first.BankLSB;
        c.Controllers[32] = first.BankLSB;
    }
}

} // namespace

// The edit counts channels 1..16, while status bytes and the Channels array count 0..15: channel
// 10 in the strip is 9 here. The clamp keeps the result usable as an index.
uint8_t TOrvanelfmMain::StripChannel() const {
    return uint8_t(std::clamp(ui->udChannel->Position() - 1, 0, 15));
}

// Meant to run once per form: connecting the lambdas again would make one click run its handler
// twice, sending its message twice. Ranges and start positions are set before the OnChange
// handlers are attached.
void TOrvanelfmMain::ConnectChannelStrip() {
    Ui::TOrvanelfmMain& u = *ui;
    u.udChannel->SetRange(1, 16);
    u.udChannel->SetPosition(1);
    for (TNumberEdit* bank : {u.udBank, u.udBank2}) bank->SetRange(0, 127);
    u.uduser->SetRange(0, 127);
    u.uduser->Wrap = false;
    u.uduser->SetPosition(Settings.UserController);
    for (TNumberEdit* e : {u.udChannel, u.udBank, u.udBank2, u.uduser}) {
        e->setEnabled(true);
        e->Edit->setFixedWidth(e == u.udChannel ? 26 : 30);
        e->setFixedHeight(24);
        // A right click on the edit is the control's (the channel menu), not the edit's own menu.
        for (QWidget* part : std::initializer_list<QWidget*>{e->Edit, e->Up, e->Down})
            part->setContextMenuPolicy(Qt::NoContextMenu);
    }
    u.udChannel->OnChange = [this] { Edit1Change(); };
    u.udBank->OnChange = [this] { Edit3Change(); };
    u.udBank2->OnChange = [this] { Editb2Change(); };
    u.uduser->OnChange = [this] { edtuserChange(); };
    u.udInst->setEnabled(true);
    // QComboBox emits activated for a choice by the user and not for setCurrentIndex, so
    // Edit1Change can show another channel's program without sending it.
    connect(u.udInst, qOverload<int>(&QComboBox::activated), this, [this] { Edit2Change(); });

    // Four knobs share one handler, which tells them apart by the controller number in Tag. Pan
    // and pitch need an offset and the user knob has side effects, so they have their own.
    for (TKnob* k : {u.Kbmod, u.Kbvol, u.Kbrev, u.Kbchor})
        k->OnChange = [this, k](QWidget*) { KbmodChange(k); };
    u.Kbpan->OnChange = [this](QWidget*) { KbpanChange(); };
    u.Kbpitch->OnChange = [this](QWidget*) { KbpitchChange(); };
    u.Kbuser->OnChange = [this](QWidget*) { KbuserChange(); };
    for (TKnob* k : {u.Kbpitch, u.Kbmod, u.Kbvol, u.Kbpan, u.Kbrev, u.Kbchor, u.Kbuser}) k->setEnabled(true);
    // The user knob and its force button carry the chosen controller number as their tag. It must
    // agree with uduser, and edtuserChange renews both when the number changes.
    u.Kbuser->Tag = u.uduser->Position();
    u.SpeedButton7->setProperty("Tag", u.uduser->Position());

    for (QToolButton* b : {u.sbsustain, u.sbsolo, u.sbmute, u.sbAutoCh, u.Sbshowall, u.SpeedButton4})
        b->setEnabled(true);
    // The buttons are connected through clicked, not toggled, so the setChecked calls of a refresh
    // do not come back as user actions.
    connect(u.sbsustain, &QToolButton::clicked, this, [this] { sbsustainClick(); });
    u.sbsustain->installEventFilter(new TSustainPedal(*this));
    connect(u.sbsolo, &QToolButton::clicked, this, [this] { sbsoloClick(); });
    connect(u.sbmute, &QToolButton::clicked, this, [this] { sbmuteClick(); });
    connect(u.Sbshowall, &QToolButton::clicked, this, [this] { CheckBox2Click(); });
    connect(u.SpeedButton4, &QToolButton::clicked, this, [this] { ClearSoloMute(); });
    for (QToolButton* b : {u.SpeedButton5, u.SpeedButton6, u.SpeedButton7, u.SpeedButton8, u.SpeedButton9,
                           u.SpeedButton10, u.SpeedButton11, u.SpeedButton12, u.SpeedButton20}) {
        b->setEnabled(true);
        connect(b, &QToolButton::clicked, this, [this, b] { SpeedButton5Click(b); });
    }
    u.KeyTrackBar->setEnabled(true);
    u.KeyTrackBar->OnChangeDetail = [this](QWidget*, int16_t code) { KeyTrackBarChangeDetail(code); };

    u.MuteAttenuate1->setEnabled(true);
    connect(u.MuteAttenuate1, &QAction::triggered, this, [this] { MuteAttenuate1Click(); });
    for (QAction* a : u.grpChannels->actions()) {
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [this, a] { MSBasic1Click(a); });
    }
    u.mnuSetKnobModetoLinear1->setEnabled(true);
    connect(u.mnuSetKnobModetoLinear1, &QAction::triggered, this, [this] { SetKnobModetoLinear1Click(); });
    ConnectChannelMenus();
    ConnectKeyboardPiano();
}

// The caller puts the channel into the low four bits of status: 0xB0 | 2 is a controller message
// for channel 3 of the strip.
void TOrvanelfmMain::SendStripMessage(uint8_t status, uint8_t data1, uint8_t data2) {
    Engine.SendChannelMessage(status, data1, data2);
}

void TOrvanelfmMain::SendBankProgram(uint8_t msb, uint8_t lsb, uint8_t program, uint8_t channel,
                                     bool programOnly) {
    Engine.SendBankProgram(msb, lsb, program, channel, programOnly);
}

// The channel selection, and the strip's refresh from the selected channel's state.
void TOrvanelfmMain::Edit1Change() {
    Ui::TOrvanelfmMain& u = *ui;
    // Text that is no whole number from 1 to 16 is replaced by the last valid position, and the
    // selection stays as it was.
    const std::optional<int> typed = WholeNumber(u.udChannel->Text());
    if (!typed || *typed < 1 || *typed > 16) {
        u.udChannel->SetText(std::to_string(u.udChannel->Position()));
        return;
    }
    u.udChannel->SetPosition(*typed); // the handlers below read the new channel
    // Taken before the refresh below overwrites both buttons with the new channel's flags; the
    // automatic mode at the end carries them over.
    const bool soloDown = u.sbsolo->isChecked(), muteDown = u.sbmute->isChecked();
    const uint8_t ch = uint8_t(*typed - 1);
    Engine.Orvanel1.SelectedChannel = ch;
    // In override mode 1 the MIDI input's override follows the selected channel; in the other
    // modes -1 is passed instead of a channel.
    Engine.Min1.SetChannelOverride(Settings.ChannelOverrideMode == 1 ? ch : -1);
    TChannelState& c = Engine.Orvanel1.Channels[ch];
    u.udBank->SetPosition(c.BankMSB);
    u.udBank2->SetPosition(c.BankLSB);
    u.udInst->setCurrentIndex(c.Program);
    // Unless Sbshowall is checked, the on-screen keyboard starts empty for the new channel, so no
    // key stays down from the previous one.
    if (!u.Sbshowall->isChecked()) u.Keys1->AllNotesOff(false);
    u.sbsolo->setChecked(c.Solo);
    u.sbmute->setChecked(c.Mute);
    // The pitch knob is centred on 0 while the state holds 0..16383, so a stored 8192 shows as 0.
    // Pan below is shifted by 64 in the same way.
    u.Kbpitch->SetPosition(c.PitchBend - 8192);
    u.Kbmod->SetPosition(c.Controllers[1]);
    u.Kbvol->SetPosition(c.Controllers[7]);
    u.Kbrev->SetPosition(c.Controllers[91]);
    u.Kbchor->SetPosition(c.Controllers[93]);
    u.Kbpan->SetPosition(c.Controllers[10] - 64);
    const auto user = size_t(std::clamp(u.uduser->Position(), 0, 127));
    u.Kbuser->SetPosition(c.Controllers[user]);
    // The MIDI threshold for a pedal: 63 is still up, 64 is down.
    u.sbsustain->setChecked(c.Controllers[64] > 63);
    for (QToolButton* b : {u.SpeedButton5, u.SpeedButton6, u.SpeedButton7, u.SpeedButton8, u.SpeedButton9,
                           u.SpeedButton10, u.SpeedButton11, u.SpeedButton12, u.SpeedButton20}) {
        // ManualOverride is indexed by tag: 0..127 are controller numbers, and 128 is the pitch
        // knob's, as SpeedButton5Click shows. For the user button the number comes from uduser,
        // clamped above, not from its property.
        const int tag = b == u.SpeedButton7 ? int(user) : b->property("Tag").toInt();
        b->setChecked(c.ManualOverride[size_t(std::clamp(tag, 0, 129))]);
    }
    if (Shown) FillPatchNameList();
    // With channel 3 soloed and channel 5 then selected, ClearSoloMute frees channel 3 and the
    // remembered state is pressed on channel 5. The buttons must be set after ClearSoloMute, which
    // unchecks them, and before the two click handlers, which read them.
    if (u.sbAutoCh->isChecked()) {
        // Solo and mute move with the selection.
        ClearSoloMute();
        u.sbsolo->setChecked(soloDown);
        u.sbmute->setChecked(muteDown);
        sbmuteClick();
        sbsoloClick();
    }
}

namespace {

// The song's tracks that a strip change re-patches: track 0 of a format-0 song, else the tracks
// of more than minEvents events on the channel or on several channels.
template <typename Edit>
void RepatchSong(TMidiData& song, TOrvanel& sequencer, uint8_t ch, int minEvents, Edit edit) {
    // Without a loaded song there is nothing to re-patch, and the change lives in the channel
    // state alone.
    if (!song.Active()) return;
    for (int i = 0; i < song.GetTrackCount(); ++i) {
        TMidiTrackStream* track = song.GetTrack(i);
        if (!track) continue;
        // The expression is the condition for skipping. In a format 0 song track 0 is taken
        // whatever its size. Otherwise, with minEvents 3, a track of three events is skipped, and
        // one of four is taken if its first channel is ch or it uses several channels.
        if (song.GetFormat() == 0
                ? i != 0
                : track->Count <= minEvents || (track->FirstChannel != ch && !track->SeveralChannels))
            continue;
        // The tracks are changed inside the sequencer's EditTrack, not directly, because the
        // sequencer may be playing from them.
        sequencer.EditTrack(*track, [&](int) {
            edit(*track);
            return 0;
        });
    }
}

} // namespace

void TOrvanelfmMain::Edit2Change() {
    const uint8_t ch = StripChannel();
    TChannelState& c = Engine.Orvanel1.Channels[ch];
    const int item = ui->udInst->currentIndex();
    // An empty box or one without a selection gives -1, which must not reach the uint8_t casts
    // below, where it would become 255.
    if (item < 0 || item > 127) return;
    // The old program must be read before the state is overwritten, since the song's tracks are
    // searched for it. With Usectf1 checked it is the requested program, which can differ from the
    // one in Program.
    const uint8_t old = ui->Usectf1->isChecked() ? c.RequestedProgram : c.Program;
    // The banks go out with the program, so the receiver picks the program from the banks shown in
    // the strip.
    SendBankProgram(uint8_t(ui->udBank->Position()), uint8_t(ui->udBank2->Position()), uint8_t(item), ch,
                    false);
    c.Program = uint8_t(item);
    c.RequestedProgram = uint8_t(item);
    RepatchSong(Engine.MidiData1, Engine.Orvanel1, ch, 3,
                [&](TMidiTrackStream& t) { t.ReplaceProgram(ch, old, uint8_t(item)); });
    // A name the box cuts off shows whole as its hint.
    const QString text = ui->udInst->currentText().left(64);
    const bool cut = QFontMetrics(font()).horizontalAdvance(text) > ui->udInst->width() - 23;
    ui->udInst->setToolTip(cut ? text : QString());
}

void TOrvanelfmMain::Edit3Change() {
    BankEditChange(false);
}

void TOrvanelfmMain::Editb2Change() {
    BankEditChange(true);
}

// The bank MSB (controller 0) or LSB (32) typed into the strip.
void TOrvanelfmMain::BankEditChange(bool lsb) {
    // One routine serves both edits; lsb picks the edit, the state field and the controller.
    // Invalid text is put back to the last position and nothing is sent.
    TNumberEdit& edit = lsb ? *ui->udBank2 : *ui->udBank;
    const std::optional<int> n = WholeNumber(edit.Text());
    if (!n || *n < 0 || *n > 127) {
        edit.SetText(std::to_string(edit.Position()));
        return;
    }
    edit.SetPosition(*n);
    const uint8_t ch = StripChannel(), value = uint8_t(*n), controller = lsb ? 32 : 0;
    TChannelState& c = Engine.Orvanel1.Channels[ch];
    std::atomic<uint8_t>& bank = lsb ? c.BankLSB : c.BankMSB;
    // An unchanged bank sends nothing and leaves the song alone, but the name list below is still
    // refilled.
    if (value != bank) {
        // The value to look for in the song is the one stored for the controller when Usectf1 is
        // checked, or for the MSB when UseBankLSB is set; otherwise it is the channel's bank. It
        // has to be read before both are overwritten below.
        const bool fromController = ui->Usectf1->isChecked() || (!lsb && UseBankLSB);
        const uint8_t old = fromController ? c.Controllers[controller].load() : bank.load();
        // A bank select takes effect with the next program change, so both banks are sent together
        // with the current program. An empty program box, index -1, counts as program 0.
        SendBankProgram(lsb ? uint8_t(ui->udBank->Position()) : value,
                        lsb ? value : uint8_t(ui->udBank2->Position()),
                        uint8_t(std::max(0, ui->udInst->currentIndex())), ch, false);
        bank = value;
        c.Controllers[controller] = value;
        // When the user knob is set to this same bank controller, it has to show the new value
        // too.
        if (ui->uduser->Position() == controller) ui->Kbuser->SetPosition(value);
        RepatchSong(Engine.MidiData1, Engine.Orvanel1, ch, 4, [&](TMidiTrackStream& t) {
            if (lsb)
                t.ReplaceBankLSB(ch, old, value);
            else
                t.ReplaceBankMSB(ch, old, value);
        });
    }
    if (Shown) FillPatchNameList();
}

// With channel 3 selected, a knob whose Tag is 7 and a position of 100, the controller table gets
// 100 at index 7 and the bytes B2 07 64 go out. The clamps keep both data bytes within seven bits.
void TOrvanelfmMain::KbmodChange(TKnob* sender) {
    const uint8_t ch = StripChannel(), controller = uint8_t(std::clamp(sender->Tag, 0, 127)),
                  value = uint8_t(std::clamp(sender->Position(), 0, 127));
    Engine.Orvanel1.Channels[ch].Controllers[controller] = value;
    SendStripMessage(0xB0 | ch, controller, value);
    // The user knob may stand for the same controller; it is moved along so that the two do not
    // show different values.
    if (ui->uduser->Position() == controller) ui->Kbuser->SetPosition(value);
}

// The knob runs around a centre of 0 and the controller around 64: -64 sends 0, 0 sends 64 and 63
// sends 127.
void TOrvanelfmMain::KbpanChange() {
    const uint8_t ch = StripChannel(), value = uint8_t(std::clamp(ui->Kbpan->Position() + 64, 0, 127));
    Engine.Orvanel1.Channels[ch].Controllers[10] = value;
    SendStripMessage(0xB0 | ch, 10, value);
    if (ui->uduser->Position() == 10) ui->Kbuser->SetPosition(value);
}

void TOrvanelfmMain::KbpitchChange() {
    const uint8_t ch = StripChannel();
    // The bend is a 14-bit value sent as two 7-bit bytes, the low one first. A knob position of
    // 1000 gives 9192, sent as 104 and 71 (71 * 128 + 104); the centre gives 0 and 64.
    const auto v = uint16_t(std::clamp(ui->Kbpitch->Position() + 8192, 0, 16383));
    SendStripMessage(0xE0 | ch, v & 0x7F, uint8_t(v >> 7));
    Engine.Orvanel1.Channels[ch].PitchBend = v;
}

void TOrvanelfmMain::KbuserChange() {
    Ui::TOrvanelfmMain& u = *ui;
    const int number = u.uduser->Position();
    if (number < 0 || number > 127) return;
    const uint8_t ch = StripChannel(), controller = uint8_t(number);
    TChannelState& c = Engine.Orvanel1.Channels[ch];
    auto value = uint8_t(std::clamp(u.Kbuser->Position(), 0, 127));
    // Controller 121 is Reset All Controllers. Whatever the knob says, it is sent with 0, and the
    // stored modulation, expression, sustain and bend return to their defaults, so that the state
    // agrees with the receiver.
    if (controller == 121) {
        value = 0;
        c.Controllers[1] = 0;
        c.Controllers[11] = 127;
        c.Controllers[64] = 0;
        c.PitchBend = 8192;
    }
    c.Controllers[controller] = value;
    SendStripMessage(0xB0 | ch, controller, value);
    // The counterpart of the mirroring in the other handlers: where the chosen controller also has
    // its own control in the strip, that control takes the new value. Pan again loses 64 to fit
    // its centred knob.
    switch (controller) {
    case 0:
        u.udBank->SetPosition(value);
        break;
    case 1:
        u.Kbmod->SetPosition(value);
        break;
    case 7:
        u.Kbvol->SetPosition(value);
        break;
    case 10:
        u.Kbpan->SetPosition(value - 64);
        break;
    case 32:
        u.udBank2->SetPosition(value);
        break;
    case 64:
        u.sbsustain->setChecked(value >= 64);
        break;
    case 91:
        u.Kbrev->SetPosition(value);
        break;
    case 93:
        u.Kbchor->SetPosition(value);
        break;
    // All Sound Off and All Notes Off silence the channel, so the on-screen keys are released as
    // well.
    case 120:
    case 123:
        u.Keys1->AllNotesOff(false);
        break;
    case 121:
        u.Kbpitch->SetPosition(0);
        u.Kbmod->SetPosition(0);
        u.sbsustain->setChecked(false);
        break;
    default:
        break;
    }
}

// The user controller's number: only 0..127, as every other number edit of the strip.
void TOrvanelfmMain::edtuserChange() {
    // Choosing another number sends no MIDI message; it only changes which controller the knob and
    // its force button stand for. Both are loaded from the selected channel's state, so the knob
    // starts at the stored value instead of carrying over the previous controller's.
    Ui::TOrvanelfmMain& u = *ui;
    const std::optional<int> n = WholeNumber(u.uduser->Text());
    if (!n || *n < 0 || *n > 127) {
        u.uduser->SetText(std::to_string(u.uduser->Position()));
        return;
    }
    u.uduser->SetPosition(*n);
    Settings.UserController = *n;
    const TChannelState& c = Engine.Orvanel1.Channels[StripChannel()];
    u.Kbuser->SetPosition(c.Controllers[size_t(*n)]);
    u.SpeedButton7->setChecked(c.ManualOverride[size_t(*n)]);
    u.Kbuser->Tag = *n;
    u.SpeedButton7->setProperty("Tag", *n);
}

// Runs for a left click and for the right button's press and release through TSustainPedal. The
// button must already hold its new state, which becomes 127 or 0.
void TOrvanelfmMain::sbsustainClick() {
    const uint8_t ch = StripChannel(), value = ui->sbsustain->isChecked() ? 127 : 0;
    SendStripMessage(0xB0 | ch, 64, value);
    Engine.Orvanel1.Channels[ch].Controllers[64] = value;
    if (ui->uduser->Position() == 64) ui->Kbuser->SetPosition(value);
}

// SoundingNotes counts the notes held on a key, and one note-off is sent for each: a count of 2 on
// key 60 gives two. Each goes to the output, to the peer when network output is on, and to the
// on-screen keyboard. The callers pass channels 0..15.
void TOrvanelfmMain::ReleaseChannelNotes(uint8_t channel) {
    TChannelState& c = Engine.Orvanel1.Channels[channel & 0x0F];
    for (int key = 0; key < 128; ++key) {
        // Taken in one step, so a count the timer thread changes meanwhile is not released twice.
        for (uint8_t n = c.SoundingNotes[size_t(key)].exchange(0); n > 0; --n) {
            Engine.MOut1.NoteOff(channel, key, 0);
            if (SendsToNet()) NetSendShortMessage(uint8_t(0x80 | channel), uint8_t(key), 0);
            ui->Keys1->NoteOff(key, 0, false);
        }
    }
}

void TOrvanelfmMain::sbsoloClick() {
    const uint8_t ch = StripChannel();
    // Both flags are taken from both buttons, here and in sbmuteClick, so the handlers can run one
    // after the other in either order and leave the same flags.
    Engine.Orvanel1.Channels[ch].Solo = ui->sbsolo->isChecked();
    Engine.Orvanel1.Channels[ch].Mute = ui->sbmute->isChecked();
    const auto soloed = std::count_if(Engine.Orvanel1.Channels.begin(), Engine.Orvanel1.Channels.end(),
                                      [](const TChannelState& c) { return c.Solo.load(); });
    // SoloActive is true exactly while at least one channel is soloed. It is renewed before the
    // early returns below, so they cannot leave it out of date.
    Engine.Orvanel1.SoloActive = soloed > 0;
    // The count includes this channel. The first solo gives 1 and releases the channels that are
    // not soloed; a second gives 2 and has nothing more to release.
    if (ui->sbsolo->isChecked()) {
        if (soloed >= 2) return; // the others fell silent with the first solo
        for (uint8_t other = 0; other < 16; ++other)
            if (!Engine.Orvanel1.Channels[other].Solo) ReleaseChannelNotes(other);
    } else {
        // With the last solo gone nothing is silenced by solo any more, so no notes need to be
        // released.
        if (soloed == 0) return;
        ReleaseChannelNotes(ch); // other channels stay soloed: this one is silent now
    }
    // Reached only when channels have just been silenced: by the first solo, or by a solo taken
    // back while others remain.
    if (SynthesizerPlays() || (MultiPortActive && (UseBassMidi == 0 || RouterVSTiLoaded)))
        Engine.Orvanel1.AllNotesOff();
}

void TOrvanelfmMain::sbmuteClick() {
    const uint8_t ch = StripChannel();
    Engine.Orvanel1.Channels[ch].Solo = ui->sbsolo->isChecked();
    Engine.Orvanel1.Channels[ch].Mute = ui->sbmute->isChecked();
    Engine.Orvanel1.SoloActive = std::any_of(Engine.Orvanel1.Channels.begin(), Engine.Orvanel1.Channels.end(),
                                             [](const TChannelState& c) { return c.Solo.load(); });
    // Notes are released after the Mute flag is set, so that the channel is already marked as
    // muted when its sounding notes end.
    if (!ui->sbmute->isChecked()) return; // the channel sounds again with its next notes
    ReleaseChannelNotes(ch);
    if (SynthesizerPlays() || (MultiPortActive && UseBassMidi == 0)) Engine.Orvanel1.AllNotesOff();
}

// Clearing only lets channels sound again, so no notes are released. The flags, the two buttons
// and SoloActive are reset together because the click handlers derive each from the others.
void TOrvanelfmMain::ClearSoloMute() {
    for (TChannelState& c : Engine.Orvanel1.Channels) {
        c.Solo = false;
        c.Mute = false;
    }
    ui->sbsolo->setChecked(false);
    ui->sbmute->setChecked(false);
    Engine.Orvanel1.SoloActive = false;
}

void TOrvanelfmMain::ApplyDefaultPatches() {
    const bool synth = SynthesizerPlays();
    for (size_t ch = 0; ch < 16; ++ch)
        StartChannelState(Engine.Orvanel1.Channels[ch], Engine.MidiData1.ChannelFirstPatches[ch], synth);
    // Index 9 is MIDI channel 10, the percussion channel. Its bank is set after the loop and so
    // replaces what StartChannelState chose: with ResetType 4 and a port playing, the loop gives
    // 121 and this makes it 120.
    TChannelState& drums = Engine.Orvanel1.Channels[9];
    if (ResetType == 3) drums.BankMSB = 127;
    if (ResetType == 4) drums.BankMSB = 120;
    if (ResetType == 5 && !synth) drums.BankMSB = 38;
    if (SendsToNet()) SendNetAllNotesOff();
    if (Engine.MidiData1.Active() && Settings.SetMissingDef1) InsertSongBankSelects();
    // Comes last, so that the strip shows the state just built for the selected channel.
    Edit1Change();
}

// The bank selects a song leaves out, written into its tracks: against its own bank when it
// brings one, else by its synth mode or the reset type's.
void TOrvanelfmMain::InsertSongBankSelects() {
    // The song's own synth mode counts only while its SysEx is sent; if that is off or the mode is
    // 0, the reset type is used.
    uint8_t mode = Engine.Orvanel1.SendSysEx ? Engine.MidiData1.SynthMode : 0;
    if (mode == 0) mode = uint8_t(ResetType);
    const bool ownBank = !SongBankLoaded[0] && SFManStatus == 0 &&
                         (Engine.MidiData1.SoundFontSize > 0 || Engine.MidiData1.DLSSize > 0);
    for (int i = 0; i < Engine.MidiData1.GetTrackCount(); ++i) {
        TMidiTrackStream* track = Engine.MidiData1.GetTrack(i);
        if (!track || track->Count <= 1) continue;
        // The song's own bank is considered first. The mode's bank selects are inserted only
        // without it, and then only if the song has no PartSysEx and the reset type is not 6.
        if (ownBank)
            track->InsertMissingBankSelects(Engine.MidiData1.ChannelFirstPatches);
        else if (!Engine.MidiData1.PartSysEx && ResetType != 6)
            track->InsertModeBankSelects(mode, Engine.MidiData1.ChannelFirstPatches);
    }
}

// Shared by the nine force buttons. The tag says which entry of the selected channel's
// ManualOverride is switched; a tag outside 0..129 is ignored before it can index the array.
void TOrvanelfmMain::SpeedButton5Click(QToolButton* sender) {
    Ui::TOrvanelfmMain& u = *ui;
    const int tag = sender->property("Tag").toInt();
    const bool down = sender->isChecked();
    if (tag < 0 || tag > 129) return;
    Engine.Orvanel1.Channels[StripChannel()].ManualOverride[size_t(tag)] = down;
    const std::pair<int, QToolButton*> fixed[] = {{1, u.SpeedButton6},   {64, u.SpeedButton8},
                                                  {7, u.SpeedButton9},   {10, u.SpeedButton10},
                                                  {91, u.SpeedButton11}, {93, u.SpeedButton12}};
    // If the user controller is 7, its button also sets SpeedButton9, and pressing SpeedButton9
    // sets the user button. The pitch tag 128 is not in the list, so it gets past the loop to the
    // step below.
    for (const auto& [number, button] : fixed) {
        if (number != tag) continue;
        // The fixed button and the user controller's never disagree about one controller.
        button->setChecked(down);
        if (u.SpeedButton7->property("Tag").toInt() == tag) u.SpeedButton7->setChecked(down);
        return;
    }
    // While pitch is forced the knob must stay where it is put, so its spring is turned off. The
    // current position is then sent at once, without waiting for the knob to move.
    if (tag == 128) {
        u.Kbpitch->SetSpringLoaded(!down);
        KbpitchChange();
    }
}

void TOrvanelfmMain::KeyTrackBarChangeDetail(int scrollCode) {
    if (scrollCode != 8) return; // once a gesture, at its end
    // The song is stopped and the sounding notes are released before Transpose changes, so no note
    // begun in the old key is left to be ended in the new one. Playback resumes only if it was
    // running.
    const bool wasPlaying = Engine.Orvanel1.Play();
    if (wasPlaying) Engine.Orvanel1.Stop();
    if (SendsToNet()) SendNetAllNotesOff();
    Engine.MOut1.ReleaseSoundingNotes();
    ui->Keys1->AllNotesOff(false);
    // The range is one octave of semitones down or up.
    Engine.Orvanel1.Transpose = int8_t(std::clamp(ui->KeyTrackBar->Position(), -12, 12));
    if (wasPlaying) Engine.Orvanel1.SetPlay(true);
}

void TOrvanelfmMain::MuteAttenuate1Click() {
    // The engine's global and the stored setting are written together. Sounding notes are then
    // ended, so that none carries on from the former mode.
    MuteAttenuate = Settings.MuteAttenuate1 = ui->MuteAttenuate1->isChecked();
    Engine.Orvanel1.AllNotesOff();
    ui->Keys1->AllNotesOff(false);
}

void TOrvanelfmMain::MSBasic1Click(QAction* sender) {
    // Set by hand so that choosing the item already checked leaves it checked instead of toggling
    // it off.
    sender->setChecked(true);
    MSChannels = sender->property("Tag").toInt();
    // Tag 4 is the automatic choice; the other items turn it off again.
    MSAutoMode = MSChannels == 4;
}

void TOrvanelfmMain::SetKnobModetoLinear1Click() {
    // Checked writes 2 and unchecked 0; the mode is not written to Settings here.
    EditKnobMode() = ui->mnuSetKnobModetoLinear1->isChecked() ? 2 : 0;
}

void TOrvanelfmMain::CheckBox2Click() {
    // Switching in either direction empties the on-screen keyboard, as the keys shown so far
    // belong to the former choice of channels.
    ui->Keys1->AllNotesOff(false);
}
