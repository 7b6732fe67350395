#include "dialogs/ScaleForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyledItemDelegate>
#include <fstream>
#include <sstream>

#include "controls/Cologrid.h"
#include "controls/WindowPlace.h"
#include "dialogs/FormSettings.h"
#include "dialogs/NoteStatistics.h"
#include "dialogs/ScaleMap.h"
#include "platform/rtl/AtomicFile.h"
#include "playback/Dynamic_Bass.h"
#include "playback/cmpMidiInput.h"
#include "playback/cmpOrvanel.h"
#include "playback/unitBassOutput.h"
#include "player/MainServices.h"
#include "sequence/cmpMidiData.h"
#include "sequence/unitMidiGlobals.h"

namespace {

constexpr uint32_t NoteOffFlag = 0x10000; // a note-off releases one of two equal notes

// Row 1's cells take one or two digits.
class TOffsetDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->setMaxLength(2);
            line->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]{0,2}"), line));
        }
        return editor;
    }
};

// Push buttons whose long captions wrap.
QPushButton* WrappingButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(parent);
    auto* label = new QLabel(text, button);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    button->setAccessibleName(text);
    return button;
}

std::vector<std::string> Split(const char* commaText) {
    return SplitCommaText(commaText);
}

} // namespace

TScaleForm::TScaleForm(TScaleHost& host, TMainServices& services)
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Host(host), Services(services) {
    setObjectName("frmScale");
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle("Scale Effect Settings");
    QFont tahoma("Tahoma");
    tahoma.setPixelSize(11);
    setFont(tahoma);
    setFixedSize(437, 289);

    auto* label2 = new QLabel("Scale", this);
    label2->setGeometry(8, 6, 100, 16);
    Mgrid1 = new TMgrid(this);
    Mgrid1->SetColCount(12);
    Mgrid1->SetRowCount(2);
    Mgrid1->SetFixedCols(0);
    Mgrid1->SetFixedRows(1);
    Mgrid1->horizontalHeader()->setDefaultSectionSize(24);
    Mgrid1->verticalHeader()->setDefaultSectionSize(23);
    for (int c = 0; c < 12; ++c) Mgrid1->setColumnWidth(c, 24);
    for (int r = 0; r < 2; ++r) Mgrid1->setRowHeight(r, 23);
    QFont arial("Arial");
    arial.setPixelSize(13);
    arial.setBold(true);
    Mgrid1->setFont(arial);
    Mgrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Mgrid1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Mgrid1->setFrameShape(QFrame::NoFrame);
    Mgrid1->SetBorderColor(TColor(0xCCCCCC));
    Mgrid1->SetOddRowColor(clWhite);
    Mgrid1->SetEvenRowColor(clWhite);
    Mgrid1->OnSetting = [](int, int, int& color, bool&, bool&, bool&) { color = int(clBlack); };
    Mgrid1->setItemDelegate(new TOffsetDelegate(Mgrid1));
    Mgrid1->setGeometry(8, 24, 12 * 25 + 1, 2 * 24 + 1);
    connect(Mgrid1, &QTableWidget::itemChanged, this, [this] {
        if (!Filling) ComboBox2->setEditText("Custom...");
    });

    auto* label1 = new QLabel("Root Note", this);
    label1->setGeometry(320, 6, 100, 16);
    ComboBox1 = new QComboBox(this);
    QFont bold = tahoma;
    bold.setBold(true);
    ComboBox1->setFont(bold);
    for (const char* name : ScaleNoteNames) ComboBox1->addItem(name);
    ComboBox1->setMaxVisibleItems(12);
    ComboBox1->setGeometry(320, 24, 108, 22);
    connect(ComboBox1, &QComboBox::activated, this, [this] { Relabel(); });

    auto* label3 = new QLabel("Scale Presets", this);
    label3->setGeometry(8, 80, 200, 16);
    ComboBox2 = new QComboBox(this);
    ComboBox2->setEditable(true);
    ComboBox2->lineEdit()->setReadOnly(true);
    for (const TScalePreset& p : ScalePresets) ComboBox2->addItem(p.Name);
    ComboBox2->setMaxVisibleItems(10);
    ComboBox2->setGeometry(8, 98, 301, 22);
    connect(ComboBox2, &QComboBox::activated, this, [this](int index) { ComboBox2Change(index); });

    Memo1 = new QPlainTextEdit(this);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setGeometry(8, 128, 301, 153);

    Button2 = WrappingButton("Load Scale", this);
    Button2->setGeometry(320, 56, 52, 38);
    Button3 = WrappingButton("Save Scale", this);
    Button3->setGeometry(376, 56, 52, 38);
    RepeatOne = new QCheckBox("Repeat One", this);
    RepeatOne->setToolTip("Helps to experiment\nsince no reset on next song");
    RepeatOne->setGeometry(320, 100, 108, 18);
    Button5 = WrappingButton("Get Stats and Root Note/Key", this);
    Button5->setGeometry(320, 124, 108, 38);
    // The caption wraps, as the window's buttons do.
    CheckBox1 = new QCheckBox("Apply Scale to\nMidi In/\nVirtual Piano", this);
    CheckBox1->setAccessibleName("Apply Scale to Midi In/Virtual Piano");
    CheckBox1->setGeometry(320, 166, 112, 48);
    Button4 = WrappingButton("Reset", this);
    Button4->setGeometry(320, 220, 52, 28);
    Button1 = WrappingButton("Apply", this);
    Button1->setGeometry(376, 220, 52, 28);
    Button1->setDefault(true);
    for (QPushButton* b : {Button1, Button2, Button3, Button4, Button5})
        for (QLabel* l : b->findChildren<QLabel*>()) l->setGeometry(b->rect().adjusted(3, 1, -3, -1));

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(RepeatOne, &QCheckBox::clicked, this, [this] { Host.RepeatOne1Click(); });
    TFileDialogOptions dialog;
    dialog.Filter = "Scale files (*.scl)|*.scl";
    dialog.DefaultExt = "scl";
    dialog.FileName = "Preset1";
    connect(Button2, &QPushButton::clicked, this, [this, dialog] {
        std::vector<std::string> files = Services.OpenFileDialog(dialog);
        if (!files.empty()) LoadScale(files.front());
    });
    connect(Button3, &QPushButton::clicked, this, [this, dialog] {
        const std::string file = Services.SaveFileDialog(dialog);
        if (!file.empty()) SaveScale(file);
    });

    TFormSettings store("ScaleForm", Host.IniStoreUsed(), Host.IniStoreFile(), Services.RegistryStore());
    const std::optional<int32_t> left = store.ReadInteger("ScaleFormLeft"),
                                 top = store.ReadInteger("ScaleFormTop");
    if (left && top) {
        move(*left, *top);
        KeepOnScreen(*this, Host.MainWindow());
        Placed = true;
    }
    if (auto visible = store.ReadBool("ScaleFormVisible")) {
        OpenAtExit = *visible;
        if (*visible && !Host.StartsHidden())
            QMetaObject::invokeMethod(
                this, [this] { show(); }, Qt::QueuedConnection);
    }
    ResetToIdentity();

    Host.AttachSideWindow(TSideWindow::Scale, *this, [this] { ShowFromMain(); });
    frmScale = this;
}

