// "Midi Text": the song's lyrics scrolling in the upper memo, which keeps only the lines it can
// show, and its other texts collecting in the lower one. The main window's text handler decodes
// the texts with the code page chosen here and adds them; this window owns the look (font,
// colours, a text size that follows the width), the code page, its settings and its docking
// against the main window's left edge.
#pragma once

#include <QWidget>
#include <array>

#include "playback/unitWindowServices.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTextEdit;
class TMainServices;
class TOrvanelfmMain;

// The code-page list, by index: its text and the code page number (0: the system's).
struct TTextCodePage {
    const char* Name;
    int Number;
};
extern const std::array<TTextCodePage, 16> TextCodePageItems;

class TTXTFormWindow : public QWidget, public TTXTform {
public:
    TTXTFormWindow(TOrvanelfmMain& main, TMainServices& services);
    ~TTXTFormWindow() override;

    void ClearMemos() override;
    void AddLyrics(const std::string& text) override;
    void AddOtherText(const std::string& text) override;
    std::string LyricsFontName() override;
    void SetLyricsFontName(const std::string& name) override;
    void MoveWithForm() override;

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

    QLabel *StaticText1, *StaticText2, *stFontColor, *stBgColor;
    QPushButton* Button1;
    QComboBox* ComboBox1;
    QTextEdit* Memo1;
    QPlainTextEdit* Memo2;
    QSplitter* Splitter1;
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
    void ReadSettings();
    void SaveSettings();
    void Memo1Change();
    void ApplyColors();
    void ApplyTextSize();
    void HideCarets();

    TOrvanelfmMain& Main;
    TMainServices& Services;
    int TXTVisibleLines = 8;
};
