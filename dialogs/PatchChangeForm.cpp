/*
 * Edits ten packed hot-key words through rows of number edits. The constructor installs the checks
 * and then loads the global settings with FormShow. The buttons only close the dialog; the globals
 * change when TakeValues runs.
 */
#include "dialogs/PatchChangeForm.h"

#include <QLineEdit>
#include <algorithm>

#include "dialogs/NumberEdit.h"
#include "sequence/unitMidiGlobals.h"

uint32_t PatchHotkeyWord(int program, int bankMsb, int bankLsb, int channel, int base) {
    // Each part must fit its byte, or it carries into the next. Program 5 from base 1, banks 2 and
    // 3 and channel 10 give 4 + 512 + 196608 + 167772160, which is 0x0A030204.
    return uint32_t(program - base) + uint32_t(bankMsb) * 256 + uint32_t(bankLsb) * 65536 +
           uint32_t(channel) * 16777216u;
}

TfrmPatchPresets::TfrmPatchPresets(QWidget* parent) : QDialog(parent) {
    setupUi(this);
    udProgram = {udProgram0, udProgram1, udProgram2, udProgram3, udProgram4,
                 udProgram5, udProgram6, udProgram7, udProgram8, udProgram9};
    udBankM = {udBankM0, udBankM1, udBankM2, udBankM3, udBankM4,
               udBankM5, udBankM6, udBankM7, udBankM8, udBankM9};
    udBankL = {udBankL0, udBankL1, udBankL2, udBankL3, udBankL4,
               udBankL5, udBankL6, udBankL7, udBankL8, udBankL9};
    udChannel = {udChannel0, udChannel1, udChannel2, udChannel3, udChannel4,
                 udChannel5, udChannel6, udChannel7, udChannel8, udChannel9};
    // A line longer than the window wraps, and the window grows by it.
    setFixedHeight(std::max(height(), heightForWidth(width())));
    for (size_t n = 0; n < 10; ++n) {
        for (TNumberEdit* e : {udProgram[n], udBankM[n], udBankL[n]}) e->SetRange(0, 127);
        udChannel[n]->SetRange(1, 16);
        udChannel[n]->setEnabled(false);
        for (TNumberEdit* e : {udProgram[n], udBankM[n], udBankL[n], udChannel[n]}) e->Edit->setMaxLength(3);
        TNumberEdit* program = udProgram[n];
        // The check runs at each text change, so clearing the edit puts the lowest program there
        // at once. ProgramBase is read at that moment, not when the handler is made.
        program->OnChange = [program] {
            CheckNumberEdit(*program, ProgramBase, ProgramBase + 127, int(ProgramBase));
        };
        // Banks are sent as stored, so they are shown and checked as 0..127 whatever the base.
        for (TNumberEdit* bank : {udBankM[n], udBankL[n]})
            bank->OnChange = [bank] { CheckNumberEdit(*bank, 0, 127, 0); };
        TNumberEdit* channel = udChannel[n];
        channel->OnChange = [channel] { CheckNumberEdit(*channel, 1, 16, 1); };
    }
    connect(cbRelativeChannelMsg, &QCheckBox::clicked, this,
            [this] { ChannelBoxClick(cbRelativeChannelMsg); });
    connect(cbAllChannelMsg, &QCheckBox::clicked, this, [this] { ChannelBoxClick(cbAllChannelMsg); });
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    FormShow();
}

void TfrmPatchPresets::FormShow() {
    cbEnableHotkeys->setChecked(PatchHotkeysEnabled);
    cbRelativeChannelMsg->setChecked(PatchHotkeysActualChannel);
    cbAllChannelMsg->setChecked(PatchHotkeysAllChannel);
    const int base = ProgramBase;
    for (size_t n = 0; n < 10; ++n) {
        const uint32_t word = PatchHotkeys[n];
        // The range must come first because SetPosition clamps into it: a stored 127 with base 1
        // is shown as 128, which 0..127 would cut.
        udProgram[n]->SetRange(base, base + 127);
        udProgram[n]->SetPosition(int(word & 0xFF) + base);
        udBankM[n]->SetPosition(int((word >> 8) & 0xFF));
        udBankL[n]->SetPosition(int((word >> 16) & 0xFF));
        // A word with channel byte 0 is shown as channel 1, and TakeValues then stores 1.
        udChannel[n]->SetPosition(std::max(1, int(word >> 24)));
    }
    // Null means no box was clicked, so this just enables or disables the channel edits.
    ChannelBoxClick(nullptr);
}

void TfrmPatchPresets::ChannelBoxClick(QCheckBox* clicked) {
    // Checking one box clears the other, but both may be off. setChecked does not emit clicked, so
    // this does not call itself again.
    if (clicked && clicked->isChecked())
        (clicked == cbAllChannelMsg ? cbRelativeChannelMsg : cbAllChannelMsg)->setChecked(false);
    const bool own = !cbRelativeChannelMsg->isChecked() && !cbAllChannelMsg->isChecked();
    for (TNumberEdit* e : udChannel) e->setEnabled(own);
}

void TfrmPatchPresets::TakeValues() {
    PatchHotkeysEnabled = cbEnableHotkeys->isChecked();
    PatchHotkeysActualChannel = cbRelativeChannelMsg->isChecked();
    PatchHotkeysAllChannel = cbAllChannelMsg->isChecked();
    // A disabled channel edit still supplies its value, so a key keeps its channel while a box
    // overrides it.
    for (size_t n = 0; n < 10; ++n)
        PatchHotkeys[n] = PatchHotkeyWord(udProgram[n]->Position(), udBankM[n]->Position(),
                                          udBankL[n]->Position(), udChannel[n]->Position(), ProgramBase);
}
