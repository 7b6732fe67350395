// An edit with its up-down arrows, as the small dialogs pair them: the arrows step the position
// by the increment (wrapping when asked) and write it into the edit; a whole number typed within
// the range becomes the position. What a dialog does with any other text is CheckNumberEdit.
#pragma once

#include <QWidget>
#include <climits>
#include <functional>
#include <optional>
#include <string>

class QLineEdit;
class QToolButton;

// The text as a whole number (blanks around it allowed); nothing for any other text.
std::optional<int> WholeNumber(const std::string& text);

class TNumberEdit : public QWidget {
public:
    TNumberEdit(int min, int max, int position, QWidget* parent = nullptr);
    // As a form lays it out: 0..100 at 0 until the form sets its range.
    explicit TNumberEdit(QWidget* parent) : TNumberEdit(0, 100, 0, parent) {}

    QLineEdit* Edit;
    QToolButton *Up, *Down;
    int Min, Max;
    int Increment = 1;
    bool Wrap = true;

    int Position() const { return FPosition; }
    // Brought into the range; the edit shows it.
    void SetPosition(int position);
    // The position is brought into the new range (the edit shows it).
    void SetRange(int min, int max);
    std::string Text() const;
    void SetText(const std::string& text);
    // After every change of the edit's text, the user's or the program's.
    std::function<void()> OnChange;

private:
    void Step(int direction);
    int FPosition;
};

// The one rule of the dialogs' number edits: a text that is not a whole number from low to high
// becomes fallback, or the up-down's position when none is given.
void CheckNumberEdit(TNumberEdit& edit, int low = INT_MIN, int high = INT_MAX,
                     std::optional<int> fallback = std::nullopt);
