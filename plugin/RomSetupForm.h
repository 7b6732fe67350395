// The ROM set-up dialog: the two ROM files and the options that take effect when the emulators
// re-open. It keeps nothing of its own: it is filled from the plug-in and hands a TRomSetup back.
#pragma once

#include "controls/MyTrackBar.h"
#include "plugin/RomSetup.h"

#include <QDialog>
#include <QLineEdit>
#include <functional>
#include <optional>

// A ROM path edit; one whose Tag is not 0 takes dropped ".rom" and ".bin" files.
class TEdit : public QLineEdit {
public:
    explicit TEdit(QWidget* owner = nullptr);
    int Tag = 0;
    void SetTag(int tag);
    // A dropped file: shown, or the error text when it is no ROM file ("" when taken).
    std::string TakeFile(const std::string& path);
    std::function<void(const std::string& text)> OnError;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

// The form names the edit's class, so it comes after it.
#include "ui_RomSetupForm.h"

class TfmRomSetup : public QDialog, public Ui::TfmRomSetup {
public:
    explicit TfmRomSetup(QWidget* owner);
    ~TfmRomSetup() override;
    // The one dialog of the process, or null.
    static TfmRomSetup* Instance();

    void Fill(const TRomSetup& setup);
    TRomSetup Results() const;
    // Where the "File" buttons' dialog starts for an edit's text.
    static QString StartFolder(const QString& text);
    // At the editor's left edge, 60 pixels above it, and whole on the screen; placed again once
    // a window manager has framed it, since only then is its frame known.
    void PlaceAbove(QPoint editorOrigin);

protected:
    void moveEvent(QMoveEvent* event) override;

private:
    std::optional<QPoint> EditorOrigin;
    QSize PlacedFrame; // the frame's size when it was last placed
    void Browse(TEdit* edit);
    void ReverbModeChanged();
    void PartialsChanged();
};

// The ROM set-up dialog's top-left: at the editor's left edge and 60 pixels above it, moved as
// little as needed to keep the whole frame on the screen (its free area).
QPoint RomDialogPosition(QPoint editorOrigin, QSize frame, QRect screen);
