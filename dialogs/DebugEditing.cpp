// The debugger's edits: single events from the fields, runs of channel events over the selection,
// and the ready-made events of the Actions menu. The player's song is edited under the
// sequencer's clock, with each track's next event kept in place.
#include <QLabel>
#include <QLineEdit>
#include <algorithm>
#include <cctype>

#include "controls/cmpMidiGrid.h"
#include "dialogs/DebugForm.h"
#include "platform/rtl/SysUtils.h"
#include "playback/cmpOrvanel.h"

// Turns what is typed or picked into changes of the shown track's event list. Text is parsed
// first, so malformed input is reported or dropped before the track is touched. The change is a
// lambda run by EditShownTrack, which hands it the index of the sequencer's next event, or -1 when
// the shown song is not the player's. The lambda returns how far that index must move, negative
// after deletions; a wrong number would shift the place playback goes on from. Grid rows start at
// 1 and event indexes at 0, hence Row() - 1.
const std::array<TResetText, 6> ResetTexts{{
    {"InsertGMReset1", "Insert GM Reset", "F0 7E 7F 09 01 F7"},
    {"InsertGSReset1", "Insert GS Reset", "F0 41 10 42 12 40 00 7F 00 41 F7"},
    {"InsertXGReset1", "Insert XG Reset", "F0 43 10 4C 00 00 7E 00 F7"},
    {"InsertGM2Reset1", "Insert GM2 Reset", "F0 7E 7F 09 03 F7"},
    {"InsertQVReset1", "Insert QV Reset", "F0 50 2C 20 7E 1F 00 00 7F 00 F7"},
    {"InsertMT32Reset1", "Insert MT32 Reset", "F0 41 10 16 12 7F 01 F7"},
}};

namespace {

// A block's length is 16 bits; a meta's block holds its type too.
constexpr size_t MaxSysExData = 0xFFFF;
constexpr size_t MaxMetaData = 0xFFFE;

// Relies on GetEvent giving null for index -1, which is what an empty track asks for. A meta's
// type is the first byte of its block, so a meta without a block is not taken for an End of Track.
bool EndsWithEndOfTrack(const TMidiTrackStream& track) {
    const TMidiEventData* last = track.GetEvent(track.Count - 1);
    return last && last->Event.Status == StatusMeta && last->Len > 0 && last->Event.Data() &&
           last->Event.Data()[0] == MetaEndOfTrack;
}

// Tells whether a change of this meta calls for a new song length. Types 1 to 15 are text and
// cannot move time, so lyric edits skip the measuring; tempo, like everything from 16 up, does
// not.
bool IsMeasuredMeta(const TMidiEventData& e) {
    if (e.Event.Status != StatusMeta || e.Len == 0 || !e.Event.Data()) return false;
    const uint8_t type = e.Event.Data()[0];
    return type == 0 || type > 15;
}

std::string Text(const QLineEdit* edit) {
    return edit->text().toStdString();
}

} // namespace

// ---- Plain functions ------------------------------------------------------------------------------

int DebugStrToInt(const std::string& text) {
    size_t a = 0, b = text.size();
    while (a < b && text[a] == ' ') ++a;
    while (b > a && text[b - 1] == ' ') --b;
    size_t i = a;
    bool negative = false;
    if (i < b && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    // Kept in 64 bits, and the loop stops once the value passes 2147483648, so a long run of
    // digits cannot overflow. Stopping leaves i short of b, which the check below rejects;
    // 2147483648 itself is valid only with a minus sign.
    int64_t value = 0;
    const size_t digits = i;
    for (; i < b && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > int64_t(INT32_MAX) + 1) break;
    }
    if (i != b || i == digits || (negative ? -value < INT32_MIN : value > INT32_MAX))
        throw EConvertError("'" + text + "' is not a valid integer value");
    return int(negative ? -value : value);
}

// Bad text does not raise: white space is dropped first, so "F0 7E" and "F07E" give the same
// bytes, and a pair with a character that is no hex digit becomes 0. Empty text gives an empty
// vector.
std::vector<uint8_t> HexTextToBytes(const std::string& text) {
    std::string hex;
    hex.reserve(text.size());
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') hex += c;
    // A lone digit counts as a whole byte, "7" as 07; it would otherwise form no pair and yield
    // nothing.
    if (hex.size() == 1) return {uint8_t(std::max(0, HexDigit(hex[0])))};
    std::vector<uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        bytes.push_back(high < 0 || low < 0 ? 0 : uint8_t(high << 4 | low));
    }
    return bytes;
}

