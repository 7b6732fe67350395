// The names of programs in the program box, the channel menus and the channel view, from the
// source the "Instruments" menu chose: instrument definitions, the synthesizer's fonts, the sound
// card's SoundFont manager or the built-in lists.
#include <QAbstractItemView>
#include <QAction>
#include <QCursor>
#include <QListWidget>
#include <QMenu>
#include <QSignalBlocker>
#include <QStyle>

#include "controls/cmpKeyboard.h"
#include "core/PatchNames.h"
#include "dialogs/InstForm.h"
#include "dialogs/NumberEdit.h"
#include "playback/BassFonts.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

namespace {

struct TLookup {
    TPatchNameSource Source;
    uint8_t Mode;
    std::array<BASS_MIDI_FONTEX, 11> Fonts{};
};

} // namespace

// The source as the menu chose it, falling back to what is there.
static TPatchNameSource ChosenSource(const TOrvanelfmMain& form) {
    if (form.PatchNameSource == 2 && form.InstWindow && form.InstWindow->DefinitionFile())
        return TPatchNameSource::Custom;
    if (form.PatchNameSource == 1 && UseBassMidi != 0) return TPatchNameSource::SoundFont;
    if (form.PatchNameSource == 1 && SFManStatus == 0) return TPatchNameSource::Hardware;
    return TPatchNameSource::Builtin;
}

// One program's entry from the source; fonts is a copy taken once for a whole list.
static std::string LookUpEntry(TOrvanelfmMain& form, const TLookup& lookup, uint8_t channel, int program,
                               int msb, int lsb, bool drums) {
    switch (lookup.Source) {
    case TPatchNameSource::Custom: {
        TfrmInstForm& inst = *form.InstWindow;
        if (!inst.DefinitionFile() || !inst.PatchNameFile()) break;
        return CustomPatchEntry(*inst.DefinitionFile(), *inst.PatchNameFile(),
                                drums ? inst.InstDrumDef() : inst.InstMelodicDef(), program, msb, lsb,
                                ProgramBase);
    }
    case TPatchNameSource::SoundFont: {
        const std::string name =
            SoundFontPatchName(lookup.Fonts, program, msb, lsb, drums, lookup.Mode, UseBankLSB);
        return PatchEntryText(program + ProgramBase, name.empty() ? "---" : name);
    }
    case TPatchNameSource::Hardware: {
        std::string name = "---";
        if (form.SFManager.OpenDevice(form.Settings.SoundfontDevice) == 0) {
            // Only channel 10 plays drums here.
            if (channel == 9)
                form.SFManager.GetPresetName(msb == 0 ? 0 : msb + 256, msb == 0 ? program + 128 : program,
                                             name);
            else
                form.SFManager.GetPresetName(msb, program, name);
            form.SFManager.CloseDevice();
        }
        return PatchEntryText(program + ProgramBase, name);
    }
    case TPatchNameSource::Builtin:
        break;
    }
    const auto& table = drums ? DrumKitNames : GMPatchNames;
    if (size_t(program) < table.size()) return table[size_t(program)];
    return PatchEntryText(program + ProgramBase, "---");
}

static TLookup MakeLookup(TOrvanelfmMain& form) {
    TLookup lookup{ChosenSource(form), form.Engine.MOut1.MidiMode()};
    if (lookup.Source == TPatchNameSource::SoundFont) {
        std::lock_guard lock(BassFontsLock);
        lookup.Fonts = BassFonts;
    }
    return lookup;
}

std::string TOrvanelfmMain::GetPatchName(uint8_t channel, bool drums, bool doubleAmpersands) {
    const TChannelState& c = Engine.Orvanel1.Channels[channel & 0x0F];
    const std::string entry =
        LookUpEntry(*this, MakeLookup(*this), channel & 0x0F, c.Program, c.BankMSB, c.BankLSB, drums);
    return doubleAmpersands ? DoubleAmpersands(entry) : entry;
}

void TOrvanelfmMain::FillPatchNameList() {
    const TLookup lookup = MakeLookup(*this);
    const int channel = ui->udChannel->Position(), bank = ui->udBank->Position(),
              lsb = ui->udBank2->Position();
    const bool flagged = Engine.MOut1.GetDrumChannels()[size_t(std::clamp(channel - 1, 0, 15))];
    const bool drums = ProgramListDrums(lookup.Source, channel, flagged, lookup.Mode, bank);
    QComboBox& box = *ui->udInst;
    const QSignalBlocker quiet(box);
    box.setUpdatesEnabled(false);
    if (box.count() != 128) {
        box.clear();
        for (int i = 0; i < 128; ++i) box.addItem(QString());
    }
    for (int p = 0; p < 128; ++p) {
        const std::string entry = LookUpEntry(*this, lookup, uint8_t(channel - 1), p, bank, lsb, drums);
        box.setItemText(p, QString::fromStdString(entry));
    }
    box.setCurrentIndex(Engine.Orvanel1.Channels[StripChannel()].Program);
    // Names of other sources may be longer than the box: its list widens to the widest.
    int needed = 0;
    if (PatchNameSource != 0)
        for (int p = 0; p < 128; ++p)
            needed = std::max(needed, box.fontMetrics().horizontalAdvance(box.itemText(p)) + 8);
    const int bar = box.style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    box.view()->setMinimumWidth(box.width() - bar < needed ? needed + bar : 0);
    box.setUpdatesEnabled(true);
}

