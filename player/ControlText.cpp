#include "player/ControlText.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QLineEdit>
#include <algorithm>

std::string GetControlText(const QWidget* control) {
    if (auto* label = qobject_cast<const QLabel*>(control)) return label->text().toStdString();
    if (auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text().toStdString();
    if (auto* edit = qobject_cast<const QLineEdit*>(control)) return edit->text().toStdString();
    return {};
}

void SetControlTextFitted(QWidget* control, const std::string& text) {
    if (!control || GetControlText(control) == text) return;
    const QString value = QString::fromStdString(text);
    auto* fitted = dynamic_cast<TLabel*>(control);
    if (fitted && !(fitted->FitWidth && fitted->Tag > 0)) fitted = nullptr;
    if (fitted) {
        const int width = QFontMetrics(fitted->font()).horizontalAdvance(value) + 2 * fitted->margin();
        if (width > 0) fitted->setFixedWidth(std::min(width, fitted->Tag));
    }
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(value);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(value);
    else if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(value);
    // The height is fixed too, at the text's own: a label of fixed size lays out nothing when its
    // text changes, and a scrolling title changes it several times a second without a new size.
    if (fitted) fitted->setFixedHeight(fitted->sizeHint().height());
}
