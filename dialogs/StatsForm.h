// "Detailed Memory Info": a report of the machine's and the process's memory, refreshed on
// demand or every 500 ms.
#pragma once

#include <QDialog>
#include <QTimer>

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

class TfrmStats : public QDialog {
public:
    explicit TfrmStats(QWidget* parent = nullptr);
    ~TfrmStats() override;

    QPlainTextEdit* mVMStatistics;
    QPushButton *bClose, *bUpdate;
    QCheckBox* CheckBox1;
    QTimer Timer1;

    void UpdateStatisticsData();
};

// The window while it exists (it frees itself when closed).
inline TfrmStats* frmStats = nullptr;
