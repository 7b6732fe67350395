/*
 * Edits the centre and bandwidth of one equaliser band, the bass or the treble one, chosen once by
 * Tag. The constructor sets up the controls and then loads the stored values through FormShow.
 * Edits stay in the two fields until Button3Click writes them to the host's settings and has the
 * host apply that band again.
 */
#include "dialogs/EQForm.h"

#include <QLineEdit>

#include "core/SettingsKeys.h"
#include "dialogs/NumberEdit.h"

TfrmEQ::TfrmEQ(TEQHost& host, int tag, QWidget* parent) : QDialog(parent), Tag(tag), FHost(host) {
    setupUi(this);
    UpDown1->SetRange(80, 16000);
    UpDown1->SetPosition(110);
    UpDown1->Increment = 10;
    UpDown2->SetRange(1, 36);
    UpDown2->SetPosition(30);
    // The pointer is captured by value, because the loop variable is gone when the handler runs.
    for (TNumberEdit* e : {UpDown1, UpDown2}) e->OnChange = [e] { CheckNumberEdit(*e); };
    connect(Button1, &QPushButton::clicked, this, [this] { UpDown1->SetPosition(Bass() ? 110 : 11000); });
    connect(Button2, &QPushButton::clicked, this, [this] { UpDown2->SetPosition(30); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, &QDialog::reject);
    // Comes last, as it replaces the wide centre range set above with the band's own.
    FormShow();
}

void TfrmEQ::FormShow() {
    TSettingsState& s = FHost.SettingsState();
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
    // Out-of-range numbers are pulled to the nearest limit before anything is stored: for the bass
    // centre, 600 becomes 500 and 50 becomes 80.
    for (TNumberEdit* e : {UpDown1, UpDown2}) {
        const std::optional<int> n = WholeNumber(e->Text());
        if (n && *n < e->Min) e->SetText(std::to_string(e->Min));
        if (n && *n > e->Max) e->SetText(std::to_string(e->Max));
    }
    TSettingsState& s = FHost.SettingsState();
    if (Bass()) {
        s.BassBassCenter = UpDown1->Position();
        s.BassBassBandwidth = UpDown2->Position();
        FHost.tbBassChange(8);
    } else {
        s.BassTrebCenter = UpDown1->Position();
        s.BassTrebBandwidth = UpDown2->Position();
        FHost.tbTrebleChange(8);
    }
}