TEventData TripleFromFields(const std::string& channel, const std::string& event, const std::string& byte1,
                            const std::string& byte2) {
    TEventData e{};
    // Event is the status for channel 1, and the channel is added to it: 176 with channel 10 gives
    // 185, or B9.
    e.Status = uint8_t(DebugStrToInt(event) + DebugStrToInt(channel) - 1);
    e.Data1 = uint8_t(DebugStrToInt(byte1));
    e.Data2 = uint8_t(DebugStrToInt(byte2));
    // A data byte as status would make the event unreadable in every file it is saved to.
    if (e.Status < 0x80 || e.Status >= 0xF0)
        throw EDebugEdit("Channel 1 to 16 and an Event of 128 to 224 make a channel event.");
    return e;
}

// Event picks the kind: below 240 a channel event, 240 or 247 SysEx, 255 a meta. For other
// numbers, and for SysEx without text, the result goes back with no Kind set here, and the callers
// do nothing when they find None.
TFieldEvent EventFromFields(const std::string& channel, const std::string& event, const std::string& byte1,
                            const std::string& byte2) {
    TFieldEvent result;
    const int kind = DebugStrToInt(event);
    if (kind < 240) {
        result.Kind = TFieldEvent::Channel;
        result.Triple = TripleFromFields(channel, event, byte1, byte2);
        return result;
    }
    if (kind == 240 || kind == 247) {
        result.Bytes = HexTextToBytes(byte2);
        if (result.Bytes.empty()) return result;
        if (result.Bytes[0] != StatusSysEx && result.Bytes[0] != StatusEscape)
            throw EDebugEdit("A SysEx text must begin with F0 or F7.");
        // The first byte is the status and not part of the block, so it is not counted: 65536
        // typed bytes still pass, 65537 raise.
        if (result.Bytes.size() - 1 > MaxSysExData)
            throw EDebugEdit("A SysEx event holds at most 65535 bytes.");
        result.Kind = TFieldEvent::SysEx;
        return result;
    }
    if (kind != 255) return result;
    result.Kind = TFieldEvent::Meta;
    result.MetaType = uint8_t(DebugStrToInt(byte1));
    if (result.MetaType >= 1 && result.MetaType <= 15) {
        size_t a = 0, b = byte2.size();
        while (a < b && static_cast<unsigned char>(byte2[a]) <= ' ') ++a;
        while (b > a && static_cast<unsigned char>(byte2[b - 1]) <= ' ') --b;
        result.Bytes.assign(byte2.begin() + long(a), byte2.begin() + long(b));
    } else {
        result.Bytes = HexTextToBytes(byte2);
        if (result.MetaType == MetaTimeSignature && (result.Bytes.empty() || result.Bytes[0] == 0)) {
            // Numerator 0 becomes 1; the bytes a time signature needs keep what was typed.
            static const uint8_t defaults[4] = {0x01, 0x02, 0x18, 0x08};
            // The added 0 makes Bytes[0] exist before it is set. Empty text ends as 01 02 18 08
            // and "00 03" as 01 03 18 08, because the loop starts at the first missing byte.
            if (result.Bytes.empty()) result.Bytes.push_back(0);
            result.Bytes[0] = 0x01;
            while (result.Bytes.size() < 4) result.Bytes.push_back(defaults[result.Bytes.size()]);
        }
    }
    if (result.Bytes.size() > MaxMetaData) throw EDebugEdit("A meta event holds at most 65534 bytes.");
    return result;
}

// ---- Edits of the shown track ----------------------------------------------------------------------

void TDebugForm::EditShownTrack(const std::function<int(TMidiTrackStream& track, int next)>& edit,
                                TRefresh refresh) {
    TMidiTrackStream* track = ShownTrack();
    if (!track) return;
    FTopBeforeEdit = MidiGrid1->TopRow();
    try {
        // The sequencer has a next index only for the player's song. With -1 every test of the
        // form at < next is false, so the lambdas report no shift.
        if (ShowsPlayerSong()) {
            FHost.Sequencer().EditTrack(*track, [&](int next) { return edit(*track, next); });
        } else {
            edit(*track, -1);
        }
    } catch (const Exception& e) {
        // An error is shown but does not end the method: the refresh still runs, as the edit may
        // have changed the track before it raised.
        Report(e);
    }
    if (refresh.Reflect) MidiGrid1SelectCell(MidiGrid1->Row());
    MidiGrid1->EventsChanged();
    Label1->setText(QString::number(track->Count));
    if (refresh.FilterCount && MidiGrid1->FilterMode != 0) ShowFilterCount();
    MidiGrid1->SetTopRow(FTopBeforeEdit);
}

