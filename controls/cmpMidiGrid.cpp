/*
 * Shows one track's MIDI events as a table whose text is made while painting, so no cell is
 * stored. Row 0 is the header and row n shows event n - 1. DrawCell applies the filter, has
 * TPositionCache move the shared MidiPosition to the event's tick, and EventText then reads bar,
 * time and tempo from that position, so the seek has to come first. The cache keeps snapshots
 * along track 0, which spares a jump the replay of the whole tempo map. Lyric export runs through
 * the same DrawCell, told apart by an empty rectangle while LyricList exists.
 */
#include "controls/cmpMidiGrid.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <initializer_list>

#include "sequence/unitMidiGlobals.h"

// Indexed by mode, then by the count of sharps (flats negative) plus 7: minor with three flats is
// [1][4], "C".
const char* const KeySignatureNames[2][15] = {
    {"Cb", "Gb", "Db", "Ab", "Eb", "Bb", "F", "C", "G", "D", "A", "E", "B", "F#", "C#"},
    {"Ab", "Eb", "Bb", "F", "C", "G", "D", "A", "E", "B", "F#", "C#", "G#", "D#", "A#"},
};
const char* const KeyModeNames[2] = {"maj", "min"};

namespace {

constexpr const char* ColumnHeaders[7] = {"Eventnum", "Position", "Time",   "Ch.",
                                          "Event",    "Value 1",  "Value 2"};

// Snapshots this many tempo-track events apart: a seek walks at most that far.
constexpr int SnapshotSpacing = 4096;

// Null for a type without a name, which Value1Text then shows as a number.
const char* MetaTypeName(int type) {
    switch (type) {
    case 0:
        return "Sequence number";
    case 1:
        return "Text event";
    case 2:
        return "Copyright notice";
    case 3:
        return "Track name";
    case 4:
        return "Instrument name";
    case 5:
        return "Lyric";
    case 6:
        return "Marker";
    case 7:
        return "Cue point";
    case 8:
        return "Program name";
    case 9:
        return "Device name";
    case 32:
        return "Channel pref.";
    case 33:
        return "Port pref.";
    case 47:
        return "End of track";
    case 81:
        return "Tempo change";
    case 84:
        return "SMPTE offset";
    case 88:
        return "Time signature";
    case 89:
        return "Key signature";
    case 127:
        return "Sequencer specific";
    default:
        return type >= 10 && type <= 15 ? "Misc text" : nullptr;
    }
}

const char* EventName(const TMidiEventData& e) {
    uint8_t s = e.Event.Status;
    if (s < 0x80) return "???";
    switch (s >> 4) {
    case 0x8:
        return "Note Off";
    case 0x9:
        // By MIDI convention a note-on with velocity 0 ends the note.
        return e.Event.Data2 == 0 ? "Note Off" : "Note On";
    case 0xA:
        return "Key Aftertouch";
    case 0xB:
        return "Controller";
    case 0xC:
        return "Program Change";
    case 0xD:
        return "Channel Aftertouch";
    case 0xE:
        return "Pitch Bend";
    default:
        break;
    }
    if (s == 0xF0) return "SysEx";
    if (s == 0xF7) return "SysEx Cont.";
    if (s == 0xFF) return "Meta Event";
    return "Unknown type";
}

// The bytes of an event's block that are really there: a block may be missing (a meta left out of
// a scan) or shorter than a meta type promises.
struct TBlock {
    // Borrowed from the event, so a TBlock must not outlive the event's data.
    const uint8_t* Bytes = nullptr;
    size_t Size = 0;
    explicit TBlock(const TMidiEventData& e) {
        if (e.Len > 0 && e.Event.Data()) Bytes = e.Event.Data(), Size = e.Len;
    }
    bool Has(size_t i) const { return i < Size; }
    // Makes no check of its own: ask Has first, or stay below Size.
    uint8_t operator[](size_t i) const { return Bytes[i]; }
    std::string Text(size_t from) const {
        return from < Size ? std::string(reinterpret_cast<const char*>(Bytes) + from, Size - from)
                           : std::string();
    }
};

// The values are passed as long, so a format has to use %ld; with three placeholders d goes
// unused. Text beyond the buffer is cut off.
std::string Format(const char* format, long a, long b, long c, long d = 0) {
    char text[96];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

// Two decimals with a point whatever the locale, as the display expects ("120.00").
std::string FixedTwo(double value) {
    char text[64];
    // to_chars writes no terminating zero, hence the string built up to end; a number too long for
    // the buffer gives empty text.
    auto [end, ec] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return ec == std::errc() ? std::string(text, end) : std::string();
}

std::string Trim(const std::string& s) {
    // Control characters count as blanks too. The unsigned casts below keep bytes from 0x80 up, as
    // in UTF-8 text, from comparing as negative and being stripped.
    size_t a = 0, b = s.size();
    while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
    while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
    return s.substr(a, b - a);
}

// Round halves to the even neighbour, as everywhere in the player.
long RoundMs(double ms) {
    return long(std::nearbyint(ms));
}

std::string TimeText(double ms) {
    // Hundredths are cut, not rounded: 3723456 ms gives 3723 s and 45, shown as 01:02:03.45.
    long m = RoundMs(ms), s = m / 1000, cs = m % 1000 / 10;
    return Format("%02ld:%02ld:%02ld.%02ld", s / 3600, s / 60 % 60, s % 60, cs);
}

std::string LyricTag(double ms) {
    // 75250 ms gives [01:15.25]. With two minute digits a tag has ten characters, the length
    // CollectLyric measures a line against.
    long m = RoundMs(ms), s = m / 1000, cs = m % 1000 / 10;
    char text[32];
    // Whole minutes: a song over an hour keeps its lines in time order.
    std::snprintf(text, sizeof text, "[%02ld:%02ld.%02ld]", s / 60, s % 60, cs);
    return text;
}

std::string SysExText(const TMidiEventData& e, const TBlock& block) {
    std::string hex = e.Event.Status == 0xF0 ? "F0" : "F7";
    // Only the first 512 bytes of the block are written out, so a large dump does not make a huge
    // cell.
    for (size_t i = 0; i < std::min<size_t>(block.Size, 512); ++i) hex += ByteToHex(block[i]);
    struct TSuffix {
        const char* Start;
        const char* From7;
        const char* Text;
    };
    // Start covers the first two bytes and From7 begins at hex digit 6, so the third byte, the
    // device number, may be anything: F0 7E 7F 09 01 F7 is marked as GM on. Entries ending in F7
    // pin the end of the message; the last one leaves it open.
    static const TSuffix suffixes[] = {
        {"F07E", "0901F7", " (GM on)"},       {"F07E", "0902F7", " (GM off)"},
        {"F07E", "0903F7", " (GM2 on)"},      {"F041", "421240007F0041F7", " (GS on)"},
        {"F043", "4C00007E00F7", " (XG on)"}, {"F041", "421200007F", " (SC88 on)"},
    };
    // The size test comes before the second compare, which would throw if it started past the end
    // of the string.
    for (const auto& s : suffixes)
        if (hex.compare(0, 4, s.Start) == 0 && hex.size() > 6 &&
            hex.compare(6, std::strlen(s.From7), s.From7) == 0)
            return hex + s.Text;
    return hex;
}

std::string PatchText(const TMidiEventData& e) {
    // Program changes on channel 10 (status C9) choose a drum kit.
    const auto& names = e.Event.Status == 0xC9 ? DrumKitNames : GMPatchNames;
    if (e.Event.Data1 >= names.size()) return {};
    const std::string& name = names[e.Event.Data1];
    // The text up to the first blank is dropped and at most 64 characters are kept; an entry
    // without a blank gives an empty cell.
    size_t blank = name.find(' ');
    return blank == std::string::npos ? std::string() : name.substr(blank + 1, 64);
}

std::string MetaValueText(const TBlock& b, const TMidiPosition& position) {
    if (!b.Has(0)) return {};
    // Byte 0 is the meta type and its data start at 1. Each branch first checks that the last byte
    // it reads is there and gives empty text when the block is too short.
    int type = b[0];
    if (type == 0) return b.Has(2) ? std::to_string(b[1] * 256 + b[2]) : std::string();
    if (type >= 1 && type <= 15) return b.Text(1);
    if (type == 32 || type == 33) return b.Has(1) ? std::to_string(b[1]) : std::string();
    if (type == 81) {
        if (!b.Has(3)) return {};
        // Three bytes, highest first, in microseconds: 07 A1 20 is 500000, handed on as 500 ms.
        // The denominator comes from the position, so it must already stand at this event.
        double us = b[1] * 65536.0 + b[2] * 256.0 + b[3];
        return FixedTwo(TempoToBPM(us * 0.001, position.DenominatorPower)) + " BPM";
    }
    // The denominator is stored as a power of two: 6 and 3 give 6/8. The limit of 31 keeps the
    // shift within a 32-bit long.
    if (type == 88)
        return b.Has(2) && b[2] < 31 ? std::to_string(b[1]) + "/" + std::to_string(1L << b[2])
                                     : std::string();
    if (type == 89) {
        if (!b.Has(2)) return {};
        // The count of sharps is a signed byte: FD is -3, three flats. The range test below guards
        // the table lookup.
        int sf = int8_t(b[1]), mi = b[2];
        if (mi > 1 || sf < -7 || sf > 7) return "???";
        return std::string(KeySignatureNames[mi][sf + 7]) + " " + KeyModeNames[mi];
    }
    // Other types show their data in hex, without the type byte that Value 1 already names.
    std::string hex;
    for (size_t i = 1; i < b.Size; ++i) hex += ByteToHex(b[i]);
    return hex;
}

// The "Value 1" column: the meta type, the SysEx length, the note, controller or bend value.
std::string Value1Text(const TMidiEventData& e, const TBlock& block) {
    const uint8_t s = e.Event.Status;
    if (s == 0xFF) {
        if (!block.Has(0)) return {};
        const char* name = MetaTypeName(block[0]);
        return name ? name : std::to_string(block[0]) + " Unknown";
    }
    // The length counts the status byte, which the block does not hold.
    if (s >= 0xF0 && s <= 0xF7) return std::to_string(e.Len + 1);
    if (s >= 0x80 && s < 0xA0) return NoteToName(e.Event.Data1) + " (" + std::to_string(e.Event.Data1) + ")";
    if ((s >> 4) == 0xB) return ControllerNames[e.Event.Data1 & 0x7F];
    // Two 7-bit halves, the high one in Data2: 64 and 0 give 8192, the centre of the bend range.
    if ((s >> 4) == 0xE) return std::to_string(e.Event.Data2 * 128 + e.Event.Data1);
    return std::to_string(e.Event.Data1);
}

// The "Value 2" column of every event but a meta event.
std::string Value2Text(const TMidiEventData& e, const TBlock& block) {
    const uint8_t s = e.Event.Status;
    if (s == 0xF0 || s == 0xF7) return SysExText(e, block);
    if ((s >> 4) == 0xC) return PatchText(e);
    if ((s >> 4) == 0xD || (s >> 4) == 0xE || (s > 0xF0 && s < 0xF7)) return {};
    return std::to_string(e.Event.Data2);
}

bool OneOf(uint8_t value, std::initializer_list<int> numbers) {
    for (int n : numbers)
        if (value == n) return true;
    return false;
}

// The loop filter's events: the loop controllers and the markers "loopStart" and "loopEnd".
bool IsLoopEvent(const TMidiEventData& e) {
    const uint8_t s = e.Event.Status, d1 = e.Event.Data1;
    // Controllers 116 to 119 count with any value, but 2, 4 and 111 only with value 0.
    if ((s >> 4) == 0xB) return (d1 >= 116 && d1 <= 119) || (OneOf(d1, {2, 4, 111}) && e.Event.Data2 == 0);
    if (s != 0xFF) return false;
    TBlock b(e);
    // Has(0) is asked first because Size is unsigned: for an empty block Size - 1 would wrap to a
    // huge number.
    if (!b.Has(0) || b[0] != 6 || b.Size - 1 <= 5) return false;
    std::string text = b.Text(1);
    return text == "loopStart" || text == "loopEnd";
}

} // namespace

// Leaves the values that Stale computes for a position without data, so the next Seek with data
// sees a mismatch and starts over.
void TPositionCache::Clear() {
    FSnapshots.clear();
    FData = nullptr;
    FTempoEvents = nullptr;
    FTempoCount = -1;
}

bool TPositionCache::Stale(const TMidiPosition& position) const {
    // Compares track 0 by its count and address, not its contents; an edit in place has to be
    // followed by Clear.
    const TMidiTrackStream* t = position.MidiData ? position.MidiData->GetTrack(0) : nullptr;
    return position.MidiData != FData || (t ? t->Count : -1) != FTempoCount ||
           (t ? static_cast<const void*>(t->Events()) : nullptr) != FTempoEvents;
}

namespace {

// Only metas move the tempo map, so the walk over a long tempo track skips every other event in
// one tight loop and lets the position pass the metas alone.
void WalkTo(TMidiPosition& position, const TMidiTrackStream* t, int32_t tick) {
    // A step back skips the walk and is left to SetPosition.
    if (t && tick >= position.Tick) {
        const TMidiEventData* ev = t->Events();
        // TempoCursor is the index of the first tempo-track event not yet passed.
        int i = position.TempoCursor;
        while (i < t->Count && int64_t(ev[i].Time) <= tick) {
            while (i < t->Count && ev[i].Event.Status != 0xFF && int64_t(ev[i].Time) <= tick) ++i;
            // The cursor is moved past the skipped events before SetPosition, which would
            // otherwise go through them one by one.
            position.TempoCursor = i;
            if (i < t->Count && int64_t(ev[i].Time) <= tick) {
                position.SetPosition(int32_t(ev[i].Time)); // passes the meta and any at its tick
                // Advances by at least one event, so the loop ends even if the cursor stayed where
                // it was.
                i = std::max(i + 1, position.TempoCursor);
            }
        }
        position.TempoCursor = std::max(position.TempoCursor, i);
    }
    position.SetPosition(tick);
}

} // namespace

void TPositionCache::Seek(TMidiPosition& position, int32_t tick) {
    const TMidiTrackStream* t = position.MidiData ? position.MidiData->GetTrack(0) : nullptr;
    // A short step forward walks on; anything else starts from the nearest snapshot.
    if (tick >= position.Tick && !Stale(position)) {
        // Counts the tempo-track events between here and the tick, giving up at the spacing, where
        // a snapshot is the shorter way.
        int ahead = 0;
        while (t && position.TempoCursor + ahead < t->Count && ahead < SnapshotSpacing &&
               int64_t(t->Events()[position.TempoCursor + ahead].Time) <= tick)
            ++ahead;
        if (ahead < SnapshotSpacing) {
            WalkTo(position, t, tick);
            return;
        }
    }
    // Snapshots of other data are dropped and the new track's marks noted, so that the next Stale
    // compares with these.
    if (Stale(position)) {
        FSnapshots.clear();
        FData = position.MidiData;
        FTempoCount = t ? t->Count : -1;
        FTempoEvents = t ? static_cast<const void*>(t->Events()) : nullptr;
    }
    if (FSnapshots.empty()) {
        // The first snapshot stands at tick 0, which gives the search below a place to start from.
        FSnapshots.push_back(std::make_unique<TMidiPosition>());
        FSnapshots.back()->SetMidiData(FData);
        FSnapshots.back()->SetPosition(0);
    }
    // Lay snapshots as far as the tick needs; each passes at least one tempo-track event.
    while (t && FSnapshots.back()->TempoCursor < t->Count) {
        const TMidiPosition& last = *FSnapshots.back();
        // The last event of the next stretch. With 10000 events at rising ticks the snapshots end
        // at events 4095, 8191 and 9999, laid only as far as a seek has needed them.
        int next = std::min(last.TempoCursor + SnapshotSpacing, t->Count) - 1;
        int32_t nextTick = int32_t(t->Events()[next].Time);
        if (nextTick > tick) break;
        auto snap = std::make_unique<TMidiPosition>();
        snap->Assign(last);
        WalkTo(*snap, t, nextTick);
        FSnapshots.push_back(std::move(snap));
    }
    // Narrows down to the last snapshot at or before the tick: lo stays on one that qualifies and
    // hi on one that does not, or on the end.
    size_t lo = 0, hi = FSnapshots.size();
    while (hi - lo > 1) {
        size_t mid = (lo + hi) / 2;
        (FSnapshots[mid]->Tick <= tick ? lo : hi) = mid;
    }
    // The snapshot is copied, not moved, so it stays in place for later seeks.
    position.Assign(*FSnapshots[lo]);
    WalkTo(position, t, tick);
}

TMidiGrid::TMidiGrid(QWidget* owner) : QAbstractScrollArea(owner) {
    FRowHeight = fontMetrics().height() + 4;
    // Scroll bars that are always there keep the viewport's size from changing with the number of
    // rows.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    UpdateScrollBars();
}

TMidiGrid::~TMidiGrid() = default;

void TMidiGrid::SetMidiData(TMidiData* data) {
    // The same object is ignored even if its contents have changed; EventsChanged is the call for
    // that.
    if (data == FMidiData) return;
    FMidiData = data;
    MidiPosition.SetMidiData(data);
    FPositions.Clear();
    SetTrack(0);
}

void TMidiGrid::SetTrack(int index) {
    FTrack = index;
    TMidiTrackStream* t =
        FMidiData && index >= 0 && index < FMidiData->GetTrackCount() ? FMidiData->GetTrack(index) : nullptr;
    // One row more than the events, for the header; without a track the grid shows empty rows.
    FRowCount = t ? t->Count + 1 : 100;
    FRow = std::max(1, std::min(FRow, FRowCount - 1)); // row 1 also when the track has no events
    // The selection shrinks to the current row, since the old anchor may lie beyond the new
    // track's end.
    FAnchor = FRow;
    FTopRow = 1;
    UpdateScrollBars();
    viewport()->update();
}

void TMidiGrid::EventsChanged() {
    // A changed tempo keeps the track's size and place: the snapshots cannot tell.
    FPositions.Clear();
    SetTrack(FTrack);
}

int TMidiGrid::ColWidth(int column) const {
    return column >= 0 && column < ColCount() ? FColWidths[size_t(column)] : 0;
}

void TMidiGrid::SetColWidth(int column, int width) {
    if (column < 0 || column >= ColCount()) return;
    FColWidths[size_t(column)] = std::max(0, width);
    UpdateScrollBars();
    viewport()->update();
}

int TMidiGrid::VisibleRowCount() const {
    // Whole rows below the header: a viewport of 100 with rows of 20 holds 4. At least 1, so
    // paging still moves in a tiny window.
    return std::max(1, viewport()->height() / FRowHeight - 1);
}

void TMidiGrid::SetTopRow(int row) {
    // The last page ends on the last row: 101 rows with 4 visible stop at 97. UpdateScrollBars
    // gives the bar the same limit, so it must have run after a change of rows or size.
    int last = std::max(1, FRowCount - VisibleRowCount());
    FTopRow = std::clamp(row, 1, last);
    verticalScrollBar()->setValue(FTopRow - 1); // as a row index: no pixels, so no 32-bit limit
    viewport()->update();
}

void TMidiGrid::SetRow(int row, bool extend) {
    if (FRowCount < 2) return; // only the header: no row to select
    row = std::clamp(row, 1, FRowCount - 1);
    bool canSelect = true;
    // The handler may clear canSelect to refuse the row; row, anchor and view then stay as they
    // were.
    if (OnSelectCell) OnSelectCell(0, row, canSelect);
    if (!canSelect) return;
    FRow = row;
    // Without extend the anchor follows, leaving a single row selected; with it the old anchor
    // stays as the other end.
    if (!extend) FAnchor = row;
    // Scrolls just far enough to show the row: with 10 visible, row 30 below the view makes 21 the
    // top.
    if (FRow < FTopRow)
        SetTopRow(FRow);
    else if (FRow >= FTopRow + VisibleRowCount())
        SetTopRow(FRow - VisibleRowCount() + 1);
    viewport()->update();
}

void TMidiGrid::SetSelection(int anchor, int row) {
    if (FRowCount < 2) return;
    // SetRow moves the anchor onto the row, so the wanted anchor can only be set after it.
    SetRow(row);
    FAnchor = std::clamp(anchor, 1, FRowCount - 1);
    viewport()->update();
}

int TMidiGrid::RowAt(int y) const {
    // 0 is the header and -1 means no row. With rows of 20 and top row 1, y = 45 falls on row 2.
    if (y < FRowHeight) return y >= 0 ? 0 : -1;
    int row = FTopRow + (y - FRowHeight) / FRowHeight;
    return row < FRowCount ? row : -1;
}

void TMidiGrid::UpdateScrollBars() {
    // The vertical bar counts rows, its value 0 being top row 1; the horizontal one counts pixels.
    verticalScrollBar()->setRange(0, std::max(0, FRowCount - 1 - VisibleRowCount()));
    verticalScrollBar()->setPageStep(VisibleRowCount());
    verticalScrollBar()->setSingleStep(1);
    int width = 0;
    for (int w : FColWidths) width += w;
    horizontalScrollBar()->setRange(0, std::max(0, width - viewport()->width()));
    horizontalScrollBar()->setPageStep(viewport()->width());
}

// The rows follow a font set after creation.
void TMidiGrid::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() != QEvent::FontChange) return;
    FRowHeight = fontMetrics().height() + 4;
    UpdateScrollBars();
    // A new row height changes how many rows fit, so the top row is held to the new limit.
    SetTopRow(FTopRow);
}

void TMidiGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    UpdateScrollBars();
}

void TMidiGrid::scrollContentsBy(int, int) {
    // Reads the bar's value rather than the distance moved, so both bars can come through here;
    // the horizontal offset is read in paintEvent.
    FTopRow = verticalScrollBar()->value() + 1;
    viewport()->update();
}

void TMidiGrid::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    const QPalette& pal = palette();
    p.fillRect(viewport()->rect(), pal.color(QPalette::Base));
    int x0 = -horizontalScrollBar()->value();
    // One more than fit whole, for the row cut off at the bottom.
    int rows = VisibleRowCount() + 1;
    for (int i = 0; i <= rows; ++i) {
        int row = i == 0 ? 0 : FTopRow + i - 1;
        if (row >= FRowCount) break;
        int top = i * FRowHeight;
        bool selected = row > 0 && row >= SelectionTop() && row <= SelectionBottom();
        if (row == 0)
            p.fillRect(0, 0, viewport()->width(), FRowHeight, pal.color(QPalette::Button));
        else if (selected)
            p.fillRect(0, top, viewport()->width(), FRowHeight, pal.color(QPalette::Highlight));
        int left = x0;
        for (int c = 0; c < 7; ++c) {
            int w = FColWidths[size_t(c)];
            // Columns out of view are skipped before DrawCell, which spares their text and seek.
            if (left + w > 0 && left < viewport()->width()) {
                TRect cell{left, top, left + w - 1, top + FRowHeight - 1};
                QString text = QString::fromUtf8(DrawCell(c, row, cell));
                p.setPen(pal.color(row == 0   ? QPalette::ButtonText
                                   : selected ? QPalette::HighlightedText
                                              : QPalette::Text));
                // The text sits at 2, 1 in its cell and never runs into the next one.
                QRect clip(cell.Left, cell.Top, cell.Width(), cell.Height() - 1);
                p.setClipRect(clip);
                p.drawText(QRect(cell.Left + 2, cell.Top + 1, cell.Width() - 2, cell.Height() - 1),
                           Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
                p.setClipping(false);
                p.setPen(pal.color(QPalette::Mid));
                p.drawLine(cell.Right, top, cell.Right, top + FRowHeight - 1);
            }
            left += w;
        }
        p.setPen(pal.color(QPalette::Mid));
        p.drawLine(0, top + FRowHeight - 1, viewport()->width(), top + FRowHeight - 1);
    }
}

