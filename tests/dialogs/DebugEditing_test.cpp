// The debugger's edits: the field rules as plain functions, then each command on a shown song,
// and edits of a song while it plays.
#include <gtest/gtest.h>

#include <QSpinBox>
#include <map>

#include "platform/windows/MMTimer.h"
#include "tests/dialogs/DebugTest.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Two upper-case digits a byte without blanks, the form the expected texts of these tests are
// written in.
std::string Hex(const Bytes& bytes) {
    std::string s;
    for (uint8_t b : bytes) s += ByteToHex(b);
    return s;
}

} // namespace

TEST(DebugFields, HexTextsGiveTheirBytes) {
    const std::pair<const char*, const char*> cases[] = {
        {"F07E7F0901F7", "F07E7F0901F7"},
        {"F0 7E 7F 09 01 F7", "F07E7F0901F7"},
        {"F0\t7E\r\n7F 0901 F7", "F07E7F0901F7"},
        {"F07E7F0901F7A", "F07E7F0901F7"}, // a last single digit is dropped
        {"A", "0A"},                       // one character: its value
        {"ZZ10", "0010"},                  // a pair that is not hex gives 0
        {"f0f7", "F0F7"},
        {"", ""},
    };
    for (auto [text, bytes] : cases) EXPECT_EQ(Hex(HexTextToBytes(text)), bytes) << text;
}

TEST(DebugFields, TheFieldsDescribeOneEventOrAreRefused) {
    // One row of the table: the four texts as typed, then either the event they give or, with
    // Error set, the message of the refusal.
    struct TCase {
        const char *Ch, *Ev, *V1, *V2;
        TFieldEvent::TKind Kind;
        std::string Bytes; // the triple, or the SysEx bytes, or the meta type then its data
        const char* Error = nullptr;
    };
    // Both strings back the c_str() pointers in the table and so must outlive it. As a text, big
    // is 131072 bytes; huge is F0 and 65536 more bytes, one past what a SysEx block takes.
    const std::string big(2 * 65536, 'A'), huge = "F0" + std::string(2 * 65536, '7');
    // Channels are typed from 1 and stored from 0: channel 10 with 144 gives 0x90 + 9 = 99. In the
    // rows of meta type 88, a time signature, an empty text or a numerator of 0 is completed from
    // 01 02 18 08, so "00 03" becomes 01 03 18 08. With another numerator the bytes stay as typed,
    // even when there are too few: "0A" remains 0A.
    const TCase cases[] = {
        {"10", "144", "60", "100", TFieldEvent::Channel, "993C64"},
        {" 1 ", "192", "261", "0", TFieldEvent::Channel, "C00500"}, // kept to 8 bits
        {"-", "240", "0", "F0 7E 7F 09 01 F7", TFieldEvent::SysEx, "F07E7F0901F7"},
        {"-", "247", "0", "F70102", TFieldEvent::SysEx, "F70102"},
        {"-", "240", "0", "", TFieldEvent::None, ""},
        {"-", "245", "0", "F0F7", TFieldEvent::None, ""},
        {"-", "255", "81", "07A120", TFieldEvent::Meta, "5107A120"},
        {"-", "255", "1", "  Hello\t\r\n", TFieldEvent::Meta, "0148656C6C6F"},
        {"-", "255", "88", "00 02 18 08", TFieldEvent::Meta, "5801021808"},
        {"-", "255", "88", "", TFieldEvent::Meta, "5801021808"},
        {"-", "255", "88", "00 03", TFieldEvent::Meta, "5801031808"},
        {"-", "255", "88", "0A 02 18 08", TFieldEvent::Meta, "580A021808"},
        {"-", "255", "88", "0A", TFieldEvent::Meta, "580A"},
        {"-", "240", "0", "7E 7F", TFieldEvent::None, "", "A SysEx text must begin with F0 or F7."},
        {"16", "240", "0", huge.c_str(), TFieldEvent::None, "", "A SysEx event holds at most 65535 bytes."},
        {"-", "255", "1", big.c_str(), TFieldEvent::None, "", "A meta event holds at most 65534 bytes."},
        {"17", "224", "0", "0", TFieldEvent::None, "",
         "Channel 1 to 16 and an Event of 128 to 224 make a channel event."},
        {"1", "0", "0", "0", TFieldEvent::None, "",
         "Channel 1 to 16 and an Event of 128 to 224 make a channel event."},
        {"1", "abc", "0", "0", TFieldEvent::None, "", "'abc' is not a valid integer value"},
        {"-", "255", "", "", TFieldEvent::None, "", "'' is not a valid integer value"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Ev) + " " + c.V1 + " " + std::string(c.V2).substr(0, 20));
        if (c.Error) {
            // ADD_FAILURE does not throw, so an accepted event is recorded and the table goes on.
            // An exception of another type is not caught here and fails the whole test.
            try {
                EventFromFields(c.Ch, c.Ev, c.V1, c.V2);
                ADD_FAILURE() << "accepted";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), c.Error);
            }
            continue;
        }
        TFieldEvent e = EventFromFields(c.Ch, c.Ev, c.V1, c.V2);
        EXPECT_EQ(e.Kind, c.Kind);
        // Stays empty for an event of kind None, which matches the empty text in those rows.
        std::string bytes;
        if (e.Kind == TFieldEvent::Channel) bytes = Hex({e.Triple.Status, e.Triple.Data1, e.Triple.Data2});
        if (e.Kind == TFieldEvent::SysEx) bytes = Hex(e.Bytes);
        // The type is kept apart from the data, so it is put in front to match the table.
        if (e.Kind == TFieldEvent::Meta) bytes = ByteToHex(e.MetaType) + Hex(e.Bytes);
        EXPECT_EQ(bytes, c.Bytes);
    }
    // The longest SysEx a block can hold is taken.
    EXPECT_EQ(EventFromFields("-", "240", "0", "F0" + std::string(2 * 65535, '7')).Bytes.size(), 65536u);
}

