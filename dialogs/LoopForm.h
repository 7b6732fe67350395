// "Loop Settings": whether loop points are honoured, how often a loop plays before the song may
// end, and whether the jump back skips the events in between.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QPushButton;
class TNumberEdit;

class TfrmLoop : public QDialog {
public:
    explicit TfrmLoop(QWidget* parent = nullptr);

    QCheckBox *cbEnableLoops, *cbOverride, *cbLoopOnly;
    QLabel *Label1, *Label2, *Label3;
    TNumberEdit* UdMaxLoop; // with its edit Edit1
    QPushButton *Button1, *Button2;

    // The controls from UseLoopPoints, LoopOnly and MaxLoopCount.
    void FormShow();
    void cbOverrideClick();
    // After OK: the three options from the controls; without the override no limit (2147483647).
    void TakeValues();
};
