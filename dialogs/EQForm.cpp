#include "dialogs/EQForm.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "dialogs/NumberEdit.h"
#include "player/MainForm.h"

TfrmEQ::TfrmEQ(TOrvanelfmMain& mainForm, int tag, QWidget* parent)
    : QDialog(parent), Tag(tag), FMain(mainForm) {
    setWindowTitle("Param EQ");
    setFixedSize(344, 197); // wider than designed: Linux fonts run wider
    Label1 = new QLabel("Center in Hz", this);
    Label1->move(16, 34);
    UpDown1 = new TNumberEdit(80, 16000, 110, this);
    UpDown1->Increment = 10;
    Button1 = new QPushButton("Default", this);
    Button1->setGeometry(252, 30, 75, 25);
    Label2 = new QLabel("Bandwidth in Semitones ", this);
    Label2->move(16, 74);
    UpDown2 = new TNumberEdit(1, 36, 30, this);
    Button2 = new QPushButton("Default", this);
    Button2->setGeometry(252, 70, 75, 25);
    Button3 = new QPushButton("Apply", this);
    Button3->setGeometry(75, 150, 85, 27);
    Button3->setDefault(true);
    Button4 = new QPushButton("Cancel", this);
    Button4->setGeometry(185, 150, 85, 27);
    for (TNumberEdit* e : {UpDown1, UpDown2}) e->OnChange = [e] { CheckNumberEdit(*e); };
    connect(Button1, &QPushButton::clicked, this, [this] { UpDown1->SetPosition(Bass() ? 110 : 11000); });
    connect(Button2, &QPushButton::clicked, this, [this] { UpDown2->SetPosition(30); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, &QDialog::reject);
    FormShow();
}

void TfrmEQ::FormShow() {
    UpDown1->setGeometry(166, 30, 70, 25);
    UpDown2->setGeometry(166, 70, 70, 25);
    TSettingsState& s = FMain.Settings;
    if (Bass()) {
        setWindowTitle("Bass - Bass Parametric EQ Settings");
        UpDown1->SetPosition(s.BassBassCenter);
        UpDown1->SetRange(80, 500);
        UpDown1->Increment = 10;
        UpDown2->SetPosition(s.BassBassBandwidth);
    } else {
        setWindowTitle("Bass - Treble Parametric EQ Settings");
        UpDown1->SetPosition(s.BassTrebCenter);
        UpDown1->Increment = 500;
        UpDown1->SetRange(5000, 16000);
        UpDown2->SetPosition(s.BassTrebBandwidth);
    }
}

void TfrmEQ::Button3Click() {
    for (TNumberEdit* e : {UpDown1, UpDown2}) {
        const std::optional<int> n = WholeNumber(e->Text());
        if (n && *n < e->Min) e->SetText(std::to_string(e->Min));
        if (n && *n > e->Max) e->SetText(std::to_string(e->Max));
    }
    TSettingsState& s = FMain.Settings;
    if (Bass()) {
        s.BassBassCenter = UpDown1->Position();
        s.BassBassBandwidth = UpDown2->Position();
        FMain.tbBassChange(8);
    } else {
        s.BassTrebCenter = UpDown1->Position();
        s.BassTrebBandwidth = UpDown2->Position();
        FMain.tbTrebleChange(8);
    }
}
