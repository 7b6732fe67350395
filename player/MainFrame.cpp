// The main window as a window: borderless, moved by hand on its panels and resized by its top and
// bottom edges while the details show; the channel view, "Midi Text" and the scale window docked
// to it; the details toggle, the active look, the close and minimise images, the display
// colours, hints and always on top.
#include <QApplication>
#include <QColorDialog>
#include <QMouseEvent>
#include <QScreen>
#include <cstdlib>

#include "controls/unitGraphics.h"
#include "core/FrameRules.h"
#include "playback/unitWindowServices.h"
#include "player/FrameImage.h"
#include "player/MainForm.h"
#include "player/ThemeSwitch.h"
#include "player/ui_MainForm.h"

namespace {

constexpr int ResizeBand = 4; // pixels inside the top or bottom edge that resize the window
constexpr int DockDistance = 8;

void SetTextColor(QWidget* w, TColor color) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, ColorToQColor(color));
    w->setPalette(p);
}

TColor WindowTextColor() {
    const QColor c = QApplication::palette().color(QPalette::Active, QPalette::WindowText);
    return TColor(uint32_t(c.red()) | uint32_t(c.green()) << 8 | uint32_t(c.blue()) << 16);
}

// A window to the top band or out of it; a shown window is shown again with its new flags.
void SetTopmost(QWidget* w, bool on) {
    if (!w || w->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on) return;
    const bool visible = w->isVisible();
    w->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible) w->show();
}

// The mouse of the panels the window is dragged by, and of the details panel for its bottom edge.
class TFrameMouse : public QObject {
public:
    TFrameMouse(TOrvanelfmMain& form, QWidget* edgeOnly)
        : QObject(form.FrameState().FrameFilters), Form(form), EdgeOnly(edgeOnly) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* panel = static_cast<QWidget*>(watched);
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(event);
            if (m->button() != Qt::LeftButton) return false;
            const QPoint at = m->globalPosition().toPoint();
            if (panel == EdgeOnly && Form.ResizeEdgeAt(at) == 0) return false;
            Form.FormMouseDown(at, panel->mapTo(&Form, m->position().toPoint()));
            return true;
        }
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(event);
            const QPoint at = m->globalPosition().toPoint();
            if (m->buttons().testFlag(Qt::LeftButton) &&
                (Form.FrameState().DraggingWindow || Form.FrameState().ResizeEdge != 0)) {
                Form.FormMouseMove(at);
                return true;
            }
            // Only the two edges that resize show a sizing cursor, and only while they do.
            if (m->buttons() == Qt::NoButton) {
                if (Form.ResizeEdgeAt(at) != 0)
                    panel->setCursor(Qt::SizeVerCursor);
                else
                    panel->unsetCursor();
            }
            return false;
        }
        case QEvent::MouseButtonRelease:
            if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
            if (!Form.FrameState().DraggingWindow && Form.FrameState().ResizeEdge == 0) return false;
            Form.FormMouseUp();
            return true;
        default:
            return false;
        }
    }

private:
    TOrvanelfmMain& Form;
    QWidget* EdgeOnly;
};

// The form's activation, and the hints of every window while "Show Hints" is unchecked.
class TFrameEvents : public QObject {
public:
    explicit TFrameEvents(TOrvanelfmMain& form) : QObject(form.FrameState().FrameFilters), Form(form) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ToolTip) return !Form.Settings.ShowHints;
        if (watched == &Form && event->type() == QEvent::ActivationChange) {
            if (Form.isActiveWindow())
                Form.FormActivate();
            else
                Form.FormDeactivate();
        }
        return false;
    }

private:
    TOrvanelfmMain& Form;
};

} // namespace

