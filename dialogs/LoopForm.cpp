#include "dialogs/LoopForm.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <climits>

#include "dialogs/NumberEdit.h"
#include "sequence/unitMidiGlobals.h"

TfrmLoop::TfrmLoop(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Loop Settings");
    setFixedSize(440, 194); // wider than designed: Linux fonts run wider
    cbEnableLoops = new QCheckBox("Enable Loop Points (Markers; CC: 111, 2/4, 116/117, 118/119)", this);
    cbEnableLoops->setGeometry(12, 8, 330, 20);
    cbEnableLoops->setChecked(true);
    Label2 = new QLabel("(Infinite loops work only in Repeat One mode)", this);
    Label2->move(30, 28);
    cbOverride = new QCheckBox("Override Maximum Loop Count ", this);
    cbOverride->setGeometry(12, 48, 330, 20);
    Label3 = new QLabel("(Makes infinite loops finite and usable without Repeat One mode)  ", this);
    Label3->move(30, 68);
    Label1 = new QLabel("Maximum Loop Count:  ", this);
    Label1->move(30, 89);
    UdMaxLoop = new TNumberEdit(1, 127, 1, this);
    UdMaxLoop->Edit->setMaxLength(3);
    cbLoopOnly = new QCheckBox("Just loop, assume correct state (faster, but may sound bad)", this);
    cbLoopOnly->setGeometry(12, 118, 330, 20);
    Button1 = new QPushButton("OK", this);
    Button1->setGeometry(130, 154, 75, 25);
    Button1->setDefault(true);
    Button2 = new QPushButton("Cancel", this);
    Button2->setGeometry(234, 154, 75, 25);
    for (QWidget* w :
         std::initializer_list<QWidget*>{cbEnableLoops, cbOverride, cbLoopOnly, Label1, Label2, Label3})
        w->adjustSize();
    // More than 127 is 127; what is not a count at all (an empty field, 0) is the arrows' value.
    UdMaxLoop->OnChange = [this] {
        if (auto n = WholeNumber(UdMaxLoop->Text()); n && *n > 127) UdMaxLoop->SetText("127");
        CheckNumberEdit(*UdMaxLoop, 1, 127);
    };
    connect(cbOverride, &QCheckBox::clicked, this, [this] { cbOverrideClick(); });
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    FormShow();
}

void TfrmLoop::FormShow() {
    UdMaxLoop->setGeometry(170, 84, 56, 25);
    UdMaxLoop->SetPosition(MaxLoopCount);
    cbEnableLoops->setChecked(UseLoopPoints);
    cbLoopOnly->setChecked(LoopOnly);
    cbOverride->setChecked(MaxLoopCount < INT32_MAX);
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
