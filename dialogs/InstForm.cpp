/*
 * Lets the user pick a definition file and its melodic and drum definitions, and hands them to the
 * MIDI output port. At start-up the stored file is read on another thread, and a timer on the
 * window's thread passes the result to TakeStoredFile. A selection is read into FPending; OK moves
 * it to FLive, which the port points into, and keeps the former FLive in FRetired. FSelectionRead
 * and FChoiceMade stop a late start-up read from replacing what the user has since selected or
 * confirmed.
 */
#include "dialogs/InstForm.h"

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <chrono>

#include "controls/FileCtrl.h"
#include "core/Reg2Ini.h"
#include "core/SettingsStore.h"
#include "dialogs/InstDefinitionFile.h"
#include "platform/windows/Registry.h"
#include "playback/cmpMidiOutput.h"
#include "sequence/unitMidiGlobals.h"

namespace {

constexpr const char* InstrumentSection = "Instrument";
constexpr const char* Keys[3] = {"InstFile", "InstMelodicDef", "InstDrumDef"};

// The order must match Keys, since loading and saving pair the two arrays by index.
std::string* KeyTargets(TInstrumentSettings& s, int i) {
    std::string* targets[3] = {&s.InstFile, &s.InstMelodicDef, &s.InstDrumDef};
    return targets[i];
}

void SelectItem(QListWidget* list, const std::string& text) {
    const auto found = list->findItems(QString::fromStdString(text), Qt::MatchExactly);
    list->setCurrentItem(found.isEmpty() ? nullptr : found.front());
    // A name that is not in the list leaves nothing selected, which in turn keeps OK disabled.
    if (found.isEmpty()) list->clearSelection();
}

std::string SelectedText(QListWidget* list) {
    auto* item = list->currentItem();
    // An item can be current without being selected, so both are checked; an empty result means no
    // selection.
    return item && item->isSelected() ? item->text().toStdString() : std::string();
}

} // namespace

void LoadInstrumentSettings(TInstrumentSettings& settings, TRegistryStore& store, bool useIniFile,
                            const std::string& file) {
    // A given file takes precedence over the registry even when useIniFile is false. Keys missing
    // from either store leave the caller's values as they were.
    if (useIniFile || !file.empty()) {
        std::unique_ptr<TReg2Ini> ini;
        try {
            ini = std::make_unique<TReg2Ini>(InstrumentSection, file);
        } catch (const Exception&) {
            return; // damaged or too large: the main settings' load says so
        }
        for (int i = 0; i < 3; ++i)
            if (ini->ValueExists(Keys[i])) *KeyTargets(settings, i) = ini->ReadString(Keys[i]);
        return;
    }
    TRegistry reg(store);
    if (!reg.OpenKey(std::string(SettingsRegistryKey) + "\\" + InstrumentSection, true)) return;
    for (int i = 0; i < 3; ++i)
        if (reg.ValueExists(Keys[i])) {
            try {
                *KeyTargets(settings, i) = reg.ReadString(Keys[i]);
            } catch (const std::exception&) {
                // A value of another type keeps the default.
            }
        }
}

void SaveInstrumentSettings(const TInstrumentSettings& settings, TRegistryStore& store, bool useIniFile,
                            const std::string& file) {
    // KeyTargets needs a non-const object, so the const settings are copied to be reached through
    // it.
    auto copy = settings;
    if (useIniFile || !file.empty()) {
        // The store's own save reports a file it cannot read or write; one it could not read is
        // not written over.
        try {
            TReg2Ini ini(InstrumentSection, file);
            for (int i = 0; i < 3; ++i) ini.WriteString(Keys[i], *KeyTargets(copy, i));
            ini.UpdateFile();
        } catch (const Exception&) {
        }
        return;
    }
    // The three values go into one ChangeAll, so they are stored as a single change rather than
    // three.
    store.ChangeAll([&] {
        TRegistry reg(store);
        if (!reg.OpenKey(std::string(SettingsRegistryKey) + "\\" + InstrumentSection, true)) return;
        for (int i = 0; i < 3; ++i) reg.WriteString(Keys[i], *KeyTargets(copy, i));
    });
}