TScaleForm::~TScaleForm() {
    if (frmScale == this) frmScale = nullptr;
    if (!Host.SettingsResetRunning()) SaveSettings();
}

void TScaleForm::SaveSettings() {
    TFormSettings store("ScaleForm", Host.IniStoreUsed(), Host.IniStoreFile(), Services.RegistryStore());
    store.WriteInteger("ScaleFormTop", y());
    store.WriteInteger("ScaleFormLeft", x());
    store.WriteBool("ScaleFormVisible", OpenAtExit);
    store.Flush();
}

void TScaleForm::SetRow(int row, const std::vector<std::string>& cells) {
    Filling = true;
    for (int c = 0; c < 12; ++c) Mgrid1->SetCells(c, row, size_t(c) < cells.size() ? cells[size_t(c)] : "");
    Filling = false;
}

int TScaleForm::Root() const {
    return std::clamp(ComboBox1->currentIndex(), 0, 11);
}

void TScaleForm::SetRoot(int root) {
    ComboBox1->setCurrentIndex(std::clamp(root, 0, 11));
    Relabel();
}

// Row 0 names the pitch classes from the root; row 1 stays, so the offsets move with the root.
void TScaleForm::Relabel() {
    std::vector<std::string> names;
    for (int c = 0; c < 12; ++c) names.push_back(ScaleNoteNames[size_t((c + Root()) % 12)]);
    SetRow(0, names);
}

void TScaleForm::ComboBox2Change(int index) {
    if (index < 0 || index >= int(ScalePresets.size())) return;
    SetRow(1, Split(ScalePresets[size_t(index)].Offsets));
    ComboBox2->setCurrentIndex(index);
}

