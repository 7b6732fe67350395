/*
 * Keeps the theme flags for the whole process and turns a change of them into a new Qt style.
 * SwitchThemes stores the flags, posts a rebuild request to each themed window and then sets the
 * style. The requests wait in the event queue, so by the time TRecreateFilter polishes the
 * controls the new style is in place. ThemesOff and ThemesOn tell the main window last, after the
 * style has changed.
 */
#include "player/ThemeSwitch.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include "platform/windows/Messages.h"
#include "playback/unitWindowServices.h"
#include "player/MainForm.h"

namespace {

uint32_t ThemeProperties = STAP_ALLOW_NONCLIENT | STAP_ALLOW_CONTROLS | STAP_ALLOW_WEBCONTENT;

// Only the controls bit decides: properties 1 give "Windows", 7 give "Fusion".
const char* StyleName(uint32_t properties) {
    return properties & STAP_ALLOW_CONTROLS ? "Fusion" : "Windows";
}

// Takes every window's rebuild request: each control is polished again by the style now chosen.
class TRecreateFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The filter sits on qApp and sees the events of every object there, so the cheap type
        // test comes first.
        if (event->type() != CM_RECREATEWND) return false;
        auto* window = qobject_cast<QWidget*>(watched);
        if (!window) return false;
        QStyle* style = window->style();
        QList<QWidget*> widgets = window->findChildren<QWidget*>();
        // findChildren returns descendants at every depth but not the window itself, so it is
        // added in front.
        widgets.prepend(window);
        for (QWidget* w : widgets) {
            style->unpolish(w);
            style->polish(w);
        }
        window->update();
        return false; // the window may take the request too
    }
};

// The windows a switch rebuilds, in their order: those that exist.
std::vector<QWidget*> ThemedWindows() {
    std::vector<QWidget*> windows;
    // dynamic_cast of a null pointer yields null, so a form that does not exist drops out here.
    for (QWidget* w : {dynamic_cast<QWidget*>(frmSysex), dynamic_cast<QWidget*>(frmInst),
                       dynamic_cast<QWidget*>(frmScale), dynamic_cast<QWidget*>(TXTform)})
        if (w) windows.push_back(w);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<TOrvanelfmMain*>(w)) {
            windows.push_back(w);
            break;
        }
    return windows;
}

void SwitchThemes(uint32_t properties, bool recreate) {
    SetThemeAppProperties(properties);
    if (recreate) {
        // The static runs its initialiser once, so later switches do not install a second filter
        // that would polish every control twice. qApp is its parent and deletes it.
        static auto* filter = [] {
            auto* f = new TRecreateFilter(qApp);
            qApp->installEventFilter(f);
            return f;
        }();
        (void)filter;
        for (QWidget* w : ThemedWindows()) QCoreApplication::postEvent(w, new QEvent(CM_RECREATEWND));
    }
    const char* name = StyleName(properties);
    // Setting a style makes Qt polish all widgets again, so it is skipped when the wanted one is
    // already in use.
    if (QApplication::style()->name().compare(QLatin1String(name), Qt::CaseInsensitive) != 0)
        QApplication::setStyle(QLatin1String(name));
}

} // namespace

uint32_t GetThemeAppProperties() {
    return ThemeProperties;
}

void SetThemeAppProperties(uint32_t properties) {
    ThemeProperties = properties;
}

bool IsThemeActive() {
    const QStringList styles = QStyleFactory::keys();
    return styles.contains("Fusion", Qt::CaseInsensitive) && styles.contains("Windows", Qt::CaseInsensitive);
}

void ThemesOff(bool recreate) {
    SwitchThemes(STAP_ALLOW_NONCLIENT, recreate);
    LRESULT result = 0;
    SendMessageTimeout(MainWindowHandle, WM_THEMECHANGED, OwnThemeChange, 0, SMTO_NORMAL, 200, &result);
}

void ThemesOn(bool recreate) {
    SwitchThemes(STAP_ALLOW_NONCLIENT | STAP_ALLOW_CONTROLS | STAP_ALLOW_WEBCONTENT, recreate);
    PostMessage(MainWindowHandle, WM_THEMECHANGED, OwnThemeChange, 0);
}
