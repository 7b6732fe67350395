/*
 * Shows the codecs' formats as two linked combo boxes, format tag and attributes, and copies the
 * chosen format block and its names back to the caller. acmFormatChooseW gathers the formats,
 * finds the one to start at and runs the dialog, which hands back an index into that same list. A
 * replacement set through SetFormatChooser runs instead of all this, straight after the check for
 * a null argument.
 */
#include "platform/acm/AcmFormatChooser.h"

#include <QFormLayout>
#include <QVBoxLayout>
#include <cstring>

namespace {
// A function-local static is built at its first use, so SetFormatChooser can be called at any
// time, even during static initialisation. It starts empty, which means the dialog is used.
TFormatChooser& Chooser() {
    static TFormatChooser chooser;
    return chooser;
}
} // namespace

TAcmFormatChooser::TAcmFormatChooser(std::vector<TAcmFormat> formats, size_t initial, const QString& title,
                                     QWidget* parent)
    : QDialog(parent), FormatTagBox(new QComboBox(this)), FormatBox(new QComboBox(this)),
      Buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)),
      FFormats(std::move(formats)) {
    setWindowTitle(title);
    auto* fields = new QFormLayout;
    fields->addRow("&Format:", FormatTagBox);
    fields->addRow("&Attributes:", FormatBox);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(Buttons);
    FormatBox->setMinimumContentsLength(28);
    for (const TAcmFormat& f : FFormats) {
        const QString tag = QString::fromStdString(f.FormatTag);
        // Adds a tag once, in the order of its first format.
        if (FormatTagBox->findText(tag) < 0) FormatTagBox->addItem(tag);
    }
    if (initial < FFormats.size()) {
        // Both boxes are filled before the signal below is connected. Connected earlier, this
        // change of tag would fill the format box without a selection.
        FormatTagBox->setCurrentText(QString::fromStdString(FFormats[initial].FormatTag));
        FillFormats(FormatTagBox->currentText(), initial);
    }
    // The list's size is no valid index, so nothing is selected by hand and the new tag's first
    // format stays current.
    connect(FormatTagBox, &QComboBox::currentTextChanged, this,
            [this](const QString& tag) { FillFormats(tag, FFormats.size()); });
    connect(Buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(Buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TAcmFormatChooser::FillFormats(const QString& tag, size_t select) {
    FormatBox->clear();
    for (size_t i = 0; i < FFormats.size(); ++i) {
        if (QString::fromStdString(FFormats[i].FormatTag) != tag) continue;
        // The item carries its index in FFormats, because its row in the box counts only the
        // formats of one tag.
        FormatBox->addItem(QString::fromStdString(FFormats[i].Format), qulonglong(i));
        if (i == select) FormatBox->setCurrentIndex(FormatBox->count() - 1);
    }
}

size_t TAcmFormatChooser::Choice() const {
    // An empty box has no data, which converts to 0.
    return size_t(FormatBox->currentData().toULongLong());
}

void SetFormatChooser(TFormatChooser chooser) {
    Chooser() = std::move(chooser);
}

MMRESULT acmFormatChooseW(ACMFORMATCHOOSE* choose) {
    if (!choose || !choose->pwfx) return MMSYSERR_INVALPARAM;
    if (Chooser()) return Chooser()(*choose);
    const bool convertible = choose->fdwEnum & ACM_FORMATENUMF_CONVERT;
    if (convertible && !choose->pwfxEnum) return MMSYSERR_INVALPARAM;
    std::vector<TAcmFormat> formats = AcmFormats(convertible ? choose->pwfxEnum : nullptr);
    if (formats.empty()) return ACMERR_NOTPOSSIBLE;
    size_t initial = 0;
    if ((choose->fdwStyle & ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT) &&
        choose->cbwfx >= sizeof(WAVEFORMATEX)) {
        // The block's real length, limited to what the caller has: an MPEG Layer-3 block with
        // cbSize 12 gives 30. A format that matches none byte for byte leaves the start at the
        // first.
        const size_t given = std::min<size_t>(choose->cbwfx, sizeof(WAVEFORMATEX) + choose->pwfx->cbSize);
        for (size_t i = 0; i < formats.size(); ++i)
            if (formats[i].Block.size() == given &&
                std::memcmp(formats[i].Block.data(), choose->pwfx, given) == 0)
                initial = i;
    }
    const QString title = choose->pszTitle.empty() ? QStringLiteral("Sound Selection")
                                                   : QString::fromStdString(choose->pszTitle);
    TAcmFormatChooser dialog(formats, initial, title, choose->hwndOwner);
    if (dialog.exec() != QDialog::Accepted) return ACMERR_CANCELED;
    const TAcmFormat& chosen = formats[dialog.Choice()];
    // Checked before anything is written, so pwfx and the names stay untouched on failure. An
    // 18-byte buffer cannot take a 30-byte Layer-3 block.
    if (chosen.Block.size() > choose->cbwfx) return ACMERR_NOTPOSSIBLE;
    std::memcpy(choose->pwfx, chosen.Block.data(), chosen.Block.size());
    choose->szFormatTag = chosen.FormatTag;
    choose->szFormat = chosen.Format;
    return MMSYSERR_NOERROR;
}
