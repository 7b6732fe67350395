/*
 * Shows a song's texts in two memos and keeps their look in step with the window's size and the
 * user's choices. Added lyrics change Memo1, whose change signal trims it from the top to
 * TXTVisibleLines; that count depends on the font and the height, so resizing, splitter moves and
 * font changes work it out again. Settings are read while the window is built and written back by
 * SaveSettings. The code page, the docking state and the saved lyrics font name are kept outside
 * this class and shared with the rest of the program.
 */
#include "dialogs/TXTForm.h"

#include <QColorDialog>
#include <QComboBox>
#include <QFontDialog>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

#include "controls/WindowPlace.h"
#include "controls/unitGraphics.h"
#include "core/MainServices.h"
#include "dialogs/FormSettings.h"
#include "playback/cmpOrvanel.h"
#include "sequence/unitMidiGlobals.h"

// TXTCodePage holds an index into this list, not the page number: index 3 means 1252. The clamps
// to 0..15 in this file depend on the 16 entries, and a stored index changes its meaning if the
// order changes.
const std::array<TTextCodePage, 16> TextCodePageItems = {{
    {"Default Code Page", 0},
    {"1250 (Central European)", 1250},
    {"1251 (Cyrillic)", 1251},
    {"1252 (Western)", 1252},
    {"1253 (Greek)", 1253},
    {"1254 (Turkish)", 1254},
    {"1255 (Hebrew)", 1255},
    {"1256 (Arabic)", 1256},
    {"1257 (Baltic)", 1257},
    {"1258 (Vietnamese)", 1258},
    {"874 (Thai)", 874},
    {"932 (Japanese)", 932},
    {"936 (Simplified Chinese)", 936},
    {"949 (Korean)", 949},
    {"950 (Traditional Chinese)", 950},
    {"65001 (UTF-8)", 65001},
}};

namespace {

// Marker colours, one step away from pure black and pure white. Choosing one of them selects the
// system colour instead, so pure black and pure white remain available as real colours.
constexpr uint32_t DefaultTextEntry = 0x010101, WindowColorEntry = 0xFEFEFE;

// Packs blue into the high byte and red into the low one: red F0, green 83, blue 00 gives
// 0x0083F0.
uint32_t QColorToColor(const QColor& c) {
    return uint32_t(c.blue()) << 16 | uint32_t(c.green()) << 8 | uint32_t(c.red());
}

// A label does not paint its own background by default, so without the auto-fill the palette
// colour would not show.
void Paint(QWidget* w, QPalette::ColorRole role, const QColor& color) {
    QPalette p = w->palette();
    p.setColor(role, color);
    w->setPalette(p);
    w->setAutoFillBackground(true);
}

} // namespace

TTXTFormWindow::TTXTFormWindow(TTXTHost& host, TMainServices& services)
    : QWidget(nullptr, Qt::Window), FontColor(uint32_t(clWindowText)), BGColor(uint32_t(clWindow)),
      Host(host), Services(services) {
    setupUi(this);
    // Closing this window must not count towards Qt's quitting when the last window closes.
    setAttribute(Qt::WA_QuitOnClose, false);
    // A form file gives fonts in points only.
    QFont tahoma("Tahoma");
    tahoma.setPixelSize(11);
    setFont(tahoma);
    QFont arial("Arial");
    arial.setPixelSize(19);
    Memo1->setFont(arial);
    Memo2->setFont(arial);
    for (const TTextCodePage& page : TextCodePageItems) ComboBox1->addItem(page.Name);
    // A QLabel has no clicked signal, so eventFilter turns mouse releases on these two into
    // clicks.
    for (QLabel* label : {stFontColor, stBgColor}) label->installEventFilter(this);
    Memo1->document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
    Splitter1->setSizes({667 - 24 - 280 - 18, 280 + 18});

    connect(Memo1, &QTextEdit::textChanged, this, [this] { Memo1Change(); });
    connect(Splitter1, &QSplitter::splitterMoved, this, [this] { TXTVisibleLines = MemoVisibleLines(); });
    // The activated signal comes from a user's choice, not from setCurrentIndex, so setting the
    // list from code does not empty the memos.
    connect(ComboBox1, &QComboBox::activated, this, [this](int index) { ComboBox1Change(index); });
    connect(Button1, &QPushButton::clicked, this, [this] { Host.SaveSongTexts(); });

    ComboBox1->setCurrentIndex(0);
    // Comes after the default fonts and splitter sizes, which stay wherever the store has no
    // value, and before ApplyColors, which needs the stored colours.
    ReadSettings();
    ApplyColors();

    Host.AttachSideWindow(TSideWindow::Text, *this, [this] { ShowFromMain(); });
    TXTform = this;
}