// ---- Commands on a shown song ----------------------------------------------------------------------

struct TEditTest : TDebugTest {
    // Track 1 of the player's song: notes at 96-tick steps, a tempo change in track 0 at 96.
    TDebugForm& Song() {
        // Track 1 has five events, shown in rows 1 to 5: note-on at 96, note-off and note-on at
        // 192, note-off at 288, End of Track at 384. Tests use rows counted from 1 and indices
        // into Track() counted from 0, so row 3 is index 2.
        TDebugForm& d =
            ShowOn(SaveSong("edit.mid", {{Tempo(0, 500000), Tempo(96, 250000), EndOfTrack(384)},
                                         {Note(96, 0, 60, 90), NoteOff(192, 0, 60), Note(192, 0, 62, 90),
                                          NoteOff(288, 0, 62), EndOfTrack(384)}}));
        // The spin box picks the shown track; the edits and Track() then work on track 1.
        d.UpDown1->setValue(1);
        return d;
    }
    // The shown track as texts of the form "time:HEX", so a whole track can be compared at once.
    std::vector<std::string> Track(TDebugForm& d) { return Events(*d.ShownTrack()); }
};

TEST_F(TEditTest, SingleInsertGoesBeforeTheSelectedEventAtItsTime) {
    TDebugForm& d = Song();
    // Row is the grid row selected before the insert, and Index is where the new event must then
    // stand, one less than Row.
    struct TCase {
        int Row;
        const char *Ch, *Ev, *V1, *V2;
        int Index;
        std::string Event;
    };
    // The rows build on one another, since each case inserts into the track the case before it
    // left. Row 3 in the second case is therefore the note-off at 192, moved down by the first
    // insert.
    const TCase cases[] = {
        {1, "1", "176", "7", "100", 0, "B00764"}, // row 1: time 0
        {3, "2", "192", "7", "0", 2, "C107"},
        {4, "-", "240", "0", "F07E7F0901F7", 3, "F07E7F0901F7"},
        {4, "-", "240", "0", "F0 7E 7F 09 01 F7 0", 3, "F07E7F0901F7"}, // blanks, and an odd digit dropped
        {1, "-", "255", "1", " words ", 0, "FF01776F726473"},
        {1, "-", "255", "33", "02", 0, "FF2102"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Event);
        d.MidiGrid1->SetRow(c.Row);
        Fields(d, c.Ch, c.Ev, c.V1, c.V2);
        const int before = d.ShownTrack()->Count;
        // Read before the click, because the insert moves the event at this index. Row 1 is the
        // exception: the new event goes to time 0 and not to the 96 of the note it precedes.
        const uint32_t time = c.Row == 1 ? 0 : d.ShownTrack()->Events()[c.Index].Time;
        d.Button1Click();
        ASSERT_EQ(d.ShownTrack()->Count, before + 1);
        EXPECT_EQ(Track(d)[size_t(c.Index)], std::to_string(time) + ":" + c.Event);
        EXPECT_EQ(d.Label1->text().toInt(), before + 1);
        EXPECT_EQ(d.MidiGrid1->Row(), c.Row); // the new event is the selected one
    }
    EXPECT_TRUE(d.ShownTrack()->Modified);
}

