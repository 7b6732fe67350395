// The debugger window: its controls' connections and menus, binding to a sequence, the track, the
// filters, following the player, skipping it and opening files.
#include "dialogs/DebugForm.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <algorithm>
#include <ctime>
#include <filesystem>

#include "controls/WindowPlace.h"
#include "controls/cmpMidiGrid.h"
#include "core/MainServices.h"
#include "dialogs/AskNumberDialog.h"
#include "playback/cmpOrvanel.h"

namespace {

// SizeColumns compares the window's width with this: only pixels beyond 904 are shared out among
// the columns.
constexpr int DesignClientWidth = 904;

// Captions and patterns alternate, separated by bars: the first pair lists the loadable types, the
// second lets every file through.
const char* const OpenFilter =
    "Loadable files  (*.mid;*.midi;*.miz;*.xmi;*.rmi;*.mids;*.mds;*.muz;*.mus;*.kar)|"
    "*.mid;*.midi;*.miz;*.xmi;*.rmi;*.mids;*.mds;*.muz;*.mus;*.kar|All files (*.*)|*.*";

// One entry of the Filters menu. Name becomes the action's object name, Caption its text, and Tag
// the number that is handed to the grid as its FilterMode.
struct TFilterItem {
    const char* Name;
    const char* Caption;
    int Tag;
};
// The rows stand in menu order, while the tags follow no order, so a row can be moved but its tag
// must stay with it. Tag 0 means no filtering, and tag 14 is tested by number in BuildMenus and
// ChooseFilter because it needs a controller number as well.
const TFilterItem FilterTable[] = {
    {"AllMessages1", "All Events", 0},
    {"AllchannelMessages1", "All Channel Events", 1},
    {"AllNonChannelMessages1", "All Non-Channel Events", 2},
    {"ProgramBankchanges1", "Program+Bank Changes", 3},
    {"Commoncontrollers1", "Common Controllers", 4},
    {"Allcontrolloers1", "All Controllers", 5},
    {"NonCommonControllers1", "Non-Common Controllers", 24},
    {"SelectedControllers1", "Selected Controller: 0", 14},
    {"AllNoteMessages1", "All Note Events", 6},
    {"PitchBendEvents1", "Pitch Bend Events", 7},
    {"AftertouchEvents1", "Aftertouch Events", 9},
    {"LoopPoints1", "Loop Points", 8},
};

// Changes ASCII letters only, so bytes of other characters pass through untouched and the result
// doesn't depend on the locale. For example "mid" becomes "MID".
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return s;
}

} // namespace

TDebugForm::TDebugForm(TDebugHost& host) : QMainWindow(&host.MainWindow(), Qt::Window), FHost(host) {
    // An accepted close deletes the window, so whatever must outlast it is kept in the Debug...
    // globals, which closeEvent writes and the next window reads.
    setAttribute(Qt::WA_DeleteOnClose);
    setFont(QFont("Tahoma", font().pointSize()));
    // ChooseFilter asks for its number through this function object. The value goes in as the
    // proposal and comes back as the answer; a false result means that nothing was chosen.
    AskNumber = [this](const std::string& caption, const std::string& prompt, int max, int& value) {
        return AskNumberDialog(caption, prompt, max, value, this);
    };
    // Creates the controls, so it has to run before ConnectControls and BuildMenus, which use
    // their pointers.
    setupUi(this);
    ConnectControls();
    BuildMenus();
    // The designed least size, or what the controls need at the desktop's font when that is more.
    setMinimumSize(QSize(912, 555).expandedTo(minimumSizeHint()));
    Timer1.setInterval(110);
    connect(&Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });

    // FormCreate
    MidiGrid1->SetMidiData(&FHost.Song());
    for (int c = 0; c < 7; ++c) MidiGrid1->SetColWidth(c, DebugColWidths[size_t(c)]);
    cbAutoPage->setChecked(DebugAutoPage);
    cbFollowPlayback->setChecked(DebugFollowPlayback);
    cbactval->setChecked(DebugReflectValues);
    // A width of zero means that no earlier window has left its bounds, and the window then opens
    // at its least size beside the main window.
    if (DebugBounds.Width > 0) {
        setGeometry(DebugBounds.Left, DebugBounds.Top, DebugBounds.Width, DebugBounds.Height);
        KeepOnScreen(*this, FHost.MainWindow());
    } else {
        resize(minimumSize());
        OpenBesideMainWindow(*this, FHost.MainWindow(), TWindowSide::Centre);
    }
    // Registers the window so that Instance finds it instead of making a second one.
    frmDebug = this;
}