// The lyrics font goes back before SaveSettings, which takes the font name from Memo1; otherwise
// the temporary font would be stored as the user's. During a settings reset nothing is written, so
// the old values do not return.
TTXTFormWindow::~TTXTFormWindow() {
    if (TXTform == this) TXTform = nullptr;
    Host.Sequencer().TextDisplay = false;
    if (LyricsFontChanged.exchange(false)) SetLyricsFontName(SavedLyricsFontName);
    if (!Host.SettingsResetRunning()) SaveSettings();
}

void TTXTFormWindow::ReadSettings() {
    TFormSettings store("TXTForm", Host.IniStoreUsed(), Host.IniStoreFile(), Services.RegistryStore());
    const std::optional<int32_t> left = store.ReadInteger("TXTFormLeft"),
                                 top = store.ReadInteger("TXTFormTop");
    const std::optional<int32_t> w = store.ReadInteger("TXTFormWidth"),
                                 h = store.ReadInteger("TXTFormHeight");
    resize(w ? *w : width(), h ? *h : height());
    // A position counts only when both halves are stored. Setting Placed keeps showEvent from
    // moving the window beside the main one.
    if (left && top) {
        move(*left, *top);
        KeepOnScreen(*this, Host.MainWindow());
        Placed = true;
    }
    // The stored number is the second pane's size and the first gets the rest: panes of 345 and
    // 298 with a stored 200 become 443 and 200. Neither is allowed below 1.
    if (auto split = store.ReadInteger("TXTFormSplit")) {
        const int total = std::max(1, Splitter1->sizes().value(0) + Splitter1->sizes().value(1));
        Splitter1->setSizes({std::max(1, total - *split), std::max(1, *split)});
    }
    if (auto c = store.ReadInteger("TXTFormFontColor")) FontColor = uint32_t(*c);
    if (auto c = store.ReadInteger("TXTFormBGColor")) BGColor = uint32_t(*c);
    if (auto name = store.ReadString("TXTFormFontName")) {
        for (QWidget* m : {static_cast<QWidget*>(Memo1), static_cast<QWidget*>(Memo2)}) {
            QFont f = m->font();
            f.setFamily(QString::fromStdString(*name));
            m->setFont(f);
        }
    }
    // The style is a bit mask, written the same way by SaveSettings: 1 bold, 2 italic, 4
    // underline, 8 strikeout. A stored 5 is bold and underlined.
    if (auto style = store.ReadInteger("TXTFormFontStyle")) {
        for (QWidget* m : {static_cast<QWidget*>(Memo1), static_cast<QWidget*>(Memo2)}) {
            QFont f = m->font();
            f.setBold(*style & 1);
            f.setItalic(*style & 2);
            f.setUnderline(*style & 4);
            f.setStrikeOut(*style & 8);
            m->setFont(f);
        }
    }
    // The window writes only 0 to 15; another value is taken as the nearest of those.
    if (auto page = store.ReadInteger("TXTFormCodePage")) TXTCodePage = std::clamp(*page, 0, 15);
    // The show is queued because this runs inside the constructor: showEvent then finds the window
    // finished and attached to the host. OpenAtExit is taken over even when the program starts
    // hidden, so the next save does not lose it.
    if (auto visible = store.ReadBool("TXTFormVisible")) {
        OpenAtExit = *visible;
        if (*visible && !Host.StartsHidden())
            QMetaObject::invokeMethod(
                this, [this] { show(); }, Qt::QueuedConnection);
    }
}

