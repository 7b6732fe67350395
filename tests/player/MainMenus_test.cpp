// The form's menus as designed: every item by its name, caption, check and radio group, Tag and
// whether its command is built; then the items and openers that act.
#include <gtest/gtest.h>

#include <QAction>
#include <QActionGroup>
#include <QMenu>
#include <QTimer>
#include <set>

#include "core/ResetSysEx.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/player/FormTest.h"

namespace {

// Plain must not be checkable, while Check and Radio must be. Radio also needs an exclusive action
// group; a Check row leaves Group empty, and the comparison then fails if the item has been put in
// one.
enum TKind { Plain, Check, Radio };
// Compared with the action's enabled flag as the form is designed. When an item's command is built
// and the item enabled, its row has to move from Off to On.
enum TState { Off, On }; // disabled until its command is built, or acting
// Stands for an action without a Tag property. It lies outside the tags in use, which run from -2
// for the octave items to 32768 for channel 16, so neither 0 nor -1 could serve.
constexpr int NoTag = -99;

// One expected item. The strings are literals, so a row owns nothing, and the test compares them
// by content after converting Qt's text to std::string.
struct TItemRow {
    // The object name, used to find the action. It has to be unique in the table, since a repeated
    // name would find the same object again and leave no trace in the set of listed names.
    const char* Name;
    const char* Menu; // the first menu that holds it
    // The raw text with its markup. A single & marks the access key, && shows one ampersand, and
    // what follows \t is displayed in the shortcut column, as in "Major\tX".
    const char* Text;
    TKind Kind;
    // At most one row of an exclusive group can be true, as in grpPause, where the 2-second item
    // is the checked one. A form that has loaded its settings may differ from this column.
    bool Checked; // as designed
    // The group's object name, or empty for an item in no group. The two reset menus use separate
    // groups, grpReset and grpResetType, so Qt does not carry a choice from one to the other; the
    // form has to do that itself.
    const char* Group;
    // What the value means depends on the menu. Pauses are in milliseconds, and the channel maps
    // use one bit per channel, 1 << (channel - 1), so channel 10 is 512. Chanmenu holds plain
    // channel numbers from 1 to 16. The priority tags are the Windows priority class values, which
    // do not rise with the priority: Normal is 32 and Idle is 64.
    int Tag;
    TState State;
};

// The table is checked in both directions: each row needs its action in the form, and each named
// action in the form needs a row. An item added to the form, renamed or removed therefore has to
// be changed here too. Row order has no effect. Both channel maps start with all channels but 10,
// which as a mask is 0xFFFF - 512 = 0xFDFF.
const TItemRow Items[] = {
    {"CheckBox1", "mnuInstruments", "Autoload SoundFont/SysEx", Check, true, "", NoTag, Off},
    {"GMNames", "mnuInstruments", "Builtin GM Patch Names", Radio, false, "grpPatchNames", 0, Off},
    {"cbSFnames", "mnuInstruments", "Soundfont Patch Names", Radio, true, "grpPatchNames", 1, Off},
    {"CustomNames", "mnuInstruments", "Custom Patch Names", Radio, false, "grpPatchNames", 2, Off},
    {"Enablechordmode1", "mnuChordSettings", "Chord Mode\tShift", Check, false, "", NoTag, Off},
    {"ChordtoInput", "mnuChordSettings", "Chord Mode to Midi In", Check, false, "", NoTag, Off},
    {"PowerChord1", "mnuChordSettings", "Power\tZ", Radio, true, "grpChord", 0, Off},
    {"Major1", "mnuChordSettings", "Major\tX", Radio, false, "grpChord", 1, Off},
    {"Minor1", "mnuChordSettings", "Minor\tC", Radio, false, "grpChord", 2, Off},
    {"Sus41", "mnuChordSettings", "Sus4\tV", Radio, false, "grpChord", 3, Off},
    {"Maj71", "mnuChordSettings", "Maj7\tB", Radio, false, "grpChord", 4, Off},
    {"Dom71", "mnuChordSettings", "7\tM", Radio, false, "grpChord", 5, Off},
    {"Min71", "mnuChordSettings", "Min7\tN", Radio, false, "grpChord", 6, Off},
    {"enablesysex1", "mnuSysExOptions", "Enable SysEx in Files", Check, true, "", NoTag, Off},
    {"NoSysEx2", "ResetType1", "No SysEx", Radio, false, "grpResetType", 0, On},
    {"GM12", "ResetType1", "GM", Radio, false, "grpResetType", 1, On},
    {"GS2", "ResetType1", "GS", Radio, true, "grpResetType", 2, On},
    {"XG2", "ResetType1", "XG", Radio, false, "grpResetType", 3, On},
    {"GM22", "ResetType1", "GM2", Radio, false, "grpResetType", 4, On},
    {"QV2", "ResetType1", "QV", Radio, false, "grpResetType", 5, On},
    {"CustomSysEx2", "ResetType1", "Custom SysEx", Radio, false, "grpResetType", 6, Off},
    {"Use1CPU", "mnuCompatibility", "Use only 1 CPU core", Check, false, "", NoTag, Off},
    {"FixSFZdrumbug1", "mnuCompatibility", "Fix Sfz Drum Bug (Force XG Drums)", Check, false, "", NoTag, Off},
    {"RegisterGlobalMultimediaKeys1", "mnuCompatibility", "Register Global Multimedia Keys", Check, true, "",
     NoTag, Off},
    {"Usectf1", "mnuCompatibility", "Use Patch Info for Capital Tone Fallback", Check, false, "", NoTag, Off},
    {"MuteAttenuate1", "mnuCompatibility", "Set Mute/Solo to Attenuate", Check, false, "", NoTag, Off},
    {"mnuMSAuto", "mnuChannels", "Auto (All -> MS GM)", Radio, true, "grpChannels", 4, Off},
    {"mnuMSAll", "mnuChannels", "All Channels (1-16)", Radio, false, "grpChannels", 0, Off},
    {"mnuMSExtended", "mnuChannels", "MS Extended (1-10)", Radio, false, "grpChannels", 1, Off},
    {"mnuMSBasic1", "mnuChannels", "MS Basic (13-16; 16->10)", Radio, false, "grpChannels", 2, Off},
    {"mnuMSGM", "mnuChannels", "MS GM Compatible (1-15)", Radio, false, "grpChannels", 3, Off},
    {"mnuSetKnobModetoLinear1", "mnuCompatibility", "Set Knob Mode to Linear", Check, false, "", NoTag, Off},
    {"mnuReg", "mnuStorage", "Store Settings in Registry", Radio, true, "grpSettingsStore", NoTag, Off},
    {"mnuINI", "mnuStorage", "Store Settings in INI File", Radio, false, "grpSettingsStore", NoTag, Off},
    {"UseRelativePathsinINIfile1", "mnuStorage", "Use Relative Paths in INI File", Check, false, "", NoTag,
     Off},
    {"mnuPresets1", "mnuStorage", "Configuration Presets...", Plain, false, "", NoTag, Off},
    {"mnuResettoDefaults1", "mnuStorage", "Reset Settings to Defaults", Plain, false, "", NoTag, Off},
    {"StartwithWindows1", "mnuStorage", "Start with Windows (System Tray)", Check, false, "", NoTag, Off},
    {"EnableThemes1", "mnuAppearance", "Enable Themes", Check, false, "", NoTag, Off},
    {"VelocityonPiano1", "mnuAppearance", "Velocity Info on Piano", Check, true, "", NoTag, Off},
    {"mnuChangeMainDispalyFontColor1", "mnuAppearance", "Main Display Font Color", Plain, false, "", 0, Off},
    {"mnuChangeMainDisplayBGColor1", "mnuAppearance", "Main Display BG Color", Plain, false, "", 1, Off},
    {"Realtime1", "mnuPriority", "Real time", Radio, false, "grpPriority", 256, Off},
    {"High1", "mnuPriority", "High", Radio, false, "grpPriority", 128, Off},
    {"Abovenormal1", "mnuPriority", "Above Normal", Radio, false, "grpPriority", 32768, Off},
    {"Normal1", "mnuPriority", "Normal", Radio, true, "grpPriority", 32, Off},
    {"Belownormal1", "mnuPriority", "Below Normal", Radio, false, "grpPriority", 16384, Off},
    {"Idle1", "mnuPriority", "Idle", Radio, false, "grpPriority", 64, Off},
    {"Spectrum1", "mnuDialogBoxes", "Visualization (Spectrum && Channels)", Plain, false, "", NoTag, Off},
    {"MidiTextLyrics1", "mnuDialogBoxes", "Midi Text (Lyrics)", Plain, false, "", NoTag, Off},
    {"EventDebugger1", "mnuDialogBoxes", "Event Viewer/Debugger", Plain, false, "", NoTag, On},
    {"ScaleSetings1", "mnuDialogBoxes", "Scale Effect Settings...", Plain, false, "", NoTag, Off},
    {"LoopPointSettings1", "mnuDialogBoxes", "Loop Settings...", Plain, false, "", NoTag, Off},
    {"mnuPatchChangeHotkeys1", "mnuDialogBoxes", "Patch Change Hotkeys...", Plain, false, "", NoTag, Off},
    {"mnuPresetnamesSettings1", "mnuDialogBoxes", "Custom Patch Definitions...", Plain, false, "", NoTag,
     Off},
    {"mnuSendCustomSysEx1", "mnuDialogBoxes", "Select/Send Custom SysEx", Plain, false, "", NoTag, Off},
    {"mnuCaptureCustomSysEx1", "mnuDialogBoxes", "Capture Custom SysEx", Plain, false, "", NoTag, Off},
    {"Shuffle1", "mnuPlaylist", "Shuffle", Check, false, "", NoTag, On},
    {"mnuPlayListPlay", "mnuPlaylist", "Play", Plain, false, "", NoTag, On},
    {"mnuPlayListDelete", "mnuPlaylist", "Remove Item(s)", Plain, false, "", NoTag, Off},
    {"mnuPlayListCrop", "mnuPlaylist", "Crop Item(s)", Plain, false, "", NoTag, Off},
    {"DeleteAll1", "mnuPlaylist", "Remove All Items", Plain, false, "", NoTag, On},
    {"SavePlaylist1", "mnuPlaylist", "Save Playlist", Plain, false, "", NoTag, Off},
    {"mnuCopyPlaylistFilestoFolder1", "mnuPlaylist", "Export Selected Midis to Folder", Plain, false, "",
     NoTag, Off},
    {"mnuSaveMidi1", "mnuPlaylist", "Export Re-patched Midi", Plain, false, "", NoTag, Off},
    {"mnuReadMe1", "mnuHelp", "ReadMe", Plain, false, "", NoTag, Off},
    {"mnuFAQHowto1", "mnuHelp", "FAQ/How-to", Plain, false, "", NoTag, Off},
    {"mnuAbout", "mnuHelp", "&About Orvanel...", Plain, false, "", NoTag, Off},
    {"mnuSettings", "PopupMenu1", "&Device Settings...", Plain, false, "", NoTag, Off},
    {"Instrument1", "BassVST1", "VST Instrument", Plain, false, "", 4, Off},
    {"Effect1", "BassVST1", "Effect Slot 1", Plain, false, "", 0, Off},
    {"Effect2", "BassVST1", "Effect Slot 2", Plain, false, "", 1, Off},
    {"Effect3", "BassVST1", "Effect Slot 3", Plain, false, "", 2, Off},
    {"Effect4", "BassVST1", "Effect Slot 4", Plain, false, "", 3, Off},
    {"Effect5", "BassVST1", "Effect Slot 5", Plain, false, "", 4, Off},
    {"Effect6", "BassVST1", "Effect Slot 6", Plain, false, "", 5, Off},
    {"Effect7", "BassVST1", "Effect Slot 7", Plain, false, "", 6, Off},
    {"Effect8", "BassVST1", "Effect Slot 8", Plain, false, "", 7, Off},
    {"mnuShowHints", "PopupMenu1", "Show &Hints", Check, true, "", NoTag, Off},
    {"mnuAlwaysOnTop", "PopupMenu1", "Always on &Top", Check, false, "", NoTag, Off},
    {"mnuC0G10", "PopupMenu1", "C0 -> G10 (Middle C: C5)", Radio, true, "grpOctave", 0, Off},
    {"mnuC1G9", "PopupMenu1", "C-1 -> G9 (Middle C: C4)", Radio, false, "grpOctave", -1, Off},
    {"mnuC2G8", "PopupMenu1", "C-2 -> G8 (Middle C: C3)", Radio, false, "grpOctave", -2, Off},
    {"mnuN0Based1", "PopupMenu1", "0 Based", Radio, true, "grpProgramBase", 0, Off},
    {"mnuN1Based1", "PopupMenu1", "1 Based", Radio, false, "grpProgramBase", 1, Off},
    {"SysExMidiIn1", "PopupMenu1", "Enable SysEx from Midi In", Check, true, "", NoTag, On},
    {"ControlsMidiIn1", "PopupMenu1", "Apply Controls to Midi In", Check, false, "", NoTag, On},
    {"SetMissingDef1", "PopupMenu1", "Set Missing Default Patches", Check, true, "", NoTag, Off},
    {"SoundfontInfo1", "PopupMenu1", "Soundfont Info in Openfile Dialog", Check, true, "", NoTag, Off},
    {"EnableMultiPort1", "PopupMenu1", "Send Port Select Midi events (F5 xx)", Check, true, "", NoTag, Off},
    {"mnuStartStopRT", "PopupMenu1", "Send Start/Stop/Clock Messages", Check, false, "", NoTag, Off},
    {"mnuQuittoEscape1", "PopupMenu1", "Esc to Quit", Check, true, "", NoTag, Off},
    {"IgnoreEndofTrack1", "PopupMenu1", "Ignore End of Track for Song Length", Check, true, "", NoTag, On},
    {"MinimizetoTray1", "PopupMenu1", "Minimize to System Tray", Plain, false, "", NoTag, Off},
    {"Minimize1", "PopupMenu1", "Minimize", Plain, false, "", NoTag, On},
    {"Exit1", "PopupMenu1", "Exit", Plain, false, "", NoTag, On},
    {"RepeatAll1", "pmnuPlayList", "Repeat All Playlist", Check, true, "", NoTag, On},
    {"RepeatOne1", "pmnuPlayList", "Repeat One", Check, false, "", NoTag, On},
    {"Autoplay1", "pmnuPlayList", "Autoplay", Check, true, "", NoTag, On},
    {"NoPause1", "Pause1", "No Pause", Radio, false, "grpPause", 0, On},
    {"N1Sec1", "Pause1", "1 Sec.", Radio, false, "grpPause", 1000, On},
    {"N2Sec1", "Pause1", "2 Sec.  (CD Standard)", Radio, true, "grpPause", 2000, On},
    {"N3Sec1", "Pause1", "3 Sec.", Radio, false, "grpPause", 3000, On},
    {"N5Sec1", "Pause1", "5 Sec.", Radio, false, "grpPause", 5000, On},
    {"Firstnote1", "pmnuPlayList", "Play from First Note", Check, false, "", NoTag, On},
    {"ExportPlaylistInfo1", "pmnuPlayList", "Export Playlist Info ", Plain, false, "", NoTag, Off},
    {"RemoveDeadEntries1", "pmnuPlayList", "Remove Dead Items", Plain, false, "", NoTag, Off},
    {"mnuAddfiles1", "pmnuPlayList", "Add Files...", Plain, false, "", NoTag, Off},
    {"NoSysEx1", "Resetmnu", "No SysEx", Radio, false, "grpReset", 0, On},
    {"GM1", "Resetmnu", "GM", Radio, false, "grpReset", 1, On},
    {"GS1", "Resetmnu", "GS", Radio, true, "grpReset", 2, On},
    {"XG1", "Resetmnu", "XG", Radio, false, "grpReset", 3, On},
    {"GM2", "Resetmnu", "GM2", Radio, false, "grpReset", 4, On},
    {"QV1", "Resetmnu", "QV", Radio, false, "grpReset", 5, On},
    {"CustomSysEx1", "Resetmnu", "Custom SysEx", Radio, false, "grpReset", 6, Off},
    {"mnuSendCustomSysEx2", "Resetmnu", "Select/Send Custom SysEx", Plain, false, "", NoTag, Off},
    {"SessionMode1", "PmRecord", "Session Mode", Radio, true, "grpRecordMode", 0, Off},
    {"FileMode1", "PmRecord", "Single File Mode", Radio, false, "grpRecordMode", 1, Off},
    {"BatchFileMode1", "PmRecord", "Batch File Mode", Radio, false, "grpRecordMode", 2, Off},
    {"PerChannelRecord1", "PmRecord", "Also Make Per Channel Records", Check, false, "", NoTag, Off},
    {"FixedTempo1", "PmTempo1", "Tempo Percent Fixed", Check, false, "", NoTag, On},
    {"mnuConfigureEQ1", "pmEQ", "Configure EQ", Plain, false, "", NoTag, Off},
    {"mnuTransCh1", "mnuTransChMap", "Channel 1", Check, true, "", 1, Off},
    {"mnuTransCh2", "mnuTransChMap", "Channel 2", Check, true, "", 2, Off},
    {"mnuTransCh3", "mnuTransChMap", "Channel 3", Check, true, "", 4, Off},
    {"mnuTransCh4", "mnuTransChMap", "Channel 4", Check, true, "", 8, Off},
    {"mnuTransCh5", "mnuTransChMap", "Channel 5", Check, true, "", 16, Off},
    {"mnuTransCh6", "mnuTransChMap", "Channel 6", Check, true, "", 32, Off},
    {"mnuTransCh7", "mnuTransChMap", "Channel 7", Check, true, "", 64, Off},
    {"mnuTransCh8", "mnuTransChMap", "Channel 8", Check, true, "", 128, Off},
    {"mnuTransCh9", "mnuTransChMap", "Channel 9", Check, true, "", 256, Off},
    {"mnuTransCh10", "mnuTransChMap", "Channel 10", Check, false, "", 512, Off},
    {"mnuTransCh11", "mnuTransChMap", "Channel 11", Check, true, "", 1024, Off},
    {"mnuTransCh12", "mnuTransChMap", "Channel 12", Check, true, "", 2048, Off},
    {"mnuTransCh13", "mnuTransChMap", "Channel 13", Check, true, "", 4096, Off},
    {"mnuTransCh14", "mnuTransChMap", "Channel 14", Check, true, "", 8192, Off},
    {"mnuTransCh15", "mnuTransChMap", "Channel 15", Check, true, "", 16384, Off},
    {"mnuTransCh16", "mnuTransChMap", "Channel 16", Check, true, "", 32768, Off},
    {"mnuSelectAllbutDrums1", "mnuTransChMap", "Select All but Drums", Plain, false, "", NoTag, Off},
    {"mnuSelectAll1", "mnuTransChMap", "Select All", Plain, false, "", NoTag, Off},
    {"mnuClearAll1", "mnuTransChMap", "Clear All", Plain, false, "", NoTag, Off},
    {"mnuPianoCh1", "mnuPianoChMap", "Channel 1", Check, true, "", 1, Off},
    {"mnuPianoCh2", "mnuPianoChMap", "Channel 2", Check, true, "", 2, Off},
    {"mnuPianoCh3", "mnuPianoChMap", "Channel 3", Check, true, "", 4, Off},
    {"mnuPianoCh4", "mnuPianoChMap", "Channel 4", Check, true, "", 8, Off},
    {"mnuPianoCh5", "mnuPianoChMap", "Channel 5", Check, true, "", 16, Off},
    {"mnuPianoCh6", "mnuPianoChMap", "Channel 6", Check, true, "", 32, Off},
    {"mnuPianoCh7", "mnuPianoChMap", "Channel 7", Check, true, "", 64, Off},
    {"mnuPianoCh8", "mnuPianoChMap", "Channel 8", Check, true, "", 128, Off},
    {"mnuPianoCh9", "mnuPianoChMap", "Channel 9", Check, true, "", 256, Off},
    {"mnuPianoCh10", "mnuPianoChMap", "Channel 10", Check, false, "", 512, Off},
    {"mnuPianoCh11", "mnuPianoChMap", "Channel 11", Check, true, "", 1024, Off},
    {"mnuPianoCh12", "mnuPianoChMap", "Channel 12", Check, true, "", 2048, Off},
    {"mnuPianoCh13", "mnuPianoChMap", "Channel 13", Check, true, "", 4096, Off},
    {"mnuPianoCh14", "mnuPianoChMap", "Channel 14", Check, true, "", 8192, Off},
    {"mnuPianoCh15", "mnuPianoChMap", "Channel 15", Check, true, "", 16384, Off},
    {"mnuPianoCh16", "mnuPianoChMap", "Channel 16", Check, true, "", 32768, Off},
    {"mnuSelectAllbutDrums2", "mnuPianoChMap", "Select All but Drums", Plain, false, "", NoTag, Off},
    {"mnuSelectAll2", "mnuPianoChMap", "Select All", Plain, false, "", NoTag, Off},
    {"mnuClearAll2", "mnuPianoChMap", "Clear All", Plain, false, "", NoTag, Off},
    {"mnuChan1", "Chanmenu", "1", Radio, true, "grpChan", 1, Off},
    {"mnuChan2", "Chanmenu", "2", Radio, false, "grpChan", 2, Off},
    {"mnuChan3", "Chanmenu", "3", Radio, false, "grpChan", 3, Off},
    {"mnuChan4", "Chanmenu", "4", Radio, false, "grpChan", 4, Off},
    {"mnuChan5", "Chanmenu", "5", Radio, false, "grpChan", 5, Off},
    {"mnuChan6", "Chanmenu", "6", Radio, false, "grpChan", 6, Off},
    {"mnuChan7", "Chanmenu", "7", Radio, false, "grpChan", 7, Off},
    {"mnuChan8", "Chanmenu", "8", Radio, false, "grpChan", 8, Off},
    {"mnuChan9", "Chanmenu", "9", Radio, false, "grpChan", 9, Off},
    {"mnuChan10", "Chanmenu", "10", Radio, false, "grpChan", 10, Off},
    {"mnuChan11", "Chanmenu", "11", Radio, false, "grpChan", 11, Off},
    {"mnuChan12", "Chanmenu", "12", Radio, false, "grpChan", 12, Off},
    {"mnuChan13", "Chanmenu", "13", Radio, false, "grpChan", 13, Off},
    {"mnuChan14", "Chanmenu", "14", Radio, false, "grpChan", 14, Off},
    {"mnuChan15", "Chanmenu", "15", Radio, false, "grpChan", 15, Off},
    {"mnuChan16", "Chanmenu", "16", Radio, false, "grpChan", 16, Off},
    {"Restore1", "TrayMenu", "Restore", Plain, false, "", 0, Off},
    {"PlayPause1", "TrayMenu", "Play/Pause", Plain, false, "", 1, On},
    {"Stop1", "TrayMenu", "Stop", Plain, false, "", 2, On},
    {"PrevSong1", "TrayMenu", "Prev. Song", Plain, false, "", 3, On},
    {"NextSong1", "TrayMenu", "Next Song", Plain, false, "", 4, On},
    {"Shuffle2", "TrayMenu", "Shuffle", Check, false, "", 5, On},
    {"RepeatOne2", "TrayMenu", "Repeat One", Check, false, "", 6, On},
    {"Reset1", "TrayMenu", "Reset", Plain, false, "", 8, On},
    {"Exit2", "TrayMenu", "Exit", Plain, false, "", 7, On},
};

// One expected menu, found by its object name. Titles would not do as keys: "Playlist" and "Reset
// Type" each belong to two menus.
struct TMenuRow {
    const char* Name;
    const char* Parent; // empty: a popup of its own
    // Compared raw like the item texts, so an access key mark such as the one in "&Priority" is
    // part of it.
    const char* Title;
};

// Parents are looked up by name in the finished form, so the rows may stand in any order. A nested
// menu names its direct parent: ResetType1 sits in mnuSysExOptions, which in turn sits in
// PopupMenu1.
const TMenuRow Menus[] = {
    {"PopupMenu1", "", "Main Menu"},
    {"mnuInstruments", "PopupMenu1", "Instruments"},
    {"mnuChordSettings", "mnuInstruments", "Chord Settings"},
    {"mnuSysExOptions", "PopupMenu1", "SysEx Options"},
    {"ResetType1", "mnuSysExOptions", "Reset Type"},
    {"mnuCompatibility", "PopupMenu1", "Compatibility Settings"},
    {"mnuChannels", "mnuCompatibility", "Channels"},
    {"mnuStorage", "PopupMenu1", "Storage of Settings"},
    {"mnuAppearance", "PopupMenu1", "&Appearance"},
    {"mnuPriority", "PopupMenu1", "&Priority"},
    {"mnuDialogBoxes", "PopupMenu1", "&Dialog Boxes"},
    {"mnuPlaylist", "PopupMenu1", "Playlist"},
    {"mnuHelp", "PopupMenu1", "Help"},
    {"BassVST1", "PopupMenu1", "Bass VST(i) Plugins"},
    {"pmnuPlayList", "", "Playlist"},
    {"Pause1", "pmnuPlayList", "Pause between Songs"},
    {"Resetmnu", "", "Reset Type"},
    {"PmRecord", "", "Record Mode"},
    {"PmTempo1", "", "Tempo"},
    {"pmEQ", "", "Equalizer"},
    {"mnuTransChMap", "", "Channel Map"},
    {"mnuPianoChMap", "", "Piano Channel Map"},
    {"Chanmenu", "", "Channel"},
    {"TrayMenu", "", "Orvanel"},
};

// Items that a second menu shows too: the playlist commands in the playlist's own popup.
const std::pair<const char*, const char*> SharedItems[] = {{"mnuPlayListPlay", "pmnuPlayList"},
                                                           {"mnuPlayListDelete", "pmnuPlayList"},
                                                           {"mnuPlayListCrop", "pmnuPlayList"},
                                                           {"DeleteAll1", "pmnuPlayList"},
                                                           {"SavePlaylist1", "pmnuPlayList"}};

// Looks at the menu's own entries and does not descend into submenus, so GM12 is in ResetType1 but
// not in mnuSysExOptions. The menu must not be null; a null action is simply not found. The
// const_cast is there because the list holds non-const pointers, and the action is compared by
// address without being changed.
bool InMenu(const QAction* action, const QMenu* menu) {
    return menu->actions().contains(const_cast<QAction*>(action));
}

} // namespace

