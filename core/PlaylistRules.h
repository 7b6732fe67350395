// The playlist's rules that need no window: where dragged items land, how far the list scrolls
// under the dragging mouse, the playlist file's lines, the info export's rows, the names of
// exported songs, the order of the Time column and the scrolling title.
#pragma once

#include <climits>
#include <functional>
#include <istream>
#include <string>
#include <vector>

// The list after the selected items (ascending indexes into 0..count-1) were dragged from the
// item at dragIndex onto the item at target: each entry the old index of what now stands there.
std::vector<int> DragMoveOrder(int count, const std::vector<int>& selected, int dragIndex, int target);

// Pixels the list scrolls in one step of the drag timer for a mouse at y, its client area
// spanning top..bottom (screen coordinates); 0 inside.
int DragScrollStep(int y, int top, int bottom);

// A playlist file: one path a line, each line ending in CR LF, as the bytes of the names.
std::string PlaylistFileText(const std::vector<std::string>& paths);
// Its lines: a UTF-8 byte-order mark skipped, CR LF or LF, empty lines left out. A line longer
// than any path the system opens keeps only its first PlaylistLineLimit bytes, so one endless
// line costs no more than a name too long.
inline constexpr size_t PlaylistLineLimit = PATH_MAX + 1;
std::vector<std::string> PlaylistFileLines(std::istream& in);
std::vector<std::string> PlaylistFileLines(const std::string& text);

// The box about paths too long to open: at most LeftOutListed of them, each as MessagePath shows
// it, then how many more there were.
inline constexpr size_t LeftOutListed = 10; // each may wrap to two or three lines
std::string LeftOutFilesText(const std::vector<std::string>& files);
// The box about files the user named that are no songs: each as "<MessagePath>: <why>", at most
// LeftOutListed of them.
std::string RefusedFilesText(const std::vector<std::pair<std::string, std::string>>& files);

// One item of the info export: caption, folder, time text, mode text.
struct TPlaylistInfoItem {
    std::string Title, Folder, Time, Mode;
};
// The export's lines, header first, fields quoted (a quote doubled) and joined by separator.
// The offset of each item sums the lengths before it and a pause of pauseMs after each; past an
// item whose time cannot be read the offsets are unknown and read "~ ???".
std::vector<std::string> PlaylistInfoLines(const std::vector<TPlaylistInfoItem>& items,
                                           const std::string& separator, int pauseMs);
// "h:mm:ss" or "h:mm:ss.cc" (any hours) as days; false when the text is no such time.
bool ReadTimeText(const std::string& text, double& days);

// Where an exported song goes in folder (ending in "/"): stem + ".mid", else stem + " (n).mid"
// for the first free n from 2 to 99; empty when all are taken.
std::string ExportTargetName(const std::string& folder, const std::string& stem,
                             const std::function<bool(const std::string&)>& exists);

// The Time column's order: the texts character by character, only a to z without case.
int CompareTimeText(const std::string& a, const std::string& b);

// The title label's next text: after the prefix of prefixLength characters, the rest turns left
// by one character.
std::u16string RotateTitle(const std::u16string& text, size_t prefixLength);
