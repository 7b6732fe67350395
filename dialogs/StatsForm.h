// "Detailed Memory Info": a report of the machine's and the process's memory, refreshed on
// demand or every 500 ms.
#pragma once

#include <QDialog>
#include <QTimer>

#include "ui_StatsForm.h"

class TfrmStats : public QDialog, public Ui::TfrmStats {
public:
    explicit TfrmStats(QWidget* parent = nullptr);
    ~TfrmStats() override;

    QTimer Timer1;

    void UpdateStatisticsData();
};

// The window while it exists (it frees itself when closed).
inline TfrmStats* frmStats = nullptr;