TEST_F(TEditTest, RefusedInsertsSayWhyAndChangeNothing) {
    TDebugForm& d = Song();
    const std::vector<std::string> before = Track(d);
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-", "255", "47", ""}, "The track already ends with an End of Track."},
        {{"-", "240", "0", "41 10 42"}, "A SysEx text must begin with F0 or F7."},
        {{"x", "144", "60", "1"}, "'x' is not a valid integer value"},
    };
    for (const auto& [fields, message] : cases) {
        // The boxes pile up over the cases; without this the check for exactly one would fail from
        // the second case on.
        Services.Boxes.clear();
        Fields(d, fields[0], fields[1], fields[2], fields[3]);
        d.Button1Click();
        ASSERT_EQ(Services.Boxes.size(), 1u);
        EXPECT_EQ(Services.Boxes[0].Text, message);
    }
    EXPECT_EQ(Track(d), before);
}

TEST_F(TEditTest, MetaInsertsOfTempoRemeasureTheSongAndTextsDoNot) {
    TDebugForm& d = Song();
    // The last note-off (tick 288) ends the song: 96 ticks at 500 ms a quarter, 192 at 250.
    EXPECT_EQ(Form->ui->dur2->Time(), 1000u);
    // The tempo events are in track 0. The text inserted there at row 1 moves the second tempo
    // from row 2 to row 3.
    d.UpDown1->setValue(0);
    d.MidiGrid1->SetRow(1);
    Fields(d, "-", "255", "1", "a text");
    d.Button1Click();
    EXPECT_EQ(Form->ui->dur2->Time(), 1000u);
    // The change of the second tempo (row 3 now) to 1 s a quarter keeps its time.
    d.MidiGrid1->SetRow(3);
    ASSERT_EQ(Track(d)[2], "96:FF5103D090");
    // 0F4240 is 1000000 microseconds a quarter.
    Fields(d, "-", "255", "81", "0F4240");
    d.Button2Click();
    EXPECT_EQ(Track(d)[2], "96:FF510F4240");
    // The first 96 ticks still take 500 ms, and the two quarters from 96 to 288 now take 1 s each:
    // 2500 ms in all.
    EXPECT_EQ(Form->ui->dur2->Time(), 500u + 2 * 1000u);
    EXPECT_EQ(Form->ui->MyTrackBar1->Max(), 2500);
    // Row 4 is the End of Track at 384, three quarters after the change: 500 + 3000 ms.
    EXPECT_EQ(Cell(d, 2, 4), "00:00:03.50"); // the list's times follow the new tempo
}

