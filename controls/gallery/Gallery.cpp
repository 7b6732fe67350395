// Draws every control in a few states and saves the pictures as PNG files, so a change to the
// look is seen, not guessed. Usage: controls_gallery [folder] (default: ./gallery).
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <cstdio>

#include <QLineEdit>
#include <filesystem>
#include <fstream>

#include "controls/Cologrid.h"
#include "controls/FileCtrl.h"
#include "controls/Knob.h"
#include "controls/MyTrackBar.h"
#include "controls/cmpKeyboard.h"
#include "controls/cmpLedLadder.h"
#include "controls/cmpMidiGrid.h"
#include "controls/cmpPosDisplay.h"
#include "controls/cmpTimeDisplay.h"

// Fontconfig keeps its caches until the process ends; the leak checker would call them leaks.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer finds this function by its name, hence the C linkage and the exact spelling.
    // Each line of the string is a pattern matched against the function, source file and module
    // names in a leak's stack.
    return "leak:libfontconfig\n";
}

namespace {

QString Folder;
// Set by Save and EventGrid and read at the end of main, so one failure does not stop the
// remaining pictures but still makes the exit code 1.
bool Failed = false;

// Saves the widget as shown, and a four-times enlargement of small ones to look at pixels.
void Save(QWidget& widget, const QString& name) {
    QImage image = widget.grab().toImage();
    // The |= keeps an earlier failure and still evaluates its right side, so saving goes on after
    // one.
    Failed |= !image.save(Folder + "/" + name + ".png");
    // An image of 200 by 84 is saved again at 800 by 336. The fast transformation repeats pixels
    // instead of blending them, so single pixels stay countable.
    if (image.width() < 400)
        Failed |= !image.scaled(image.size() * 4, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                       .save(Folder + "/" + name + "-x4.png");
}

// Gives a window its size and a plain background. Controls created with it as parent are deleted
// with it when the calling function returns, so the picture has to be saved before that.
QWidget* Board(QWidget& parent, int width, int height, QColor colour) {
    parent.resize(width, height);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, colour);
    parent.setPalette(palette);
    parent.setAutoFillBackground(true);
    return &parent;
}

void Keyboards() {
    struct Picture {
        const char* Name;
        bool Shading;
        int BaseOctave;
    };
    for (Picture p : {Picture{"keyboard", false, 1}, Picture{"keyboard-shading", true, 1},
                      Picture{"keyboard-octave0", true, 0}}) {
        // A new keyboard for each picture, so held notes do not carry over into the next one.
        TKeys keys;
        keys.SetPen(TPen{clGray});
        keys.VelocityShading = p.Shading;
        keys.SetBaseOctave(p.BaseOctave);
        // A chord, a bass note and a few black keys, louder to the right.
        int velocity = 20;
        // The velocity is raised before it is used: the 13 notes run from 28 to 124. A fourteenth
        // would get 132, above the MIDI maximum of 127.
        for (int note : {36, 48, 52, 55, 60, 61, 63, 66, 70, 72, 76, 87, 101})
            keys.NoteOn(note, velocity += 8, false);
        Save(keys, p.Name);
    }
}

void Knobs() {
    QWidget board;
    Board(board, 8 * 46, 62, QColor(0xF0, 0xF0, 0xF0));
    struct Setting {
        int Min, Max, Position;
        const char* Caption;
    };
    // "pan L" and "pan R" lie 21 and 106 steps above their minimum of -64, like "left" and "right"
    // above 0, so both pairs sit at the same fractions of a 127-step range.
    const Setting settings[] = {{0, 127, 0, "min"},     {0, 127, 64, "centre"},   {0, 127, 127, "max"},
                                {0, 127, 21, "left"},   {0, 127, 106, "right"},   {-64, 63, -43, "pan L"},
                                {-64, 63, 42, "pan R"}, {-8192, 8191, 0, "pitch"}};
    QImage face = TKnob::PlainFace(31);
    int x = 4;
    for (const Setting& s : settings) {
        TKnob* knob = new TKnob(&board);
        knob->move(x, 4);
        knob->SetPicture(face);
        // The position goes first here, while Setting lists it last.
        knob->SetParams(s.Position, s.Min, s.Max);
        QLabel* label = new QLabel(&board);
        // Labels are as wide as the step between knobs, so neighbours touch without overlapping:
        // the first covers -4 to 42, the second starts at 42.
        label->setGeometry(x - 8, 38, 46, 20);
        label->setAlignment(Qt::AlignCenter);
        QFont small = label->font();
        small.setPixelSize(9);
        label->setFont(small);
        knob->SetCaption(s.Caption);
        knob->SetPositionLabel(label);
        x += 46;
    }
    // Children created before their parent is shown appear with it; a control added after this
    // call would need its own show.
    board.show();
    Save(board, "knobs");
}

void Ladders() {
    QWidget board;
    Board(board, 6 * 28, 110, QColor(0xF0, 0xF0, 0xF0));
    // Each ladder shows one level; the last one dropped to 50 right after full scale (clip hold).
    int x = 4;
    // -1 is not a level but selects the case with two calls below. The board's width of 6 * 28 has
    // room for exactly these six ladders.
    for (int level : {0, 13, 50, 85, 100, -1}) {
        TLedLadder* ladder = new TLedLadder(&board);
        ladder->move(x, 4);
        if (level < 0) {
            ladder->SetPosition(100);
            ladder->SetPosition(50);
        } else {
            ladder->SetPosition(level);
        }
        x += 28;
    }
    board.show();
    Save(board, "ledladders");
}

void Displays() {
    QWidget board;
    Board(board, 200, 4 * 20 + 4, Qt::black);
    QFont font("Arial");
    font.setPixelSize(11);
    font.setBold(true);
    board.setFont(font);
    struct Time {
        uint32_t Ms;
        TAlignment Alignment;
    };
    int y = 4;
    // 3725432 ms is 1 hour, 2 minutes and 5.432 seconds. 1999 ms lies just under two seconds and
    // shows whether hundredths are cut or rounded up.
    for (Time t : {Time{0, taRightJustify}, Time{3725432, taRightJustify}, Time{1999, taLeftJustify}}) {
        TTimeDisplay* display = new TTimeDisplay(&board);
        display->setGeometry(4, y, 80, 16);
        display->SetFontColor(0xE0E0E0);
        display->SetAlignment(t.Alignment);
        // For 0 this returns at once, as a new display already holds 0; that text is first drawn
        // when the display is painted.
        display->SetTime(t.Ms);
        y += 20;
    }
    y = 4;
    // The last one has a tick of five digits (PPQN 19200), which widens the tick box.
    struct Position {
        int Bar, Beat, Tick;
    };
    // Bars and beats count from 0 here, so the second position reads 25, 1, 240 and the last 1, 4,
    // 14574.
    for (Position p :
         {Position{0, 0, 0}, Position{24, 0, 240}, Position{191, 3, 1919}, Position{0, 3, 14574}}) {
        TPosDisplay* position = new TPosDisplay(&board);
        position->setGeometry(100, y, 66, 14);
        position->SetSpacing(-1);
        position->SetAlignment(taCenter);
        position->SetFontColor(0xE0E0E0);
        // This draws at once, so it comes after the calls that set the look.
        position->SetBarBeatTick(p.Bar, p.Beat, p.Tick);
        y += 20;
    }
    board.show();
    Save(board, "displays");
}

void TrackBars() {
    QWidget board;
    Board(board, 260, 130, QColor(0xF0, 0xF0, 0xF0));
    TMyTrackBar* seek = new TMyTrackBar(&board);
    seek->setGeometry(4, 4, 200, 26);
    seek->SetMax(1000);
    seek->setTickPosition(QSlider::NoTicks);
    // A slider keeps its value within its current range, so the maximum of 1000 has to be set
    // before 350.
    seek->SetPosition(350);
    TMyTrackBar* tempo = new TMyTrackBar(&board);
    tempo->setGeometry(4, 36, 200, 26);
    tempo->SetMin(50);
    tempo->SetMax(200);
    tempo->SetFrequency(25);
    tempo->SetPosition(100);
    int x = 212;
    // One bar at its minimum and one at 70 of 100 show which end of a vertical bar counts as zero.
    for (int value : {0, 70}) {
        TMyTrackBar* volume = new TMyTrackBar(&board);
        volume->SetVertical(true);
        volume->setGeometry(x, 4, 20, 120);
        volume->SetMax(100);
        volume->SetFrequency(10);
        volume->SetPosition(value);
        x += 22;
    }
    board.show();
    Save(board, "trackbars");
}

void EventGrid(const QString& demoSong) {
    TMidiData song;
    song.SetFileName(demoSong.toStdString());
    try {
        // Loading reports failure by an exception. It is caught here so that the pictures after
        // this one are still made.
        song.SetActive(true);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "controls_gallery: %s: %s\n", qPrintable(demoSong), e.what());
        Failed = true;
        return;
    }
    // Declared after song and therefore destroyed before it: the grid keeps a plain pointer to the
    // song.
    TMidiGrid grid;
    grid.resize(640, 220);
    grid.SetMidiData(&song);
    // In a MIDI file with several tracks the first usually holds tempo and other song-wide events,
    // so the second makes a fuller picture; a song with one track falls back to 0.
    grid.SetTrack(song.GetTrackCount() > 1 ? 1 : 0);
    grid.SetRow(3);
    grid.show();
    Save(grid, "eventgrid");
}

