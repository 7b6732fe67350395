#include "dialogs/PatchChangeForm.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "dialogs/NumberEdit.h"
#include "sequence/unitMidiGlobals.h"

uint32_t PatchHotkeyWord(int program, int bankMsb, int bankLsb, int channel, int base) {
    return uint32_t(program - base) + uint32_t(bankMsb) * 256 + uint32_t(bankLsb) * 65536 +
           uint32_t(channel) * 16777216u;
}

TfrmPatchPresets::TfrmPatchPresets(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Patch Change Hotkey Settings");
    setFixedSize(500, 452); // wider than designed: Linux fonts run wider
    cbEnableHotkeys = new QCheckBox("Enable Patch Change Hotkeys (0..9)", this);
    cbEnableHotkeys->setGeometry(12, 8, 390, 20);
    cbRelativeChannelMsg = new QCheckBox("Send messages to selected Channel of Main Form", this);
    cbRelativeChannelMsg->setGeometry(12, 30, 390, 20);
    cbRelativeChannelMsg->setChecked(true);
    cbAllChannelMsg = new QCheckBox("Send messages to All Channels", this);
    cbAllChannelMsg->setGeometry(12, 52, 390, 20);
    const char* columns[] = {"Program", "Bank MSB", "Bank LSB", "Channel"};
    for (int c = 0; c < 4; ++c) (new QLabel(columns[c], this))->move(40 + c * 92, 80);
    for (size_t n = 0; n < 10; ++n) {
        const int y = 98 + int(n) * 24;
        (new QLabel(QString::number(n) + ":", this))->move(14, y + 4);
        udProgram[n] = new TNumberEdit(0, 127, 0, this);
        udBankM[n] = new TNumberEdit(0, 127, 0, this);
        udBankL[n] = new TNumberEdit(0, 127, 0, this);
        udChannel[n] = new TNumberEdit(1, 16, 1, this);
        udChannel[n]->setEnabled(false);
        int x = 36;
        for (TNumberEdit* e : {udProgram[n], udBankM[n], udBankL[n], udChannel[n]}) {
            e->setGeometry(x, y, 70, 22);
            e->Edit->setMaxLength(3);
            x += 92;
        }
        TNumberEdit* program = udProgram[n];
        program->OnChange = [program] {
            CheckNumberEdit(*program, ProgramBase, ProgramBase + 127, int(ProgramBase));
        };
        // Banks are sent as stored, so they are shown and checked as 0..127 whatever the base.
        for (TNumberEdit* bank : {udBankM[n], udBankL[n]})
            bank->OnChange = [bank] { CheckNumberEdit(*bank, 0, 127, 0); };
        TNumberEdit* channel = udChannel[n];
        channel->OnChange = [channel] { CheckNumberEdit(*channel, 1, 16, 1); };
    }
    int y = 344;
    for (const char* info :
         {"Info", "The following Hotkeys are always enabled and work on actual Channel:",
          "Ctrl + Up -> Program + 1;  Ctrl + Down -> Program - 1",
          "Ctrl + PageUp -> Program + 8;  Ctrl + PageDown -> Program - 8  (Ideal for Drum Sets)"}) {
        // A line longer than the window wraps, and the lines below it move down.
        auto* label = new QLabel(info, this);
        label->setWordWrap(true);
        const int height = std::max(16, label->heightForWidth(480));
        label->setGeometry(12, y, 480, height);
        y += height;
    }
    setFixedSize(width(), std::max(height(), y + 44));
    Button1 = new QPushButton("OK", this);
    Button1->setGeometry(160, height() - 36, 75, 25);
    Button1->setDefault(true);
    Button2 = new QPushButton("Cancel", this);
    Button2->setGeometry(260, height() - 36, 75, 25);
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
        udProgram[n]->SetRange(base, base + 127);
        udProgram[n]->SetPosition(int(word & 0xFF) + base);
        udBankM[n]->SetPosition(int((word >> 8) & 0xFF));
        udBankL[n]->SetPosition(int((word >> 16) & 0xFF));
        udChannel[n]->SetPosition(std::max(1, int(word >> 24)));
    }
    ChannelBoxClick(nullptr);
}

void TfrmPatchPresets::ChannelBoxClick(QCheckBox* clicked) {
    if (clicked && clicked->isChecked())
        (clicked == cbAllChannelMsg ? cbRelativeChannelMsg : cbAllChannelMsg)->setChecked(false);
    const bool own = !cbRelativeChannelMsg->isChecked() && !cbAllChannelMsg->isChecked();
    for (TNumberEdit* e : udChannel) e->setEnabled(own);
}

void TfrmPatchPresets::TakeValues() {
    PatchHotkeysEnabled = cbEnableHotkeys->isChecked();
    PatchHotkeysActualChannel = cbRelativeChannelMsg->isChecked();
    PatchHotkeysAllChannel = cbAllChannelMsg->isChecked();
    for (size_t n = 0; n < 10; ++n)
        PatchHotkeys[n] = PatchHotkeyWord(udProgram[n]->Position(), udBankM[n]->Position(),
                                          udBankL[n]->Position(), udChannel[n]->Position(), ProgramBase);
}