TEST_F(TEditTest, ChangeOfAChannelEventKeepsItsTimeAndMarksTheTrack) {
    TDebugForm& d = Song();
    // Clears the mark first, so that Modified below can only come from the change itself.
    Form->Engine.MidiData1.ClearModified();
    d.MidiGrid1->SetRow(3);
    Fields(d, "3", "144", "67", "1");
    d.Button2Click();
    // Channel 3 gives status 0x90 + 2, and 67 is 0x43. The time of 192 comes from the old event,
    // as the fields hold none.
    EXPECT_EQ(Track(d)[2], "192:924301");
    EXPECT_TRUE(d.ShownTrack()->Modified);
    // A SysEx made a channel event gives its block back (the sanitizer sees a leak otherwise).
    d.MidiGrid1->SetRow(1);
    Fields(d, "-", "240", "0", "F0 01 F7");
    d.Button2Click();
    EXPECT_EQ(Track(d)[0], "96:F001F7");
    Fields(d, "1", "176", "1", "2");
    d.Button2Click();
    EXPECT_EQ(Track(d)[0], "96:B00102");
    // Three changes replaced events in place, so the count is that of the fresh song.
    EXPECT_EQ(d.ShownTrack()->Count, 5);
}

TEST_F(TEditTest, DeleteRefusesTheLastEventAndReflectsTheNextOne) {
    TDebugForm& d = Song();
    // Row 2 is the note-off at 192. Once it is gone the note-on of key 62 moves into the row, and
    // the fields must show that event.
    d.MidiGrid1->SetRow(2);
    d.Button3Click();
    EXPECT_EQ(d.ShownTrack()->Count, 4);
    EXPECT_EQ(d.EdEv->text().toStdString(), "144"); // the note-on now selected
    EXPECT_EQ(d.EdVal1->text().toStdString(), "62");
    d.UpDown1->setValue(0);
    // A song with one empty track. After loading it holds a single event, which the delete button
    // must leave in place.
    Services.OpenAnswers.push_back({SaveSong("end.mid", {{}})});
    d.Open1Click();
    ASSERT_EQ(d.ShownTrack()->Count, 1);
    d.Button3Click();
    EXPECT_EQ(d.ShownTrack()->Count, 1);
}

TEST_F(TEditTest, RangeCommandsWorkOnTheSelectedMatchingEvents) {
    TDebugForm& d =
        ShowOn(SaveSong("range.mid", {{Tempo(0, 500000)},
                                      {Prog(0, 0, 5), Prog(10, 0, 5), Prog(20, 0, 5), Prog(30, 0, 7),
                                       Prog(40, 0, 7), Prog(50, 0, 9), Prog(60, 1, 5)}}));
    d.UpDown1->setValue(1);
    Form->Engine.MidiData1.ClearModified();
    // Limits the list to channel messages, so SelectAll1 leaves out the End of Track.
    Item(d, "AllchannelMessages1")->trigger();
    // Selecting reflects the current row into both range rows: the rows are typed after it.
    Item(d, "SelectAll1")->trigger();
    Range(d, {"1", "192", "5", "0"}, {"1", "192", "6", "0"});
    d.Button6Click(); // Optimize
    // Of a run of equal program changes the first stays, so 10, 20 and 40 go. The run of 7 is
    // thinned as well although the row names 5: the value does not limit this command. Channel 2
    // is left alone.
    EXPECT_EQ(Track(d), (std::vector<std::string>{"0:C005", "30:C007", "50:C009", "60:C105", "60:FF2F"}));
    // The four program changes; the End of Track is not among the filtered events.
    EXPECT_EQ(d.Label19->text().toStdString(), "(Filtered: 4)");
    Item(d, "SelectAll1")->trigger();
    Range(d, {"1", "192", "5", "0"}, {"1", "192", "6", "0"});
    d.Button4Click(); // Change 5 to 6 on channel 1 only
    EXPECT_EQ(Track(d)[0], "0:C006");
    EXPECT_EQ(Track(d)[3], "60:C105");
    EXPECT_TRUE(d.ShownTrack()->Modified);
    // Only the first row is selected, so the insert has a single event to match.
    d.MidiGrid1->SetSelection(1, 1);
    Range(d, {"1", "192", "6", "0"}, {"1", "176", "0", "1"});
    d.Button7Click(); // Insert before the one match, at its time
    EXPECT_EQ(Track(d)[0], "0:B00001");
    EXPECT_EQ(Track(d)[1], "0:C006");
    Item(d, "SelectAll1")->trigger();
    Range(d, {"1", "192", "7", "0"}, {});
    d.Button5Click(); // Delete
    EXPECT_EQ(Track(d), (std::vector<std::string>{"0:B00001", "0:C006", "50:C009", "60:C105", "60:FF2F"}));
    // Label1 counts the whole track with its End of Track, unlike the filtered count in Label19.
    EXPECT_EQ(d.Label1->text().toStdString(), "5");
}

