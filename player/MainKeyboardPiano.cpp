// The on-screen piano and the computer-keyboard piano: notes on the strip's channel, to the
// output and the network, with the tones of a chord added in chord mode (also to the notes of the
// MIDI input with "Chord Mode to Midi In").
// Each piano key keeps the notes it sent and its release ends exactly those, so a scale, octave or
// chord changed while a key is held leaves no note hanging. Keys are PC scan codes: under X11 the
// key's own minus 8, elsewhere by the US layout. A patch hot key with a program or bank above 127
// or a channel outside 1..16 does nothing.
#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QKeyEvent>

#include "controls/cmpKeyboard.h"
#include "controls/unitHintWindow.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"

namespace {

// Semitones from the played note in sending order; 0 is the note itself.
const std::vector<int> ChordOffsets[7] = {
    {-12, 0, 7, 12}, // Power
    {0, 4, 7},       // Major
    {0, 3, 7},       // Minor
    {0, 5, 7},       // Sus4
    {0, 4, 7, 11},   // Maj7
    {0, 4, 7, 10},   // 7
    {0, 3, 7, 10},   // Min7
};

// The piano's keys by the scan code of a US layout: A plays the octave's first note.
constexpr std::pair<int, int> PianoKeys[] = {
    {0x1E, 0}, {0x11, 1}, {0x1F, 2},  {0x12, 3},  {0x20, 4},  {0x21, 5},  {0x14, 6},  {0x22, 7},
    {0x15, 8}, {0x23, 9}, {0x16, 10}, {0x24, 11}, {0x25, 12}, {0x18, 13}, {0x26, 14}, {0x19, 15},
};

// The chord keys Z X C V B N M: Power, Major, Minor, Sus4, Maj7, Min7, 7.
constexpr std::pair<int, int> ChordKeys[] = {{0x2C, 0}, {0x2D, 1}, {0x2E, 2}, {0x2F, 3},
                                             {0x30, 4}, {0x31, 6}, {0x32, 5}};

template <size_t N> int Find(const std::pair<int, int> (&table)[N], int scanCode) {
    for (const auto& [code, value] : table)
        if (code == scanCode) return value;
    return -1;
}

} // namespace

int PianoScanCode(const QKeyEvent& key) {
    // X11 numbers a key's scan code 8 above the PC set: the piano stays on its physical keys
    // whatever the layout.
    if (QGuiApplication::platformName() == "xcb" && key.nativeScanCode() > 8)
        return int(key.nativeScanCode()) - 8;
    static const std::pair<int, int> us[] = {
        {Qt::Key_A, 0x1E}, {Qt::Key_W, 0x11}, {Qt::Key_S, 0x1F}, {Qt::Key_E, 0x12}, {Qt::Key_D, 0x20},
        {Qt::Key_F, 0x21}, {Qt::Key_T, 0x14}, {Qt::Key_G, 0x22}, {Qt::Key_Y, 0x15}, {Qt::Key_H, 0x23},
        {Qt::Key_U, 0x16}, {Qt::Key_J, 0x24}, {Qt::Key_K, 0x25}, {Qt::Key_O, 0x18}, {Qt::Key_L, 0x26},
        {Qt::Key_P, 0x19}, {Qt::Key_Z, 0x2C}, {Qt::Key_X, 0x2D}, {Qt::Key_C, 0x2E}, {Qt::Key_V, 0x2F},
        {Qt::Key_B, 0x30}, {Qt::Key_N, 0x31}, {Qt::Key_M, 0x32}};
    for (const auto& [k, code] : us)
        if (k == key.key()) return code;
    return 0;
}

void TOrvanelfmMain::Keys1NoteOn(QWidget* sender, int note, int velocity) {
    const int key = note;
    const uint8_t strip = StripChannel();
    if (Engine.Min1.ApplyScaleToInput && (Engine.Orvanel1.KeyMapChannels & (1u << strip)) && note >= 0 &&
        note < 128)
        note = Engine.Orvanel1.KeyMap()[size_t(note)];
    if (sender) FPiano.LastKeyboardNote = key;
    const bool chords = ui->Enablechordmode1->isChecked();
    const uint8_t ch = chords && !sender ? uint8_t(ui->Keys1->Tag & 0x0F) : strip;
    const auto v = uint8_t(std::clamp(velocity, 0, 127));
    std::vector<TSentNote> sent;
    const bool draw =
        sender || (ui->Sbshowall->isChecked() ? (Settings.PianoChMap & (1u << ch)) != 0 : ch == strip);
    for (int offset : chords ? ChordOffsets[std::clamp(FPiano.ChordType, 0, 6)] : std::vector<int>{0}) {
        const int n = note + offset;
        if (n < 0 || n > 127) continue;
        const bool drawn = offset != 0 && draw; // the piano draws the played key itself
        if (drawn) ui->Keys1->NoteOn(n, v, false);
        // A note of the input was played (and passed on) already: only its chord tones are new.
        if (offset == 0 && !sender) continue;
        Engine.MOut1.NoteOn(ch, n, v);
        if (SendsToNet()) NetSendShortMessage(uint8_t(0x90 | ch), uint8_t(n), v);
        sent.push_back({ch, uint8_t(n), drawn});
    }
    // What the key sent is what its release ends, whatever the octave, chord or scale by then.
    if (key >= 0 && key < 128) {
        auto& held = sender ? FPiano.PianoSentNotes[size_t(key)] : FPiano.InputChordNotes[size_t(key)];
        held.insert(held.end(), sent.begin(), sent.end());
    }
}

