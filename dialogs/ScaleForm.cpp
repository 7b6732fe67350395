/*
 * Edits a twelve-note key map in a grid and hands it to the running sequencer. The root and
 * offsets live in the controls: presets, scale files and the song's estimated key only fill these
 * in, and Button1Click turns them into a map. ResetToIdentity sets the controls and the map
 * together. Both buttons that change the map pause playback, release the sounding notes, make the
 * change and resume. The rest keeps the window's place, its visibility setting and its docking,
 * through the flags Placed, OpenAtExit and ScaleDockMoving.
 */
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
#include "core/MainServices.h"
#include "dialogs/FormSettings.h"
#include "dialogs/NoteStatistics.h"
#include "dialogs/ScaleMap.h"
#include "platform/rtl/AtomicFile.h"
#include "playback/Dynamic_Bass.h"
#include "playback/cmpMidiInput.h"
#include "playback/cmpOrvanel.h"
#include "playback/unitBassOutput.h"
#include "sequence/cmpMidiData.h"
#include "sequence/unitMidiGlobals.h"

namespace {

constexpr uint32_t NoteOffFlag = 0x10000; // a note-off releases one of two equal notes

// Row 1's cells take one or two digits.
class TOffsetDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The limits apply to typing in the grid; cells filled through SetRow bypass this editor. The
    // pattern accepts an empty cell. The validator belongs to the line edit and is deleted with
    // it.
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

std::vector<std::string> Split(const char* commaText) {
    return SplitCommaText(commaText);
}

} // namespace