std::string CustomNamesCaption(const std::string& melodicDefinition) {
    std::string caption = "Custom Patch Names (";
    for (char ch : melodicDefinition) {
        caption += ch;
        // A menu caption takes a single "&" as a shortcut mark, so "R&B" becomes "R&&B" to show as
        // written.
        if (ch == '&') caption += '&';
    }
    return caption + ")";
}

TfrmInstForm::TfrmInstForm(TInstHost& host, const std::string& folder, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint),
      FHost(host) {
    setupUi(this);
    FFolderCaption = Label1->text();
    connect(Button1, &QPushButton::clicked, this, [this] {
        Button1Click();
        accept();
    });
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);
    connect(ListBox1, &QListWidget::itemSelectionChanged, this, [this] { UpdateOkButton(); });
    connect(ListBox2, &QListWidget::itemSelectionChanged, this, [this] { UpdateOkButton(); });

    FileListBox1->SetMask("*.ins;*.txt");
    FileListBox1->SetFileType({ftReadOnly, ftHidden, ftSystem, ftArchive, ftNormal});
    // No separator is added, so folder must already end with one.
    FFolder = folder + "Instrument";
    ListFolder();
    FileListBox1->SetShowGlyphs(true);
    try {
        LoadInstrumentSettings(Settings, FHost.RegistryStore(), FHost.UseIniFile(),
                               FHost.UseIniFile() ? FHost.IniFile() : std::string());
    } catch (const std::exception&) {
        // A store that cannot be read keeps the defaults; the main window says so.
    }
    // The stored file is selected before OnChange is connected, so this selection cannot start a
    // read on the window's thread. The early return still connects it, or later selections would
    // do nothing.
    try {
        FileListBox1->SetSelectedFile(Settings.InstFile);
    } catch (const std::exception&) {
        ConnectFileList();
        return; // a file that cannot be read: the window is made all the same
    }
    ConnectFileList();
    const std::string fileName = FileListBox1->FileName();
    if (fileName.empty()) {
        // With no stored file there is nothing to wait for: the port is cleared at once, and late
        // is false because start-up is still under way.
        TakeStoredFile({}, false);
        return;
    }
    // The port needs the stored definitions, but a large file must not hold the main window: it
    // is read beside it and taken once read.
    FStoredRead = std::async(std::launch::async, [fileName] { return ReadDefinitions(fileName); });
    connect(&FStoredReadTimer, &QTimer::timeout, this, [this] {
        if (FStoredRead.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
        // Stopped before get(), which leaves the future invalid even when it throws; another tick
        // would then call wait_for on it.
        FStoredReadTimer.stop();
        try {
            TakeStoredFile(FStoredRead.get(), true);
        } catch (const std::exception&) {
            // a file that cannot be read leaves the port as it is
        }
    });
    FStoredReadTimer.start(10);
}

void TfrmInstForm::TakeStoredFile(TRead read, bool late) {
    // A choice made meanwhile is newer than the stored one.
    if (FChoiceMade) return;
    // Taken before Sections is moved from below. A file without definitions is treated like no
    // file at all.
    const bool any = !read.Sections.empty();
    // If the user has already selected another file, its lists stay; the port still gets the
    // stored definitions, as nothing new has been confirmed.
    if (!FSelectionRead) {
        FSections = std::move(read.Sections);
        FListsPending = true;
        // A hidden window leaves its lists to showEvent, which looks at FListsPending.
        if (isVisible()) FillStoredLists();
    }
    if (any) {
        FLive = std::move(read.Definitions);
        ApplyToPort();
        FHost.OutputPort().SetUseInstrumentDefinition(FHost.UseCtfChecked());
        FHost.SetCustomNamesItem(CustomNamesCaption(Settings.InstMelodicDef), true,
                                 FHost.PatchNameSource() == 2);
    } else {
        FLive = {};
        FHost.OutputPort().SetInstrumentDefinition({}, {}, nullptr, nullptr);
        if (UseBassMidi.load() == 0) {
            FHost.OutputPort().SetUseInstrumentDefinition(false);
            FHost.UncheckUseCtf();
        }
        FHost.SetCustomNamesItem("Custom Patch Names", false, false);
        // Custom names are gone, so source 2 falls back to 1 (SoundFont) when UseBassMidi is not
        // 0, else to 0 (built-in).
        if (FHost.PatchNameSource() == 2) FHost.SetPatchNameSource(UseBassMidi.load() != 0 ? 1 : 0);
    }
    // Taken after start-up: the main window's names follow.
    if (late) FHost.FillPatchNameList();
}

