// "Loop Settings": whether loop points are honoured, how often a loop plays before the song may
// end, and whether the jump back skips the events in between.
#pragma once

#include <QDialog>

#include "ui_LoopForm.h"

// The form is wider than designed: Linux fonts run wider.
class TfrmLoop : public QDialog, public Ui::TfrmLoop {
public:
    explicit TfrmLoop(QWidget* parent = nullptr);

    // The controls from UseLoopPoints, LoopOnly and MaxLoopCount.
    void FormShow();
    void cbOverrideClick();
    // After OK: the three options from the controls; without the override no limit (2147483647).
    void TakeValues();
};