void FileList() {
    namespace fs = std::filesystem;
    // The process id in the name keeps two galleries running at the same time out of each other's
    // folder.
    fs::path folder =
        fs::temp_directory_path() / ("orvanel-gallery-" + std::to_string(QCoreApplication::applicationPid()));
    // Removes what an earlier process with the same id may have left, so the list shows only the
    // entries made below.
    fs::remove_all(folder);
    fs::create_directories(folder / "Banks");
    for (const char* name :
         {"D-50 Patches.syx", "GS Reset.syx", "MT-32 Timbres.syx", "notes.txt", "XG On.syx"})
        std::ofstream(folder / name) << "x";
    QWidget board;
    Board(board, 200, 150, QColor(0xF0, 0xF0, 0xF0));
    TFileListBox* box = new TFileListBox(&board);
    box->setGeometry(4, 4, 192, 116);
    box->SetFileType({ftNormal, ftDirectory});
    box->SetShowGlyphs(true);
    box->SetListedFolder(folder.string());
    // The file is selected by name, so its folder has to be listed first.
    box->SetSelectedFile("GS Reset.syx");
    QLineEdit* edit = new QLineEdit(&board);
    edit->setGeometry(4, 124, 192, 22);
    box->SetFileEdit(edit);
    board.show();
    Save(board, "filelist");
    std::error_code ec;
    // With an error code remove_all does not throw: a failed clean-up leaves the folder behind but
    // does not end the run.
    fs::remove_all(folder, ec);
}

