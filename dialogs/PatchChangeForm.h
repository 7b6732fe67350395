// "Patch Change Hotkey Settings": the ten patch hot keys 0 to 9, each a program, a bank MSB, a
// bank LSB and a channel in one word (program, MSB, LSB, channel from the low byte up).
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>

#include "ui_PatchChangeForm.h"

class TNumberEdit;

// The hot-key word of a program counted from base, its banks (0..127, as sent) and its channel.
uint32_t PatchHotkeyWord(int program, int bankMsb, int bankLsb, int channel, int base);

// The form is wider than designed: Linux fonts run wider. Row n's edits are udProgram<n>,
// udBankM<n>, udBankL<n> and udChannel<n>, also reached by key number through the arrays.
class TfrmPatchPresets : public QDialog, public Ui::TfrmPatchPresets {
public:
    explicit TfrmPatchPresets(QWidget* parent = nullptr);

    std::array<TNumberEdit*, 10> udProgram, udBankM, udBankL, udChannel;

    // The controls from the settings: programs shown from ProgramBase, banks as stored.
    void FormShow();
    void ChannelBoxClick(QCheckBox* clicked);
    // After OK: the settings from the controls.
    void TakeValues();
};
