// "About Orvanel": the program, its owner, the system it runs on, the memory the system has, and
// the sound libraries beside it; "Detailed Memory Info" opens the memory report.
#pragma once

#include <QDialog>
#include <string>

#include "ui_AboutBoxForm.h"

// The version row of a sound library: a shared object carries no version record, so a library
// beside the program shows the program's version, and a missing one "not found".
std::string LibraryVersionText(const std::string& fileName, const std::string& programVersion);

class TfmNTAboutBox : public QDialog, public Ui::TfmNTAboutBox {
public:
    // libraryFolder: where the sound libraries are, ending in "/".
    TfmNTAboutBox(const std::string& libraryFolder, QWidget* parent = nullptr);

    void FormShow();
    void BtnStatsClick();

private:
    std::string FLibraryFolder;
};