void TOrvanelfmMain::Keys1NoteOff(QWidget* sender, int note, int velocity) {
    if (note < 0 || note > 127) return;
    auto& held = sender ? FPiano.PianoSentNotes[size_t(note)] : FPiano.InputChordNotes[size_t(note)];
    const auto off = uint8_t(std::clamp(ui->Enablechordmode1->isChecked() ? velocity : 0, 0, 127));
    for (const TSentNote& s : held) {
        if (s.Drawn) ui->Keys1->NoteOff(s.Note, 0, false);
        Engine.MOut1.NoteOff(s.Channel, s.Note, off);
        if (SendsToNet()) NetSendShortMessage(uint8_t(0x80 | s.Channel), s.Note, off);
    }
    held.clear();
}

bool TOrvanelfmMain::PianoKeyDown(int scanCode) {
    const int offset = Find(PianoKeys, scanCode);
    if (offset < 0 || scanCode <= 0 || scanCode >= int(FPiano.HeldKeyNotes.size())) return false;
    if (FPiano.HeldKeyNotes[size_t(scanCode)] >= 0) return true; // the key's own repeat
    const int note = FPiano.KeyboardOctave * 12 + offset;
    FPiano.HeldKeyNotes[size_t(scanCode)] = note;
    ui->Keys1->NoteOnScaled(note, KeyVelocity, true);
    return true;
}

bool TOrvanelfmMain::PianoKeyUp(int scanCode) {
    const int offset = Find(PianoKeys, scanCode);
    if (offset < 0 || scanCode <= 0 || scanCode >= int(FPiano.HeldKeyNotes.size())) return false;
    // The note this key played, not the one it would play in the octave of now.
    const int note = FPiano.HeldKeyNotes[size_t(scanCode)];
    FPiano.HeldKeyNotes[size_t(scanCode)] = -1;
    if (note >= 0) ui->Keys1->NoteOff(note, 0, true);
    return true;
}

bool TOrvanelfmMain::ChordKeyDown(int scanCode) {
    const int chord = Find(ChordKeys, scanCode);
    if (chord < 0) return false;
    ChordKey(chord);
    return true;
}

void TOrvanelfmMain::ReleaseLastKeyboardNote() {
    if (FPiano.LastKeyboardNote >= 0 && FPiano.LastKeyboardNote < 128)
        ui->Keys1->NoteOff(FPiano.LastKeyboardNote, 0, true);
}

void TOrvanelfmMain::ChordKey(int chordType) {
    ReleaseLastKeyboardNote();
    SetChordType(chordType);
}

void TOrvanelfmMain::SetChordType(int chordType) {
    FPiano.ChordType = std::clamp(chordType, 0, 6);
    for (QAction* a : ui->grpChord->actions())
        if (a->property("Tag").toInt() == FPiano.ChordType) a->setChecked(true);
}

void TOrvanelfmMain::ShiftKey() {
    ReleaseLastKeyboardNote();
    ui->Enablechordmode1->toggle();
}

void TOrvanelfmMain::OctaveKey(int octave) {
    FPiano.KeyboardOctave = std::clamp(octave, 1, 9);
    ReleaseLastKeyboardNote();
}

void TOrvanelfmMain::VelocityKey(int step, bool release) {
    if (release) {
        VelocityTimer.start();
        return;
    }
    VelocityTimer.stop();
    KeyVelocity = std::clamp(KeyVelocity + step, 0, 127);
    ui->Keys1->KeyVelocity = KeyVelocity;
    if (!FPiano.VelocityHint) FPiano.VelocityHint = new THintWindow(this);
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    FPiano.VelocityHint->ActivateHint(
        TRect{origin.x() + 168, origin.y() + 41, origin.x() + 240, origin.y() + 55},
        QString("Velocity: %1").arg(KeyVelocity));
}

void TOrvanelfmMain::ConnectKeyboardPiano() {
    Ui::TOrvanelfmMain& u = *ui;
    u.Keys1->setEnabled(true);
    u.Keys1->OnNoteOn = [this](QWidget* sender, int note, int velocity) {
        Keys1NoteOn(sender, note, velocity);
    };
    u.Keys1->OnNoteOff = [this](QWidget* sender, int note, int velocity) {
        Keys1NoteOff(sender, note, velocity);
    };
    connect(&VelocityTimer, &QTimer::timeout, this, [this] {
        VelocityTimer.stop();
        if (FPiano.VelocityHint) FPiano.VelocityHint->ReleaseHandle();
    });
    for (QAction* a : u.grpChord->actions()) {
        a->setEnabled(true);
        connect(a, &QAction::triggered, this, [this, a] { SetChordType(a->property("Tag").toInt()); });
    }
    for (QAction* a : {u.Enablechordmode1, u.ChordtoInput}) a->setEnabled(true);
    connect(u.Enablechordmode1, &QAction::toggled, this, [this](bool on) { Settings.ChordMode = on; });
    connect(u.ChordtoInput, &QAction::toggled, this, [this](bool on) { Settings.ChordtoInput = on; });
    auto octaveButtons = [this] {
        ui->SpeedButton15->setEnabled(ui->Keys1->BaseOctave() > 0);
        ui->SpeedButton16->setEnabled(ui->Keys1->BaseOctave() < 3);
    };
    connect(u.SpeedButton15, &QToolButton::clicked, this, [this, octaveButtons] {
        ui->Keys1->SetBaseOctave(std::max(0, ui->Keys1->BaseOctave() - 1));
        octaveButtons();
    });
    connect(u.SpeedButton16, &QToolButton::clicked, this, [this, octaveButtons] {
        ui->Keys1->SetBaseOctave(std::min(3, ui->Keys1->BaseOctave() + 1));
        octaveButtons();
    });
    octaveButtons();
}