TScaleForm::TScaleForm(TScaleHost& host, TMainServices& services)
    : QWidget(nullptr,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Host(host), Services(services) {
    setupUi(this);
    setAttribute(Qt::WA_QuitOnClose, false);
    // A form file gives fonts in points only.
    QFont tahoma("Tahoma");
    tahoma.setPixelSize(11);
    setFont(tahoma);
    QFont bold = tahoma;
    bold.setBold(true);
    ComboBox1->setFont(bold);
    QFont arial("Arial");
    arial.setPixelSize(13);
    arial.setBold(true);
    Mgrid1->setFont(arial);

    Mgrid1->SetColCount(12);
    Mgrid1->SetRowCount(2);
    Mgrid1->SetFixedCols(0);
    Mgrid1->SetFixedRows(1);
    Mgrid1->horizontalHeader()->setDefaultSectionSize(24);
    Mgrid1->verticalHeader()->setDefaultSectionSize(23);
    for (int c = 0; c < 12; ++c) Mgrid1->setColumnWidth(c, 24);
    for (int r = 0; r < 2; ++r) Mgrid1->setRowHeight(r, 23);
    Mgrid1->SetBorderColor(TColor(0xCCCCCC));
    Mgrid1->SetOddRowColor(clWhite);
    Mgrid1->SetEvenRowColor(clWhite);
    Mgrid1->OnSetting = [](int, int, int& color, bool&, bool&, bool&) { color = int(clBlack); };
    Mgrid1->setItemDelegate(new TOffsetDelegate(Mgrid1));
    // Only a change made by hand turns the scale's name into "Custom..."; SetRow raises Filling
    // around its own writes.
    connect(Mgrid1, &QTableWidget::itemChanged, this, [this] {
        if (!Filling) ComboBox2->setEditText("Custom...");
    });
    for (const char* name : ScaleNoteNames) ComboBox1->addItem(name);
    // activated reports the user's choice only, so code that changes the root must call Relabel
    // itself, as SetRoot does.
    connect(ComboBox1, &QComboBox::activated, this, [this] { Relabel(); });
    // The box is editable so that it can show names outside its list, such as a loaded file's,
    // while the user can only pick.
    ComboBox2->lineEdit()->setReadOnly(true);
    for (const TScalePreset& p : ScalePresets) ComboBox2->addItem(p.Name);
    connect(ComboBox2, &QComboBox::activated, this, [this](int index) { ComboBox2Change(index); });
    // The buttons' captions are labels of their own, so that long ones wrap; clicks go to the button.
    for (QLabel* caption : {Button1Caption, Button2Caption, Button3Caption, Button4Caption, Button5Caption})
        caption->setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(RepeatOne, &QCheckBox::clicked, this, [this] { Host.RepeatOne1Click(); });
    TFileDialogOptions dialog;
    dialog.Filter = "Scale files (*.scl)|*.scl";
    dialog.DefaultExt = "scl";
    dialog.FileName = "Preset1";
    // The options are captured by copy, since the local is gone by the time a button is clicked.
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
    // One coordinate alone is ignored; the first showEvent then chooses the place.
    if (left && top) {
        move(*left, *top);
        KeepOnScreen(*this, Host.MainWindow());
        Placed = true;
    }
    if (auto visible = store.ReadBool("ScaleFormVisible")) {
        // Taken over even when the program starts hidden, so that saving later keeps the setting.
        // The queued call shows the window only after the constructor has finished.
        OpenAtExit = *visible;
        if (*visible && !Host.StartsHidden())
            QMetaObject::invokeMethod(
                this, [this] { show(); }, Qt::QueuedConnection);
    }
    // Creating the window also resets the sequencer's map, so the controls and the map agree from
    // the start.
    ResetToIdentity();

    Host.AttachSideWindow(TSideWindow::Scale, *this, [this] { ShowFromMain(); });
    frmScale = this;
}

TScaleForm::~TScaleForm() {
    // Cleared only while it still points to this window. Saving is skipped during a settings
    // reset, which would otherwise get the old values back.
    if (frmScale == this) frmScale = nullptr;
    if (!Host.SettingsResetRunning()) SaveSettings();
}

void TScaleForm::SaveSettings() {
    TFormSettings store("ScaleForm", Host.IniStoreUsed(), Host.IniStoreFile(), Services.RegistryStore());
    // A window never shown has no place of its own yet: it opens beside the main window when it does.
    if (Placed) {
        store.WriteInteger("ScaleFormTop", y());
        store.WriteInteger("ScaleFormLeft", x());
    }
    store.WriteBool("ScaleFormVisible", OpenAtExit);
    store.Flush();
}

// Missing cells are blanked and those past the twelfth ignored.
void TScaleForm::SetRow(int row, const std::vector<std::string>& cells) {
    Filling = true;
    for (int c = 0; c < 12; ++c) Mgrid1->SetCells(c, row, size_t(c) < cells.size() ? cells[size_t(c)] : "");
    Filling = false;
}

int TScaleForm::Root() const {
    // An empty selection has index -1, which becomes root 0.
    return std::clamp(ComboBox1->currentIndex(), 0, 11);
}

void TScaleForm::SetRoot(int root) {
    ComboBox1->setCurrentIndex(std::clamp(root, 0, 11));
    Relabel();
}

// Row 0 names the pitch classes from the root; row 1 stays, so the offsets move with the root.
void TScaleForm::Relabel() {
    std::vector<std::string> names;
    // With root 2, column 0 shows name 2 and column 11 shows name 1, as 13 % 12 is 1.
    for (int c = 0; c < 12; ++c) names.push_back(ScaleNoteNames[size_t((c + Root()) % 12)]);
    SetRow(0, names);
}

void TScaleForm::ComboBox2Change(int index) {
    if (index < 0 || index >= int(ScalePresets.size())) return;
    // The combo box was filled in the order of ScalePresets, so one index serves both.
    SetRow(1, Split(ScalePresets[size_t(index)].Offsets));
    ComboBox2->setCurrentIndex(index);
}

std::array<std::string, 12> TScaleForm::Offsets() const {
    std::array<std::string, 12> cells;
    for (int c = 0; c < 12; ++c) cells[size_t(c)] = Mgrid1->Cells(c, 1);
    return cells;
}

// Call this before changing the map: under a new map a note-off could name another key than its
// note-on did. Playback stops first so that no new notes follow the release. The result tells the
// caller whether to resume.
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
    // Two keys may map to one pitch, so equal notes can overlap and each note-off should end just
    // one of them. The third argument is the mask, which leaves the stream's other flags alone.
    if (UseBassMidi != 0 && BassLibHandle && BassStream != 0)
        BASS_ChannelFlags(BassStream, NoteOffFlag, NoteOffFlag);
    if (resume) Host.Sequencer().SetPlay(true);
}

void TScaleForm::Button4Click() {
    const bool resume = PauseForMap();
    ResetToIdentity();
    // With NoteOff1 set the flag stays on, whatever the map is.
    if (UseBassMidi != 0 && BassLibHandle && BassStream != 0 && !NoteOff1)
        BASS_ChannelFlags(BassStream, 0, NoteOffFlag);
    if (resume) Host.Sequencer().SetPlay(true);
}