TEST_F(TEditTest, RangeInsertBeforeEveryMatchIncludesTheLastSelected) {
    TDebugForm& d =
        ShowOn(SaveSong("r.mid", {{Tempo(0, 500000)}, {Prog(0, 0, 1), Prog(10, 0, 1), Prog(20, 0, 1)}}));
    d.UpDown1->setValue(1);
    d.MidiGrid1->SetSelection(1, 3);
    Range(d, {"1", "192", "1", "0"}, {"2", "176", "7", "9"});
    d.Button7Click();
    // Each insert moves the matches after it. The last one starts at index 2 and stands at 4 when
    // its turn comes, so an end fixed before the first insert would leave it out.
    EXPECT_EQ(Track(d), (std::vector<std::string>{"0:B10709", "0:C001", "10:B10709", "10:C001", "20:B10709",
                                                  "20:C001", "20:FF2F"}));
}

TEST_F(TEditTest, TheActionsMenuInsertsItsReadyMadeEvents) {
    TDebugForm& d = Song();
    struct TCase {
        const char* Item;
        std::string Event;
    };
    const TCase cases[] = {
        {"InsertLoopStart1", "B07400"},
        {"InsertLoopEnd1", "B0757F"},
        {"InsertGMReset1", "F07E7F0901F7"},
        {"InsertGSReset1", "F04110421240007F0041F7"},
        {"InsertXGReset1", "F043104C00007E00F7"},
        {"InsertGM2Reset1", "F07E7F0903F7"},
        {"InsertQVReset1", "F0502C207E1F00007F00F7"},
        {"InsertMT32Reset1", "F0411016127F01F7"},
        {"InsertPortSelect1", "FF2103"},
    };
    // Takes the place of the number dialog. Returning true accepts the value, and the 7 lies above
    // max on purpose.
    d.AskNumber = [](const std::string& caption, const std::string& prompt, int max, int& value) {
        EXPECT_EQ(caption, "Event Debugger");
        EXPECT_EQ(prompt, "Select Port Number (0-3)");
        EXPECT_EQ(max, 3);
        value = 7; // clamped
        return true;
    };
    for (const TCase& c : cases) {
        d.MidiGrid1->SetRow(2);
        Item(d, c.Item)->trigger();
        // Row 2 is first the note-off at 192 and afterwards the event inserted last, which has the
        // same time. Every case therefore lands at index 1 with time 192.
        EXPECT_EQ(Track(d)[1], "192:" + c.Event) << c.Item;
    }
    // The clamped number is remembered, not the 7 that was typed.
    EXPECT_EQ(DebugPortNumber, 3);
}

TEST_F(TEditTest, AZeroNumeratorIsStoredAsAWholeTimeSignatureThatOtherProgramsRead) {
    TDebugForm& d = Song();
    d.UpDown1->setValue(0);
    d.MidiGrid1->SetRow(1);
    Fields(d, "-", "255", "88", "00 03 18 08");
    d.Button1Click();
    EXPECT_EQ(Track(d)[0], "0:FF5801031808");
    Services.SaveAnswers.push_back(Dir.File("saved.mid"));
    d.Save1Click();
    // Numerator 1, denominator 2 to the power of 3, then 0x18 = 24 and 8 as typed.
    EXPECT_EQ(ReadMidi("timesig", Dir.File("saved.mid")), "1 8 24 8\n");
}