void TOrvanelfmMain::CreateWindowFurniture() {
    Ui::TOrvanelfmMain& u = *ui;
    // The frame is the player's own: the title panel, the two images, the hand-made move.
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowFlag(Qt::WindowStaysOnTopHint, Settings.mnuAlwaysOnTop);

    auto* close = new TFrameImage(u.pnlControl2);
    close->setGeometry(8, 4, 22, 22);
    close->setToolTip("Close");
    close->SetImageIndex(0);
    close->OnClick = [this] { btnOnOffClick(); };
    close->OnMouseDown = [this] { closeimageMouseDown(); };
    close->OnMouseEnter = [this] { FFrame.CloseImage->SetImageIndex(1); };
    close->OnMouseLeave = [this] { FFrame.CloseImage->SetImageIndex(isActiveWindow() ? 0 : 3); };
    FFrame.CloseImage = close;
    auto* minimize = new TFrameImage(u.pnlControl2);
    minimize->setGeometry(8, 30, 22, 20);
    minimize->setToolTip("Minimize");
    minimize->SetImageIndex(4);
    minimize->OnClick = [this] { ui->Minimize1->trigger(); };
    minimize->OnMouseEnter = [this] { FFrame.MinimizeImage->SetImageIndex(5); };
    minimize->OnMouseLeave = [this] { FFrame.MinimizeImage->SetImageIndex(4); };
    FFrame.MinimizeImage = minimize;

    FFrame.FrameFilters = new QObject(this);
    // The details panel's bottom margin is the bottom edge to grab.
    QMargins margins = u.pnlDetailsLayout->contentsMargins();
    margins.setBottom(std::max(margins.bottom(), ResizeBand));
    u.pnlDetailsLayout->setContentsMargins(margins);
    auto* mouse = new TFrameMouse(*this, u.pnlDetails);
    for (QWidget* panel : {static_cast<QWidget*>(u.pnlJukebox), static_cast<QWidget*>(u.pnlTransport),
                           static_cast<QWidget*>(u.pnlTitle), static_cast<QWidget*>(u.pnlControl),
                           static_cast<QWidget*>(u.pnlControl2), static_cast<QWidget*>(u.pnlDetails)})
        panel->installEventFilter(mouse);
    // Moves without a button show the sizing cursor at the edges.
    u.pnlJukebox->setMouseTracking(true);
    u.pnlDetails->setMouseTracking(true);

    auto* events = new TFrameEvents(*this);
    qApp->installEventFilter(events);
    SetTextColor(u.pnlTitle, WindowTextColor());

    for (QAction* a :
         {u.mnuShowHints, u.mnuAlwaysOnTop, u.mnuChangeMainDispalyFontColor1, u.mnuChangeMainDisplayBGColor1})
        a->setEnabled(true);
    connect(u.mnuShowHints, &QAction::triggered, this, [this] { mnuShowHintsClick(); });
    connect(u.mnuAlwaysOnTop, &QAction::triggered, this, [this] { mnuAlwaysOnTopClick(); });
    connect(u.EnableThemes1, &QAction::triggered, this, [this] { EnableThemes1Click(); });
    connect(u.mnuChangeMainDispalyFontColor1, &QAction::triggered, this,
            [this] { ChangeMainDispalyFontColor1Click(0); });
    connect(u.mnuChangeMainDisplayBGColor1, &QAction::triggered, this,
            [this] { ChangeMainDispalyFontColor1Click(1); });
    u.btnShowDetails->setEnabled(true);
    connect(u.btnShowDetails, &QToolButton::clicked, this, [this] { btnShowDetailsClick(); });
    // The application's activation: the main window's look when it is the one active.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) return FormDeactivate();
        if (isActiveWindow()) FormActivate();
        FFrame.LayoutPending = false;
    });
}

// ---- Moving and resizing --------------------------------------------------------------------------

int TOrvanelfmMain::ResizeEdgeAt(QPoint globalPos) const {
    if (ui->pnlDetails->isHidden()) return 0;
    const QRect frame = frameGeometry();
    if (globalPos.x() < frame.left() || globalPos.x() > frame.right()) return 0;
    if (globalPos.y() >= frame.top() && globalPos.y() < frame.top() + ResizeBand) return -1;
    if (globalPos.y() <= frame.bottom() && globalPos.y() > frame.bottom() - ResizeBand) return 1;
    return 0;
}

void TOrvanelfmMain::FormMouseDown(QPoint globalPos, QPoint windowPos) {
    FFrame.DragStartMouse = globalPos;
    FFrame.ResizeEdge = ResizeEdgeAt(globalPos);
    if (FFrame.ResizeEdge != 0) {
        FFrame.ResizeStartFrame = frameGeometry();
        return;
    }
    FFrame.DraggingWindow = true;
    // Where the press found the window: under a window manager pos() can still hold an older
    // place, reported after the window's last move.
    FFrame.DragStartForm = globalPos - windowPos;
}