// Recording is stopped first, while the members its input writes to still exist. The global
// pointer is cleared only if it still points here, so another window's registration would survive.
TDebugForm::~TDebugForm() {
    StopRecording();
    FHost.SetDebuggerButton(false, false);
    if (frmDebug == this) frmDebug = nullptr;
}

// Returns the registered window or makes one, without showing it. The cast yields null when
// nothing is registered. The new window isn't leaked: it has the main window as its parent and
// deletes itself on close, so callers must not delete it or keep the reference past a close.
TDebugForm& TDebugForm::Instance(TDebugHost& host) {
    if (auto* form = dynamic_cast<TDebugForm*>(frmDebug)) return *form;
    return *new TDebugForm(host);
}

void TDebugForm::ConnectControls() {
    // The longest text each of these labels shows, measured at the window's font.
    Label18->setMinimumWidth(fontMetrics().horizontalAdvance("00000 Tracks"));
    Label1->setMinimumWidth(fontMetrics().horizontalAdvance("000000000"));
    Label19->setMinimumWidth(fontMetrics().horizontalAdvance("(Filtered: 00000000)"));
    // MidiGrid1SelectCell changes this caption with the kind of event, so room for its longest
    // text keeps the fields from shifting.
    Label6->setMinimumWidth(Label6->fontMetrics().horizontalAdvance("Hex. Value"));
    // This signal also fires when the program sets the value, which is why FormShow and Open1Click
    // block it while they set the range and the track.
    connect(UpDown1, &QSpinBox::valueChanged, this, [this] { Edit1Change(); });
    // The clicked signal comes from the user only, so Edit1Change can set the box to a track's
    // state without running this handler.
    connect(CheckBox1, &QCheckBox::clicked, this, [this] { CheckBox1Click(); });
    // Takes effect at once, whereas the other two boxes are copied to their globals when the
    // window closes.
    connect(cbFollowPlayback, &QCheckBox::clicked, this, [](bool on) { DebugFollowPlayback = on; });
    // Fills the fields straight away when switched on, rather than at the next change of row.
    connect(cbactval, &QCheckBox::clicked, this, [this](bool on) {
        if (on) MidiGrid1SelectCell(MidiGrid1->Row());
    });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    connect(SpeedButton1, &QToolButton::clicked, this, [this] { SpeedButton1Click(); });
    MidiGrid1->OnSelectCell = [this](int, int row, bool&) {
        // The grid moves its row after asking: reflect the row it is going to.
        MidiGrid1SelectCell(row);
    };
    // eventFilter watches this field's focus to free the Enter and Space keys for typing.
    EdVal2->installEventFilter(this);
    MidiGrid1->viewport()->installEventFilter(this); // the list's width is known there
}