// ---- Edits while the song plays ----------------------------------------------------------------

TEST_F(TEditTest, EditsWhileTheSongPlaysNeitherSkipNorRepeatEvents) {
    // Playback moves on only when the test advances this clock, so each edit falls at a known
    // position between two timer steps.
    TVirtualMMTimerScope clock;
    std::vector<TEv> notes;
    // Forty notes, 24 ticks apart and 20 long, each with a key of its own from 30 to 69. A skipped
    // or repeated event can thus be told from its key alone. At 96 ticks a quarter and 500 ms a
    // quarter the last note-off comes at about 4.98 s.
    for (int i = 0; i < 40; ++i) {
        notes.push_back(Note(uint32_t(i * 24), 0, 30 + i, 90));
        notes.push_back(NoteOff(uint32_t(i * 24 + 20), 0, 30 + i));
    }
    TDebugForm& d = ShowOn(SaveSong("play.mid", {{Tempo(0, 500000)}, notes}));
    d.UpDown1->setValue(1);
    Form->StartPlayer();
    ASSERT_TRUE(Form->Engine.Orvanel1.Play());
    // Between steps: inserts and deletes just before the next event to play and after it, single
    // and in ranges.
    TTrackOutput& output = *Form->Engine.TrackOutputs1.GetOutput(1);
    for (int step = 0; step < 12; ++step) {
        // Steps of unequal length stop the song at varying places between the events.
        clock.Timer().Advance(step % 2 ? 61 : 97);
        // The index, from 0, of the next event to play. Used as a row, which counts from 1, the
        // same number selects the event just played; so it has to be at least 1.
        const int next = output.NextIndex;
        ASSERT_GE(next, 1);
        ASSERT_LT(next, d.ShownTrack()->Count);
        d.MidiGrid1->SetRow(next); // the last event played
        Fields(d, "2", "176", "7", std::to_string(step));
        d.Button1Click();
        // The insert came before the play position and moved what follows by one. If the index
        // stayed, the event just played would sound again.
        EXPECT_EQ(output.NextIndex, next + 1);
        // Ten rows further on, beyond the play position. This insert must not move it.
        d.MidiGrid1->SetRow(next + 10);
        Fields(d, "2", "176", "10", "64");
        d.Button1Click();
        // The first insert still stands in this row. Deleting it takes the index back by one;
        // otherwise an event would be skipped.
        d.MidiGrid1->SetRow(next);
        d.Button3Click(); // the first insert again
        EXPECT_EQ(output.NextIndex, next);
        Item(d, "SelectAll1")->trigger();
        // Button7 puts a controller 11 before each controller 10, Button5 deletes the controllers
        // 10, and Button6 then thins the repeated controllers 11. The notes are untouched, but
        // their indices change around the play position.
        Range(d, {"2", "176", "10", "64"}, {"2", "176", "11", "64"});
        d.Button7Click();
        d.Button5Click();
        Range(d, {"2", "176", "11", "64"}, {});
        d.Button6Click();
    }
    // The steps above advanced 6 * 97 + 6 * 61 = 948 ms; this is well past the end of the song.
    clock.Timer().Advance(8000);
    ASSERT_TRUE(Form->Engine.Orvanel1.GetFinished());
    std::map<int, int> on, off;
    for (const auto& m : Loopback->Messages(0)) {
        // Only channel 1 is counted, so the controllers inserted on channel 2 do not matter. A
        // note-on with velocity 0 counts as a note-off.
        if (m.size() == 3 && m[0] == 0x90 && m[2] > 0) ++on[m[1]];
        if (m.size() == 3 && (m[0] == 0x80 || (m[0] == 0x90 && m[2] == 0))) ++off[m[1]];
    }
    for (int key = 30; key < 70; ++key) {
        // A key that did not sound is created with 0 by the map and fails here, just as a repeated
        // one fails with 2.
        EXPECT_EQ(on[key], 1) << key;
        EXPECT_EQ(off[key], 1) << key;
    }
}