void TScaleForm::ResetToIdentity() {
    ComboBox1->setCurrentIndex(0);
    Relabel();
    // The first preset must remain the identity scale, because its offsets are shown while
    // IdentityKeyMap is in force.
    SetRow(1, Split(ScalePresets[0].Offsets));
    ComboBox2->setCurrentIndex(0);
    ComboBox2->setEditText("Default");
    Memo1->clear();
    Host.Sequencer().SetKeyMap(IdentityKeyMap);
}

bool TScaleForm::LoadScale(const std::string& fileName) {
    // A file that is no scale changes nothing; the window's text says which file and why.
    std::string why = "it cannot be read";
    // Captures the reason by reference, so the message carries whatever ParseScaleFile wrote into
    // it.
    const auto refuse = [&] {
        Memo1->setPlainText(QFileInfo(QString::fromStdString(fileName)).fileName() +
                            " was not loaded: " + QString::fromStdString(why));
        return false;
    };
    std::ifstream in(fileName, std::ios::binary);
    if (!in) return refuse();
    // Asks for one byte over the limit, so an oversized file arrives longer than allowed without
    // being read whole. A short read sets eof and fail as a matter of course; hence only bad() is
    // an error and gcount() gives the length.
    std::string bytes(MaxScaleFileSize + 1, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    if (in.bad()) return refuse();
    bytes.resize(size_t(in.gcount()));
    const std::optional<TScaleFile> scale = ParseScaleFile(bytes, &why);
    if (!scale) return refuse();
    std::vector<std::string> cells;
    // The file's cells are Latin-1 and the grid takes UTF-8; SaveScale converts the other way.
    for (const std::string& cell : scale->Cells) cells.push_back(QString::fromLatin1(cell).toStdString());
    // Reached only after a complete parse, so a refused file leaves the grid as it was. The new
    // scale sounds once Button1Click applies it.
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
    // Counts as melodic the channels in the sequencer's own key-map mask. A key found only moves
    // the root in the window; the map stays until it is applied.
    const TNoteStatistics stats = CountNotes(Host.Song(), Host.Sequencer().KeyMapChannels);
    Memo1->clear();
    for (const std::string& line : NoteStatisticsLines(stats, Host.Song().FileName()))
        Memo1->appendPlainText(QString::fromStdString(line));
    if (stats.HasKey) SetRoot(stats.Tonic);
}

void TScaleForm::SetRepeatOneCheck(bool checked) {
    // The state comes from the main window, so no signal may go back out.
    const QSignalBlocker block(RepeatOne);
    RepeatOne->setChecked(checked);
}

void TScaleForm::ShowFromMain() {
    // Changing a window flag hides the window in Qt, so show() has to follow even if it was
    // visible.
    setWindowFlag(Qt::WindowStaysOnTopHint, Host.AlwaysOnTop());
    show();
    raise();
}

void TScaleForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs for a window without a stored place; from then on the user's position is kept and
    // SaveSettings writes it.
    if (!Placed) OpenBesideMainWindow(*this, Host.MainWindow(), TWindowSide::Right);
    Placed = true;
    Host.SetSideWindowButton(TSideWindow::Scale, true);
    SetRepeatOneCheck(Host.RepeatOneChecked());
    OpenAtExit = true;
}

void TScaleForm::closeEvent(QCloseEvent* event) {
    Host.SetSideWindowButton(TSideWindow::Scale, false);
    // A window destroyed without a close event keeps OpenAtExit and is shown again at the next
    // start.
    OpenAtExit = false;
    QWidget::closeEvent(event);
}

void TScaleForm::MoveWithForm() {
    const QWidget& main = Host.MainWindow();
    // The target is the main window's right edge: at x 100 with a frame 400 wide, this window goes
    // to x 500.
    const QPoint to(main.x() + main.frameGeometry().width(), main.y() - ScaleDockOffset);
    // The position and the flag are recorded before move(), which may deliver its moveEvent at
    // once.
    DockMoves.Sent(to);
    ScaleDockMoving = true;
    move(to);
}

void TScaleForm::moveEvent(QMoveEvent* event) {
    // A move the main window did not make undocks the window.
    if (!DockMoves.Made(pos()) && !ScaleDockMoving) ScaleDocked = false;
    // The flag covers a single event; later ones are judged by DockMoves from the position alone.
    ScaleDockMoving = false;
    QWidget::moveEvent(event);
}
