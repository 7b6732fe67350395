/*
 * Fills an about box from the library files beside the program, the owner lookup and two system
 * text files. The constructor builds the widgets, connects the buttons and calls FormShow, which
 * writes the labels. The statistics button passes the user on to the report window.
 */
#include "dialogs/AboutBoxForm.h"

#include <QApplication>
#include <filesystem>

#include "dialogs/StatsForm.h"
#include "dialogs/SystemInfo.h"
#include "playback/unitWindowServices.h"

// The error_code overload makes a path that cannot be examined count as missing instead of
// throwing, so the box still opens.
std::string LibraryVersionText(const std::string& fileName, const std::string& programVersion) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec)) return "not found";
    const std::string version = GetFileVersionText(fileName, false);
    return version.empty() ? programVersion : version;
}

TfmNTAboutBox::TfmNTAboutBox(const std::string& libraryFolder, QWidget* parent)
    : QDialog(parent), FLibraryFolder(libraryFolder) {
    // Label5 and Label9 are plain text: the maker has no web pages the program could link to.
    setupUi(this);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(BtnStats, &QPushButton::clicked, this, [this] { BtnStatsClick(); });
    // Called directly, not by a show event: the labels are filled once per dialog, and showing the
    // same object again does not refresh them.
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
    // Pads on the left to ten characters: a text of 8 gets two spaces, one of 10 or more stays as
    // it is.
    if (total.size() < 10) total.insert(0, 10 - total.size(), ' ');
    stMemAvail->setText(QString::fromStdString("Physical memory available to the system: " + total + " KB"));
    for (QLabel* l : {stProduct, stLicense1, stLicense2, stMemAvail, Label4, Label6, Label8}) l->adjustSize();
}

void TfmNTAboutBox::BtnStatsClick() {
    // An open report is refreshed and this box stays open; only when a new report is created does
    // the box close itself through accept.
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