void TTXTFormWindow::SaveSettings() {
    TFormSettings store("TXTForm", Host.IniStoreUsed(), Host.IniStoreFile(), Services.RegistryStore());
    // A maximised window keeps the position and size it returns to.
    const QRect normal = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    store.WriteInteger("TXTFormWidth", normal.width());
    store.WriteInteger("TXTFormHeight", normal.height());
    // A window never shown has no place of its own yet: it opens beside the main window when it does.
    if (Placed) {
        store.WriteInteger("TXTFormTop", normal.top());
        store.WriteInteger("TXTFormLeft", normal.left());
    }
    store.WriteInteger("TXTFormSplit", Splitter1->sizes().value(1));
    // Not isVisible(): a window that is merely hidden when the settings are saved still opens next
    // time, while closeEvent has cleared the flag for one the user closed.
    store.WriteBool("TXTFormVisible", OpenAtExit);
    // The cast keeps all 32 bits, and ReadSettings casts back, so a value with the top bit set
    // survives the signed store.
    store.WriteInteger("TXTFormFontColor", int32_t(FontColor));
    store.WriteInteger("TXTFormBGColor", int32_t(BGColor));
    const QFont f = Memo1->font();
    store.WriteString("TXTFormFontName", f.family().toStdString());
    store.WriteInteger("TXTFormFontStyle", (f.bold() ? 1 : 0) | (f.italic() ? 2 : 0) |
                                               (f.underline() ? 4 : 0) | (f.strikeOut() ? 8 : 0));
    store.WriteInteger("TXTFormCodePage", TXTCodePage);
    store.Flush();
}

void TTXTFormWindow::ApplyColors() {
    const QColor text = ColorToQColor(TColor(FontColor)), background = ColorToQColor(TColor(BGColor));
    for (QWidget* m : {static_cast<QWidget*>(Memo1), static_cast<QWidget*>(Memo2)}) {
        QPalette p = m->palette();
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Base, background);
        m->setPalette(p);
    }
    // The two labels double as colour samples, showing the memos' text and background colours.
    Paint(stFontColor, QPalette::Window, text);
    Paint(stBgColor, QPalette::Window, background);
}

// Picking 0x010101 stores clWindowText, so the choice is kept as a system colour and not as
// near-black.
void TTXTFormWindow::SetTextColor(uint32_t color) {
    FontColor = color == DefaultTextEntry ? uint32_t(clWindowText) : color;
    ApplyColors();
}

void TTXTFormWindow::SetBackgroundColor(uint32_t color) {
    BGColor = color == WindowColorEntry ? uint32_t(clWindow) : color;
    ApplyColors();
}

void TTXTFormWindow::ClearMemos() {
    Memo1->clear();
    Memo2->clear();
}

// The memo separates its lines with a single line feed; callers get CR LF pairs, which AddLyrics
// turns back.
std::string TTXTFormWindow::Memo1Text() {
    return Memo1->toPlainText().replace('\n', "\r\n").toStdString();
}

// The text goes in through AddLyrics and so is trimmed by Memo1Change: of a text longer than the
// memo, the last lines remain.
void TTXTFormWindow::SetMemo1Text(const std::string& text) {
    Memo1->clear();
    AddLyrics(text);
}

bool TTXTFormWindow::Memo1Centred() {
    return Memo1->document()->defaultTextOption().alignment() & Qt::AlignHCenter;
}

// Every line follows the document's alignment, the ones there and the next ones.
void TTXTFormWindow::SetMemo1Centred(bool centred) {
    Memo1->document()->setDefaultTextOption(QTextOption(centred ? Qt::AlignHCenter : Qt::AlignLeft));
}