void TDebugForm::BuildMenus() {
    // Makes a menu entry and stores it through the reference, so that the member can be used later
    // to enable it or change its text. The callback is copied into the connection because it has
    // to outlive this method; a null keys argument leaves the entry without a shortcut.
    auto add = [this](QMenu* menu, QAction*& action, const char* name, const char* text, const char* keys,
                      std::function<void()> run) {
        action = menu->addAction(text);
        action->setObjectName(name);
        if (keys) action->setShortcut(QKeySequence(keys));
        connect(action, &QAction::triggered, this, [run] { run(); });
    };
    QMenu* file = menuBar()->addMenu("File");
    add(file, Open1, "Open1", "Open File", nullptr, [this] { Open1Click(); });
    add(file, Save1, "Save1", "Save File As", nullptr, [this] { Save1Click(); });
    add(file, SaveSysExfromMidi1, "SaveSysExfromMidi1", "Save SysEx data from Midi", nullptr,
        [this] { SaveSysExfromMidi1Click(); });
    add(file, SaveTextLyricsfromMidi1, "SaveTextLyricsfromMidi1", "Save Text/Lyrics from Midi", nullptr,
        [this] { SaveTextLyricsfromMidi1Click(); });
    add(file, SaveEmbeddedSoundfontDLSSF2fromRmi1, "SaveEmbeddedSoundfontDLSSF2fromRmi1",
        "Save Embedded Soundfont from Riff Midi", nullptr,
        [this] { SaveEmbeddedSoundfontDLSSF2fromRmi1Click(); });
    file->addSeparator();
    add(file, Exit1, "Exit1", "Close", nullptr, [this] { close(); });

    // Row 0 is the heading and event i stands in row i + 1, so the events run from row 1 to
    // RowCount() - 1.
    auto selectAll = [this] { SelectRange(1, MidiGrid1->RowCount() - 1); };
    auto selectToStart = [this] { MidiGrid1->SetSelection(1, MidiGrid1->Row()); };
    auto selectToEnd = [this] { SelectRange(MidiGrid1->Row(), MidiGrid1->RowCount() - 1); };
    QMenu* actions = menuBar()->addMenu("Actions");
    add(actions, SelectAll1, "SelectAll1", "Select All", nullptr, selectAll);
    add(actions, SelecttoStart1, "SelecttoStart1", "Select to Start", nullptr, selectToStart);
    add(actions, SelecttoEnd1, "SelecttoEnd1", "Select to End", nullptr, selectToEnd);
    actions->addSeparator();
    add(actions, SkiptoSelectedPosition1, "SkiptoSelectedPosition1", "Skip to Selected Position", "Return",
        [this] { SkiptoSelectedPosition1Click(); });
    add(actions, PlayPause2, "PlayPause2", "Play/Pause", "Space", [this] { PlayPauseClick(); });
    actions->addSeparator();
    add(actions, InsertLoopStart1, "InsertLoopStart1", "Insert Loop Start", "Ctrl+L",
        [this] { InsertLoopStart1Click(); });
    add(actions, InsertLoopEnd1, "InsertLoopEnd1", "Insert Loop End", "Ctrl+Alt+L",
        [this] { InsertLoopEnd1Click(); });
    add(actions, InsertPortSelect1, "InsertPortSelect1", "Insert Port Select event", nullptr,
        [this] { InsertPortSelect1Click(); });
    // One entry for each reset text. The text is copied into a string that the callback owns, and
    // the action pointer is dropped because these entries are never changed afterwards.
    for (const TResetText& reset : ResetTexts) {
        QAction* item = nullptr;
        std::string text = reset.Text;
        add(actions, item, reset.Item, reset.Caption, nullptr, [this, text] { InsertSysExText(text); });
    }

    QMenu* filters = menuBar()->addMenu("Filters");
    // An action group is exclusive by default: checking one filter unchecks the one before it.
    FilterItems = new QActionGroup(this);
    for (const TFilterItem& f : FilterTable) {
        QAction* item = filters->addAction(f.Caption);
        item->setObjectName(f.Name);
        item->setCheckable(true);
        item->setData(f.Tag);
        item->setChecked(f.Tag == 0);
        FilterItems->addAction(item);
        // Kept because its caption shows the chosen controller number and has to be rewritten when
        // that changes.
        if (f.Tag == 14) SelectedControllers1 = item;
        connect(item, &QAction::triggered, this, [this, item] { ChooseFilter(item); });
    }
    filters->addSeparator();
    add(filters, NextEvent1, "NextEvent1", "Next Event", "F3", [this] { NextEvent1Click(); });

    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName("PopupMenu1");
    // The popup repeats entries of the Actions menu but gives them no keys: the same shortcut on
    // two actions of a window would be ambiguous and trigger neither.
    add(PopupMenu1, SelectAll2, "SelectAll2", "Select All", nullptr, selectAll);
    add(PopupMenu1, Selectto1, "Selectto1", "Select to Start", nullptr, selectToStart);
    add(PopupMenu1, SelecttoEnd2, "SelecttoEnd2", "Select to End", nullptr, selectToEnd);
    PopupMenu1->addSeparator();
    add(PopupMenu1, SetPlayertoThisPosition1, "SetPlayertoThisPosition1", "Skip to Selected Position",
        nullptr, [this] { SkiptoSelectedPosition1Click(); });
    add(PopupMenu1, PlayPause1, "PlayPause1", "Play/Pause", nullptr, [this] { PlayPauseClick(); });
    // Worked out at each opening, while the Actions menu's entries are set when a sequence is
    // bound to the grid.
    connect(PopupMenu1, &QMenu::aboutToShow, this, [this] {
        SetPlayertoThisPosition1->setEnabled(ShowsPlayerSong());
        PlayPause1->setEnabled(ShowsPlayerSong());
    });
    connect(MidiGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { PopupMenu1->popup(MidiGrid1->mapToGlobal(at)); });
}