// The index the event went to: an event at the end goes before a final End of Track, an End of
// Track last; -1 when nothing was inserted.
int TDebugForm::InsertFieldEvent(TMidiTrackStream& track, int index, const TFieldEvent& event) {
    // Worked out before the insert, while Count is still the old one. With 10 events and an End of
    // Track at 9, an insert at 10 lands at 9.
    const int landing = index == track.Count && EndsWithEndOfTrack(track) ? index - 1 : index;
    switch (event.Kind) {
    case TFieldEvent::Channel:
        track.InsertEventAt(index, event.Triple, 0);
        return landing;
    case TFieldEvent::SysEx:
        track.InsertSysExAt(index, event.Bytes.data(), int(event.Bytes.size()));
        return landing;
    case TFieldEvent::Meta:
        if (event.MetaType == MetaEndOfTrack) {
            if (EndsWithEndOfTrack(track)) throw EDebugEdit("The track already ends with an End of Track.");
            track.AddMetaEventAt(index, event.MetaType, event.Bytes.data(), int(event.Bytes.size()));
            return track.Count - 1;
        }
        track.AddMetaEventAt(index, event.MetaType, event.Bytes.data(), int(event.Bytes.size()));
        return landing;
    case TFieldEvent::None:
        break;
    }
    return -1;
}

void TDebugForm::MeasureSong() {
    if (!ShowsPlayerSong()) return;
    FHost.MeasureSongLength();
}

void TDebugForm::Button1Click() {
    if (!ShownTrack()) return;
    TFieldEvent event;
    try {
        event = EventFromFields(Text(EdCh), Text(EdEv), Text(EdVal1), Text(EdVal2));
    } catch (const Exception& e) {
        Report(e);
        return;
    }
    if (event.Kind == TFieldEvent::None) return;
    const int at = MidiGrid1->Row() - 1;
    EditShownTrack(
        [&](TMidiTrackStream& track, int next) {
            // The shift is taken from Count, so an insert that adds nothing reports 0. An event
            // put exactly at next is not counted either: the index stays and means the new event.
            const int before = track.Count;
            InsertFieldEvent(track, at, event);
            return at < next ? track.Count - before : 0;
        },
        {true, true});
    if (event.Kind == TFieldEvent::Meta && (event.MetaType == 0 || event.MetaType > 15)) MeasureSong();
}

void TDebugForm::Button2Click() {
    TMidiTrackStream* shown = ShownTrack();
    if (!shown || !shown->GetEvent(MidiGrid1->Row() - 1)) return;
    TFieldEvent event;
    try {
        event = EventFromFields(Text(EdCh), Text(EdEv), Text(EdVal1), Text(EdVal2));
    } catch (const Exception& e) {
        Report(e);
        return;
    }
    const int at = MidiGrid1->Row() - 1;
    if (event.Kind == TFieldEvent::Channel) {
        EditShownTrack(
            [&](TMidiTrackStream& track, int) {
                // A SysEx or meta event changed so gives its block back and becomes the channel event.
                track.SetEventBytes(at, event.Triple);
                track.Modified = true;
                return 0;
            },
            {false, false});
        return;
    }
    if (event.Kind == TFieldEvent::None) return; // nothing to put in its place: the event stays
    bool measure = event.Kind == TFieldEvent::Meta && (event.MetaType == 0 || event.MetaType > 15);
    EditShownTrack(
        [&](TMidiTrackStream& track, int next) {
            // A copy, because its time is needed after DeleteEvent. Its block may be gone by then,
            // so IsMeasuredMeta looks at it first.
            const TMidiEventData old = *track.GetEvent(at);
            measure = measure || IsMeasuredMeta(old);
            // The final End of Track may be replaced by another one; anywhere else it would be a
            // second. The check comes before DeleteEvent, or a refusal would lose the old event.
            const bool replacesEnd = at == track.Count - 1 && EndsWithEndOfTrack(track);
            if (event.Kind == TFieldEvent::Meta && event.MetaType == MetaEndOfTrack && !replacesEnd &&
                EndsWithEndOfTrack(track))
                throw EDebugEdit("The track already ends with an End of Track.");
            const int before = track.Count;
            // A track's only event is not deleted, just as Button3Click refuses to; the new one is
            // inserted at its place instead.
            if (track.Count < 2) {
                InsertFieldEvent(track, at, event);
                return at < next ? track.Count - before : 0;
            }
            track.DeleteEvent(at);
            // The new event takes the old one's time, wherever the next event lies.
            const int placed = InsertFieldEvent(track, at, event);
            // The time goes to placed and not to at, because the insert can land elsewhere, such
            // as in front of a final End of Track.
            if (PMidiEventData e = track.GetEvent(placed)) e->Time = old.Time;
            return 0;
        },
        {false, false});
    if (measure) MeasureSong();
}