void TOrvanelfmMain::FormMouseMove(QPoint globalPos) {
    if (FFrame.ResizeEdge != 0) {
        // The edge follows the mouse; the window keeps its width and the opposite edge.
        QRect frame = FFrame.ResizeStartFrame;
        const int dy = globalPos.y() - FFrame.DragStartMouse.y();
        if (FFrame.ResizeEdge < 0)
            frame.setTop(frame.top() + dy);
        else
            frame.setBottom(frame.bottom() + dy);
        if (FormCanResize(frame.width(), frame.height())) SetFormGeometry(frame);
        return;
    }
    // A playlist drag scrolls the list with the same button: the window stays.
    if (!FFrame.DraggingWindow || FPlaylist.scrollTimer.isActive()) return;
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    const QRect area = primary ? primary->availableGeometry() : QRect();
    const TRect workArea{area.left(), area.top(), area.left() + area.width(), area.top() + area.height()};
    const QRect t(ui->pnlTitle->mapTo(this, QPoint(0, 0)), ui->pnlTitle->size());
    const TRect title{t.left(), t.top(), t.left() + t.width(), t.top() + t.height()};
    const TFramePoint to = DragWindowPosition(
        {globalPos.x(), globalPos.y()}, {FFrame.DragStartMouse.x(), FFrame.DragStartMouse.y()},
        {FFrame.DragStartForm.x(), FFrame.DragStartForm.y()}, workArea, int(screens.size()), title);
    SetFormGeometry(QRect(QPoint(to.X, to.Y), frameGeometry().size()));
}

void TOrvanelfmMain::FormMouseUp() {
    FFrame.DraggingWindow = false;
    FFrame.ResizeEdge = 0;
}

bool TOrvanelfmMain::FormCanResize(int newWidth, int newHeight) {
    if (!FrameCanResize(!ui->pnlDetails->isHidden(), FFrame.LayoutPending, frameGeometry().width(), newWidth,
                        newHeight, FFrame.SavedHeight))
        return false;
    // The height the details toggle comes back to and the settings keep.
    if (!FFrame.LayoutPending) FullClientHeight = newHeight;
    return true;
}

// The docked windows are tested against where the window is, then follow it to where it goes. Only
// while all three exist: a preset restart frees them one by one.
void TOrvanelfmMain::SetFormGeometry(const QRect& frame) {
    QWidget* spect = dynamic_cast<QWidget*>(frmspect);
    QWidget* text = dynamic_cast<QWidget*>(TXTform);
    QWidget* scale = dynamic_cast<QWidget*>(frmScale);
    const QRect main = frameGeometry();
    bool follow[3] = {};
    if (frame.topLeft() != main.topLeft() && spect && text && scale) {
        const QRect s = spect->frameGeometry(), t = text->frameGeometry(), c = scale->frameGeometry();
        struct TDock {
            bool& Docked;
            bool& Moving;
            int& Offset;
            int Distance, OffsetNow;
        } docks[] = {
            {SpectDocked, SpectDockMoving, SpectDockOffset, std::abs(s.y() + s.height() - main.y()),
             main.x() - s.x()},
            {TXTDocked, TXTDockMoving, TXTDockOffset, std::abs(t.x() + t.width() - main.x()),
             main.y() - t.y()},
            {ScaleDocked, ScaleDockMoving, ScaleDockOffset, std::abs(main.x() + main.width() - c.x()),
             main.y() - c.y()},
        };
        for (size_t i = 0; i < std::size(docks); ++i) {
            TDock& d = docks[i];
            if (d.Distance <= DockDistance || d.Docked) {
                if (!d.Docked) d.Offset = d.OffsetNow;
                d.Docked = d.Moving = follow[i] = true;
            } else {
                d.Docked = false;
            }
        }
    }
    if (frame.size() == main.size())
        move(frame.topLeft());
    else
        setGeometry(frame); // frameless: the frame is the window
    if (follow[0]) frmspect->MoveWithForm();
    if (follow[1]) TXTform->MoveWithForm();
    if (follow[2]) frmScale->MoveWithForm();
}

// ---- The details panel ------------------------------------------------------------------------------

void TOrvanelfmMain::btnShowDetailsClick() {
    FFrame.ShowingDetails = true;
    FFrame.LayoutPending = true;
    if (ui->btnShowDetails->isChecked()) {
        ui->Keys1->AllNotesOff(false);
        ui->pnlDetails->show();
        resize(FFrame.FullClientWidth, FullClientHeight);
        Engine.Orvanel1.PostAllEvents = true;
        LoadStripFromChannel();
    } else {
        HideDetailsPanel();
        // Network output still needs every event.
        if (!NetSend) Engine.Orvanel1.PostAllEvents = false;
    }
    FFrame.ShowingDetails = false;
}

// The window becomes as tall as the panel above is beside the details, so that panel and every
// control in it stay as they were.
void TOrvanelfmMain::HideDetailsPanel() {
    centralWidget()->layout()->activate();
    const int height = ui->pnlJukebox->mapTo(this, QPoint(0, ui->pnlJukebox->height())).y();
    ui->pnlDetails->hide();
    // The least height the window's layout set still counts the details until it is laid out again.
    setMinimumHeight(std::min(minimumHeight(), height));
    resize(width(), height);
}

