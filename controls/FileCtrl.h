// The file list box of the SysEx, preset and instrument windows (one glyph for every file, folders
// in brackets), the folder picker with its export options, and a folder test.
// ListedFolder is absolute and the current folder is never changed. One pass over the folder, each
// name tried against the patterns in turn, so a name is listed once (bench/file_list_bench.cpp); a
// link counts as what it leads to; sorting and SetSelectedFile ignore case, an exact match first.
// The folder picker reads its export boxes when OK is pressed.
#pragma once

#include <QImage>
#include <QListWidget>
#include <set>
#include <string>

#include "controls/unitGraphics.h"
#include "platform/rtl/SysUtils.h"

class QFileDialog;
class QLineEdit;

// A folder that cannot be listed or entered.
ORVANEL_EXCEPTION(EInOutError, Exception);

enum TFileAttr { ftReadOnly, ftHidden, ftSystem, ftVolumeID, ftDirectory, ftArchive, ftNormal };
using TFileType = std::set<TFileAttr>;

// Bit 0: "Export solos only" was checked; bit 1: "Add original path as Meta event" was checked.
// 0 after a folder picker without the check boxes.
extern int ExportFolderOptions;

class TFileListBox : public QListWidget {
public:
    explicit TFileListBox(QWidget* owner = nullptr);

    // Absolute; the process's current folder is never changed.
    const std::string& ListedFolder() const { return FListedFolder; }
    void SetListedFolder(const std::string& folder);
    const std::string& Mask() const { return FMask; }
    void SetMask(const std::string& mask);
    const TFileType& FileType() const { return FFileType; }
    void SetFileType(const TFileType& type);
    bool ShowGlyphs() const { return FShowGlyphs; }
    void SetShowGlyphs(bool value);
    QLineEdit* FileEdit() const { return FFileEdit; }
    void SetFileEdit(QLineEdit* edit);
    int ItemHeight() const { return FItemHeight; }
    // The selected name (the first of several), empty when none.
    std::string SelectedFile() const;
    // Selects the listed name, the exact one first, else one that differs in case only; a name
    // not listed clears the selection.
    void SetSelectedFile(const std::string& name);
    // The selection with its folder; empty when none.
    std::string FileName() const;

    // Reads the names again.
    void Update();
    // Moves to the folder, mask or file the text names; a folder that does not exist raises
    // EInOutError and changes nothing.
    void OpenFilePath(const std::string& text);

    TNotifyEvent OnChange;

protected:
    void changeEvent(QEvent* event) override;

private:
    void Change();
    void UpdateItemHeight();

    std::string FListedFolder;
    std::string FMask = "*.*";
    TFileType FFileType{ftNormal};
    bool FShowGlyphs = false;
    QLineEdit* FFileEdit = nullptr;
    int FItemHeight = 0;
    int FLastIndex = -2;
    QImage FGlyph;
};

// The folder dialog: True and the chosen folder, ending in "/", when the user chose one. With
// export options it shows the two check boxes and leaves their states in ExportFolderOptions.
bool BrowseForFolder(const std::string& caption, const std::string& root, const std::string& start,
                     std::string& folder, bool withExportOptions);

bool IsExistingDirectory(const std::string& path);

// Qt's own file dialog keeps its size, type and date columns as wide as their texts ("156.3 KiB"
// shows whole at the desktop's font); a dialog of the desktop's own is left as it is.
void ShowFileColumnsWhole(QFileDialog& dialog);
