// The format chooser's dialog: a format tag, then one of its formats.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <vector>

#include "platform/acm/Acm.h"

class TAcmFormatChooser : public QDialog {
public:
    // Starts at formats[initial]; the title is the window's.
    TAcmFormatChooser(std::vector<TAcmFormat> formats, size_t initial, const QString& title, QWidget* parent);
    // The index in the formats of what the boxes show.
    size_t Choice() const;

    QComboBox* FormatTagBox;
    QComboBox* FormatBox;
    QDialogButtonBox* Buttons;

private:
    void FillFormats(const QString& tag, size_t select);

    std::vector<TAcmFormat> FFormats;
};
