#include "dialogs/StatsForm.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>

#include "dialogs/SystemInfo.h"

TfrmStats::TfrmStats(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Detailed Memory Info");
    setAttribute(Qt::WA_DeleteOnClose);
    resize(520, 640);
    mVMStatistics = new QPlainTextEdit(this);
    mVMStatistics->setReadOnly(true);
    mVMStatistics->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mVMStatistics->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    mVMStatistics->setLineWrapMode(QPlainTextEdit::NoWrap);
    mVMStatistics->setGeometry(8, 8, 504, 588);
    CheckBox1 = new QCheckBox("Auto Update", this);
    CheckBox1->setGeometry(8, 606, 120, 24);
    bUpdate = new QPushButton("Update", this);
    bUpdate->setGeometry(346, 604, 80, 26);
    bClose = new QPushButton("Close", this);
    bClose->setGeometry(432, 604, 80, 26);
    Timer1.setInterval(500);
    connect(&Timer1, &QTimer::timeout, this, [this] { UpdateStatisticsData(); });
    connect(CheckBox1, &QCheckBox::toggled, this, [this](bool on) { on ? Timer1.start() : Timer1.stop(); });
    connect(bUpdate, &QPushButton::clicked, this, [this] { UpdateStatisticsData(); });
    connect(bClose, &QPushButton::clicked, this, &QDialog::close);
    frmStats = this;
}

TfrmStats::~TfrmStats() {
    if (frmStats == this) frmStats = nullptr;
}

void TfrmStats::UpdateStatisticsData() {
    QStringList lines;
    for (const std::string& line : MemoryReportLines(ReadMemorySources()))
        lines << QString::fromStdString(line);
    mVMStatistics->setPlainText(lines.join('\n'));
}
