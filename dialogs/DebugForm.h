// The event debugger: the events of one track of the player's song (or of a file opened here, or
// of a recording from the MIDI input) as a list, with filters, following the playing position,
// edits in place, saving and exports. The window is in DebugForm.cpp, its edits in
// DebugEditing.cpp, saving and exports in DebugExports.cpp, recording in DebugRecording.cpp.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/WindowHost.h"
#include "playback/unitWindowServices.h"
#include "sequence/cmpMidiData.h"
#include "sequence/unitMidiGlobals.h"
#include "ui_DebugForm.h"

class QAction;
class QActionGroup;
class QMenu;
class TMidiInput;
class TOrvanel;

// A field that holds no decimal number: "'<text>' is not a valid integer value".
ORVANEL_EXCEPTION(EConvertError, Exception);
// An edit refused, with the reason the user is shown.
ORVANEL_EXCEPTION(EDebugEdit, Exception);

// ---- Plain functions of the edits -----------------------------------------------------------------

// A decimal integer with optional blanks around it and a sign; raises EConvertError.
int DebugStrToInt(const std::string& text);
// Blanks, tabs, CR and LF are dropped; one character gives its hex value, otherwise each pair
// gives a byte (a pair that is not hex gives 0) and a last single character is ignored.
std::vector<uint8_t> HexTextToBytes(const std::string& text);

// The event the "Single Event" fields describe.
struct TFieldEvent {
    enum TKind { None, Channel, SysEx, Meta } Kind = None; // None: nothing to insert
    TEventData Triple{};                                   // Channel
    std::vector<uint8_t> Bytes;                            // SysEx: the status first; Meta: the data
    uint8_t MetaType = 0;
};
// Channel, Event, Byte1, Byte2 as typed. Raises EConvertError for a number field that holds none,
// EDebugEdit for what no event may hold (a status that is a data byte or no channel status, a
// SysEx text not starting with F0 or F7, a SysEx over 65535 bytes or meta data over 65534).
TFieldEvent EventFromFields(const std::string& channel, const std::string& event, const std::string& byte1,
                            const std::string& byte2);
// The triple of a range row: status Event + Channel - 1 and the data bytes, each kept to 8 bits;
// EDebugEdit when the status is no channel status.
TEventData TripleFromFields(const std::string& channel, const std::string& event, const std::string& byte1,
                            const std::string& byte2);

// The Actions menu's reset texts, by item name.
struct TResetText {
    const char* Item;
    const char* Caption;
    const char* Text;
};
extern const std::array<TResetText, 6> ResetTexts;

// ---- Plain functions of the exports ----------------------------------------------------------------

// The bytes of every F0 and F7 event of every track in order, as a ".syx" file holds them.
std::string CollectSysEx(const TMidiData& song);
// A RIFF MIDI file of the song: "data" with its Standard MIDI File image, the INFO list and the
// bank file's bytes (none when empty). fileName is the name written into INAM, caption the main
// window's. Leaves the song's modified flags alone.
std::string RiffMidiImage(TMidiData& song, const std::string& fileName, const std::string& caption,
                          const std::string& bank, std::chrono::system_clock::time_point now);
// The web address the lyric files name as their maker.
extern const char* const LyricsMakerAddress;
// The lines of a lyrics file: lines as the grid collects them (each "[mm:ss.cc]text"), sorted by
// their time, behind the header of the format (".txt" without the tags). baseName names the song,
// lengthMs its duration.
std::vector<std::string> LyricFileLines(std::vector<std::string> lines, bool textFormat,
                                        const std::string& baseName, double lengthMs,
                                        const std::string& caption);

// ---- State that outlives the window --------------------------------------------------------------

inline bool DebugShownBefore = false;
inline bool DebugAutoPage = true;
inline bool DebugReflectValues = true;
inline bool DebugFollowPlayback = true;
inline int DebugPortNumber = 0;
inline int DebugSelectedController = 0;
inline int DebugFilter = 0;
inline std::array<int, 7> DebugColWidths{55, 100, 68, 25, 84, 84, 114};
struct TDebugBounds {
    int Width = 0, Height = 0, Top = 0, Left = 0;
};
inline TDebugBounds DebugBounds;
inline int DebugLastSongIndex = 0, DebugLastTrack = 0;

// ---- The window ------------------------------------------------------------------------------------

// What the debugger asks of the main window: the player's song, sequencer and input, the
// transport it drives, and the toolbar button that mirrors it.
class TDebugHost : public virtual TWindowHost {
public:
    virtual TMidiData& Song() = 0;
    virtual TOrvanel& Sequencer() = 0;
    virtual TMidiInput& MidiInput() = 0;
    virtual int PlaylistPosition() = 0; // 1-based
    virtual void UpdatePositionDisplay() = 0;
    virtual void btnPlayPauseClick() = 0;
    // The length display and the seek bar measured anew after an edit of the song.
    virtual void MeasureSongLength() = 0;
    virtual bool SysExMidiInChecked() = 0; // "SysEx from MIDI In"
    // The debugger's toolbar button; quiet: without its toggle command.
    virtual void SetDebuggerButton(bool down, bool quiet) = 0;
};

