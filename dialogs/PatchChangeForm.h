// "Patch Change Hotkey Settings": the ten patch hot keys 0 to 9, each a program, a bank MSB, a
// bank LSB and a channel in one word (program, MSB, LSB, channel from the low byte up).
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>

class QCheckBox;
class QPushButton;
class TNumberEdit;

// The hot-key word of a program counted from base, its banks (0..127, as sent) and its channel.
uint32_t PatchHotkeyWord(int program, int bankMsb, int bankLsb, int channel, int base);

class TfrmPatchPresets : public QDialog {
public:
    explicit TfrmPatchPresets(QWidget* parent = nullptr);

    QCheckBox *cbEnableHotkeys, *cbRelativeChannelMsg, *cbAllChannelMsg;
    std::array<TNumberEdit*, 10> udProgram, udBankM, udBankL, udChannel;
    QPushButton *Button1, *Button2;

    // The controls from the settings: programs shown from ProgramBase, banks as stored.
    void FormShow();
    void ChannelBoxClick(QCheckBox* clicked);
    // After OK: the settings from the controls.
    void TakeValues();
};
