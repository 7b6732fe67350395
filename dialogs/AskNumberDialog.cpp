#include "dialogs/AskNumberDialog.h"

#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>

bool AskNumberDialog(const std::string& caption, const std::string& prompt, int max, int& value,
                     QWidget* owner) {
    QDialog dialog(owner);
    dialog.setWindowTitle(QString::fromStdString(caption));
    dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // Dialog units: the average letter width and the font height.
    const QFontMetrics metrics(dialog.font());
    const int cx = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52;
    const int cy = metrics.height();
    dialog.setFixedSize(160 * cx / 4, 63 * cy / 8);

    auto* label = new QLabel(QString::fromStdString(prompt), &dialog);
    label->move(8 * cx / 4, 8 * cy / 8);
    label->adjustSize();
    auto* number = new QSpinBox(&dialog);
    number->setRange(0, max);
    number->setWrapping(true);
    number->setValue(std::clamp(value, 0, max));
    number->setGeometry(label->x(), 19 * cy / 8, 132 * cx / 4, number->sizeHint().height());
    number->findChild<QLineEdit*>()->setMaxLength(3);
    auto* ok = new QPushButton("OK", &dialog);
    ok->setDefault(true);
    ok->setGeometry(22 * cx / 4, 41 * cy / 8, 50 * cx / 4, 14 * cy / 8);
    auto* cancel = new QPushButton("Cancel", &dialog);
    cancel->setGeometry(88 * cx / 4, 41 * cy / 8, 50 * cx / 4, 14 * cy / 8);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    if (owner) dialog.move(owner->geometry().center() - dialog.rect().center());
    number->selectAll();
    if (dialog.exec() != QDialog::Accepted) return false;
    value = number->value();
    return true;
}