TEST_F(TFormTest, EveryMenuItemOfTheCatalogueIsThereAsItsNameSays) {
    // The form as designed, before any setting reaches it.
    QMainWindow form;
    // The generated layout is put on a plain QMainWindow instead of the program's own form class,
    // so no constructor of that class can load settings or change a check first.
    Ui::TOrvanelfmMain ui;
    ui.setupUi(&form);
    // Collects the names really present, searching nested children as well. Actions without a
    // name, such as separators, are left out because no row could refer to them.
    std::set<std::string> named;
    for (QAction* a : form.findChildren<QAction*>())
        if (!a->objectName().isEmpty()) named.insert(a->objectName().toStdString());
    std::set<std::string> listed;
    for (const TItemRow& row : Items) {
        // Adds the item's name to any failure below. Without it the shared checks in this loop
        // would not tell which row failed.
        SCOPED_TRACE(row.Name);
        listed.insert(row.Name);
        auto* a = form.findChild<QAction*>(row.Name);
        // A missing action ends the test at once, because the lines below use the pointer. The
        // same holds for the menu.
        ASSERT_NE(a, nullptr);
        auto* menu = form.findChild<QMenu*>(row.Menu);
        ASSERT_NE(menu, nullptr);
        EXPECT_TRUE(InMenu(a, menu));
        EXPECT_EQ(a->text().toStdString(), row.Text);
        // Check and Radio both have to be checkable; what tells them apart is the group, tested
        // below.
        EXPECT_EQ(a->isCheckable(), row.Kind != Plain);
        EXPECT_EQ(a->isChecked(), row.Checked);
        QActionGroup* group = a->actionGroup();
        // No group is turned into an empty string, so one comparison catches a missing group, a
        // wrong one and an unexpected one.
        EXPECT_EQ(group ? group->objectName().toStdString() : "", row.Group);
        if (row.Kind == Radio) {
            // The group is needed before it can be asked whether it is exclusive. Without
            // exclusiveness, choosing one radio item would leave the former one checked.
            ASSERT_NE(group, nullptr);
            EXPECT_TRUE(group->isExclusive());
        }
        // The property is tested for presence first, because toInt() on an absent one gives 0.
        // That would make CheckBox1, which has no Tag, look the same as GMNames, whose Tag is 0.
        EXPECT_EQ(a->property("Tag").isValid() ? a->property("Tag").toInt() : NoTag, row.Tag);
        EXPECT_EQ(a->isEnabled(), row.State == On);
    }
    // The rows were all found above, so a difference here means that the form has a named action
    // without a row.
    EXPECT_EQ(named, listed); // no item outside the table
    for (const auto& [item, menu] : SharedItems)
        EXPECT_TRUE(InMenu(form.findChild<QAction*>(item), form.findChild<QMenu*>(menu))) << item;
    // Menus are looked up in the same way, after the items, and a missing one again ends the test.
    for (const TMenuRow& row : Menus) {
        SCOPED_TRACE(row.Name);
        auto* menu = form.findChild<QMenu*>(row.Name);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->title().toStdString(), row.Title);
        // Tests the first character: an empty string starts with the terminating zero, and such a
        // menu opens by itself and has no parent to check.
        if (*row.Parent) {
            // A submenu appears in its parent as an action of its own, menuAction(), so that is
            // what the parent's list is searched for.
            EXPECT_TRUE(InMenu(menu->menuAction(), form.findChild<QMenu*>(row.Parent)));
        }
    }
    // The tray menu's order and separators.
    std::string tray;
    // Writes the menu as one line: a name and a space for an item, a bar for a separator. One
    // comparison then covers order, separators and extra entries.
    for (QAction* a : ui.TrayMenu->actions())
        tray += a->isSeparator() ? "|" : a->objectName().toStdString() + " ";
    // The order on screen does not follow the Tags: Reset1 with Tag 8 stands before Exit2 with Tag
    // 7.
    EXPECT_EQ(tray, "Restore1 |PlayPause1 Stop1 PrevSong1 NextSong1 |Shuffle2 RepeatOne2 |Reset1 |Exit2 ");
}