// The channel view's names: built first, then swapped in under the lock its drawing thread takes,
// so no look-up (ini files, fonts, the sound card) holds up a frame.
void TOrvanelfmMain::ChannelNamesMessage() {
    uint8_t mode = Engine.MOut1.MidiMode();
    if (PatchNameSource == 1 && UseBassMidi == 0) mode = 0;
    const auto flags = Engine.MOut1.GetDrumChannels();
    std::array<std::string, 16> names;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        const std::optional<bool> drums =
            ModeDrumChannel(mode, ch + 1, flags[ch], Engine.Orvanel1.Channels[ch].BankMSB);
        if (!drums) return; // a mode without a drum rule leaves the table as it is
        names[ch] = GetPatchName(ch, *drums, false) + (*drums ? " (Drum)" : "");
    }
    std::lock_guard lock(ChannelNamesLock);
    ChannelPatchNames.swap(names);
}

// The channel menus' drum rule: the port's mode, or General MIDI's for SoundFont names without
// the synthesizer.
bool TOrvanelfmMain::MenuDrumChannel(uint8_t channel) {
    uint8_t mode = Engine.MOut1.MidiMode();
    if (PatchNameSource == 1 && UseBassMidi == 0) mode = 0;
    const bool flagged = Engine.MOut1.GetDrumChannels()[channel & 0x0F];
    return ModeDrumChannel(mode, channel + 1, flagged, Engine.Orvanel1.Channels[channel & 0x0F].BankMSB)
        .value_or(false);
}

void TOrvanelfmMain::BuildChannelCaptions(const std::array<QAction*, 16>& items) {
    for (uint8_t ch = 0; ch < 16; ++ch) {
        const bool drums = MenuDrumChannel(ch);
        const std::string caption =
            std::to_string(ch + 1) + " - " + GetPatchName(ch, drums, true) + (drums ? " (Drum)" : "");
        items[ch]->setText(QString::fromStdString(caption));
        items[ch]->setProperty("Drum", drums);
    }
}

void TOrvanelfmMain::ConnectChannelMenus() {
    Ui::TOrvanelfmMain& u = *ui;
    const std::array<QAction*, 16> chan = {u.mnuChan1,  u.mnuChan2,  u.mnuChan3,  u.mnuChan4,
                                           u.mnuChan5,  u.mnuChan6,  u.mnuChan7,  u.mnuChan8,
                                           u.mnuChan9,  u.mnuChan10, u.mnuChan11, u.mnuChan12,
                                           u.mnuChan13, u.mnuChan14, u.mnuChan15, u.mnuChan16};
    const std::array<QAction*, 16> trans = {u.mnuTransCh1,  u.mnuTransCh2,  u.mnuTransCh3,  u.mnuTransCh4,
                                            u.mnuTransCh5,  u.mnuTransCh6,  u.mnuTransCh7,  u.mnuTransCh8,
                                            u.mnuTransCh9,  u.mnuTransCh10, u.mnuTransCh11, u.mnuTransCh12,
                                            u.mnuTransCh13, u.mnuTransCh14, u.mnuTransCh15, u.mnuTransCh16};
    const std::array<QAction*, 16> piano = {u.mnuPianoCh1,  u.mnuPianoCh2,  u.mnuPianoCh3,  u.mnuPianoCh4,
                                            u.mnuPianoCh5,  u.mnuPianoCh6,  u.mnuPianoCh7,  u.mnuPianoCh8,
                                            u.mnuPianoCh9,  u.mnuPianoCh10, u.mnuPianoCh11, u.mnuPianoCh12,
                                            u.mnuPianoCh13, u.mnuPianoCh14, u.mnuPianoCh15, u.mnuPianoCh16};
    ConnectStripChannelMenu(chan);
    ConnectChannelMap(false, trans);
    ConnectChannelMap(true, piano);
    const std::pair<QAction*, std::function<void()>> commands[] = {
        {u.mnuSelectAllbutDrums1, [this] { ChannelMapClick(false, 0); }},
        {u.mnuSelectAll1, [this] { ChannelMapClick(false, 1); }},
        {u.mnuClearAll1, [this] { ChannelMapClick(false, 2); }},
        {u.mnuSelectAllbutDrums2, [this] { ChannelMapClick(true, 0); }},
        {u.mnuSelectAll2, [this] { ChannelMapClick(true, 1); }},
        {u.mnuClearAll2, [this] { ChannelMapClick(true, 2); }},
    };
    for (const auto& [action, command] : commands) {
        action->setEnabled(true);
        connect(action, &QAction::triggered, this, command);
    }
    for (QAction* a : u.grpProgramBase->actions()) {
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [this, a] { N1Based1Click(a); });
    }
    // "Custom Patch Names" is enabled by the instrument window, once it has definitions.
    for (QAction* a : {u.GMNames, u.cbSFnames}) a->setEnabled(true);
    for (QAction* a : u.grpPatchNames->actions())
        connect(a, &QAction::triggered, this, [this, a] { CustomNamesClick(a); });
    for (QAction* a : u.grpOctave->actions()) {
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [a] {
            a->setChecked(true);
            OctaveStartOffset = a->property("Tag").toInt();
        });
    }
}

