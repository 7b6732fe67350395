// The "Soundfont Info" window, and the description of a SoundFont file that it and the open
// dialog's preview show: name, copyright, comment, sizes, sample type and the presets, read
// through libbassmidi.so's font calls.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>
#include <vector>

#include "ui_SFinfoForm.h"

// The info window's preset lines ("001. Bank: 000 - Program: 000 = Piano") or the preview's
// shorter ones ("001.  000:000 = Piano").
enum class TSoundFontTextStyle { Info, Preview };

// The lines describing the file. A missing file: "Can not find Soundfont: " + the name (the
// preview shows nothing for it). A file the library cannot open: "Can not open Soundfont: " + the
// name and its size. The font the library opened is freed on every path.
std::vector<std::string> DescribeSoundFont(const std::string& fileName, TSoundFontTextStyle style);

// Kilobytes with one decimal and a blank between thousands: 32141907 bytes are "31 388.6".
std::string FormatKilobytes(uint64_t bytes);

// Memo1 is a text to read: selectable, without a caret.
class TfrmSF : public QDialog, public Ui::TfrmSF {
public:
    // The window for one file, its text built at once.
    static TfrmSF* CreateForFile(QWidget* owner, const std::string& fileName);

    const std::string SoundFontFile;

private:
    TfrmSF(QWidget* owner, const std::string& fileName);
};