// Inserts at the end without starting a new line, so syllables join up and a line ends only where
// the text has a break. A separate cursor leaves the user's caret and selection out of it.
void TTXTFormWindow::AddLyrics(const std::string& text) {
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    QString t = QString::fromStdString(text);
    // The pair is replaced first; the other way round, one CR LF would become two line breaks.
    t.replace("\r\n", "\n").replace('\r', '\n');
    cursor.insertText(t);
}

void TTXTFormWindow::AddOtherText(const std::string& text) {
    QString t = QString::fromStdString(text);
    // Unlike the lyrics, each call starts a new paragraph.
    Memo2->appendPlainText(t.replace("\r\n", "\n").replace('\r', '\n'));
}

std::string TTXTFormWindow::LyricsFontName() {
    return Memo1->font().family().toStdString();
}

// Changes Memo1 alone. Another family can have another line height, so the line count is taken
// again.
void TTXTFormWindow::SetLyricsFontName(const std::string& name) {
    QFont f = Memo1->font();
    f.setFamily(QString::fromStdString(name));
    Memo1->setFont(f);
    TXTVisibleLines = MemoVisibleLines();
}

// Lines leave at the top until the memo fits, all in one edit that is itself no change.
void TTXTFormWindow::Memo1Change() {
    QTextDocument* doc = Memo1->document();
    const int surplus = doc->blockCount() - std::max(1, TXTVisibleLines);
    if (surplus <= 0) return;
    const QSignalBlocker block(Memo1);
    QTextCursor cursor(doc);
    cursor.setPosition(0);
    cursor.setPosition(doc->findBlockByNumber(surplus).position(), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

// The document margin counts at top and bottom, and a partly visible line does not count: a
// viewport 200 high with margin 4 and line spacing 24 gives 192 / 24 = 8. A collapsed memo gives
// 0.
int TTXTFormWindow::MemoVisibleLines() const {
    const int height = Memo1->viewport()->height() - 2 * int(Memo1->document()->documentMargin());
    return std::max(0, height) / std::max(1, QFontMetrics(Memo1->font()).lineSpacing());
}

// The size is 14 points for a width of 540 at 96 dpi and grows in proportion: 720 gives 18.67,
// rounded to 19. Dividing by the dpi ratio keeps 1080 pixels at 192 dpi at 14 points.
void TTXTFormWindow::ApplyTextSize() {
    const double dpi = std::max(1, logicalDpiX());
    const int points = int(std::lrint(width() / 540.0 / (dpi / 96.0) * 14));
    for (QWidget* m : {static_cast<QWidget*>(Memo1), static_cast<QWidget*>(Memo2)}) {
        QFont f = m->font();
        f.setPointSize(std::max(1, points));
        m->setFont(f);
    }
    HideCarets();
}

void TTXTFormWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The text size comes first, because the line count is worked out from the new font.
    ApplyTextSize();
    TXTVisibleLines = MemoVisibleLines();
}

void TTXTFormWindow::HideCarets() {
    Memo1->setCursorWidth(0);
    Memo2->setCursorWidth(0);
}

void TTXTFormWindow::ShowFromMain() {
    ClearMemos();
    // Changing a window flag hides a visible window in Qt, so show() has to follow.
    setWindowFlag(Qt::WindowStaysOnTopHint, Host.AlwaysOnTop());
    show();
    raise();
}

void TTXTFormWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A first show without a stored position opens to the left of the main window; later shows
    // keep the place the window has.
    if (!Placed) OpenBesideMainWindow(*this, Host.MainWindow(), TWindowSide::Left);
    Placed = true;
    Host.SetSideWindowButton(TSideWindow::Text, true);
    OpenAtExit = true;
    Host.Sequencer().TextDisplay = true;
    ApplyColors();
    ComboBox1->setCurrentIndex(TXTCodePage);
    TXTVisibleLines = MemoVisibleLines();
}

void TTXTFormWindow::hideEvent(QHideEvent* event) {
    // Hiding switches the sequencer's text display off but leaves OpenAtExit alone; closing clears
    // both.
    Host.Sequencer().TextDisplay = false;
    QWidget::hideEvent(event);
}

