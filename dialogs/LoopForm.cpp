/*
 * Shows three global loop options in a dialog and writes them back on request. The constructor
 * calls FormShow to fill the controls; accepting only closes the dialog, so the caller must then
 * call TakeValues. INT32_MAX in MaxLoopCount means no limit.
 */
#include "dialogs/LoopForm.h"

#include <QLineEdit>
#include <climits>

#include "dialogs/NumberEdit.h"
#include "sequence/unitMidiGlobals.h"

TfrmLoop::TfrmLoop(QWidget* parent) : QDialog(parent) {
    setupUi(this);
    UdMaxLoop->SetRange(1, 127);
    UdMaxLoop->Edit->setMaxLength(3);
    // More than 127 is 127; what is not a count at all (an empty field, 0) is the arrows' value.
    UdMaxLoop->OnChange = [this] {
        // Typing 200 becomes 127. At exactly 127 the test fails, so a change reported by SetText
        // itself cannot repeat this.
        if (auto n = WholeNumber(UdMaxLoop->Text()); n && *n > 127) UdMaxLoop->SetText("127");
        CheckNumberEdit(*UdMaxLoop, 1, 127);
    };
    connect(cbOverride, &QCheckBox::clicked, this, [this] { cbOverrideClick(); });
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    FormShow();
}

void TfrmLoop::FormShow() {
    UdMaxLoop->SetPosition(MaxLoopCount);
    cbEnableLoops->setChecked(UseLoopPoints);
    cbLoopOnly->setChecked(LoopOnly);
    cbOverride->setChecked(MaxLoopCount < INT32_MAX);
    // setChecked does not emit clicked, so the edit's enabled state has to be set by hand.
    cbOverrideClick();
}

void TfrmLoop::cbOverrideClick() {
    UdMaxLoop->setEnabled(cbOverride->isChecked());
}

void TfrmLoop::TakeValues() {
    UseLoopPoints = cbEnableLoops->isChecked();
    LoopOnly = cbLoopOnly->isChecked();
    MaxLoopCount = cbOverride->isChecked() ? UdMaxLoop->Position() : INT32_MAX;
}