TEST_F(TFormTest, TheMenuItemsThatActKeepTheirChecksInStepWithTheSettings) {
    TOrvanelfmMain form(Services, {});
    Ui::TOrvanelfmMain& u = *form.ui;
    // The default action, which Qt marks in the menu, is the GS item in both reset menus, the same
    // one that the table lists as checked.
    EXPECT_EQ(u.Resetmnu->defaultAction(), u.GS1);
    EXPECT_EQ(u.ResetType1->defaultAction(), u.GS2);
    // Shuffle and Repeat One from any of their places: the buttons and all four items follow.
    u.Shuffle2->trigger();
    // trigger() acts like a click: it toggles a checkable action and then runs its command.
    // Shuffle was off in the design, so one trigger turns it on.
    EXPECT_TRUE(form.Settings.Shuffle1);
    for (bool on : {u.Shuffle1->isChecked(), u.Shuffle2->isChecked(), u.btnShuffle->isChecked()})
        EXPECT_TRUE(on);
    u.RepeatOne1->trigger();
    // Repeat One and Shuffle exclude each other: turning this on clears the Shuffle setting made
    // above, and with it the check of Shuffle1.
    EXPECT_TRUE(form.Engine.Orvanel1.RepeatOne);
    EXPECT_FALSE(form.Settings.Shuffle1);
    for (bool on : {u.RepeatOne1->isChecked(), u.RepeatOne2->isChecked(), u.btnRepeatOne->isChecked()})
        EXPECT_TRUE(on);
    EXPECT_FALSE(u.Shuffle1->isChecked());
    // Uses the other Repeat One item to switch off what RepeatOne1 switched on. That works because
    // the first trigger had already checked this item; had it stayed unchecked, this toggle would
    // turn it on instead.
    u.RepeatOne2->trigger();
    EXPECT_FALSE(form.Engine.Orvanel1.RepeatOne);
    EXPECT_FALSE(u.RepeatOne1->isChecked());

    u.N5Sec1->trigger();
    // The chosen item's Tag, 5000 ms, goes to the settings and also to the Tag of the Pause1 menu
    // itself, so both have to be kept equal.
    EXPECT_EQ(form.Settings.Pause1Tag, 5000);
    EXPECT_EQ(u.Pause1->property("Tag").toInt(), 5000);
    // From here on each item is triggered once, so the expected value is the opposite of its
    // designed check: Autoplay, Repeat All and Ignore End of Track start checked and become false,
    // while First Note and Fixed Tempo become true.
    u.Autoplay1->trigger();
    EXPECT_FALSE(form.AutoPlayNow);
    u.RepeatAll1->trigger();
    EXPECT_FALSE(form.Settings.RepeatAll1);
    u.Firstnote1->trigger();
    EXPECT_TRUE(form.Settings.StartfromFirstNote);
    u.FixedTempo1->trigger();
    EXPECT_TRUE(form.FixedTempo1);
    u.IgnoreEndofTrack1->trigger();
    EXPECT_FALSE(form.Settings.IgnoreEndofTrack1);
    EXPECT_FALSE(u.IgnoreEndofTrack1->isChecked());

    // Before the playlist menu opens it shows what changed elsewhere; an unknown pause keeps
    // the radio items as they are.
    form.AutoPlayNow = true;
    // Written straight to the setting, without going through an item, so the check marks are out
    // of date until the menu is about to open.
    form.Settings.Pause1Tag = 1000;
    // The signal alone runs the update; the menu does not have to be shown for it.
    emit u.pmnuPlayList->aboutToShow();
    EXPECT_TRUE(u.Autoplay1->isChecked());
    EXPECT_TRUE(u.N1Sec1->isChecked());
    // 1500 matches none of the pause Tags 0, 1000, 2000, 3000 and 5000, so the check stays on the
    // 1-second item from the step before.
    form.Settings.Pause1Tag = 1500;
    emit u.pmnuPlayList->aboutToShow();
    EXPECT_TRUE(u.N1Sec1->isChecked());

    // The tray's Exit closes the window; the seam has the tray menu.
    EXPECT_EQ(Services.TrayMenu, u.TrayMenu);
    // The form is shown first, because a form that was not visible to begin with would pass the
    // last check without Exit doing anything.
    form.show();
    u.Exit2->trigger();
    EXPECT_FALSE(form.isVisible());
}

