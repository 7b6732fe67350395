// "Midi Text": the song's lyrics scrolling in the upper memo, which keeps only the lines it can
// show, and its other texts collecting in the lower one. The main window's text handler decodes
// the texts with the code page chosen here and adds them; this window owns the look (font,
// colours, a text size that follows the width), the code page, its settings and its docking
// against the main window's left edge.
// The memo drops its surplus lines in one edit with its signals blocked; the text size follows the
// width, least 360. Qt's font dialog has no colour, so the colour dialog follows it.
#pragma once

#include <QWidget>
#include <array>

#include "controls/WindowPlace.h"
#include "dialogs/WindowHost.h"
#include "playback/unitWindowServices.h"
#include "ui_TXTForm.h"

class TMainServices;
class TOrvanel;

// What "Midi Text" asks of the main window besides its place, item and button: the sequencer's
// text switch, and "Save", which the event debugger's text export answers.
class TTXTHost : public virtual TSideWindowHost {
public:
    virtual TOrvanel& Sequencer() = 0;
    virtual void SaveSongTexts() = 0;
};

// The code-page list, by index: its text and the code page number (0: the system's).
struct TTextCodePage {
    const char* Name;
    int Number;
};
extern const std::array<TTextCodePage, 16> TextCodePageItems;

class TTXTFormWindow : public QWidget, public TTXTform, public Ui::TTXTFormWindow {
public:
    TTXTFormWindow(TTXTHost& host, TMainServices& services);
    ~TTXTFormWindow() override;

    void ClearMemos() override;
    std::string Memo1Text() override;
    void SetMemo1Text(const std::string& text) override;
    bool Memo1Centred() override;
    void SetMemo1Centred(bool centred) override;
    void AddLyrics(const std::string& text) override;
    void AddOtherText(const std::string& text) override;
    std::string LyricsFontName() override;
    void SetLyricsFontName(const std::string& name) override;
    void MoveWithForm() override;
    void SaveSettings() override;

    // The main window's menu item and button: both memos emptied, then the window.
    void ShowFromMain();
    // Whole lines Memo1 shows at once.
    int MemoVisibleLines() const;
    int VisibleLines() const { return TXTVisibleLines; }
    void SetTextColor(uint32_t color);       // 0x00BBGGRR; 010101 is the system's text colour
    void SetBackgroundColor(uint32_t color); // FEFEFE is the system's window colour
    void ComboBox1Change(int index);
    void stFontColorClick();
    void stBgColorClick();

    bool OpenAtExit = false;
    uint32_t FontColor, BGColor; // as stored: a colour or a system colour

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Set once the window has a place: a stored one, or beside the main window at its first show.
    bool Placed = false;
    TDockMoves DockMoves;
    void ReadSettings();
    void Memo1Change();
    void ApplyColors();
    void ApplyTextSize();
    void HideCarets();

    TTXTHost& Host;
    TMainServices& Services;
    int TXTVisibleLines = 8;
};
