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
    if (auto* label = dynamic_cast<TLabel*>(control); label && label->FitWidth && label->Tag > 0) {
        const int width = QFontMetrics(label->font()).horizontalAdvance(value) + 2 * label->margin();
        if (width > 0) label->setFixedWidth(std::min(width, label->Tag));
    }
    if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(value);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(value);
    else if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(value);
}
