/*
 * Shows a text centred in a tooltip-style label with the palette's tooltip colours. TextWidth and
 * TextHeight measure in the label's own font, so a rectangle for ActivateHint can be sized from
 * them beforehand. ReleaseHandle merely hides the window, and the next ActivateHint shows it
 * again.
 */
#include "controls/unitHintWindow.h"

#include <QFontMetrics>

THintWindow::THintWindow(QWidget* owner) : QLabel(owner, Qt::ToolTip) {
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, ColorToQColor(clInfoBk));
    colours.setColor(QPalette::WindowText, ColorToQColor(clInfoText));
    setPalette(colours);
    setAlignment(Qt::AlignCenter);
}

void THintWindow::ActivateHint(const TRect& rect, const QString& text) {
    setText(text);
    setGeometry(rect.Left, rect.Top, rect.Width(), rect.Height());
    show();
}

void THintWindow::ReleaseHandle() {
    hide();
}

int THintWindow::TextWidth(const QString& text) const {
    return fontMetrics().horizontalAdvance(text);
}

int THintWindow::TextHeight(const QString&) const {
    return fontMetrics().height();
}