// ---- The active look and the two images -------------------------------------------------------------

void TOrvanelfmMain::FormActivate() {
    SetTextColor(ui->pnlTitle, WindowTextColor());
    if (FFrame.CloseImage) FFrame.CloseImage->SetImageIndex(0);
    RestoreZOrder();
    FFrame.LayoutPending = false;
    if (StartMinimized) {
        StartMinimized = false;
        showMinimized();
    }
}

void TOrvanelfmMain::FormDeactivate() {
    SetTextColor(ui->pnlTitle, TColor(InactiveTitleColor(uint32_t(WindowTextColor()))));
    if (FFrame.CloseImage) FFrame.CloseImage->SetImageIndex(3);
}

void TOrvanelfmMain::closeimageMouseDown() {
    FFrame.CloseImage->SetImageIndex(2);
}

// In tray mode the window goes behind its tray icon; otherwise it closes.
void TOrvanelfmMain::btnOnOffClick() {
    if (StartInTray)
        MinimizetoTray1Click();
    else
        close();
}

// ---- Options of the window ----------------------------------------------------------------------

void TOrvanelfmMain::mnuShowHintsClick() {
    Settings.ShowHints = ui->mnuShowHints->isChecked();
}

void TOrvanelfmMain::mnuAlwaysOnTopClick() {
    const bool on = ui->mnuAlwaysOnTop->isChecked();
    Settings.mnuAlwaysOnTop = on;
    for (QWidget* w : {dynamic_cast<QWidget*>(frmScale), dynamic_cast<QWidget*>(TXTform),
                       dynamic_cast<QWidget*>(frmspect), static_cast<QWidget*>(this)})
        SetTopmost(w, on);
    if (!on) RestoreZOrder();
}

void TOrvanelfmMain::ChangeMainDispalyFontColor1Click(int tag) {
    // 0x00BBGGRR, as the colour dialog's custom colours.
    static constexpr uint32_t fontColors[] = {0xE0E0E0, 0x00FF00, 0xFFFF64, 0x000000, 0x5F2721, 0x00FEE8};
    static constexpr uint32_t backColors[] = {0x000000, 0x0083F0, 0xFFA346, 0xE0E0E0, 0xA29159, 0x04420C};
    const uint32_t* custom = tag == 0 ? fontColors : backColors;
    for (int i = 0; i < 6; ++i) QColorDialog::setCustomColor(i, ColorToQColor(TColor(custom[i])));
    if (auto chosen = FServices.ColorDialog(uint32_t(tag == 1 ? Settings.BGColor : Settings.LedColor))) {
        // No colour (-1) is black.
        const int32_t color = *chosen == 0xFFFFFFFFu ? 0 : int32_t(*chosen);
        (tag == 0 ? Settings.LedColor : Settings.BGColor) = color;
        ApplyDisplayColors();
        for (QWidget* d : {static_cast<QWidget*>(ui->dur2), static_cast<QWidget*>(ui->TimeDisplay),
                           static_cast<QWidget*>(ui->PosDisplay1)})
            d->update();
    }
    RestoreZOrder();
}

// ---- Themes -------------------------------------------------------------------------------------

// The item's check has turned already. The details panel is shown for the switch, so that its
// controls are rebuilt too, and hidden again.
void TOrvanelfmMain::EnableThemes1Click() {
    auto pump = [] {
        TBusyScope busy;
        ProcessMessages();
    };
    const bool opened = !ui->btnShowDetails->isChecked();
    if (opened) {
        ui->btnShowDetails->setChecked(true);
        btnShowDetailsClick();
        pump();
    }
    Settings.EnableThemes1 = ui->EnableThemes1->isChecked();
    if (Settings.EnableThemes1)
        ThemesOn(true);
    else
        ThemesOff(true);
    if (opened) {
        pump();
        ui->btnShowDetails->setChecked(false);
        btnShowDetailsClick();
    }
    pump();
    if (ui->mnuAlwaysOnTop->isChecked()) ReassertTopmost();
}

void TOrvanelfmMain::ApplyThemeSetting(bool recreate) {
    const bool available = IsThemeActive();
    ui->EnableThemes1->setEnabled(available);
    Settings.EnableThemes1Enabled = available;
    if (!available) ui->EnableThemes1->setChecked(false);
    Settings.EnableThemes1 = ui->EnableThemes1->isChecked();
    if (!recreate) {
        // At start-up no window needs building again: none has been shown.
        if (available && !Settings.EnableThemes1) ThemesOff(false);
        return;
    }
    if (Settings.EnableThemes1)
        ThemesOn(true);
    else
        ThemesOff(true);
}
