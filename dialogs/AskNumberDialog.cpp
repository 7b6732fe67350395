/*
 * Builds a modal number prompt on the stack, runs it, and copies the number out only when it was
 * accepted.
 */
#include "dialogs/AskNumberDialog.h"

#include <QDialog>
#include <QLineEdit>
#include <algorithm>

#include "ui_AskNumberDialog.h"

bool AskNumberDialog(const std::string& caption, const std::string& prompt, int max, int& value,
                     QWidget* owner) {
    QDialog dialog(owner);
    Ui::TAskNumberDialog form;
    form.setupUi(&dialog);
    dialog.setWindowTitle(QString::fromStdString(caption));
    dialog.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    form.Label1->setText(QString::fromStdString(prompt));
    form.SpinEdit1->setRange(0, max);
    // A value of 200 with max 127 starts at 127. std::clamp requires max not to be negative.
    form.SpinEdit1->setValue(std::clamp(value, 0, max));
    form.SpinEdit1->findChild<QLineEdit*>()->setMaxLength(3);
    QObject::connect(form.Button1, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(form.Button2, &QPushButton::clicked, &dialog, &QDialog::reject);
    // Its size follows the prompt: taken before it is centred on the owner.
    dialog.adjustSize();
    if (owner) dialog.move(owner->geometry().center() - dialog.rect().center());
    // With the whole number selected, the first digit typed replaces it instead of being added to
    // it.
    form.SpinEdit1->selectAll();
    if (dialog.exec() != QDialog::Accepted) return false;
    value = form.SpinEdit1->value();
    return true;
}
