// The main window's label, whose width can follow its text, and the two helpers every text of
// the window goes through: a control is only touched when its text really changes.
#pragma once

#include <QLabel>
#include <string>

class TLabel : public QLabel {
public:
    using QLabel::QLabel;
    // The width follows the text, at most Tag pixels.
    bool FitWidth = false;
    int Tag = 0;
};

// The text of a label, button or line edit; empty for any other control.
std::string GetControlText(const QWidget* control);
// Sets the text unless it is there already; a label with FitWidth first takes the text's width,
// capped by its Tag, and keeps the height its text asks for.
void SetControlTextFitted(QWidget* control, const std::string& text);