// The strip's channel menu: the selected channel checked and its default item.
void TOrvanelfmMain::ConnectStripChannelMenu(const std::array<QAction*, 16>& chan) {
    connect(ui->Chanmenu, &QMenu::aboutToShow, this, [this, chan] {
        BuildChannelCaptions(chan);
        QAction* current = chan[StripChannel()];
        current->setChecked(true);
        ui->Chanmenu->setDefaultAction(current);
    });
    for (int i = 0; i < 16; ++i) {
        chan[size_t(i)]->setEnabled(true);
        connect(chan[size_t(i)], &QAction::triggered, this, [this, chan, i] {
            chan[size_t(i)]->setChecked(true);
            ui->Chanmenu->setDefaultAction(chan[size_t(i)]);
            ui->udChannel->SetPosition(i + 1);
        });
    }
}

// A channel map's menu, the piano's or the key map's and transposition's: one check per channel.
void TOrvanelfmMain::ConnectChannelMap(bool isPiano, const std::array<QAction*, 16>& items) {
    QMenu* menu = isPiano ? ui->mnuPianoChMap : ui->mnuTransChMap;
    connect(menu, &QMenu::aboutToShow, this, [this, items, isPiano] {
        BuildChannelCaptions(items);
        const uint16_t mask = isPiano ? Settings.PianoChMap : Engine.Orvanel1.KeyMapChannels.load();
        for (int i = 0; i < 16; ++i) items[size_t(i)]->setChecked((mask >> i) & 1);
    });
    for (int i = 0; i < 16; ++i) {
        QAction* item = items[size_t(i)];
        item->setEnabled(true);
        item->setCheckable(true);
        connect(item, &QAction::triggered, this, [this, isPiano, i](bool on) {
            const uint16_t mask = isPiano ? Settings.PianoChMap : Engine.Orvanel1.KeyMapChannels.load();
            SetChannelMap(isPiano, on ? uint16_t(mask | (1u << i)) : uint16_t(mask & ~(1u << i)));
        });
    }
}

void TOrvanelfmMain::N1Based1Click(QAction* sender) {
    sender->setChecked(true);
    ProgramBase = sender->property("Tag").toInt() > 0 ? 1 : 0;
    GMPatchNames = MakeGMPatchNames(GMPatchNames, ProgramBase);
    DrumKitNames = MakeGMPatchNames(DrumKitNames, ProgramBase);
    FillPatchNameList();
    ChannelNamesChanged = true;
}

void TOrvanelfmMain::CustomNamesClick(QAction* sender) {
    sender->setChecked(true);
    PatchNameSource = std::clamp(sender->property("Tag").toInt(), 0, 2);
    FillPatchNameList();
    ChannelNamesChanged = true;
}

// "Select All but Drums" leaves out the channels the drum rule names (not a caption's text: a
// patch may be called "(Drum)" too).
void TOrvanelfmMain::ChannelMapClick(bool piano, int command) {
    uint16_t mask = command == 2 ? 0 : 0xFFFF;
    if (command == 0)
        for (uint8_t ch = 0; ch < 16; ++ch)
            if (MenuDrumChannel(ch)) mask = uint16_t(mask & ~(1u << ch));
    SetChannelMap(piano, mask);
}

// A channel map takes effect at once: the piano lets its notes go, the key map is applied anew.
void TOrvanelfmMain::SetChannelMap(bool piano, uint16_t mask) {
    if (piano) {
        Settings.PianoChMap = mask;
        ui->Keys1->AllNotesOff(false);
    } else {
        Engine.Orvanel1.KeyMapChannels = mask;
        KeyTrackBarChangeDetail(8);
    }
}
