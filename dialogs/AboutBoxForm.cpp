#include "dialogs/AboutBoxForm.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <filesystem>

#include "dialogs/StatsForm.h"
#include "dialogs/SystemInfo.h"
#include "playback/unitWindowServices.h"

std::string LibraryVersionText(const std::string& fileName, const std::string& programVersion) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) return "not found";
    const std::string version = GetFileVersionText(fileName, false);
    return version.empty() ? programVersion : version;
}

namespace {

QLabel* Add(QWidget* parent, const QString& text, int x, int y, bool bold = false) {
    auto* label = new QLabel(text, parent);
    label->move(x, y);
    if (bold) {
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
    }
    label->adjustSize();
    return label;
}

} // namespace

TfmNTAboutBox::TfmNTAboutBox(const std::string& libraryFolder, QWidget* parent)
    : QDialog(parent), FLibraryFolder(libraryFolder) {
    setFixedSize(480, 344);
    icoProduct = new QLabel(this);
    icoProduct->setGeometry(16, 16, 32, 32);
    stProduct = Add(this, {}, 64, 16, true);
    Add(this, "This product is licensed to:", 64, 44);
    stLicense1 = Add(this, {}, 80, 62);
    stLicense2 = Add(this, {}, 80, 80);
    stVersion = Add(this, {}, 64, 106);
    stMemAvail = Add(this, {}, 64, 138);
    Add(this, "Bass version:", 64, 166);
    Label4 = Add(this, "not found", 200, 166);
    Add(this, "Bassmidi version:", 64, 184);
    Label6 = Add(this, "not found", 200, 184);
    Add(this, "Bass_vst version:", 64, 202);
    Label8 = Add(this, "not found", 200, 202);
    Add(this, "Unicode version", 64, 228, true);
    // The maker has no web pages the program could link to, so these are plain text.
    Label5 = Add(this, "Quillmont", 64, 254, true);
    Label9 = Add(this, "Check for new version", 200, 254);
    Label9->hide();
    OKButton = new QPushButton("OK", this);
    OKButton->setGeometry(230, 304, 80, 26);
    OKButton->setDefault(true);
    BtnStats = new QPushButton("Detailed Memory Info", this);
    BtnStats->setGeometry(64, 304, 150, 26);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnStats, &QPushButton::clicked, this, [this] { BtnStatsClick(); });
    FormShow();
}

void TfmNTAboutBox::FormShow() {
    setWindowTitle("About Orvanel");
    if (!QApplication::windowIcon().isNull())
        icoProduct->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    stProduct->setText("Orvanel");
    const std::string version = ORVANEL_VERSION_TEXT;
    Label4->setText(QString::fromStdString(LibraryVersionText(FLibraryFolder + "libbass.so", version)));
    Label6->setText(QString::fromStdString(LibraryVersionText(FLibraryFolder + "libbassmidi.so", version)));
    Label8->setText(QString::fromStdString(LibraryVersionText(FLibraryFolder + "libbass_vst.so", version)));
    const auto [owner, organization] = OwnerAndOrganization();
    stLicense1->setText(QString::fromStdString(owner));
    stLicense2->setText(QString::fromStdString(organization));
    stVersion->setText(
        QString::fromStdString(SystemName(ReadTextFile("/etc/os-release")) + " version " + KernelText()));
    std::string total = GroupedNumber(KiloBytes(ReadTextFile("/proc/meminfo"), "MemTotal"));
    if (total.size() < 10) total.insert(0, 10 - total.size(), ' ');
    stMemAvail->setText(QString::fromStdString("Physical memory available to the system: " + total + " KB"));
    for (QLabel* l : {stProduct, stLicense1, stLicense2, stMemAvail, Label4, Label6, Label8}) l->adjustSize();
    // A long kernel name takes a second line.
    stVersion->setWordWrap(true);
    stVersion->setGeometry(64, 104, 404, 30);
}

void TfmNTAboutBox::BtnStatsClick() {
    if (frmStats) {
        frmStats->UpdateStatisticsData();
        frmStats->show();
        return;
    }
    auto* stats = new TfrmStats;
    stats->UpdateStatisticsData();
    stats->show();
    accept();
}