TEST_F(TFormTest, StoredOptionsCheckTheirMenuItemsAtStart) {
    {
        // The first form lives in its own block, so it is closed and destroyed before the second
        // one starts and reads what it stored.
        TOrvanelfmMain form(Services, {});
        EXPECT_TRUE(
            form.ui->EnableThemes1->isChecked()); // unchecked in the form, checked without a stored key
        // The settings are changed directly, without using the menus, and differ from the designed
        // checks. The second form's checks can then be told apart from the defaults.
        form.Settings.RepeatAll1 = false;
        form.Settings.Pause1Tag = 3000;
        form.Settings.VelocityonPiano1 = false;
        form.Settings.Shuffle1 = true;
        // A global variable, not a field of Settings. 3 is the Tag of XG in both reset menus, so
        // XG1 and XG2 are expected to be checked later.
        ResetType = 3;
        // Bits 0 and 1, which are the Tags 1 and 2 of the first two piano channel items.
        form.Settings.PianoChMap = 0x0003;
        // Closing is the step that comes between changing the settings and starting again, so the
        // values have to be in place before it.
        form.close();
    }
    TOrvanelfmMain form(Services, {});
    EXPECT_FALSE(form.ui->RepeatAll1->isChecked());
    EXPECT_TRUE(form.ui->N3Sec1->isChecked());
    EXPECT_FALSE(form.ui->VelocityonPiano1->isChecked());
    // One stored setting has to reach both Shuffle items, the one in the playlist menu and the one
    // in the tray menu.
    EXPECT_TRUE(form.ui->Shuffle1->isChecked());
    EXPECT_TRUE(form.ui->Shuffle2->isChecked());
    EXPECT_TRUE(form.ui->XG1->isChecked());
    EXPECT_TRUE(form.ui->XG2->isChecked());
    EXPECT_TRUE(form.ui->mnuReg->isChecked()); // no "Orvanel.ini" beside the program
    // The piano map was stored as 3, so channels 1 and 2 are checked and the other fourteen are
    // not. The other map was left alone and keeps its designed state, with channel 10 alone
    // unchecked.
    for (int channel = 1; channel <= 16; ++channel) {
        EXPECT_EQ(form.findChild<QAction*>(QString("mnuPianoCh%1").arg(channel))->isChecked(), channel <= 2);
        EXPECT_EQ(form.findChild<QAction*>(QString("mnuTransCh%1").arg(channel))->isChecked(), channel != 10);
    }
}

