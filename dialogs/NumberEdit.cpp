/*
 * Turns typed text into a bounded position and a position back into text. Typed text reaches the
 * position through the edit's textChanged handler, where the owner's OnChange runs first and may
 * rewrite the text. The arrows go the other way: they compute a position and write it out, which
 * raises the same signal.
 */
#include "dialogs/NumberEdit.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

std::optional<int> WholeNumber(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    const std::string trimmed = text.substr(first, text.find_last_not_of(" \t") - first + 1);
    // strtol sets errno on overflow but does not clear it, so an old ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(trimmed.c_str(), &end, 10);
    if (end == trimmed.c_str() || *end != '\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return int(value);
}

TNumberEdit::TNumberEdit(int min, int max, int position, QWidget* parent)
    : QWidget(parent), Edit(new QLineEdit(this)), Up(new QToolButton(this)), Down(new QToolButton(this)),
      Min(min), Max(max), FPosition(std::clamp(position, min, max)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(Edit);
    auto* arrows = new QVBoxLayout;
    arrows->setSpacing(0);
    Up->setArrowType(Qt::UpArrow);
    Down->setArrowType(Qt::DownArrow);
    for (QToolButton* b : {Up, Down}) {
        b->setFixedWidth(17);
        b->setAutoRepeat(true);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        arrows->addWidget(b);
    }
    row->addLayout(arrows);
    Edit->setText(QString::number(FPosition));
    connect(Up, &QToolButton::clicked, this, [this] { Step(1); });
    connect(Down, &QToolButton::clicked, this, [this] { Step(-1); });
    // The dialog's check first: the position follows only a text that passed it.
    connect(Edit, &QLineEdit::textChanged, this, [this] {
        // OnChange may call SetText, which re-enters this handler. Text() is therefore read afresh
        // below.
        if (OnChange) OnChange();
        if (auto n = WholeNumber(Text()); n && *n >= Min && *n <= Max) FPosition = *n;
    });
}

void TNumberEdit::SetPosition(int position) {
    FPosition = std::clamp(position, Min, Max);
    SetText(std::to_string(FPosition));
}

void TNumberEdit::SetRange(int min, int max) {
    Min = min;
    Max = max;
    SetPosition(FPosition);
}

std::string TNumberEdit::Text() const {
    return Edit->text().toStdString();
}

void TNumberEdit::SetText(const std::string& text) {
    // Setting an equal text would still move the cursor and drop the undo history.
    if (Edit->text().toStdString() != text) Edit->setText(QString::fromStdString(text));
}

void TNumberEdit::Step(int direction) {
    // A step past an end lands on a bound and the remainder is dropped: in 0..100 at 95 with an
    // increment of 10, 105 wraps to 0.
    long next = long(FPosition) + long(direction) * Increment;
    if (next > Max)
        next = Wrap ? Min : Max;
    else if (next < Min)
        next = Wrap ? Max : Min;
    SetPosition(int(next));
}

void CheckNumberEdit(TNumberEdit& edit, int low, int high, std::optional<int> fallback) {
    const std::optional<int> n = WholeNumber(edit.Text());
    if (n && *n >= low && *n <= high) return;
    edit.SetText(std::to_string(fallback.value_or(edit.Position())));
}
