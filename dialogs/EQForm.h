// "Param EQ": the centre and the bandwidth of the bass band (Tag 15) or the treble band (any other
// Tag) of the sound engine's equaliser.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class TNumberEdit;
class TOrvanelfmMain;

class TfrmEQ : public QDialog {
public:
    TfrmEQ(TOrvanelfmMain& mainForm, int tag, QWidget* parent = nullptr);

    const int Tag;
    QLabel *Label1, *Label2;
    TNumberEdit *UpDown1, *UpDown2; // centre, bandwidth; with their edits Edit1, Edit2
    QPushButton *Button1, *Button2, *Button3, *Button4;

    void FormShow();
    void Button3Click(); // Apply: stored, and the band re-applied with the bar's gain

private:
    bool Bass() const { return Tag == 15; }
    TOrvanelfmMain& FMain;
};