void TDebugForm::Button3Click() {
    TMidiTrackStream* shown = ShownTrack();
    if (!shown || shown->Count < 2) return;
    const int at = MidiGrid1->Row() - 1;
    const TMidiEventData* e = shown->GetEvent(at);
    if (!e) return;
    // Read before the edit, since e points into the track and no longer means this event after the
    // delete.
    const bool measure = IsMeasuredMeta(*e);
    EditShownTrack(
        [&](TMidiTrackStream& track, int next) {
            track.DeleteEvent(at);
            // Deleting before next pulls it back by one. Deleting next itself leaves the index,
            // which then means the event that followed.
            return at < next ? -1 : 0;
        },
        {false, true});
    if (measure) MeasureSong();
    MidiGrid1SelectCell(MidiGrid1->Row());
}

void TDebugForm::RangeEdit(const std::function<int(TMidiTrackStream&, int first, int last, int next)>& edit,
                           bool filterCount) {
    if (!ShownTrack()) return;
    const int first = MidiGrid1->SelectionTop() - 1, last = MidiGrid1->SelectionBottom() - 1;
    EditShownTrack([&](TMidiTrackStream& track, int next) { return edit(track, first, last, next); },
                   {false, filterCount});
}

namespace {

// The events of first..last that match the triple and lie before next.
int MatchesBefore(const TMidiTrackStream& track, int first, int last, int next, const TEventData& triple) {
    int n = 0;
    // The range is clipped to the track and to next - 1, so with next -1 the loop does not run and
    // the result is 0. Events that own a block are skipped, as they hold no triple to compare.
    for (int i = std::max(first, 0); i <= std::min({last, next - 1, track.Count - 1}); ++i) {
        const TMidiEventData& e = track.Events()[i];
        n += !OwnsBlock(e) && e.Event.Status == triple.Status && e.Event.Data1 == triple.Data1 &&
             e.Event.Data2 == triple.Data2;
    }
    return n;
}

} // namespace

std::optional<TEventData> TDebugForm::FieldTriple(int row) {
    try {
        return row == 2 ? TripleFromFields(Text(EdCh2), Text(EdEv2), Text(EdVal12), Text(EdVal22))
                        : TripleFromFields(Text(EdCh3), Text(EdEv3), Text(EdVal13), Text(EdVal23));
    } catch (const Exception& e) {
        Report(e);
        return std::nullopt;
    }
}

void TDebugForm::Button4Click() {
    const std::optional<TEventData> from = FieldTriple(2);
    if (!from) return;
    const std::optional<TEventData> to = FieldTriple(3);
    if (!to) return;
    RangeEdit(
        [&](TMidiTrackStream& track, int first, int last, int) {
            // INT32_MAX lifts the limit set by next, so the whole range is searched. Without a
            // match the track keeps its Modified state.
            if (MatchesBefore(track, first, last, INT32_MAX, *from) == 0) return 0;
            track.ReplaceEvents(first, last, *from, *to);
            track.Modified = true;
            return 0;
        },
        false);
}

void TDebugForm::Button5Click() {
    const std::optional<TEventData> triple = FieldTriple(2);
    if (!triple) return;
    RangeEdit(
        [&](TMidiTrackStream& track, int first, int last, int next) {
            // Counted before the delete, while the matches are still there. With next 10 and
            // matches at 6, 9 and 11 the result is -2, so next becomes 8.
            const int moved = -MatchesBefore(track, first, last, next, *triple);
            track.DeleteMatchingEvents(first, last, *triple);
            return moved;
        },
        true);
}

