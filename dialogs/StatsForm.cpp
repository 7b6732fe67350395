/*
 * Fills a text box with memory report lines, read afresh at each press of the update button or
 * tick of the timer, and keeps frmStats pointing to the latest window.
 */
#include "dialogs/StatsForm.h"

#include <QFontDatabase>

#include "dialogs/SystemInfo.h"

TfrmStats::TfrmStats(QWidget* parent) : QDialog(parent) {
    setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    mVMStatistics->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    Timer1.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, [this] { UpdateStatisticsData(); });
    // The first automatic refresh comes 500 ms after the box is checked, not at once.
    connect(CheckBox1, &QCheckBox::toggled, this, [this](bool on) { on ? Timer1.start() : Timer1.stop(); });
    connect(bUpdate, &QPushButton::clicked, this, [this] { UpdateStatisticsData(); });
    connect(bClose, &QPushButton::clicked, this, &QDialog::close);
    frmStats = this;
}

TfrmStats::~TfrmStats() {
    // A newer window may have taken the pointer over, which must then stay.
    if (frmStats == this) frmStats = nullptr;
}

void TfrmStats::UpdateStatisticsData() {
    QStringList lines;
    for (const std::string& line : MemoryReportLines(ReadMemorySources()))
        lines << QString::fromStdString(line);
    mVMStatistics->setPlainText(lines.join('\n'));
}