// The controls are the form's; the menus are made from their tables in code.
class TDebugForm : public QMainWindow, public TfrmDebug, public Ui::TDebugForm {
public:
    // A window of the main window's (destroyed with it), bound to the player's song; frmDebug.
    explicit TDebugForm(TDebugHost& host);
    ~TDebugForm() override;

    // The window: the existing one, or a new one, not shown.
    static TDebugForm& Instance(TDebugHost& host);

    // TfrmDebug
    void FormShow() override;
    void Edit1Change() override;
    void FollowPlayPosition(uint32_t tick) override;
    bool FollowOption() override { return DebugFollowPlayback; }

    // The shown sequence while it is active and may be read; else null (also while a recording
    // fills the window's own sequence).
    TMidiData* ShownData() const;
    TMidiTrackStream* ShownTrack() const;
    bool ShowsPlayerSong() const;
    int ApplyFilter();
    void ChooseFilter(QAction* item);
    void NextEvent1Click();
    void SkiptoSelectedPosition1Click();
    void Open1Click();
    // Without a file: the empty recording sequence of 17 tracks.
    void OpenRecordingSequence();
    void MidiGrid1SelectCell(int row);
    void CheckBox1Click();

    // Edits (DebugEditing.cpp).
    void Button1Click(); // Single Insert
    void Button2Click(); // Single Change
    void Button3Click(); // Single Delete
    void Button4Click(); // Range Change
    void Button5Click(); // Range Delete
    void Button6Click(); // Range Optimize
    void Button7Click(); // Range Insert
    void InsertLoopStart1Click();
    void InsertLoopEnd1Click();
    void InsertPortSelect1Click();
    void InsertSysExText(const std::string& text);

    // Saving and exports (DebugExports.cpp).
    void Save1Click();
    void SaveSysExfromMidi1Click();
    // Also the lyrics window's Save, with the window hidden.
    void SaveTextLyricsfromMidi1Click();
    void SaveEmbeddedSoundfontDLSSF2fromRmi1Click();

    // Recording (DebugRecording.cpp).
    void SpeedButton1Click();
    void Timer1Timer();
    void StopRecording();
    bool RecordingRuns() const { return FRecording; }

    // The number dialog; tests answer it instead.
    std::function<bool(const std::string& caption, const std::string& prompt, int max, int& value)> AskNumber;

    // The window's own sequence (design division 180).
    TMidiData MidiData1;
    TMyBits FilterMarks;
    QTimer Timer1;
    QMenu* PopupMenu1;
    QAction *Open1, *Save1, *SaveSysExfromMidi1, *SaveTextLyricsfromMidi1,
        *SaveEmbeddedSoundfontDLSSF2fromRmi1, *Exit1;
    QAction *SelectAll1, *SelecttoStart1, *SelecttoEnd1, *SkiptoSelectedPosition1, *PlayPause2;
    QAction *SelectAll2, *Selectto1, *SelecttoEnd2, *SetPlayertoThisPosition1, *PlayPause1;
    QAction *InsertLoopStart1, *InsertLoopEnd1, *InsertPortSelect1, *NextEvent1, *SelectedControllers1;
    QActionGroup* FilterItems;
    std::string LyricsFileName; // the lyrics dialog's file name, kept for the next export

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Nobody may be there to answer the close question (a stop signal): the window's own
    // unsaved data goes into a new file in the folder, asking nothing. Its path; empty when there
    // was nothing unsaved or it could not be written.
    std::string KeepUnsavedData(const std::string& folder);

private:
    void ConnectControls();
    void BuildMenus();
    void SizeColumns();
    void ShowSequenceFacts(TMidiData& data);
    void ShowFilterCount();
    void SelectRange(int from, int to);
    bool AskToDiscardOwnData(const std::string& question);
    bool OwnDataModified() const;
    void PlayPauseClick();
    // Edits.
    struct TRefresh {
        bool Reflect, FilterCount;
    };
    // Runs edit on the shown track; while the player's song is shown, under the sequencer's clock
    // lock, with the track's next event moved by what the edit inserted (+) or deleted (-)
    // before it (edit is told the index of that event, or -1). Then the refresh.
    void EditShownTrack(const std::function<int(TMidiTrackStream& track, int next)>& edit, TRefresh refresh);
    int InsertFieldEvent(TMidiTrackStream& track, int index, const TFieldEvent& event);
    void InsertAtPlace(const std::function<void(TMidiTrackStream&, int)>& insert);
    void MeasureSong();
    void RangeEdit(const std::function<int(TMidiTrackStream&, int first, int last, int next)>& edit,
                   bool filterCount);
    void Report(const Exception& e);
    // The channel event typed in field row 2 or 3; none, and the fault reported, when it is not one.
    std::optional<TEventData> FieldTriple(int row);

    TDebugHost& FHost;
    bool FRecording = false;
    int FTopBeforeEdit = 1;
};