TfrmInstForm::~TfrmInstForm() {
    if (!FHost.SkipSettingsSave()) {
        try {
            SaveInstrumentSettings(Settings, FHost.RegistryStore(), FHost.UseIniFile(),
                                   FHost.UseIniFile() ? FHost.IniFile() : std::string());
        } catch (const std::exception&) {
            // Nothing to tell at the end of the program.
        }
    }
    // The port must not keep the definitions this window owns.
    FHost.OutputPort().SetInstrumentDefinition({}, {}, nullptr, nullptr);
    // Cleared only when it points here, so that another window registered since is not lost.
    if (frmInst == this) frmInst = nullptr;
}

void TfrmInstForm::ConnectFileList() {
    FileListBox1->OnChange = [this](auto*) {
        try {
            FileListBox1Change();
        } catch (const std::exception& e) {
            // The error ends here as a message instead of passing into the list control that
            // called OnChange.
            QMessageBox::critical(this, "Orvanel", QString::fromStdString(e.what()));
        }
    };
}

void TfrmInstForm::FileListBox1Change() {
    ReadSelectedFile();
}

// Builds new objects from the file and touches no window state, so both the start-up thread and
// the window's thread can call it. Sections holds the section names of the definitions part alone,
// not those of the patch names.
TfrmInstForm::TRead TfrmInstForm::ReadDefinitions(const std::string& fileName) {
    const auto parts = SplitInstrumentDefinitionFile(ReadInstrumentDefinitionFile(fileName));
    TRead read{{std::make_unique<TMemIniFile>(""), std::make_unique<TMemIniFile>("")}, {}};
    read.Definitions.PatchNames->SetStrings(parts.PatchNames);
    read.Definitions.Definitions->SetStrings(parts.Definitions);
    read.Definitions.Definitions->ReadSections(read.Sections);
    return read;
}

void TfrmInstForm::ReadSelectedFile() {
    const std::string fileName = FileListBox1->FileName();
    if (fileName.empty()) return;
    // Read into a local first: if this throws, FPending, FSections and the lists still belong
    // together from the last good read.
    TRead read = ReadDefinitions(fileName);
    FPending = std::move(read.Definitions);
    FSections = std::move(read.Sections);
    FSelectionRead = true;
    // Lists waiting from the stored file are now out of date, and showEvent must not put them over
    // these.
    FListsPending = false;
    FillLists();
}

void TfrmInstForm::FillLists() {
    ListBox1->clear();
    ListBox2->clear();
    for (QListWidget* list : {ListBox1, ListBox2}) {
        QStringList names;
        names.reserve(qsizetype(FSections.size()));
        for (const auto& name : FSections) names.append(QString::fromStdString(name));
        list->addItems(names);
    }
    // Both lists hold the same names, so one count serves for both. Selecting the first rows gives
    // OK a valid choice straight away.
    if (ListBox1->count() > 0) {
        ListBox1->setCurrentRow(0);
        ListBox2->setCurrentRow(0);
    }
    UpdateOkButton();
}

void TfrmInstForm::showEvent(QShowEvent* event) {
    if (FListsPending) FillStoredLists();
    QDialog::showEvent(event);
}