// ---- The shown sequence -----------------------------------------------------------------------------

TMidiData* TDebugForm::ShownData() const {
    // A sequence that is bound but not active counts as nothing shown, so callers need to test
    // only for null.
    TMidiData* data = MidiGrid1->MidiData();
    return data && data->Active() ? data : nullptr;
}

// The track number comes from the grid and may not fit the sequence, so it is checked against the
// count. Null covers both no sequence and no such track.
TMidiTrackStream* TDebugForm::ShownTrack() const {
    TMidiData* data = ShownData();
    int track = MidiGrid1->Track();
    return data && track >= 0 && track < data->GetTrackCount() ? data->GetTrack(track) : nullptr;
}

// Compares addresses, not contents: a file opened in this window lives in MidiData1 and isn't the
// player's song even if it is the same file. Skipping, following and play/pause depend on this.
bool TDebugForm::ShowsPlayerSong() const {
    return MidiGrid1->MidiData() == &FHost.Song() && FHost.Song().Active();
}

// Call it after the grid has its sequence and track, since the event count is read for the grid's
// track, and before Edit1Change, which fills the filter marks sized here.
void TDebugForm::ShowSequenceFacts(TMidiData& data) {
    // A SoundFont takes precedence when both kinds of data are present.
    lbESF->setText(data.SoundFontData ? "SF2" : data.DLSData ? "DLS" : "None");
    LBorigExt->setText(QString::fromStdString(Upper(data.FileExt)));
    TMidiTrackStream* track = data.GetTrack(MidiGrid1->Track());
    Label1->setText(QString::number(track ? track->Count : 0));
    int count = data.GetTrackCount();
    Label18->setText(QString::number(count) + (count <= 1 ? " Track" : " Tracks"));
    for (QLabel* l : {Label18, Label7, Label1}) l->show();
    int largest = 0;
    for (const auto& t : data.Tracks) largest = std::max(largest, t->Count);
    // Sized for the longest track, so that changing tracks needs no new size. With tracks of 300
    // and 1200 events there are 1328 marks.
    FilterMarks.SetSize(largest + 128);
}

void TDebugForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only a show of the program's: a window coming back from the taskbar keeps what it shows.
    if (!event->spontaneous()) FormShow();
}

void TDebugForm::FormShow() {
    FHost.SetDebuggerButton(true, true);
    DebugShownBefore = true;
    // The same sequence object holds each new song: bind afresh so that nothing of the old stays.
    MidiGrid1->SetMidiData(nullptr);
    MidiGrid1->SetMidiData(&FHost.Song());
    TMidiData& song = FHost.Song();
    // Set before the early return, so that both entries are also switched off when no song is
    // active.
    SkiptoSelectedPosition1->setEnabled(song.Active());
    PlayPause2->setEnabled(song.Active());
    if (!song.Active()) return;
    const int count = song.GetTrackCount();
    // The track is remembered only for the same playlist position and only if the song has it. If
    // track 5 was shown and the song now has 4 tracks, track 0 is taken.
    int track = DebugLastSongIndex == FHost.PlaylistPosition() && DebugLastTrack < count ? DebugLastTrack : 0;
    {
        // Without this, changing the range or the value could run Edit1Change before the marks are
        // sized and the filter is set.
        QSignalBlocker quiet(UpDown1);
        UpDown1->setRange(0, std::max(0, count - 1));
        UpDown1->setValue(track);
    }
    MidiGrid1->SetTrack(track);
    setWindowTitle(QString::fromStdString("Event Debugger - " +
                                          std::filesystem::path(song.FileName()).filename().string() +
                                          " (loaded by Orvanel)"));
    LbFormat->setText(song.ContentType.empty() ? "None" : QString::fromStdString(Upper(song.ContentType)));
    ShowSequenceFacts(song);
    // The filter and its controller have to be set before Edit1Change at the end, which counts the
    // matching events with them.
    MidiGrid1->FilterMode = DebugFilter;
    // Checking an action from code doesn't emit triggered, so ChooseFilter doesn't run and asks
    // for no controller here.
    for (QAction* item : FilterItems->actions())
        if (item->data().toInt() == DebugFilter) item->setChecked(true);
    SelectedControllers1->setText("Selected Controller: " + QString::number(DebugSelectedController));
    MidiGrid1->FilterController = DebugSelectedController;
    Edit1Change();
}

