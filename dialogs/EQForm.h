// "Param EQ": the centre and the bandwidth of the bass band (Tag 15) or the treble band (any other
// Tag) of the sound engine's equaliser.
#pragma once

#include <QDialog>

#include "ui_EQForm.h"

class TNumberEdit;
struct TSettingsState;

// What the band dialog asks of the main window: the bands' stored values, and the bar's change
// that applies a band again.
class TEQHost {
public:
    virtual ~TEQHost() = default;
    virtual TSettingsState& SettingsState() = 0;
    virtual void tbBassChange(int scrollCode) = 0;
    virtual void tbTrebleChange(int scrollCode) = 0;
};

// The form is wider than designed: Linux fonts run wider. UpDown1 and UpDown2 are the centre and
// the bandwidth, with their edits Edit1 and Edit2.
class TfrmEQ : public QDialog, public Ui::TfrmEQ {
public:
    TfrmEQ(TEQHost& host, int tag, QWidget* parent = nullptr);

    const int Tag;

    void FormShow();
    void Button3Click(); // Apply: stored, and the band re-applied with the bar's gain

private:
    bool Bass() const { return Tag == 15; }
    TEQHost& FHost;
};