void TfrmInstForm::FillStoredLists() {
    FListsPending = false;
    FillLists();
    SelectItem(ListBox1, Settings.InstMelodicDef);
    SelectItem(ListBox2, Settings.InstDrumDef);
    UpdateOkButton();
}

void TfrmInstForm::UpdateOkButton() {
    // FPending is filled only by ReadSelectedFile, so lists filled from the start-up read do not
    // enable OK by themselves.
    Button1->setEnabled(FPending.Definitions && !SelectedText(ListBox1).empty() &&
                        !SelectedText(ListBox2).empty());
}

void TfrmInstForm::ApplyToPort() {
    // The port is given plain pointers into FLive, so FLive's objects must be retired, not
    // destroyed, when they are replaced.
    FHost.OutputPort().SetInstrumentDefinition(Settings.InstMelodicDef, Settings.InstDrumDef,
                                               FLive.PatchNames.get(), FLive.Definitions.get());
}

void TfrmInstForm::Button1Click() {
    if (!FPending.Definitions || SelectedText(ListBox1).empty() || SelectedText(ListBox2).empty()) return;
    Settings.InstFile = FileListBox1->SelectedFile();
    Settings.InstMelodicDef = SelectedText(ListBox1);
    Settings.InstDrumDef = SelectedText(ListBox2);
    // From here on a start-up read that finishes late is discarded by TakeStoredFile.
    FChoiceMade = true;
    FHost.SetCustomNamesItem(CustomNamesCaption(Settings.InstMelodicDef), true, true);
    FHost.SetPatchNameSource(2);
    // The port gets objects of their own; the ones it held stay alive for a reader still in them.
    FRetired.push_back(std::move(FLive));
    // The move leaves FPending empty, which is why the same file is read again below before
    // another OK can be taken.
    FLive = std::move(FPending);
    ApplyToPort();
    // Further selections read into fresh copies again.
    try {
        // Called directly rather than through OnChange, so a failure shows no message. A
        // successful read puts both lists back on their first row, hence the two SelectItem calls
        // after it.
        FileListBox1Change();
    } catch (const std::exception&) {
        FPending = {};
    }
    SelectItem(ListBox1, Settings.InstMelodicDef);
    SelectItem(ListBox2, Settings.InstDrumDef);
    FHost.FillPatchNameList();
    ChannelNamesChanged = true;
}

// A folder the user makes while the player runs is found the next time the window shows.
void TfrmInstForm::ListFolder() {
    try {
        FileListBox1->SetListedFolder(FFolder);
        // Set only on success, so SelectStored tries the folder again each time until it can be
        // listed.
        FFolderListed = true;
        Label1->setStyleSheet({});
        Label1->setAutoFillBackground(false);
        Label1->setText(FFolderCaption);
    } catch (const std::exception&) {
        FileListBox1->clear(); // not the files of the folder the list started in
        Label1->setAutoFillBackground(true);
        Label1->setStyleSheet("background-color: red;");
        Label1->setText(" Problem reading Instrument folder ! ");
    }
}

void TfrmInstForm::SelectStored() {
    if (!FFolderListed) ListFolder();
    if (!FFolderListed) return;
    FileListBox1->Update();
    FileListBox1->SetSelectedFile(Settings.InstFile);
    // When the stored file is not in the folder, the lists are left as they are.
    if (FileListBox1->FileName().empty()) return;
    try {
        FileListBox1Change();
    } catch (const std::exception&) {
        return;
    }
    SelectItem(ListBox1, Settings.InstMelodicDef);
    SelectItem(ListBox2, Settings.InstDrumDef);
    UpdateOkButton();
}

int TfrmInstForm::Execute() {
    SelectStored();
    const int result = exec();
    // A cancelled selection has already replaced FPending and the lists, so the stored file is
    // read again; Settings and FLive were not touched.
    if (result != QDialog::Accepted) SelectStored();
    return result;
}