// Which repeats go is decided by DeleteRepeatedValues, so counting matches cannot give the shift.
// The sweep runs twice instead, first on a copy of the part before next, then on the track itself.
void TDebugForm::Button6Click() {
    const std::optional<TEventData> templ = FieldTriple(2);
    if (!templ) return;
    RangeEdit(
        [&](TMidiTrackStream& track, int first, int last, int next) {
            // What the sweep deletes before the next event is what a sweep of that part alone
            // would delete: count it on a copy of the channel events there.
            int moved = 0;
            const int end = std::min({last, next - 1, track.Count - 1});
            if (end >= first && first >= 0) {
                TMidiTrackStream part(0, int64_t(end - first + 1) * int64_t(sizeof(TMidiEventData)) + 4096,
                                      0);
                for (int i = first; i <= end; ++i) {
                    TMidiEventData e = track.Events()[i];
                    // The event keeps its position as an empty meta. With the pointer left in, two
                    // tracks would refer to one block and both could release it.
                    if (IsBlockStatus(e.Event.Status)) {
                        e.Event = TEventData{}; // no block of the song's in the copy
                        e.Event.Status = StatusMeta;
                        e.Len = 0;
                    }
                    part.Write(&e, sizeof e);
                    ++part.Count;
                }
                const int before = part.Count;
                part.DeleteRepeatedValues(0, part.Count - 1, *templ);
                moved = part.Count - before;
            }
            track.DeleteRepeatedValues(first, last, *templ);
            return moved;
        },
        true);
}

void TDebugForm::Button7Click() {
    const std::optional<TEventData> from = FieldTriple(2);
    if (!from) return;
    const std::optional<TEventData> added = FieldTriple(3);
    if (!added) return;
    RangeEdit(
        [&](TMidiTrackStream& track, int first, int last, int next) {
            // One event is added in front of each match, so the matches before next are the shift.
            // A match at next itself is not counted: the added event takes its index.
            const int moved = MatchesBefore(track, first, last, next, *from);
            track.InsertBeforeMatches(first, last, *from, *added);
            return moved;
        },
        true);
}

// ---- The Actions menu's events --------------------------------------------------------------------

void TDebugForm::InsertAtPlace(const std::function<void(TMidiTrackStream&, int)>& insert) {
    if (!ShownTrack()) return;
    const int at = MidiGrid1->Row() - 1;
    EditShownTrack(
        [&](TMidiTrackStream& track, int next) {
            const int before = track.Count;
            insert(track, at);
            return at < next ? track.Count - before : 0;
        },
        {true, true});
}

namespace {

// A controller of channel 1 at the place: the loop marks are such.
auto ControllerInsert(uint8_t controller, uint8_t value) {
    // Both values are captured by copy because the lambda is returned and outlives the parameters.
    return [controller, value](TMidiTrackStream& track, int at) {
        TEventData e{};
        e.Status = 0xB0;
        e.Data1 = controller;
        e.Data2 = value;
        track.InsertEventAt(at, e, 0);
    };
}

} // namespace

void TDebugForm::InsertLoopStart1Click() {
    InsertAtPlace(ControllerInsert(116, 0));
}

void TDebugForm::InsertLoopEnd1Click() {
    InsertAtPlace(ControllerInsert(117, 127));
}

void TDebugForm::InsertPortSelect1Click() {
    if (!ShownTrack()) return;
    int port = DebugPortNumber;
    if (!AskNumber("Event Debugger", "Select Port Number (0-3)", 3, port)) return;
    // The clamp keeps the port within 0 to 3 whatever the dialog lets through.
    DebugPortNumber = std::clamp(port, 0, 3);
    const uint8_t data = uint8_t(DebugPortNumber);
    InsertAtPlace([data](TMidiTrackStream& track, int at) { track.AddMetaEventAt(at, MetaPort, &data, 1); });
}

void TDebugForm::InsertSysExText(const std::string& text) {
    if (!ShownTrack()) return;
    const std::vector<uint8_t> bytes = HexTextToBytes(text);
    if (bytes.empty()) return;
    // Capturing bytes by reference is enough, as the edit has run by the time InsertAtPlace
    // returns.
    InsertAtPlace(
        [&](TMidiTrackStream& track, int at) { track.InsertSysExAt(at, bytes.data(), int(bytes.size())); });
}
