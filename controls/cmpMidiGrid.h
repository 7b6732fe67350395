// The event grid: one track of a song, one event a row, seven columns of texts computed from the
// track when a row is shown (nothing is copied), with filters; also collects time-tagged lyric
// lines for the lyrics export.
// The row height follows a font set after creation; cells, columns and rows that do not exist are
// refused. A lyric event with a line break starts a tagged line of its own, so every exported line
// keeps its time tag.
#pragma once

#include <QAbstractScrollArea>
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/unitGraphics.h"
#include "playback/cmpMidiIterator.h"

// Key names by the number of sharps (negative: flats) from -7 to 7; row 0 major, row 1 minor.
extern const char* const KeySignatureNames[2][15];
extern const char* const KeyModeNames[2];

// Places a position at any tick of a song without walking the tempo track from its start: it
// keeps a snapshot every few thousand tempo-track events and walks on from the nearest one.
class TPositionCache {
public:
    void Clear();
    // Moves position to tick; position must be on the same song as the cache's last use.
    void Seek(TMidiPosition& position, int32_t tick);
    size_t SnapshotCount() const { return FSnapshots.size(); }

private:
    bool Stale(const TMidiPosition& position) const;

    std::vector<std::unique_ptr<TMidiPosition>> FSnapshots;
    TMidiData* FData = nullptr;
    const void* FTempoEvents = nullptr;
    int FTempoCount = -1;
};

// A grid of our own rather than an item view: a view keeps a record per row, and a track may
// hold tens of millions of events. Only the rows on screen cost anything.
class TMidiGrid : public QAbstractScrollArea {
public:
    explicit TMidiGrid(QWidget* owner = nullptr);
    ~TMidiGrid() override;

    TMidiData* MidiData() const { return FMidiData; }
    void SetMidiData(TMidiData* data);
    int Track() const { return FTrack; }
    void SetTrack(int index);
    // The song's events changed (an edit): rows and positions are computed afresh.
    void EventsChanged();
    // Only the index: the lyrics export walks the tracks without redrawing.
    void SetTrackQuiet(int index) { FTrack = index; }

    // Rows with the header row: the track's event count + 1, or 100 without a track.
    int RowCount() const { return FRowCount; }
    int FixedRows() const { return 1; }
    int ColCount() const { return 7; }
    // 0 for a column that does not exist; setting one changes nothing.
    int ColWidth(int column) const;
    void SetColWidth(int column, int width);
    int DefaultRowHeight() const { return FRowHeight; }
    // The first row shown under the header.
    int TopRow() const { return FTopRow; }
    void SetTopRow(int row);
    // Rows that fit wholly under the header.
    int VisibleRowCount() const;
    // The selected row (1 or more).
    int Row() const { return FRow; }
    // With extend the selection runs from its anchor to the row (Shift with a click or a key);
    // otherwise the row alone is selected.
    void SetRow(int row, bool extend = false);
    // The selected rows, top to bottom; the current row is one of the two ends.
    int SelectionTop() const { return std::min(FAnchor, FRow); }
    int SelectionBottom() const { return std::max(FAnchor, FRow); }
    // Selects anchor..row; row becomes the current row.
    void SetSelection(int anchor, int row);
    // The row at a point of the grid's viewport, -1 outside the rows.
    int RowAt(int y) const;

    void BeginLyricExport();
    void EndLyricExport();

    // The text of a cell (row 0 is the header). An empty rect while a lyric export runs
    // collects the lyric line instead; the text is what the cell shows.
    std::string DrawCell(int column, int row, const TRect& rect);

    int FilterMode = 0;
    int FilterController = 0;
    // Whether the event passes FilterMode (and FilterController).
    bool Passes(const TMidiEventData& e) const;
    // Exists only during a lyric export.
    std::unique_ptr<std::vector<std::string>> LyricList;
    TMidiPosition MidiPosition;

    std::function<void(int column, int row, bool& canSelect)> OnSelectCell;
    TNotifyEvent OnClick, OnDblClick;
    std::function<void(int key, Qt::KeyboardModifiers shift)> OnKeyDown, OnKeyUp;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::string EventText(int column, int row, const TMidiEventData& e, bool collecting);
    void CollectLyric(const std::string& text);
    void UpdateScrollBars();

    TMidiData* FMidiData = nullptr;
    int FTrack = 0;
    int FRowCount = 100;
    int FTopRow = 1;
    int FRow = 1;
    int FAnchor = 1;
    int FRowHeight = 18;
    std::array<int, 7> FColWidths{72, 120, 90, 32, 120, 130, 260};
    TPositionCache FPositions;
};