// Brings everything that depends on the track into step: the grid, the mute box, the text colour,
// the event count, the value fields and the filter marks. Runs on a change of the spin box and as
// the last step of binding a sequence.
void TDebugForm::Edit1Change() {
    TMidiData* data = ShownData();
    if (!data || data->GetTrackCount() == 0) return;
    const int track = std::clamp(UpDown1->value(), 0, data->GetTrackCount() - 1);
    MidiGrid1->SetTrack(track);
    TMidiTrackStream* t = data->GetTrack(track);
    // Only tracks after the first can be muted; for track 0 the box is cleared and disabled.
    if (track != 0) {
        CheckBox1->setEnabled(true);
        CheckBox1->setChecked(t->Muted);
    } else {
        t->Muted = false; // the tempo track always plays
        CheckBox1->setChecked(false);
        CheckBox1->setEnabled(false);
    }
    QPalette p = MidiGrid1->palette();
    p.setColor(QPalette::Text, t->Muted ? palette().color(QPalette::Disabled, QPalette::Text)
                                        : palette().color(QPalette::WindowText));
    MidiGrid1->setPalette(p);
    Label1->setText(QString::number(t->Count));
    // The row number may be the same as before, but it now stands for an event of another track.
    MidiGrid1SelectCell(MidiGrid1->Row());
    ShowFilterCount();
}

void TDebugForm::CheckBox1Click() {
    TMidiTrackStream* t = ShownTrack();
    if (!t) return;
    t->Muted = CheckBox1->isChecked();
    QPalette p = MidiGrid1->palette();
    p.setColor(QPalette::Text, t->Muted ? palette().color(QPalette::Disabled, QPalette::Text)
                                        : palette().color(QPalette::WindowText));
    MidiGrid1->setPalette(p);
    MidiGrid1->viewport()->update();
}

// ---- Filters ----------------------------------------------------------------------------------------

int TDebugForm::ApplyFilter() {
    // Cleared before the track is tested, so that without a track no marks of an earlier one are
    // left for NextEvent1Click to find.
    FilterMarks.ClearAll();
    TMidiTrackStream* t = ShownTrack();
    if (!t) return 0;
    int count = 0;
    // Marks are numbered by event, from 0, and not by grid row.
    const TMidiEventData* events = t->Events();
    for (int i = 0; i < t->Count; ++i)
        if (MidiGrid1->Passes(events[i])) {
            FilterMarks.SetBit(i, true);
            ++count;
        }
    return count;
}

// The marks are rebuilt even in mode 0, where the label stays empty, because NextEvent1Click
// searches them in every mode.
void TDebugForm::ShowFilterCount() {
    const int count = ApplyFilter();
    Label19->setText(MidiGrid1->FilterMode != 0 ? "(Filtered: " + QString::number(count) + ")" : QString());
}

void TDebugForm::ChooseFilter(QAction* item) {
    const int tag = item->data().toInt();
    if (tag == 14) {
        // A copy is edited, so cancelling leaves the remembered controller as it was.
        int value = DebugSelectedController;
        // The menu has already checked the clicked entry by now, so a cancelled question has to
        // move the check back.
        if (!AskNumber("Event Debugger", "Select Controller (0-127)", 127, value)) {
            // The filter in force stays checked.
            for (QAction* a : FilterItems->actions())
                if (a->data().toInt() == MidiGrid1->FilterMode) a->setChecked(true);
            return;
        }
        // Holds the number within the controller range whatever the question returned.
        DebugSelectedController = std::clamp(value, 0, 127);
        SelectedControllers1->setText("Selected Controller: " + QString::number(DebugSelectedController));
    }
    item->setChecked(true);
    MidiGrid1->FilterMode = tag;
    MidiGrid1->FilterController = DebugSelectedController;
    DebugFilter = tag;
    ShowFilterCount();
    MidiGrid1->viewport()->update();
}

