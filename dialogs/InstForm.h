// "Select Definitions for Patch Names": an instrument definition file from the "Instrument"
// folder beside the player, and of its definitions one for the melodic and one for the drum
// channels, which the MIDI output port checks program changes against and the patch names come
// from.
#pragma once

#include <QDialog>
#include <QTimer>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "playback/unitWindowServices.h"
#include "sequence/MemIniFile.h"
#include "ui_InstForm.h"

class TMidiOutputPort;
class TRegistryStore;

// What the window reads and changes of the main window.
class TInstHost {
public:
    virtual ~TInstHost() = default;
    virtual TMidiOutputPort& OutputPort() = 0; // MOut1
    virtual bool UseIniFile() = 0;             // "Store Settings in INI File"
    virtual TRegistryStore& RegistryStore() = 0;
    // Where the ini store's sections go now: empty for "Orvanel.ini" beside the player, or the file
    // that takes its saves while it cannot be read.
    virtual std::string IniFile() = 0;
    virtual bool SkipSettingsSave() = 0;
    virtual bool UseCtfChecked() = 0; // "Use Patch Info for Capital Tone Fallback"
    virtual void UncheckUseCtf() = 0;
    // The "Custom Patch Names" item: caption, enabled, checked.
    virtual void SetCustomNamesItem(const std::string& caption, bool enabled, bool checked) = 0;
    // 0 built-in, 1 SoundFont, 2 custom names; checks the matching item of the three.
    virtual int PatchNameSource() = 0;
    virtual void SetPatchNameSource(int source) = 0;
    virtual void FillPatchNameList() = 0;
};

// The three keys of the window's "Instrument" section. file: a configuration preset, or empty for
// the player's own store (the ini file or the registry, as the host's option says).
struct TInstrumentSettings {
    std::string InstFile, InstMelodicDef, InstDrumDef;
};
void LoadInstrumentSettings(TInstrumentSettings& settings, TRegistryStore& store, bool useIniFile,
                            const std::string& file = {});
void SaveInstrumentSettings(const TInstrumentSettings& settings, TRegistryStore& store, bool useIniFile,
                            const std::string& file = {});

// "Custom Patch Names (" + the name with every "&" doubled + ")".
std::string CustomNamesCaption(const std::string& melodicDefinition);

class TfrmInstForm : public QDialog, public TfrmInst, public Ui::TfrmInstForm {
public:
    // Reads the "Instrument" folder of folder (the program folder) and the stored choice, and
    // gives the port the stored definitions once their file is read (beside the window's thread).
    TfrmInstForm(TInstHost& host, const std::string& folder, QWidget* owner = nullptr);
    ~TfrmInstForm() override; // saves the choice unless the host skips saving

    // Shows the window modally (the folder read again); after Cancel the lists show the stored
    // choice again.
    int Execute();

    // TfrmInst: the definitions the port and the patch names use now.
    std::string InstMelodicDef() override { return Settings.InstMelodicDef; }
    std::string InstDrumDef() override { return Settings.InstDrumDef; }
    TMemIniFile* DefinitionFile() override { return FLive.Definitions.get(); }
    TMemIniFile* PatchNameFile() override { return FLive.PatchNames.get(); }

    TInstrumentSettings Settings;
    // The stored file is still being read: the port has its definitions once this is false.
    bool ReadingStoredFile() const { return FStoredRead.valid(); }

    // The selected file read into the window's own copies (the port keeps the ones of the last OK).
    void FileListBox1Change();
    void Button1Click();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct TDefinitions {
        std::unique_ptr<TMemIniFile> PatchNames, Definitions;
    };
    struct TRead {
        TDefinitions Definitions;
        std::vector<std::string> Sections;
    };
    static TRead ReadDefinitions(const std::string& fileName);
    // The stored file's definitions to the port (late: after start-up, so the main window's
    // names follow); its lists wait for the window's showing.
    void TakeStoredFile(TRead read, bool late);
    void ReadSelectedFile();
    void FillLists();
    void FillStoredLists();
    void ConnectFileList();
    void ListFolder();
    void SelectStored();
    void UpdateOkButton();
    void ApplyToPort();

    TInstHost& FHost;
    std::string FFolder;
    QString FFolderCaption; // the label's own text, which a folder that cannot be read replaces
    bool FFolderListed = false;
    TDefinitions FPending;              // read from the selected file, not yet given to the port
    std::vector<std::string> FSections; // its definitions, the lists' items
    bool FListsPending = false;         // the lists wait for the window's first showing
    TDefinitions FLive;                 // what the port holds
    // Definitions the port held before: the timer thread may still be inside one when it is
    // replaced, so each lives as long as the window.
    std::vector<TDefinitions> FRetired;
    std::future<TRead> FStoredRead;
    QTimer FStoredReadTimer;
    bool FSelectionRead = false; // the lists hold a file read since
    bool FChoiceMade = false;    // an OK since
};