TEST_F(TFormTest, TheMenusOpenFromTheirButtonsAndRightClicks) {
    TOrvanelfmMain form(Services, {});
    form.show();
    Ui::TOrvanelfmMain& u = *form.ui;
    // The menu has to open without waiting for a choice. If the click blocked until the menu
    // closed, the next line would not be reached with the menu still visible.
    u.btnMainMenu->click();
    EXPECT_TRUE(u.PopupMenu1->isVisible());
    u.PopupMenu1->hide();
    // Two menus serve two controls each: mnuTransChMap opens from KeyTrackBar and SpeedButton17,
    // Chanmenu from Label1 and udChannel.
    const std::pair<QWidget*, QMenu*> rightClicks[] = {
        {u.lvPlaylist, u.pmnuPlayList}, {u.sbreset, u.Resetmnu},          {u.SpeedButton14, u.PmRecord},
        {u.MyTrackBar2, u.PmTempo1},    {u.KeyTrackBar, u.mnuTransChMap}, {u.SpeedButton17, u.mnuTransChMap},
        {u.Sbshowall, u.mnuPianoChMap}, {u.Label1, u.Chanmenu},           {u.udChannel, u.Chanmenu}};
    for (const auto& [control, menu] : rightClicks) {
        // The signal is emitted directly in place of a real right click, so no mouse event is
        // involved. The point is in the control's own coordinates.
        emit control->customContextMenuRequested(QPoint(2, 2));
        EXPECT_TRUE(menu->isVisible()) << control->objectName().toStdString();
        // Hidden again before the next row. KeyTrackBar and SpeedButton17 follow each other with
        // the same menu, and if it stayed open the second check would pass even if that control
        // did nothing.
        menu->hide();
    }
    // The equalizer's menu is the sound engine's: without it a right click opens nothing.
    emit u.tbBass->customContextMenuRequested(QPoint(2, 2));
    // pmEQ has an enabled-or-not item of its own in the table, but here the menu itself must stay
    // closed.
    EXPECT_FALSE(u.pmEQ->isVisible());
}