// Moves to the next event that passes the filter, going round to the start of the track after the
// last one. Without a match the row stays.
void TDebugForm::NextEvent1Click() {
    TMidiTrackStream* t = ShownTrack();
    if (!t) return;
    // The track may have a different length from the marks, so the search stays within both.
    const int end = std::min(t->Count, FilterMarks.Size());
    auto search = [&](int from) {
        for (int i = from; i < end; ++i)
            if (FilterMarks.GetBit(i)) return i;
        return -1;
    };
    // Row r shows event r - 1, so starting at index r begins just after the selected event. From
    // row 5, which shows event 4, the first one tested is event 5.
    int found = search(MidiGrid1->Row());
    // Starts over from the first event. If the selected event is the only match, it is found
    // again.
    if (found < 0) found = search(0);
    if (found >= 0) MidiGrid1->SetRow(found + 1);
}

// ---- Following and skipping ---------------------------------------------------------------------------

void TDebugForm::FollowPlayPosition(uint32_t tick) {
    TMidiTrackStream* t = ShownTrack();
    if (!t || !ShowsPlayerSong() || t->Count == 0) return;
    // Picks the last event reached. With events at 0, 480 and 960 and tick 500, an index of 2 has
    // time 960, not 500, so it steps back to 1 and row 2 is selected. An index outside the track
    // gives the last event.
    int i = t->FindEventIndex(tick, FirstOfTime);
    if (i < 0 || i >= t->Count)
        i = t->Count - 1;
    else if (t->Events()[i].Time != tick)
        i = std::max(0, i - 1);
    MidiGrid1->SetRow(i + 1);
    // Turns the page once the row reaches the last visible place. With 20 visible rows and row 1
    // on top, row 19 gives 19 and stays, while row 20 gives 20 and becomes the new top row.
    if (cbAutoPage->isChecked() && MidiGrid1->Row() - MidiGrid1->TopRow() + 1 >= MidiGrid1->VisibleRowCount())
        MidiGrid1->SetTopRow(MidiGrid1->Row());
}

void TDebugForm::SkiptoSelectedPosition1Click() {
    TMidiTrackStream* t = ShownTrack();
    if (!t || !ShowsPlayerSong()) return;
    PMidiEventData e = t->GetEvent(MidiGrid1->Row() - 1);
    if (!e) return;
    // The position is set first, so that the main window's display is refreshed with the new one.
    FHost.Sequencer().SetPosition(int32_t(e->Time));
    FHost.UpdatePositionDisplay();
}

void TDebugForm::PlayPauseClick() {
    if (ShowsPlayerSong()) FHost.btnPlayPauseClick();
}

void TDebugForm::SelectRange(int from, int to) {
    MidiGrid1->SetSelection(from, to);
}

// ---- Reflecting the selected event ------------------------------------------------------------------

void TDebugForm::MidiGrid1SelectCell(int row) {
    TMidiTrackStream* t = ShownTrack();
    // The row is passed in because the grid may not have moved yet. The heading has no event, and
    // the fields are left alone while the box is off.
    if (row < 1 || !t || !cbactval->isChecked()) return;
    PMidiEventData e = t->GetEvent(row - 1);
    if (!e) return;
    const uint8_t s = e->Event.Status;
    // Two sets of the same four fields: channel, event, first and second byte. The index i % 4
    // below gives both sets the same values, so that field 5 gets value 1, the event.
    QLineEdit* oldNew[8] = {EdCh2, EdEv2, EdVal12, EdVal22, EdCh3, EdEv3, EdVal13, EdVal23};
    // Channel messages keep the kind in the high half of the status and the channel in the low
    // half, counted from 0. Status 0x93 is shown as channel 4 and event 144.
    if (s < 0xF0) {
        Label5->setText("Byte1");
        Label6->setText("Byte2");
        const QString values[4] = {QString::number((s & 0x0F) + 1), QString::number(s & 0xF0),
                                   QString::number(e->Event.Data1), QString::number(e->Event.Data2)};
        for (int i = 0; i < 8; ++i) oldNew[i]->setText(values[i % 4]);
        EdCh->setText(values[0]);
        EdEv->setText(values[1]);
        EdVal1->setText(values[2]);
        EdVal2->setText(values[3]);
        Button2->setEnabled(true);
        return;
    }
    // The remaining kinds have no channel or pair of data bytes, so the eight fields are emptied
    // rather than left with an earlier event's values.
    for (QLineEdit* edit : oldNew) edit->clear();
    EdCh->setText("-");
    EdEv->setText(QString::number(s));
    // The data is asked for only when there is some; otherwise the length is 0 and nothing below
    // reads through the null pointer.
    const uint8_t* data = e->Len ? e->Event.Data() : nullptr;
    const size_t len = data ? e->Len : 0;
    auto hex = [&](size_t from) {
        std::string text;
        text.reserve(2 * len);
        for (size_t i = from; i < len; ++i) text += ByteToHex(data[i]);
        return text;
    };
    if (s == 0xF0 || s == 0xF7) {
        Label5->setText("Length");
        Label6->setText("SysEx");
        // The status byte isn't part of the stored data but is counted and shown here. Five data
        // bytes give length 6 and a text that starts with F0 or F7.
        EdVal1->setText(QString::number(e->Len + 1));
        EdVal2->setText(QString::fromStdString((s == 0xF0 ? "F0" : "F7") + hex(0)));
        return;
    }
    // The first data byte of a meta event is its type; an empty event is shown as type 0.
    const int type = len ? data[0] : 0;
    EdVal1->setText(QString::number(type));
    Label5->setText("Type");
    // Types 1 to 15 hold text. A type of at least 1 also proves that there is a first byte, so the
    // length less one can't be negative.
    if (type >= 1 && type <= 15) {
        Label6->setText("Text");
        EdVal2->setText(QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, int(len) - 1));
    } else if (type == MetaEndOfTrack) {
        Label6->clear();
        EdVal2->clear();
    } else {
        Label6->setText("Hex. Value");
        // Starts after the type byte, which has its own field. Type 88 with the bytes 04 02 18 08
        // shows "04021808".
        EdVal2->setText(QString::fromStdString(len ? hex(1) : std::string()));
    }
}