void TMidiGrid::mousePressEvent(QMouseEvent* event) {
    setFocus();
    int row = RowAt(int(event->position().y()));
    // A click on the header or below the last row selects nothing, but OnClick still follows.
    if (row >= 1) SetRow(row, event->modifiers() & Qt::ShiftModifier);
    if (OnClick) OnClick(this);
}

void TMidiGrid::mouseDoubleClickEvent(QMouseEvent*) {
    if (OnDblClick) OnDblClick(this);
}

void TMidiGrid::keyPressEvent(QKeyEvent* event) {
    // The handler runs before the row moves, so it still sees the old one.
    if (OnKeyDown) OnKeyDown(event->key(), event->modifiers());
    int page = VisibleRowCount();
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    switch (event->key()) {
    case Qt::Key_Up:
        // Steps past either end need no check here, since SetRow clamps them.
        SetRow(FRow - 1, extend);
        break;
    case Qt::Key_Down:
        SetRow(FRow + 1, extend);
        break;
    case Qt::Key_PageUp:
        SetRow(FRow - page, extend);
        break;
    case Qt::Key_PageDown:
        SetRow(FRow + page, extend);
        break;
    case Qt::Key_Home:
        SetRow(1, extend);
        break;
    case Qt::Key_End:
        SetRow(FRowCount - 1, extend);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
}

void TMidiGrid::keyReleaseEvent(QKeyEvent* event) {
    if (OnKeyUp) OnKeyUp(event->key(), event->modifiers());
    QAbstractScrollArea::keyReleaseEvent(event);
}

void TMidiGrid::BeginLyricExport() {
    // From here DrawCell with an empty rectangle collects lyrics: the caller asks for column 6 of
    // each row in order and reads LyricList before EndLyricExport frees it.
    LyricList = std::make_unique<std::vector<std::string>>();
}

void TMidiGrid::EndLyricExport() {
    LyricList.reset();
}

bool TMidiGrid::Passes(const TMidiEventData& e) const {
    uint8_t s = e.Event.Status, kind = s >> 4, d1 = e.Event.Data1;
    bool controller = kind == 0xB;
    // A mode without a case hides every event.
    switch (FilterMode) {
    case 0:
        return true;
    case 1:
        return s < 0xF0;
    case 2:
        return s >= 0xF0;
    case 3:
        // Program changes together with bank select, controllers 0 and 32.
        return kind == 0xC || (controller && (d1 == 0 || d1 == 32));
    case 4:
        return controller && OneOf(d1, {1, 7, 10, 64, 91, 93});
    case 5:
        return controller;
    case 6:
        return kind == 0x8 || kind == 0x9;
    case 7:
        return kind == 0xE;
    case 8:
        return IsLoopEvent(e);
    case 9:
        return kind == 0xA || kind == 0xD;
    case 14:
        return controller && d1 == FilterController;
    case 24:
        // The controllers that neither mode 3 nor mode 4 shows.
        return controller && !OneOf(d1, {0, 1, 7, 10, 32, 64, 91, 93});
    default:
        return false;
    }
}

std::string TMidiGrid::DrawCell(int column, int row, const TRect& rect) {
    if (row == 0) return column >= 0 && column < 7 ? ColumnHeaders[column] : "---";
    if (row < 0) return {};
    // Painted cells pass a rectangle with a size, so a repaint during an export adds no lines.
    bool collecting = LyricList && rect == TRect{};
    TMidiTrackStream* t =
        FMidiData && FMidiData->Active() && FTrack >= 0 && FTrack < FMidiData->GetTrackCount()
            ? FMidiData->GetTrack(FTrack)
            : nullptr;
    // Also covers the empty rows shown when there is no track.
    if (!t || row > t->Count) return {};
    const TMidiEventData& e = t->Events()[row - 1];
    // A filtered event keeps its row and number with the other cells blank, so rows still match
    // event indexes. An export ignores the filter, or hidden lyrics would be lost.
    if (!collecting && !Passes(e)) return column == 0 ? std::to_string(row) : std::string();
    FPositions.Seek(MidiPosition, int32_t(e.Time));
    return EventText(column, row, e, collecting);
}

std::string TMidiGrid::EventText(int column, int row, const TMidiEventData& e, bool collecting) {
    const TMidiPosition& p = MidiPosition;
    const uint8_t s = e.Event.Status;
    TBlock block(e);
    switch (column) {
    case 0:
        return std::to_string(row);
    case 1:
        // Bar and beat count from 0 and are shown from 1, the tick as it is: 4, 0 and 10 give
        // 5-01-010.
        return Format("%ld-%02ld-%03ld", long(p.Bar) + 1, long(p.Beat) + 1, long(p.BeatTick)) + "  (" +
               std::to_string(e.Time) + ")";
    case 2:
        return TimeText(p.Time);
    case 3:
        return s >= 0xF0 ? "-" : std::to_string((s & 0x0F) + 1);
    case 4:
        return EventName(e);
    case 5:
        return Value1Text(e, block);
    case 6: {
        if (s != 0xFF) return Value2Text(e, block);
        std::string text = MetaValueText(block, p);
        // Only text (1) and lyric (5) metas are collected, and only through this column, so each
        // is taken once.
        if (collecting && block.Has(0) && (block[0] == 1 || block[0] == 5) && !text.empty())
            CollectLyric(text);
        return text;
    }
    default:
        return "---";
    }
}

void TMidiGrid::CollectLyric(const std::string& raw) {
    auto& lines = *LyricList;
    const std::string tag = LyricTag(MidiPosition.Time);
    std::string text = NormalizeLineBreaks(raw);
    // A double break becomes a single one, so that it does not leave an empty line.
    if (text.find("\r\n\r\n") != std::string::npos) text = ReplaceAllA(text, "\r\n\r\n", "\r\n");
    if (text.find("\r\n") != std::string::npos) lines.push_back(tag);
    if (!text.empty() && text[0] == '@') {
        // Drops the @ and the letter after it: "@TSong" puts "Song" on a line of its own.
        text.erase(0, 2);
        lines.push_back(tag);
    } else if (!text.empty() && text[0] == '/') {
        text.erase(0, 1);
        lines.push_back(tag);
    } else if (!text.empty() && (text[0] == '\\' || text[0] == '<')) {
        text.erase(0, 1);
        // These marks start a new verse: when the last line holds more than its ten-character tag,
        // an empty tagged line is put in before the new one.
        if (!lines.empty() && Trim(lines.back()).size() > 10) lines.push_back(tag);
        lines.push_back(tag);
    }
    // A first syllable without a mark still needs a line to join.
    if (lines.empty()) lines.push_back(tag);
    // A blank syllable adds no text, but the lines its marks started above stay.
    if (Trim(text).empty()) return;
    // A break inside or after the syllable starts a tagged line of its own, so every exported
    // line keeps its tag; a leading break is the new line made above.
    size_t from = 0;
    while (text.compare(from, 2, "\r\n") == 0) from += 2;
    for (bool first = true;; first = false) {
        // "la", a break and "lo" add "la" to the current line and "lo" to a new one; a break at
        // the end leaves a bare tag for the next syllable to fill.
        size_t brk = text.find("\r\n", from);
        if (!first) lines.push_back(tag);
        std::string piece = text.substr(from, brk == std::string::npos ? std::string::npos : brk - from);
        // Joining can bring two blanks together, one from each syllable, so pairs are reduced to
        // one.
        if (!piece.empty()) lines.back() = ReplaceAllA(lines.back() + piece, "  ", " ");
        if (brk == std::string::npos) break;
        from = brk + 2;
    }
}