std::array<std::string, 12> TScaleForm::Offsets() const {
    std::array<std::string, 12> cells;
    for (int c = 0; c < 12; ++c) cells[size_t(c)] = Mgrid1->Cells(c, 1);
    return cells;
}

bool TScaleForm::PauseForMap() {
    const bool playing = Host.Sequencer().Play();
    if (playing) Host.Sequencer().Stop(); // it keeps its position
    Host.ReleaseSoundingNotes();
    return playing;
}

void TScaleForm::Button1Click() {
    Host.MidiInput().ApplyScaleToInput = CheckBox1->isChecked();
    const bool resume = PauseForMap();
    Host.Sequencer().SetKeyMap(ScaleKeyMap(Root(), Offsets()));
    if (UseBassMidi != 0 && BassLibHandle && BassStream != 0)
        BASS_ChannelFlags(BassStream, NoteOffFlag, NoteOffFlag);
    if (resume) Host.Sequencer().SetPlay(true);
}

void TScaleForm::Button4Click() {
    const bool resume = PauseForMap();
    ResetToIdentity();
    if (UseBassMidi != 0 && BassLibHandle && BassStream != 0 && !NoteOff1)
        BASS_ChannelFlags(BassStream, 0, NoteOffFlag);
    if (resume) Host.Sequencer().SetPlay(true);
}

void TScaleForm::ResetToIdentity() {
    ComboBox1->setCurrentIndex(0);
    Relabel();
    SetRow(1, Split(ScalePresets[0].Offsets));
    ComboBox2->setCurrentIndex(0);
    ComboBox2->setEditText("Default");
    Memo1->clear();
    Host.Sequencer().SetKeyMap(IdentityKeyMap);
}

bool TScaleForm::LoadScale(const std::string& fileName) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return false;
    std::string bytes(MaxScaleFileSize + 1, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    const std::optional<TScaleFile> scale = ParseScaleFile(bytes);
    if (!scale) return false;
    std::vector<std::string> cells;
    for (const std::string& cell : scale->Cells) cells.push_back(QString::fromLatin1(cell).toStdString());
    SetRow(1, cells);
    SetRoot(scale->Root);
    ComboBox2->setEditText(QFileInfo(QString::fromStdString(fileName)).completeBaseName());
    return true;
}

bool TScaleForm::SaveScale(const std::string& fileName) {
    TScaleFile scale;
    const std::array<std::string, 12> cells = Offsets();
    for (size_t c = 0; c < 12; ++c)
        scale.Cells[c] = QString::fromStdString(cells[c]).toLatin1().toStdString();
    scale.Root = Root();
    try {
        WriteFileAtomically(fileName, FormatScaleFile(scale));
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void TScaleForm::Button5Click() {
    if (!Host.Song().Active()) return;
    const TNoteStatistics stats = CountNotes(Host.Song(), Host.Sequencer().KeyMapChannels);
    Memo1->clear();
    for (const std::string& line : NoteStatisticsLines(stats, Host.Song().FileName()))
        Memo1->appendPlainText(QString::fromStdString(line));
    if (stats.HasKey) SetRoot(stats.Tonic);
}

void TScaleForm::SetRepeatOneCheck(bool checked) {
    const QSignalBlocker block(RepeatOne);
    RepeatOne->setChecked(checked);
}

void TScaleForm::ShowFromMain() {
    setWindowFlag(Qt::WindowStaysOnTopHint, Host.AlwaysOnTop());
    show();
    raise();
}

void TScaleForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!Placed) OpenBesideMainWindow(*this, Host.MainWindow(), TWindowSide::Right);
    Placed = true;
    Host.SetSideWindowButton(TSideWindow::Scale, true);
    SetRepeatOneCheck(Host.RepeatOneChecked());
    OpenAtExit = true;
}

void TScaleForm::closeEvent(QCloseEvent* event) {
    Host.SetSideWindowButton(TSideWindow::Scale, false);
    OpenAtExit = false;
    QWidget::closeEvent(event);
}

void TScaleForm::MoveWithForm() {
    ScaleDockMoving = true;
    const QWidget& main = Host.MainWindow();
    move(main.x() + main.frameGeometry().width(), main.y() - ScaleDockOffset);
}

void TScaleForm::moveEvent(QMoveEvent* event) {
    if (!ScaleDockMoving) ScaleDocked = false;
    ScaleDockMoving = false;
    QWidget::moveEvent(event);
}