// ---- Open File -------------------------------------------------------------------------------------------

bool TDebugForm::OwnDataModified() const {
    // A recording counts as modified from its start; its tracks are not read while it runs.
    return FRecording || (MidiData1.Active() && MidiData1.IsModified());
}

// Saves unsaved data without asking and returns the path of the file. An empty result means either
// that there was nothing to save or that saving didn't work.
std::string TDebugForm::KeepUnsavedData(const std::string& folder) {
    if (!OwnDataModified()) return {};
    // Stopped before saving, because the tracks must not be read while the input is still adding
    // to them.
    StopRecording();
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    // Hyphens stand in the time because Windows allows no colons in file names.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M-%S", std::localtime(&now));
    const std::string path = folder + "/Event Debugger " + stamp + ".mid";
    try {
        std::filesystem::create_directories(folder);
        // The stamp is exact to the second only, so a file of that name may exist; it is never
        // overwritten.
        if (std::filesystem::exists(path)) return {};
        MidiData1.SaveToFile(path);
        return path;
    } catch (const std::exception&) {
        return {};
    }
}

// True means go ahead. Without unsaved data nothing is asked, so callers can call it
// unconditionally.
bool TDebugForm::AskToDiscardOwnData(const std::string& question) {
    if (!OwnDataModified()) return true;
    return FHost.DesktopServices().QuestionBox(question, "Orvanel", TBoxKind::Question, TBoxButtons::YesNo) ==
           TBoxAnswer::Yes;
}

void TDebugForm::Open1Click() {
    if (FRecording) StopRecording(); // never clear the sequence under the input's thread
    TFileDialogOptions options;
    options.Filter = OpenFilter;
    options.DefaultExt = "mid";
    // The file is chosen before the question about unsaved data, so cancelling the dialog leaves
    // the data alone and asks nothing.
    std::vector<std::string> files = FHost.DesktopServices().OpenFileDialog(options);
    if (files.empty()) return;
    if (!AskToDiscardOwnData("There is unsaved modified data. If you open a file data will be lost.\r\n"
                             "Do you really want to continue?"))
        return;
    // The old sequence is closed before the name changes, and making it active again loads the new
    // file.
    MidiData1.SetActive(false);
    MidiData1.SetFileName(files.front());
    try {
        MidiData1.SetActive(true);
    } catch (const Exception& e) {
        // Leaves the sequence inactive after a failed load, so that ShownData reports nothing if
        // the grid is bound to it.
        MidiData1.SetActive(false);
        Report(e);
        return;
    }
    // The grid may already be bound to this same object, so it is unbound first, as in FormShow.
    MidiGrid1->SetMidiData(nullptr);
    MidiGrid1->SetMidiData(&MidiData1);
    // The player doesn't play this sequence, so skipping and play/pause have nothing to act on.
    SkiptoSelectedPosition1->setEnabled(false);
    PlayPause2->setEnabled(false);
    {
        QSignalBlocker quiet(UpDown1);
        UpDown1->setRange(0, std::max(0, MidiData1.GetTrackCount() - 1));
        UpDown1->setValue(0);
    }
    MidiGrid1->SetTrack(0);
    setWindowTitle(QString::fromStdString("Event Debugger - " +
                                          std::filesystem::path(files.front()).filename().string()));
    LbFormat->setText(MidiData1.ContentType.empty() ? ".MID"
                                                    : QString::fromStdString(Upper(MidiData1.ContentType)));
    // Sizes the marks for the new tracks, which Edit1Change below fills.
    ShowSequenceFacts(MidiData1);
    MidiGrid1->SetRow(1);
    Edit1Change();
}