void StringGrid() {
    TMgrid grid;
    grid.resize(300, 150);
    grid.SetColCount(6);
    grid.SetRowCount(14);
    grid.SetBorderColor(0xD8D8D8);
    grid.SetOddRowColor(clWhite);
    grid.SetEvenRowColor(0xF4F4F4);
    QFont font("Arial");
    font.setPixelSize(13);
    font.setBold(true);
    grid.setFont(font);
    const char* notes[] = {"C", "C#", "D", "D#", "E", "F", "G", "G#", "A", "A#", "B", "C", "C#"};
    grid.SetCells(0, 0, "Note");
    for (int c = 1; c < 6; ++c) grid.SetCells(c, 0, "Scale " + std::to_string(c));
    // Row 0 is the header, so rows 1 to 13 use notes[0] to notes[12]; more rows need more names.
    for (int r = 1; r < 14; ++r) {
        grid.SetCells(0, r, notes[r - 1]);
        // The remainder keeps the values within -32 to 31: row 1, column 1 gives 10 - 32 = -22,
        // and row 13, column 5 gives 106 % 64 - 32 = 10.
        for (int c = 1; c < 6; ++c) grid.SetCells(c, r, std::to_string((r * 7 + c * 3) % 64 - 32));
    }
    // One cell coloured by the owner, as the scale window marks a changed value.
    grid.OnSetting = [](int row, int col, int& color, bool&, bool& italic, bool&) {
        if (row == 3 && col == 2) color = int(clRed), italic = true;
    };
    grid.show();
    // Takes the row first, unlike SetCells, which takes the column first. This is row 2, column 3,
    // so the current cell does not cover the red one at row 3, column 2.
    grid.setCurrentCell(2, 3);
    Save(grid, "stringgrid");
    // Scrolled to its end, the fixed row and column stay in view.
    grid.scrollToBottom();
    grid.horizontalScrollBar()->setValue(grid.horizontalScrollBar()->maximum());
    Save(grid, "stringgrid-scrolled");
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("gallery");
    // mkpath also creates missing parent folders and succeeds when the folder already exists, so a
    // repeated run writes over the earlier pictures.
    if (!QDir().mkpath(Folder)) {
        std::fprintf(stderr, "controls_gallery: cannot create %s\n", qPrintable(Folder));
        return 1;
    }
    Keyboards();
    Knobs();
    Ladders();
    Displays();
    TrackBars();
    EventGrid(ORVANEL_DEMO_SONG);
    FileList();
    StringGrid();
    if (Failed)
        std::fprintf(stderr, "controls_gallery: a picture could not be saved in %s\n", qPrintable(Folder));
    return Failed ? 1 : 0;
}
