/*
 * Keeps a locked log of the calls made to it, running the matching callback after each entry, and
 * appends lines to a memo held in memory.
 */
#include "player/LiveMidiSeams.h"

void TRecordingLiveMidiSeams::SelectStripChannel(int channel) {
    Record({"SelectStripChannel", channel, 0});
    // Record has released the lock by now, so the callback may itself use Calls or Clear.
    if (OnSelectStripChannel) OnSelectStripChannel(channel);
}

void TRecordingLiveMidiSeams::ChordNoteOn(int note, int velocity) {
    Record({"ChordNoteOn", note, velocity});
    if (OnChordNote) OnChordNote(note, velocity, true);
}

void TRecordingLiveMidiSeams::ChordNoteOff(int note, int velocity) {
    Record({"ChordNoteOff", note, velocity});
    if (OnChordNote) OnChordNote(note, velocity, false);
}

void TRecordingLiveMidiSeams::Record(TCall call) {
    std::lock_guard lock(FLock);
    FCalls.push_back(std::move(call));
}

std::vector<TRecordingLiveMidiSeams::TCall> TRecordingLiveMidiSeams::Calls() {
    std::lock_guard lock(FLock);
    return FCalls;
}

std::vector<TRecordingLiveMidiSeams::TCall> TRecordingLiveMidiSeams::Calls(const std::string& name) {
    std::lock_guard lock(FLock);
    std::vector<TCall> found;
    for (const TCall& c : FCalls)
        if (c.Name == name) found.push_back(c);
    return found;
}

void TRecordingLiveMidiSeams::Clear() {
    std::lock_guard lock(FLock);
    FCalls.clear();
}

void TMemoryMidiTextMemos::AddMemo1Line(const std::string& line) {
    // Text set without a final line break is closed first: "a" plus the line "b" becomes two
    // lines, while an empty memo gains no blank one.
    if (!Memo1.empty() && !Memo1.ends_with("\r\n")) Memo1 += "\r\n";
    Memo1 += line + "\r\n";
}