void TDebugForm::Report(const Exception& e) {
    FHost.DesktopServices().MessageBox(e.Message(), TBoxKind::Error);
}

// ---- Closing and sizing ---------------------------------------------------------------------------------

void TDebugForm::closeEvent(QCloseEvent* event) {
    FHost.SetDebuggerButton(false, true);
    if (!AskToDiscardOwnData("There is unsaved modified data. If you quit data will be lost.\r\n"
                             "Do you really want to quit?")) {
        event->ignore();
        return;
    }
    // Reached only when the close goes ahead. The window is deleted afterwards, so its settings go
    // to the globals here.
    DebugReflectValues = cbactval->isChecked();
    DebugAutoPage = cbAutoPage->isChecked();
    DebugFollowPlayback = cbFollowPlayback->isChecked();
    DebugBounds = {width(), height(), y(), x()};
    // Stored together with the track, because FormShow restores the track only at the same
    // playlist position.
    DebugLastSongIndex = FHost.PlaylistPosition();
    DebugLastTrack = UpDown1->value();
    DebugFilter = MidiGrid1->FilterMode;
    event->accept();
}

// The grid spans the window's width here: every column takes an eighth of the width gained over
// the design, and the last one the rest of the list. Sized when the grid has its new size.
void TDebugForm::SizeColumns() {
    // The design widths are for a smaller font than the desktop's: scaled so that a time fits.
    const QFontMetrics metrics(MidiGrid1->font());
    // Never below 1, so columns don't shrink under their design widths. If the time text is 90
    // pixels wide, (90 + 12) / 68 gives 1.5 and a column of 40 becomes 60.
    const double scale = std::max(1.0, (metrics.horizontalAdvance("00:00:00.00") + 12) / 68.0);
    const int client = width();
    // At a width of 1064 there are 160 pixels more than the design, so each column gains 20.
    // Narrower windows take nothing away.
    const int extra = client > DesignClientWidth ? (client - DesignClientWidth) / 8 : 0;
    int used = 0;
    for (int c = 0; c < 6; ++c) {
        MidiGrid1->SetColWidth(c, int(DebugColWidths[size_t(c)] * scale) + extra);
        // Adds up the widths the grid reports, so that the last column's share is worked out from
        // what is really used.
        used += MidiGrid1->ColWidth(c);
    }
    MidiGrid1->SetColWidth(
        6, std::max(int(DebugColWidths[6] * scale) + extra, MidiGrid1->viewport()->width() - used));
}

bool TDebugForm::eventFilter(QObject* watched, QEvent* event) {
    // The viewport is watched rather than the window, because its width is what the last column
    // has to fill.
    if (watched == MidiGrid1->viewport() && event->type() == QEvent::Resize) SizeColumns();
    // Enter and Space can be typed into the wide field.
    if (watched == EdVal2 && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const bool typing = event->type() == QEvent::FocusIn;
        // As shortcuts of the window these keys would be taken before the field gets them, so they
        // are removed while it has the focus. The keys put back must match those given in
        // BuildMenus.
        SkiptoSelectedPosition1->setShortcut(typing ? QKeySequence() : QKeySequence("Return"));
        PlayPause2->setShortcut(typing ? QKeySequence() : QKeySequence("Space"));
    }
    // The events are only observed: the base class decides, so the field and the grid still get
    // them.
    return QMainWindow::eventFilter(watched, event);
}