void TTXTFormWindow::closeEvent(QCloseEvent* event) {
    Host.SetSideWindowButton(TSideWindow::Text, false);
    // The exchange clears the flag as it reads it, so the destructor does not restore the font a
    // second time.
    if (LyricsFontChanged.exchange(false)) SetLyricsFontName(SavedLyricsFontName);
    Host.Sequencer().TextDisplay = false;
    OpenAtExit = false;
    QWidget::closeEvent(event);
}

void TTXTFormWindow::ComboBox1Change(int index) {
    // An index outside the list is brought inside, so -1 becomes 0.
    TXTCodePage = std::clamp(index, 0, 15);
    ComboBox1->setCurrentIndex(TXTCodePage);
    ClearMemos(); // what they show was decoded with the old code page
}

bool TTXTFormWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        if (watched == stFontColor) stFontColorClick();
        if (watched == stBgColor) stBgColorClick();
    }
    return QWidget::eventFilter(watched, event);
}

// Qt's font dialog has no colour: the colour follows in the colour dialog, whose first custom
// colours are "Default Text" (the system's text colour) and "MidiText Light".
void TTXTFormWindow::stFontColorClick() {
    bool ok = false;
    const QFont chosen = QFontDialog::getFont(&ok, Memo1->font(), this, "Font Type/Color");
    if (ok) {
        for (QWidget* m : {static_cast<QWidget*>(Memo1), static_cast<QWidget*>(Memo2)}) {
            QFont f = m->font(); // the size stays the width's
            f.setFamily(chosen.family());
            f.setBold(chosen.bold());
            f.setItalic(chosen.italic());
            f.setUnderline(chosen.underline());
            f.setStrikeOut(chosen.strikeOut());
            m->setFont(f);
        }
        QColorDialog::setCustomColor(0, ColorToQColor(TColor(DefaultTextEntry)));
        QColorDialog::setCustomColor(1, QColor(0xE0, 0xE0, 0xE0));
        // The trip through QColor gives the dialog a plain 24-bit colour to start from, even when
        // FontColor holds a system colour. Cancelling leaves the colour unchanged but keeps the
        // new font.
        if (auto color = Services.ColorDialog(QColorToColor(ColorToQColor(TColor(FontColor)))))
            SetTextColor(*color);
        TXTVisibleLines = MemoVisibleLines();
    }
    HideCarets();
}

void TTXTFormWindow::stBgColorClick() {
    // The first entry has to equal WindowColorEntry, since SetBackgroundColor recognises the
    // system colour by it. Qt shares the custom colours among its colour dialogs, so they are set
    // before each opening.
    const uint32_t custom[] = {0xFEFEFE, 0x000000, 0xE0E0E0, 0x0083F0, 0xFFA346, 0xA29159}; // 0x00BBGGRR
    for (int i = 0; i < 6; ++i) QColorDialog::setCustomColor(i, ColorToQColor(TColor(custom[i])));
    if (auto color = Services.ColorDialog(QColorToColor(ColorToQColor(TColor(BGColor)))))
        SetBackgroundColor(*color);
    HideCarets();
}

// Puts the frame's right edge at the main window's left: with the main window at x 800 and a frame
// 400 wide, the window goes to x 400. The move is announced before move(), because moveEvent can
// arrive during that call and would otherwise undock.
void TTXTFormWindow::MoveWithForm() {
    const QPoint to(Host.MainWindow().x() - frameGeometry().width(), Host.MainWindow().y() - TXTDockOffset);
    DockMoves.Sent(to);
    TXTDockMoving = true;
    move(to);
}

void TTXTFormWindow::moveEvent(QMoveEvent* event) {
    // A move the main window did not make undocks the window.
    if (!DockMoves.Made(pos()) && !TXTDockMoving) TXTDocked = false;
    // The flag excuses one move event; the next has to be known to DockMoves or it undocks.
    TXTDockMoving = false;
    QWidget::moveEvent(event);
}