TEST_F(TFormTest, TheFormsTimersAreThereAsDesignedAndIdle) {
    TOrvanelfmMain form(Services, {});
    // The timer is held by reference because a QTimer cannot be copied. The rows therefore look at
    // the form's own timers and are valid only while the form exists.
    struct TTimerRow {
        const QTimer& Timer;
        int Interval;
        bool SingleShot;
    } timers[] = {{form.TransportState().tmrRefresh, 55, false},
                  {form.PlaylistState().tmrsngname, 220, false},
                  {form.TransportState().PauseTimer, 2000, true},
                  {form.VstWindowsState().VSTStartupTimer, 50, true},
                  {form.ReplVUtimer, 25, false},
                  {form.VelocityTimer, 2000, false},
                  {form.XGTextTimer, 4000, false},
                  {form.PlaylistState().scrollTimer, 40, false},
                  {form.VstWindowsState().VSTiSettingsTimer, 50, true}};
    // A repeating timer with the wrong mode would fire once and stop, so the mode is checked along
    // with the interval in milliseconds. None may be running right after the form is built.
    for (const TTimerRow& t : timers) {
        EXPECT_EQ(t.Timer.interval(), t.Interval);
        EXPECT_EQ(t.Timer.isSingleShot(), t.SingleShot);
        EXPECT_FALSE(t.Timer.isActive());
    }
    // One settings timer per effect slot. Each carries its index as Tag, so slot 0 has 0 and slot
    // 1 has 1; inserting or reordering timers has to keep the two equal.
    for (size_t slot = 0; slot < form.VstWindowsState().VSTSettingsTimers.size(); ++slot) {
        EXPECT_EQ(form.VstWindowsState().VSTSettingsTimers[slot].interval(), 50);
        EXPECT_TRUE(form.VstWindowsState().VSTSettingsTimers[slot].isSingleShot());
        EXPECT_EQ(form.VstWindowsState().VSTSettingsTimers[slot].property("Tag").toInt(), int(slot));
    }
}
