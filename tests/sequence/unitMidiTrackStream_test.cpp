/*
 * Checks a MIDI track stored as an array of 15-byte event records: how it grows, how it is read
 * from an MTrk chunk, edited and written back. Helpers build input in one of three ways: raw
 * records appended with Append or TrackOf, chunk bytes fed to Read, or events added through the
 * track's own methods after NewTrack. EventsOf then copies the track into plain values, so that
 * expectations compare contents and not block addresses. Blocks belong to the track that holds
 * their record, and much of the code here tests that ownership. Some tests depend on the globals
 * IgnoreEndofTrack, UseBassMidi and VSTiActive, which they set through scoped objects.
 */
#include "sequence/unitMidiTrackStream.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/ExpectThrow.h"
#include "tests/ScopedValue.h"
#include "tests/SmfBytes.h"

using namespace smf;

namespace {
// Builds a record that owns no block: Len stays 0 through the value initialisation, and the two
// data bytes sit in the record itself.
TMidiEventData Channel(uint32_t time, uint8_t status, uint8_t d1, uint8_t d2) {
    TMidiEventData e{};
    e.Time = time;
    e.Event.Status = status;
    e.Event.Data1 = d1;
    e.Event.Data2 = d2;
    return e;
}

// Builds a record whose bytes live in a block from NewEventBlock. The record is a plain value and
// frees nothing, so it has to be appended to exactly one track, which then owns the block. For a
// meta the first byte is its type, so Len counts the type too.
TMidiEventData WithBlock(uint32_t time, uint8_t status, std::initializer_list<uint8_t> bytes) {
    TMidiEventData e{};
    e.Time = time;
    e.Len = static_cast<uint16_t>(bytes.size());
    e.Event.Status = status;
    uint8_t* block = NewEventBlock(bytes.size());
    std::copy(bytes.begin(), bytes.end(), block);
    e.Event.SetData(block);
    return e;
}

// Copies the raw record to the end of the array, ownership of its block included. It goes around
// the insert methods: times are not put in order, and neither TrackNameEvent nor TempoEvents is
// updated, so a caller that needs them sets them by hand. Position is derived from Count because
// an earlier call may have left the stream elsewhere.
void Append(TMidiTrackStream& track, const TMidiEventData& e) {
    track.SetPosition(int64_t(track.Count) * 15);
    track.WriteBuffer(&e, 15);
    ++track.Count;
}
} // namespace

TEST(TrackStream, CreationDefaultsAndIndexedAccess) {
    TMidiTrackStream track(3);
    EXPECT_EQ(track.TrackNo, 3);
    EXPECT_TRUE(track.NoChannelEvent);
    EXPECT_TRUE(track.NoProgram);
    EXPECT_EQ(track.SynthMode, 0);
    // An index outside the array gives null and does not throw. That covers index 0 of an empty
    // track here, and -1 and Count below.
    EXPECT_EQ(track.GetEvent(0), nullptr);

    Append(track, Channel(0, 0x90, 60, 100));
    Append(track, Channel(10, 0x80, 60, 0));
    EXPECT_EQ(track.GetEvent(-1), nullptr);
    EXPECT_EQ(track.GetEvent(track.Count), nullptr);
    ASSERT_NE(track.GetEvent(1), nullptr);
    EXPECT_EQ(track.GetEvent(1)->Time, 10u);
    // Records are packed without padding: event 1 starts 15 bytes after event 0. Append and the
    // position checks in Read rely on the same size.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(track.GetEvent(1)) - track.Memory(), 15);
}

TEST(TrackStream, PointersStayValidWhileTheArrayGrows) {
    // The 20,000 records take 300,000 bytes, which fits in the 1 << 20 passed here. The array must
    // grow without moving, because TrackNameEvent and TempoEvents hold addresses of records and
    // would dangle after a move.
    TMidiTrackStream track(0, 1 << 20, 0);
    Append(track, Channel(0, 0xC0, 5, 0));
    PMidiEventData first = track.GetEvent(0);
    for (int i = 1; i < 20000; ++i) Append(track, Channel(i, 0x90, 60, 1));
    EXPECT_EQ(track.GetEvent(0), first);
    EXPECT_EQ(first->Event.Data1, 5);
}

TEST(TrackStream, DestructorFreesExactlyTheBlocksItOwns) {
    // Under ASan a freed channel message or a missed block fails this test.
    auto track = std::make_unique<TMidiTrackStream>(0);
    Append(*track, WithBlock(0, 0xFF, {0x03, 'P', 'n'}));
    Append(*track, WithBlock(0, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    Append(*track, WithBlock(0, 0xF7, {0x01}));
    Append(*track, WithBlock(0, 0xFF, {0x2F})); // meta without data: Len 1, type only
    EXPECT_EQ(track->GetEvent(3)->Len, 1);
    // The status has to decide ownership. If a nonzero Len were enough, the bytes 0xAB and 0xCD
    // would be treated as part of a block address and freed.
    TMidiEventData note = Channel(0, 0x90, 0xAB, 0xCD);
    note.Len = 9; // a channel message never owns a block, whatever Len says
    Append(*track, note);
    TMidiEventData scanned{};
    scanned.Event.Status = 0xF0; // scan mode: no block
    Append(*track, scanned);
    track.reset();
}

// ---- MTrk reader, writer and edits ------------------------------------------------------------

namespace {
// A record as a comparable value. Block is a copy of the bytes, so two tracks compare equal when
// their events have the same content at different addresses. Len is not compared for events
// without a block; tests that care about it look at the record.
struct TEv {
    uint32_t Time;
    uint8_t Status, Data1, Data2;
    Bytes Block;
    bool operator==(const TEv&) const = default;
};
// GoogleTest finds this function by argument lookup and calls it when a comparison fails. Time is
// printed in decimal and the rest in hexadecimal; the stream keeps its base, so it is set back to
// decimal at the end.
void PrintTo(const TEv& e, std::ostream* os) {
    *os << e.Time << ":" << std::hex << int(e.Status) << " " << int(e.Data1) << " " << int(e.Data2) << " [";
    for (uint8_t b : e.Block) *os << int(b) << " ";
    *os << "]" << std::dec;
}

// Turns each record into a value. Data bytes are copied just for statuses below 0xF0, stray data
// bytes with status 0 included. A system status without a block, such as 0xF8 or a SysEx read in
// scan mode, comes out with zero data bytes and an empty block.
std::vector<TEv> EventsOf(const TMidiTrackStream& t) {
    std::vector<TEv> out;
    for (int i = 0; i < t.Count; ++i) {
        const TMidiEventData& e = *t.GetEvent(i);
        TEv v{e.Time, e.Event.Status, 0, 0, {}};
        if (OwnsBlock(e))
            v.Block.assign(e.Event.Data(), e.Event.Data() + e.Len);
        else if (e.Event.Status < 0xF0)
            v.Data1 = e.Event.Data1, v.Data2 = e.Event.Data2;
        out.push_back(v);
    }
    return out;
}

// What a written track reads back as: stray data bytes and metas without a kept type are left
// out, other system statuses come back as escapes.
std::vector<TEv> AsWritten(std::vector<TEv> events) {
    std::vector<TEv> out;
    for (TEv& e : events) {
        // Dropping an event needs no change to its neighbours, because times are absolute here and
        // the writer computes deltas from the events it does write.
        if (e.Status < 0x80 || (e.Status == 0xFF && e.Block.empty())) continue;
        // 0xF8 at time 16, for example, becomes status 0xF7 with the one-byte block {0xF8}. SysEx,
        // escapes and metas pass unchanged, and so does a scanned SysEx with no bytes, which reads
        // back as one of length 0.
        if (e.Status > 0xF0 && e.Status != 0xF7 && e.Status != 0xFF) e = {e.Time, 0xF7, 0, 0, {e.Status}};
        out.push_back(e);
    }
    return out;
}

struct TRead {
    std::unique_ptr<TMidiTrackStream> Track;
    // Both lists start with one entry of 0, which stays in front of the keys the reader adds.
    // Expected lists therefore begin with 0 as well.
    TPatchKeyList Instruments{0}, Kits{0};
    TChannelFirstPatches Channels;
    uint32_t End = 0;
    TRead(int trackNo = 1) : Track(std::make_unique<TMidiTrackStream>(trackNo)) {
        // Fills the table with the marker for "not met yet": 0xFF in the byte fields and -1 in
        // FirstTrack. The reader fills in only what still has this value, so a table of zeros
        // would look like a song with program 0 and bank 0 already chosen.
        std::memset(Channels.data(), 0xFF, sizeof Channels);
    }
    TMidiTrackStream& operator*() { return *Track; }
    TMidiTrackStream* operator->() { return Track.get(); }
};

std::unique_ptr<TMemoryStream> StreamOf(const Bytes& bytes) {
    auto s = std::make_unique<TMemoryStream>();
    s->WriteBuffer(bytes.data(), int64_t(bytes.size()));
    // Writing leaves the position at the end, and the reader starts at the current position.
    s->SetPosition(0);
    return s;
}

// Reads one chunk, so file must hold nothing after it. Two conditions are checked on each call:
// the source is consumed to its last byte, and the track is left positioned behind its last
// record. They use EXPECT because the ASSERT macros need a function that returns void.
TRead Read(const Bytes& file, bool scan = false, int trackNo = 1, uint32_t start = 0) {
    TRead r(trackNo);
    auto s = StreamOf(file);
    r.End = r->ReadFromSMF(*s, r.Instruments, r.Kits, r.Channels, start, scan);
    EXPECT_EQ(s->Position(), int64_t(file.size()));
    EXPECT_EQ(r->Position(), int64_t(r->Count) * 15);
    return r;
}

// Returns the whole chunk, with its id and length, as it would stand in a file. The track is taken
// by non-const reference because writing uses its stream position.
Bytes Write(TMidiTrackStream& t) {
    TMemoryStream s;
    t.WriteToSMF(s);
    return Bytes(s.Memory(), s.Memory() + s.Size());
}

TEv Ch(uint32_t time, uint8_t status, uint8_t d1, uint8_t d2 = 0) {
    return {time, status, d1, d2, {}};
}
// The block of a meta begins with its type byte, so an End of Track is Blk(time, 0xFF, {0x2F}).
TEv Blk(uint32_t time, uint8_t status, Bytes block) {
    return {time, status, 0, 0, std::move(block)};
}
} // namespace

// One row of the round-trip table. The defaults describe a track in which the reader detects
// nothing, so a row names just the facts it expects to differ. Rows use designated initialisers,
// which must follow the order of the fields.
struct TRoundTripCase {
    const char* Name;
    Bytes Body;
    bool Scan = false;
    bool IgnoreEnd = true;
    int Count = -1; // events after the first read, -1: not checked
    uint8_t SynthMode = 0;
    bool PartSysEx = false;
    uint8_t Port = 0;
    bool HasLoop = false;
};

// Read, write, read again: the second read gives the events of the first as the writer carries
// them, and the same facts.
TEST(TrackReader, RoundTripTable) {
    // The first row gives 8 events because the reader carries running status across the meta and
    // the SysEx: 3E 40 and 40 40 are still notes under 0x90, and the lone 06 is a second program
    // change under 0xC0. In the row with a top bit set, 90 90 40 is a note with first data byte
    // 0x90. The writer has to repeat the status there, since in running form that byte would be
    // read back as a new status.
    const std::vector<TRoundTripCase> cases = {
        {.Name = "running status across meta and SysEx",
         .Body = Cat({{0x00, 0x90, 0x3C, 0x40},
                      Meta(0, 0x01, Str("hi")),
                      {0x00, 0x3E, 0x40},
                      {0x00, 0xF0, 0x03, 0x01, 0x02, 0xF7},
                      {0x05, 0x40, 0x40, 0x00, 0xC0, 0x05, 0x00, 0x06},
                      EndOfTrackEvent}),
         .Count = 8},
        {.Name = "F7 forms: split SysEx, escaped realtime, empty",
         .Body = Cat({{0x00, 0xF0, 0x03, 0x43, 0x12, 0x00, 0x10, 0xF7, 0x02, 0x34, 0xF7, 0x00, 0xF7, 0x01,
                       0xF8, 0x00, 0xF7, 0x00},
                      EndOfTrackEvent}),
         .Count = 5},
        {.Name = "GS reset as an escape",
         .Body = Cat({{0x00, 0xF7, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
                      EndOfTrackEvent}),
         .Count = 2,
         .SynthMode = 2},
        {.Name = "GM",
         .Body = Cat({{0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, EndOfTrackEvent}),
         .Count = 2,
         .SynthMode = 1},
        {.Name = "GS",
         .Body = Cat({{0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7},
                      EndOfTrackEvent}),
         .Count = 2,
         .SynthMode = 2},
        {.Name = "XG",
         .Body = Cat({{0x00, 0xF0, 0x08, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}, EndOfTrackEvent}),
         .Count = 2,
         .SynthMode = 3},
        {.Name = "GM2",
         .Body = Cat({{0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x03, 0xF7}, EndOfTrackEvent}),
         .Count = 2,
         .SynthMode = 4},
        {.Name = "QV",
         .Body = Cat({{0x00, 0xF0, 0x0A, 0x50, 0x2C, 0x20, 0x7E, 0x1F, 0x00, 0x00, 0x7F, 0x00, 0xF7},
                      EndOfTrackEvent}),
         .Count = 2,
         .SynthMode = 5},
        {.Name = "MT-32",
         .Body = Cat({{0x00, 0xF0, 0x05, 0x41, 0x10, 0x16, 0x12, 0x00}, EndOfTrackEvent}),
         .Count = 2,
         .SynthMode = 6},
        {.Name = "SC-88",
         .Body = Cat({{0x00, 0xF0, 0x0A, 0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7F, 0x01, 0x6E, 0xF7},
                      EndOfTrackEvent}),
         .Count = 2,
         .SynthMode = 7},
        {.Name = "later mode wins",
         .Body = Cat({{0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09,
                       0x03, 0xF7},
                      EndOfTrackEvent}),
         .Count = 3,
         .SynthMode = 4},
        {.Name = "GS part SysEx",
         .Body = Cat({{0x00, 0xF0, 0x0B, 0x41, 0x10, 0x42, 0x12, 0x40, 0x11, 0x00, 0x10, 0x00, 0x1F, 0xF7},
                      EndOfTrackEvent}),
         .Count = 2,
         .PartSysEx = true},
        {.Name = "XG part SysEx",
         .Body = Cat({{0x00, 0xF0, 0x08, 0x43, 0x10, 0x4C, 0x08, 0x00, 0x02, 0x05, 0xF7}, EndOfTrackEvent}),
         .Count = 2,
         .PartSysEx = true},
        {.Name = "XG 51-byte part SysEx",
         .Body =
             Cat({{0x00, 0xF0, 0x33, 0x43, 0x10, 0x4C, 0x00, 0x29, 0x08}, Bytes(45, 0x00), EndOfTrackEvent}),
         .Count = 2,
         .PartSysEx = true},
        {.Name = "modes and parts in scan mode",
         .Body = Cat({{0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x00, 0xF0, 0x08, 0x43, 0x10, 0x4C,
                       0x08, 0x00, 0x02, 0x05, 0xF7},
                      EndOfTrackEvent}),
         .Scan = true,
         .Count = 3,
         .SynthMode = 1,
         .PartSysEx = true},
        {.Name = "kept metas in scan mode",
         .Body = Cat({Meta(0, 0x01, Str("dropped")),
                      Meta(0, 0x03, Str("Name")),
                      Meta(0, 0x06, Str("loopStart")),
                      Meta(0, 0x09, Str("Dev")),
                      Meta(0, 0x21, {0x02}),
                      Meta(0, 0x51, {0x07, 0xA1, 0x20}),
                      Meta(0, 0x58, {4, 2, 24, 8}),
                      Meta(0, 0x59, {0, 0}),
                      Meta(0, 0x7F, {0, 0, 0x41}),
                      {0x00, 0x90, 0x3C, 0x40},
                      EndOfTrackEvent}),
         .Scan = true,
         .Count = 11,
         .Port = 2,
         .HasLoop = true},
        {.Name = "port: name PartC",
         .Body = Cat({Meta(0, 0x03, Str("Piano PartC")), {0x00, 0x90, 0x3C, 0x40}, EndOfTrackEvent}),
         .Count = 3,
         .Port = 2},
        {.Name = "port: B and two digits",
         .Body = Cat({Meta(0, 0x03, Str("B01 Bass")), EndOfTrackEvent}),
         .Count = 2,
         .Port = 1},
        {.Name = "port: B and letters",
         .Body = Cat({Meta(0, 0x03, Str("Bass")), EndOfTrackEvent}),
         .Count = 2},
        {.Name = "port: name after port meta wins",
         .Body = Cat({Meta(0, 0x21, {0x03}), Meta(0, 0x03, Str("PartB")), EndOfTrackEvent}),
         .Count = 3,
         .Port = 1},
        {.Name = "port: port meta after a name changes nothing",
         .Body = Cat({Meta(0, 0x03, Str("D16")), Meta(0, 0x21, {0x01}), EndOfTrackEvent}),
         .Count = 3,
         .Port = 3},
        {.Name = "port: port meta alone",
         .Body = Cat({Meta(0, 0x21, {0x02}), Meta(0, 0x21, {0x01}), EndOfTrackEvent}),
         .Count = 3,
         .Port = 2},
        {.Name = "loop: two CC2 markers on one tick",
         .Body = Cat({{0x00, 0xB0, 0x02, 0x00, 0x00, 0xB0, 0x02, 0x00}, EndOfTrackEvent}),
         .Count = 3},
        {.Name = "loop: CC116 after a cleared pair",
         .Body = Cat({{0x00, 0xB0, 0x02, 0x00, 0x00, 0x02, 0x00, 0x10, 0x74, 0x05}, EndOfTrackEvent}),
         .Count = 4,
         .HasLoop = true},
        {.Name = "loop: CC111 value 0",
         .Body = Cat({{0x00, 0xB0, 0x6F, 0x00}, EndOfTrackEvent}),
         .Count = 2,
         .HasLoop = true},
        {.Name = "loop: CC111 value 5 is none",
         .Body = Cat({{0x00, 0xB0, 0x6F, 0x05}, EndOfTrackEvent}),
         .Count = 2},
        {.Name = "loop: marker text",
         .Body = Cat({Meta(0, 0x06, Str("loopStart")), EndOfTrackEvent}),
         .Count = 2,
         .HasLoop = true},
        {.Name = "loop: marker text case as written",
         .Body = Cat({Meta(0, 0x06, Str("LoopStart")), EndOfTrackEvent}),
         .Count = 2},
        {.Name = "events after End of Track kept",
         .Body = Cat({EndOfTrackEvent, {0x10, 0x90, 0x3C, 0x40}}),
         .Count = 2},
        {.Name = "events after End of Track dropped",
         .Body = Cat({EndOfTrackEvent, {0x10, 0x90, 0x3C, 0x40}}),
         .IgnoreEnd = false,
         .Count = 1},
        {.Name = "missing End of Track added",
         .Body = {0x00, 0x90, 0x3C, 0x40, 0x20, 0x80, 0x3C, 0x00},
         .Count = 3},
        {.Name = "data bytes before any status",
         .Body = Cat({{0x05, 0x3C, 0x00, 0x3D, 0x10, 0x90, 0x3C, 0x40}, EndOfTrackEvent}),
         .Count = 4},
        {.Name = "system statuses without data",
         .Body = Cat({{0x00, 0xF8, 0x00, 0xF2, 0x07, 0xF6}, EndOfTrackEvent}),
         .Count = 4},
        {.Name = "data byte with its top bit set",
         .Body = Cat({{0x00, 0x90, 0x3C, 0x40, 0x00, 0x90, 0x90, 0x40}, EndOfTrackEvent}),
         .Count = 3},
        {.Name = "empty chunk", .Body = {}, .Count = 1},
    };
    for (const TRoundTripCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Lives to the end of the loop body, so that both reads of a case run under the same rule
        // for events after End of Track.
        TScopedValue ignore(IgnoreEndofTrack, c.IgnoreEnd);
        TRead first = Read(Track(c.Body), c.Scan);
        if (c.Count >= 0) {
            // The count includes an End of Track that the reader adds: the row without one has two
            // events in its body and expects 3, and an empty chunk gives 1. Scan mode drops bytes
            // but no events, so the text "dropped" is still one of the 11.
            EXPECT_EQ(first->Count, c.Count);
        }
        // The last recognised reset decides, so GM followed by GM2 gives 4. A reset packed in an
        // F7 escape counts like one in a SysEx: the two GS rows both give 2.
        EXPECT_EQ(first->SynthMode, c.SynthMode);
        EXPECT_EQ(first->PartSysEx, c.PartSysEx);
        // A track name outranks a port meta whichever comes first, and of two port metas the first
        // one holds: 2 then 1 gives 2. In a name, "PartC" gives 2, and a letter followed by two
        // digits works too: B01 gives 1 and D16 gives 3, but "Bass" gives 0.
        EXPECT_EQ(first->Port, c.Port);
        // Two CC2 events on one tick cancel each other, yet a CC116 later in the track still marks
        // a loop. CC111 counts with value 0 and not with 5. The marker text is compared with its
        // case, so "LoopStart" is no loop.
        EXPECT_EQ(first->HasLoop, c.HasLoop);
        Bytes written = Write(*first);
        TRead second = Read(written, c.Scan);
        // The expected side goes through AsWritten because some events change or vanish on the way
        // to a file. The first output may differ from the input chunk, for instance in running
        // status or an added End of Track.
        EXPECT_EQ(EventsOf(*second), AsWritten(EventsOf(*first)));
        EXPECT_EQ(second.End, first.End);
        if (!c.Scan) { // a scanned SysEx keeps no data to write
            EXPECT_EQ(second->SynthMode, first->SynthMode);
            EXPECT_EQ(second->PartSysEx, first->PartSysEx);
        }
        EXPECT_EQ(second->Port, first->Port);
        EXPECT_EQ(second->HasLoop, first->HasLoop);
        EXPECT_EQ(Write(*second), written) << "a second write changes nothing";
    }
}

TEST(TrackReader, StoresEventsAsTheRecordsDescribe) {
    TRead r = Read(Track(Cat({{0x05, 0x3C, 0x10, 0x90, 0x3C, 0x40, 0x00, 0xC1, 0x05},
                              Meta(0, 0x05, {0x00, 'l', 'a'}),
                              Meta(0, 0x01, {0x00}),
                              {0x81, 0x00, 0xF0, 0x02, 0x7E, 0xF7, 0x00, 0xF4},
                              {0x00, 0xFF, 0x2F, 0x00}})),
                   false, 0, 100);
    // The start time 100 is added to the deltas: 100 + 5 = 105, then 0x10 more gives 121, and the
    // delta 81 00 is 128, which gives 249. The byte 3C before any status is kept as an event with
    // status 0. In the lyric meta the leading 0x00 is stored as a space, while the one-byte text
    // meta keeps its 0x00.
    EXPECT_EQ(EventsOf(*r),
              (std::vector<TEv>{Ch(100 + 5, 0x00, 0x3C), Ch(121, 0x90, 0x3C, 0x40), Ch(121, 0xC1, 5),
                                Blk(121, 0xFF, {0x05, 0x20, 'l', 'a'}), Blk(121, 0xFF, {0x01, 0x00}),
                                Blk(249, 0xF0, {0x7E, 0xF7}), Ch(249, 0xF4, 0), Blk(249, 0xFF, {0x2F})}));
    // The result is an absolute time that includes the start time, not the length of the track.
    EXPECT_EQ(r.End, 249u);
    EXPECT_EQ(r->GetEvent(3)->Len, 4); // a meta holds its type and its data
}

TEST(TrackReader, MissingEndOfTrackGoesAtTheEndTime) {
    // The delta 83 60 is 3 * 128 + 96 = 480, so the added End of Track shares the time of the last
    // note-off.
    TRead r = Read(Track({0x00, 0x90, 0x3C, 0x40, 0x83, 0x60, 0x80, 0x3C, 0x00}));
    ASSERT_EQ(r->Count, 3);
    EXPECT_EQ(EventsOf(*r).back(), Blk(480, 0xFF, {0x2F}));
    EXPECT_EQ(r.End, 480u);
    TScopedValue ignore(IgnoreEndofTrack, true);
    TRead kept = Read(Track(Cat({EndOfTrackEvent, {0x10, 0x90, 0x3C, 0x40}})));
    EXPECT_EQ(kept->Count, 2) << "no second End of Track after events that follow one";
}

TEST(TrackReader, ChannelAnalysisAndPatchLists) {
    // Bank and program are tracked twice: for the whole track, in First* and the latest values,
    // and per channel in the shared table. Statuses B2 and C2 are channel 3, which has index 2.
    Bytes body = {0x00, 0xB2, 0x00, 0x08, 0x00, 0x20, 0x01, 0x00, 0xC2, 0x10, // ch 3: bank 8/1, program 16
                  0x00, 0x92, 0x3C, 0x40,                                     // notes on ch 3
                  0x00, 0xB2, 0x00, 0x09, 0x00, 0xC2, 0x11,                   // bank MSB 9, program 17
                  0x00, 0xC2, 0x10,  // 16 again: known key? no, bank changed
                  0x00, 0xC9, 0x19,  // drums on ch 10
                  0x00, 0xC9, 0x19}; // same drum key again
    body.insert(body.end(), EndOfTrackEvent.begin(), EndOfTrackEvent.end());
    TRead r = Read(Track(body), false, 4);
    // The First* fields keep the first value met and BankMSB follows the last one: 8 and then 9.
    // The LSB was sent once, so both of its fields are 1.
    EXPECT_EQ(r->FirstBankMSB, 8);
    EXPECT_EQ(r->BankMSB, 9);
    EXPECT_EQ(r->FirstBankLSB, 1);
    EXPECT_EQ(r->BankLSB, 1);
    EXPECT_EQ(r->FirstProgram, 16);
    EXPECT_TRUE(r->SeveralPrograms);
    EXPECT_EQ(r->FirstChannel, 2);
    EXPECT_TRUE(r->SeveralChannels);
    EXPECT_FALSE(r->NoChannelEvent);
    EXPECT_FALSE(r->NoProgram);
    EXPECT_TRUE(r->HasNotes);
    // A key is program << 16 | bank MSB << 8 | bank LSB. Program 16 appears twice because the bank
    // MSB changed from 8 to 9 between the two program changes, which makes a different key.
    EXPECT_EQ(r.Instruments,
              (TPatchKeyList{0, 16u << 16 | 8 << 8 | 1, 17u << 16 | 9 << 8 | 1, 16u << 16 | 9 << 8 | 1}));
    // Channel 10 goes into the list of kits. It sent no bank select itself, yet its key holds bank
    // 9/1, because the key is built from the latest bank of the track, whatever channel set it.
    // The repeated program change adds no second entry.
    EXPECT_EQ(r.Kits, (TPatchKeyList{0, 25u << 16 | 9 << 8 | 1}));
    const TChannelFirstPatch& ch3 = r.Channels[2];
    EXPECT_EQ(ch3.FirstTrack, 4);
    EXPECT_EQ(ch3.Program, 16);
    EXPECT_EQ(ch3.BankMSB, 8);
    EXPECT_EQ(ch3.BankLSB, 1);
    EXPECT_EQ(ch3.Notes, 1);
    // Channel 10 has a program change but no note, so Notes stays unset while FirstTrack is
    // filled. InsertMissingBankSelects needs this difference to pass over channels that play
    // nothing.
    EXPECT_EQ(r.Channels[9].Notes, 0xFF);
    EXPECT_EQ(r.Channels[9].FirstTrack, 4);
    EXPECT_EQ(r.Channels[0].FirstTrack, -1);

    // The first value met in the whole song wins; a later track only fills what is missing.
    auto s = StreamOf(Track(Cat({{0x00, 0xC2, 0x30, 0x00, 0xC0, 0x31}, EndOfTrackEvent})));
    TMidiTrackStream next(5);
    // The lists and the table of the previous read are passed on, so tracks have to be read in
    // song order. Channel 3 keeps program 16 from track 4 although 0x30 arrives here, and channel
    // 1 is new and takes 0x31 from track 5.
    next.ReadFromSMF(*s, r.Instruments, r.Kits, r.Channels, 0, false);
    EXPECT_EQ(r.Channels[2].Program, 16);
    EXPECT_EQ(r.Channels[2].FirstTrack, 4);
    EXPECT_EQ(r.Channels[0].Program, 0x31);
    EXPECT_EQ(r.Channels[0].FirstTrack, 5);
}

TEST(TrackReader, ScanModeKeepsTimingAndTheFewFacts) {
    TRead r = Read(
        Track(Cat({Meta(0, 0x03, Str("PartB")),
                   Meta(0, 0x01, Str("gone")),
                   {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7, 0x10, 0xC3, 0x05, 0x00, 0x95, 0x3C, 0x40},
                   EndOfTrackEvent})),
        true, 1);
    std::vector<TEv> ev = EventsOf(*r);
    // Scan mode keeps a record for each event, so count and times match a full read: name, text,
    // SysEx, program change, note and End of Track.
    ASSERT_EQ(ev.size(), 6u);
    EXPECT_EQ(ev[0], Blk(0, 0xFF, Bytes{0x03, 'P', 'a', 'r', 't', 'B'}));
    EXPECT_EQ(r->GetEvent(1)->Len, 0);
    // The SysEx was examined while its bytes were in the chunk and not copied. SynthMode is
    // therefore known below although the record is empty.
    EXPECT_EQ(r->GetEvent(2)->Len, 0);
    // The data byte 0x05 of the program change is not kept either. Just the status and the time
    // 0x10 = 16 remain.
    EXPECT_EQ(ev[3], Ch(16, 0xC3, 0));
    EXPECT_EQ(r->SynthMode, 1);
    EXPECT_EQ(r->Port, 1);
    EXPECT_EQ(r->GetTrackName(), "PartB");
    EXPECT_TRUE(r->HasNotes);
    EXPECT_TRUE(r->SeveralChannels);
    EXPECT_EQ(r->FirstChannel, 3);
    EXPECT_TRUE(r->NoProgram) << "no channel analysis in scan mode";
    EXPECT_EQ(r.Channels[3].Program, 0xFF);
    EXPECT_EQ(r.Instruments, TPatchKeyList{0});
}

TEST(TrackReader, MetaFacts) {
    TRead r = Read(Track(Cat({Meta(0, 0x09, {}),
                              Meta(0, 0x09, Str("Synth A")),
                              Meta(0, 0x09, {}),
                              Meta(0, 0x7F, {0, 0, 0x41}),
                              {0x10, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
                              Meta(0, 0x03, Str("Lead")),
                              EndOfTrackEvent})),
                   false, 2);
    EXPECT_EQ(r->DeviceName, "Synth A") << "an empty device name leaves the last one";
    EXPECT_TRUE(r->MSMarker);
    ASSERT_EQ(r->TempoEvents.size(), 1u);
    // TempoEvents holds the addresses of the records in the array and not copies. An edit that
    // shifts records therefore has to correct or clear this list, as it does TrackNameEvent.
    EXPECT_EQ(r->TempoEvents[0], r->GetEvent(4));
    EXPECT_EQ(r->TrackNameEvent, r->GetEvent(5));
    EXPECT_EQ(r->GetTrackName(), "Lead");
    // A track with number 0 leaves the list empty although it contains a tempo. For other tracks
    // the list names the events that can be merged elsewhere and then deleted.
    TRead first = Read(Track(Cat({Meta(0, 0x51, {0x07, 0xA1, 0x20}), EndOfTrackEvent})), false, 0);
    EXPECT_TRUE(first->TempoEvents.empty()) << "track 0 keeps its own tempo";
    TRead none = Read(Track(Cat({Meta(0, 0x09, {}), EndOfTrackEvent})));
    EXPECT_EQ(none->DeviceName, "");
}

TEST(TrackReader, ReadsFromFileStreamsAndStopsAfterTheChunk) {
    const Bytes one = Track(Cat({{0x00, 0x90, 0x3C, 0x40}, EndOfTrackEvent}));
    const Bytes two = Track(Cat({{0x00, 0xC0, 0x07}, EndOfTrackEvent}));
    const std::string path = testing::TempDir() + "two_tracks.bin";
    {
        // The inner scope closes the file, so the bytes are on disk before it is opened again for
        // reading.
        TFileStream f(path, fmCreate);
        Bytes both = Cat({one, two});
        f.WriteBuffer(both.data(), int64_t(both.size()));
    }
    TFileStream f(path, fmOpenRead);
    TRead a(0), b(1);
    a->ReadFromSMF(f, a.Instruments, a.Kits, a.Channels, 0, false);
    // The reader must stop exactly behind its chunk, since the next track is read from wherever
    // the stream stands.
    EXPECT_EQ(f.Position(), int64_t(one.size()));
    b->ReadFromSMF(f, b.Instruments, b.Kits, b.Channels, 0, false);
    EXPECT_EQ(f.Position(), int64_t(one.size() + two.size()));
    EXPECT_EQ(EventsOf(*a)[0], Ch(0, 0x90, 0x3C, 0x40));
    EXPECT_EQ(EventsOf(*b)[0], Ch(0, 0xC0, 7));
    std::remove(path.c_str());
}

// A chunk far longer than one commit step: read from a file, the reader gives back the pages of
// its copy that it has passed, and every event still comes out as read from memory.
TEST(TrackReader, LargeChunkFromAFileReadsAsFromMemory) {
    Bytes body;
    for (int i = 0; i < 700000; ++i) {
        // The data bytes depend on i, so a piece of the chunk read from the wrong place would show
        // up in the comparison. Each 97th event is a SysEx of 4 data bytes with a delta of 1,
        // which adds blocks and moves the time on. The body comes to about 2.8 million bytes.
        const Bytes event =
            i % 97 == 0 ? Bytes{0x01, 0xF0, 0x04, uint8_t(i & 0x7F), uint8_t(i >> 7 & 0x7F), 0x10, 0xF7}
                        : Bytes{0x00, 0x90, uint8_t(i & 0x7F), 0x40};
        body.insert(body.end(), event.begin(), event.end());
    }
    const Bytes file = Track(Cat({body, EndOfTrackEvent}));
    const std::string path = testing::TempDir() + "large_track.bin";
    {
        TFileStream f(path, fmCreate);
        f.WriteBuffer(file.data(), int64_t(file.size()));
    }
    TFileStream f(path, fmOpenRead);
    TRead fromFile(0);
    fromFile->ReadFromSMF(f, fromFile.Instruments, fromFile.Kits, fromFile.Channels, 0, false);
    std::remove(path.c_str());
    TRead fromMemory = Read(file, false, 0);
    // 700,000 events of the body and the End of Track. Checking the count first stops the test
    // before the comparison if the file read ended early.
    ASSERT_EQ(fromFile->Count, 700001);
    EXPECT_TRUE(EventsOf(*fromFile) == EventsOf(*fromMemory));
}

struct TBrokenCase {
    const char* Name;
    Bytes File;
    const char* Message;
};

// Every broken chunk fails with its message and leaves an empty track behind (LeakSanitizer checks
// that no block stays allocated).
TEST(TrackReader, BrokenTracksFailCleanly) {
    // Three ways to fail: the chunk ends within an event, an event does not fit the 16-bit Len, or
    // the stream ends within the chunk. The last message counts tracks from 1, so the default
    // track number 1 of TRead is reported as track 2.
    const char* past = "Track event runs past the end of its chunk";
    const char* tooLong = "Track event too long for its record";
    const char* cut = "Stream read error: the file ends inside track 2";
    // The length 83 FF 7F is 3 * 16384 + 127 * 128 + 127 = 65535. The type byte is stored in the
    // block as well, which makes 65536, one more than Len can hold.
    Bytes bigMeta = Track(Cat({{0x00, 0xFF, 0x01, 0x83, 0xFF, 0x7F}, Bytes(65535, 'a'), EndOfTrackEvent}));
    // A SysEx stores no type byte, so its limit is one higher than for a meta: 84 80 00 is 4 *
    // 16384 = 65536 and is the first length refused.
    Bytes bigSysEx = Track(Cat({{0x00, 0xF0, 0x84, 0x80, 0x00}, Bytes(65536, 0x01), EndOfTrackEvent}));
    const std::vector<TBrokenCase> cases = {
        {"wrong id", Cat({Str("MTrx"), {0, 0, 0, 0}}), "Invalid track start ID"},
        {"no track left", {}, "Stream read error: the file ends before track 2"},
        {"short id", Str("MTr"), cut},
        {"short length", {'M', 'T', 'r', 'k', 0x00, 0x00}, cut},
        {"chunk past the stream", {'M', 'T', 'r', 'k', 0x00, 0x00, 0x00, 0x10, 0x00, 0xFF, 0x2F, 0x00}, cut},
        {"chunk length near 4 GiB", {'M', 'T', 'r', 'k', 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, cut},
        {"missing second data byte", Track({0x00, 0x90, 0x3C}), past},
        {"missing first data byte", Track({0x00, 0xC0}), past},
        {"running status missing data", Track({0x00, 0x90, 0x3C, 0x40, 0x00, 0x3C}), past},
        {"unterminated delta", Track({0x80, 0x80, 0x80}), past},
        {"delta without event", Track({0x00, 0x90, 0x3C, 0x40, 0x00}), past},
        {"SysEx past the chunk", Track({0x00, 0xF0, 0x05, 0x01, 0x02}), past},
        {"unterminated SysEx length", Track({0x00, 0xF7, 0x81}), past},
        {"meta without type", Track({0x00, 0xFF}), past},
        {"meta without length", Track({0x00, 0xFF, 0x01}), past},
        {"meta past the chunk",
         Track(Cat({{0x00, 0x90, 0x3C, 0x40}, Meta(0, 0x01, Str("abc")), {0x00, 0xFF, 0x01, 0x05, 'a'}})),
         past},
        {"meta of 65535 data bytes", bigMeta, tooLong},
        {"SysEx of 65536 bytes", bigSysEx, tooLong},
        {"length of 40 bits", Track({0x00, 0xF0, 0x8F, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}), tooLong},
    };
    // The row with a length wider than 32 bits has no data behind it and still expects the "too
    // long" message, so the record limit is tested before the end of the chunk. The row "meta past
    // the chunk" fails after two good events, one of which owns a block that has to be released.
    for (const TBrokenCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TRead r;
        auto s = StreamOf(c.File);
        // A short stream says which track it cut.
        EXPECT_THROW_MESSAGE(r->ReadFromSMF(*s, r.Instruments, r.Kits, r.Channels, 0, false), Exception,
                             c.Message);
        EXPECT_EQ(r->Count, 0);
    }
    // The largest lengths that fit are read.
    Bytes fits = Track(Cat({{0x00, 0xFF, 0x01, 0x83, 0xFF, 0x7E},
                            Bytes(65534, 'a'),
                            {0x00, 0xF0, 0x83, 0xFF, 0x7F},
                            Bytes(65535, 0x01),
                            EndOfTrackEvent}));
    // The meta has 65534 data bytes and its type, the SysEx 65535 bytes. Both fill Len to 65535
    // exactly.
    TRead r = Read(fits);
    EXPECT_EQ(r->GetEvent(0)->Len, 65535);
    EXPECT_EQ(r->GetEvent(1)->Len, 65535);
}

namespace {
// A track built by the adders, for writer and edit tests.
std::unique_ptr<TMidiTrackStream> NewTrack(int trackNo = 1) {
    auto t = std::make_unique<TMidiTrackStream>(trackNo, 1 << 20, 0);
    // The End of Track comes first because later inserts depend on it: an event later than the
    // last one is accepted just when that last one is an End of Track, which then moves to the new
    // time.
    t->AddMetaEvent(0, 0x2F, nullptr, 0);
    // Adding the End of Track counts as a change. Clearing the flag lets a test see the effect of
    // its own edits.
    t->Modified = false;
    return t;
}
TEventData Triple(uint8_t status, uint8_t d1, uint8_t d2 = 0) {
    TEventData e{};
    e.Status = status;
    e.Data1 = d1;
    e.Data2 = d2;
    return e;
}
// Inserts an event without a block by time. The default mode puts it behind events of the same
// time, so repeated calls keep their order, but in front of the final End of Track.
PMidiEventData Add(TMidiTrackStream& t, uint32_t time, uint8_t status, uint8_t d1, uint8_t d2 = 0,
                   int mode = LastOfTime) {
    return t.InsertEvent(time, Triple(status, d1, d2), 0, false, mode);
}
} // namespace

TEST(TrackWriter, WritesTheChunkByteForByte) {
    auto t = NewTrack();
    EXPECT_EQ(Write(*t), Track(EndOfTrackEvent));
    // Writing walks through the records and must leave the track positioned behind the last one:
    // one record, 15 bytes.
    EXPECT_EQ(t->Position(), 15);

    Add(*t, 0, 0x90, 0x3C, 0x40);
    Add(*t, 0, 0x90, 0x3E, 0x40); // shares the status
    t->AddMetaEvent(128, 0x01, reinterpret_cast<const uint8_t*>("x"), 1);
    Add(*t, 128, 0x90, 0x40, 0x40);              // after a meta: status again
    // 268435455 is 0x0FFFFFFF, the largest delta of four bytes, written as FF FF FF 7F. The second
    // data byte 0x77 is dropped since a program change carries one.
    Add(*t, 128 + 268435455u, 0xC0, 0x05, 0x77); // one data byte
    Add(*t, 128 + 268435455u, 0xF8, 0);
    Add(*t, 128 + 268435455u, 0xC0, 0x06);
    // Running status joins the first two notes only. The text meta interrupts it, and so does
    // 0xF8, which is written as the escape F7 01 F8; for that reason the last program change has
    // its 0xC0 again.
    EXPECT_EQ(Write(*t), Track({0x00, 0x90, 0x3C, 0x40, 0x00, 0x3E, 0x40, 0x81, 0x00, 0xFF, 0x01, 0x01,
                                'x',  0x00, 0x90, 0x40, 0x40, 0xFF, 0xFF, 0xFF, 0x7F, 0xC0, 0x05, 0x00,
                                0xF7, 0x01, 0xF8, 0x00, 0xC0, 0x06, 0x00, 0xFF, 0x2F, 0x00}));
}

TEST(TrackWriter, LeavesOutWhatAFileCannotCarryAndKeepsTheTime) {
    auto t = NewTrack();
    Add(*t, 10, 0x00, 0x3C); // a stray data byte
    TEventData scannedMeta{};
    scannedMeta.Status = 0xFF; // a meta whose type was not kept
    t->InsertEvent(20, scannedMeta, 0, false, LastOfTime);
    Add(*t, 30, 0x90, 0x3C, 0x40);
    // The deltas of the events left out are not lost. The note gets 0x1E = 30, the sum of the
    // three steps of 10, and so keeps its time.
    EXPECT_EQ(Write(*t), Track({0x1E, 0x90, 0x3C, 0x40, 0x00, 0xFF, 0x2F, 0x00}));
}

TEST(TrackWriter, ErrorsOfTheTargetReachTheCaller) {
    const std::string path = testing::TempDir() + "readonly_target.bin";
    { TFileStream create(path, fmCreate); }
    TFileStream readOnly(path, fmOpenRead);
    auto t = NewTrack();
    // The target is open for reading only, so its first write fails. The writer must let that
    // exception pass to its caller instead of returning as if the chunk had been stored.
    EXPECT_THROW(t->WriteToSMF(readOnly), EWriteError);
    std::remove(path.c_str());
}

// ---- Editing ----

TEST(TrackEdit, InsertTieRules) {
    auto t = NewTrack();
    Add(*t, 10, 0x90, 1, 1);
    Add(*t, 10, 0x90, 2, 1);
    Add(*t, 10, 0x90, 3, 1);
    EXPECT_EQ(t->GetEvent(3)->Time, 10u) << "the End of Track moved to the later time";
    EXPECT_EQ(EventsOf(*t), (std::vector<TEv>{Ch(10, 0x90, 1, 1), Ch(10, 0x90, 2, 1), Ch(10, 0x90, 3, 1),
                                              Blk(10, 0xFF, {0x2F})}));
    EXPECT_TRUE(t->Modified);
    // The order is now 90 1, 80 9, 90 2, 90 3 and End of Track, all at time 10.
    Add(*t, 10, 0x80, 9, 0, FirstOfTime);
    EXPECT_EQ(t->GetEvent(1)->Event.Status, 0x80) << "mode 0 goes right after the first event of the time";
    // No event has time 5, so the mode makes no difference: the event goes before the first later
    // one, at index 0.
    Add(*t, 5, 0xB0, 7, 100, FirstOfTime);
    EXPECT_EQ(t->GetEvent(0)->Event.Status, 0xB0);
    // Index 0 holds time 5 and indexes 1 to 5 hold time 10. The first mode finds the first of them
    // and the last mode the last, which is the End of Track. For a time that does not occur the
    // result is the next later event, so 7 gives 1; past the end it is -1.
    EXPECT_EQ(t->FindEventIndex(10, FirstOfTime), 1);
    EXPECT_EQ(t->FindEventIndex(10, LastOfTime), 5);
    EXPECT_EQ(t->FindEventIndex(7, LastOfTime), 1);
    EXPECT_EQ(t->FindEventIndex(11, FirstOfTime), -1);

    // Mode 0 into a track whose only event of that time is the last one goes before it.
    auto u = NewTrack();
    Add(*u, 0, 0xC0, 1, 0, FirstOfTime);
    EXPECT_EQ(u->GetEvent(0)->Event.Status, 0xC0);

    // Without an End of Track nothing can take a later event.
    TMidiTrackStream bare(0, 1 << 16, 0);
    // An empty track takes a first event at whatever time. The next one is later than a last event
    // that is no End of Track, so it is refused and Count stays at 1.
    Add(bare, 5, 0x90, 1, 1);
    EXPECT_THROW_MESSAGE(Add(bare, 6, 0x90, 2, 1), EMidiTrackStream, "System error inserting event");
    EXPECT_EQ(bare.Count, 1);
}

TEST(TrackEdit, InsertAtAnIndex) {
    TMidiTrackStream empty(0, 1 << 16, 0);
    EXPECT_EQ(empty.InsertEventAt(0, Triple(0x90, 1, 1), 0)->Time, 0u);

    auto t = NewTrack();
    Add(*t, 10, 0x90, 1, 1);
    Add(*t, 20, 0x80, 1, 0);
    EXPECT_EQ(t->InsertEventAt(1, Triple(0xB0, 7, 1), 0)->Time, 20u) << "the time of the displaced event";
    // Index 0 has a rule of its own: the event gets time 0, although the one it displaces stands
    // at 10.
    EXPECT_EQ(t->InsertEventAt(0, Triple(0xB0, 7, 2), 0)->Time, 0u);
    // At Count: the last time, and the final End of Track stays last.
    PMidiEventData e = t->InsertEventAt(t->Count, Triple(0xB0, 7, 3), 0);
    EXPECT_EQ(e->Time, 20u);
    // Count is a valid index, but the event lands at Count - 2 of the grown track, in front of the
    // End of Track. Count + 1 and -1 are refused below.
    EXPECT_EQ(e, t->GetEvent(t->Count - 2));
    EXPECT_EQ(EventsOf(*t).back(), Blk(20, 0xFF, {0x2F}));
    EXPECT_THROW_MESSAGE(t->InsertEventAt(t->Count + 1, Triple(0x90, 1, 1), 0), EMidiTrackStream,
                         "Invalid event no");
    EXPECT_THROW_MESSAGE(t->InsertEventAt(-1, Triple(0x90, 1, 1), 0), EMidiTrackStream, "Invalid event no");

    // The SysEx form: the first byte is the status; only SysEx, escapes and metas keep bytes.
    const uint8_t sysex[] = {0xF0, 0x41, 0xF7};
    // The status byte moves into the record, so Len is 2 for three bytes given. With 0x90 as first
    // byte no block is made and Len is 0, and a size of 0 returns null.
    EXPECT_EQ(t->InsertSysExAt(0, sysex, 3)->Len, 2);
    EXPECT_EQ(EventsOf(*t)[0], Blk(0, 0xF0, {0x41, 0xF7}));
    const uint8_t notSysex[] = {0x90, 0x41, 0x42};
    EXPECT_EQ(t->InsertSysExAt(0, notSysex, 3)->Len, 0);
    EXPECT_EQ(t->InsertSysExAt(0, sysex, 0), nullptr);
    const uint8_t tempo[] = {0xFF, 0x51, 0x07, 0xA1, 0x20};
    // A meta is given without a length byte: 0xFF, the type 0x51 and then the data. Type and data
    // together form the block.
    t->InsertSysExAt(0, tempo, 5);
    EXPECT_EQ(EventsOf(*t)[0], Blk(0, 0xFF, {0x51, 0x07, 0xA1, 0x20}));
}

TEST(TrackEdit, AddersBuildTheirBlocks) {
    auto t = NewTrack();
    const uint8_t withF0[] = {0xF0, 0x41, 0x10, 0x42, 0xF7};
    const uint8_t withoutF0[] = {0x41, 0x10, 0x42};
    // The leading 0xF0 becomes the status and leaves 4 bytes. Data that starts with another byte
    // is stored whole as an F7 escape, so that no 0xF0 is invented for it.
    t->AddSysExEvent(5, withF0, 5, LastOfTime);
    t->AddSysExEvent(5, withoutF0, 3, LastOfTime);
    EXPECT_EQ(t->AddSysExEvent(5, withF0, 0, LastOfTime), nullptr);
    t->AddMetaEventAt(0, 0x06, reinterpret_cast<const uint8_t*>("m"), 1);
    t->AddMetaEventAt(0, 0x2F, nullptr, 0); // an End of Track goes to the end, at the last time
    EXPECT_EQ(
        EventsOf(*t),
        (std::vector<TEv>{Blk(0, 0xFF, {0x06, 'm'}), Blk(5, 0xF0, {0x41, 0x10, 0x42, 0xF7}),
                          Blk(5, 0xF7, {0x41, 0x10, 0x42}), Blk(5, 0xFF, {0x2F}), Blk(5, 0xFF, {0x2F})}));
    // 65535 data bytes and the type would need a Len of 65536. The call throws before it changes
    // the track, as the unchanged count shows.
    std::vector<uint8_t> huge(65535);
    EXPECT_THROW(t->AddMetaEvent(0, 0x01, huge.data(), 65535), EMidiTrackStream);
    EXPECT_EQ(t->Count, 5);
}

// TrackNameEvent is the address of a record, so each insert or delete that shifts the array has to
// aim it again. The steps below move the name event from index 1 to 2, back to 1 and then to 0.
TEST(TrackEdit, TrackNameFollowsItsEvent) {
    auto t = NewTrack();
    Add(*t, 0, 0xC0, 1);
    t->SetTrackName("Piano");
    EXPECT_EQ(t->TrackNameEvent, t->GetEvent(1)) << "after the first event of time 0";
    EXPECT_EQ(t->GetTrackName(), "Piano");
    t->SetTrackName("Strings");
    // A second call replaces the existing name event and adds none: program change, name and End
    // of Track. Len is 8, the type byte and seven letters.
    EXPECT_EQ(t->Count, 3);
    EXPECT_EQ(t->GetTrackName(), "Strings");
    EXPECT_EQ(t->TrackNameEvent->Len, 8);
    t->InsertEventAt(0, Triple(0xB0, 0, 1), 0);
    EXPECT_EQ(t->TrackNameEvent, t->GetEvent(2));
    t->DeleteEvent(0);
    EXPECT_EQ(t->TrackNameEvent, t->GetEvent(1));
    t->DeleteMatchingEvents(0, t->Count - 1, Triple(0xC0, 1));
    EXPECT_EQ(t->TrackNameEvent, t->GetEvent(0));
    EXPECT_EQ(t->GetTrackName(), "Strings");
    // Deleting the name event itself must clear the pointer. Otherwise it would point at the End
    // of Track that moves into index 0.
    t->DeleteEvent(0);
    EXPECT_EQ(t->TrackNameEvent, nullptr);
    EXPECT_EQ(t->GetTrackName(), "");
    EXPECT_THROW_MESSAGE(t->DeleteEvent(t->Count), EMidiTrackStream, "Invalid event no");
}

TEST(TrackEdit, DeleteTempoEventsKeepsEverythingElse) {
    TRead r = Read(Track(Cat({Meta(0, 0x51, {0x07, 0xA1, 0x20}),
                              Meta(0, 0x03, Str("n")),
                              {0x00, 0x90, 0x3C, 0x40},
                              {0x10, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x21},
                              EndOfTrackEvent})),
                   false, 3);
    EXPECT_EQ(r->TempoEvents.size(), 2u);
    // Removes the two tempo records and empties the list of their addresses. The name event moves
    // from index 1 to 0, and its pointer has to follow.
    r->DeleteTempoEvents();
    EXPECT_TRUE(r->TempoEvents.empty());
    EXPECT_EQ(r->Count, 3);
    EXPECT_EQ(r->TrackNameEvent, r->GetEvent(0));
    EXPECT_EQ(EventsOf(*r)[1], Ch(0, 0x90, 0x3C, 0x40));
}

TEST(TrackEdit, RewritesInPlace) {
    auto t = NewTrack();
    Add(*t, 0, 0xB1, 0, 5);
    Add(*t, 0, 0xB1, 32, 5);
    Add(*t, 0, 0xB2, 0, 5);
    Add(*t, 0, 0xC1, 5);
    Add(*t, 0, 0xC1, 6);
    // Cleared after the inserts so that the check below shows that the Replace methods leave the
    // flag alone.
    t->Modified = false;
    // Changes an event only if both channel and old value match. Controller 0 on channel index 2
    // keeps its 5, and the second program change keeps its 6. The First* fields are brought in
    // line with the new values.
    t->ReplaceBankMSB(1, 5, 9);
    t->ReplaceBankLSB(1, 5, 8);
    t->ReplaceProgram(1, 5, 7);
    EXPECT_EQ(EventsOf(*t), (std::vector<TEv>{Ch(0, 0xB1, 0, 9), Ch(0, 0xB1, 32, 8), Ch(0, 0xB2, 0, 5),
                                              Ch(0, 0xC1, 7), Ch(0, 0xC1, 6), Blk(0, 0xFF, {0x2F})}));
    EXPECT_EQ(t->FirstBankMSB, 9);
    EXPECT_EQ(t->FirstBankLSB, 8);
    EXPECT_EQ(t->FirstProgram, 7);
    // The range is cut to the existing events, so -5 and 100 are allowed.
    t->ReplaceEvents(-5, 100, Triple(0xC1, 6), Triple(0xC2, 1));
    EXPECT_EQ(EventsOf(*t)[4], Ch(0, 0xC2, 1));
    EXPECT_FALSE(t->Modified);
    // A SysEx turned into a channel message gives its block back (LeakSanitizer checks).
    const uint8_t sysex[] = {0xF0, 0x7E, 0xF7};
    t->InsertSysExAt(0, sysex, 3);
    // The record must drop its block and set Len to 0. A status of 0x90 would otherwise hide the
    // block from the destructor, which goes by status.
    t->SetEventBytes(0, Triple(0x90, 1, 2));
    EXPECT_EQ(EventsOf(*t)[0], Ch(0, 0x90, 1, 2));
    EXPECT_EQ(t->GetEvent(0)->Len, 0);
}

TEST(TrackEdit, DeleteRepeatedValues) {
    auto t = NewTrack();
    for (uint8_t p : {5, 5, 7, 7}) Add(*t, 0, 0xC0, p);
    Add(*t, 0, 0xC1, 7); // another channel
    // Of each run the first event stays, so 5 5 7 7 becomes 5 7. The program change on the other
    // channel stays although it repeats the value 7.
    t->DeleteRepeatedValues(0, t->Count - 1, Triple(0xC0, 0));
    EXPECT_EQ(EventsOf(*t),
              (std::vector<TEv>{Ch(0, 0xC0, 5), Ch(0, 0xC0, 7), Ch(0, 0xC1, 7), Blk(0, 0xFF, {0x2F})}));

    auto s = NewTrack();
    for (auto [c, v] :
         std::vector<std::pair<uint8_t, uint8_t>>{{64, 127}, {7, 100}, {64, 127}, {7, 100}, {64, 0}, {64, 0}})
        Add(*s, 0, 0xB0, c, v);
    Add(*s, 0, 0xB0, 64, 0); // outside the range
    // Only controller 64 is compared. The second 127 goes although a controller 7 stands between
    // the two, and the repeated 100 of controller 7 stays. Of the zeros at indexes 4 and 5 the
    // second goes; the one at index 6 is past the range and stays.
    s->DeleteRepeatedValues(0, 5, Triple(0xB0, 64));
    EXPECT_EQ(EventsOf(*s), (std::vector<TEv>{Ch(0, 0xB0, 64, 127), Ch(0, 0xB0, 7, 100), Ch(0, 0xB0, 7, 100),
                                              Ch(0, 0xB0, 64, 0), Ch(0, 0xB0, 64, 0), Blk(0, 0xFF, {0x2F})}));

    auto b = NewTrack();
    for (uint8_t v : {1, 1, 2}) Add(*b, 0, 0xE0, 0, v);
    // A bend is compared with its second data byte too: 1 1 2 loses one event, which leaves two
    // bends and the End of Track. If just the first byte counted, the 2 would go as well.
    b->DeleteRepeatedValues(0, b->Count - 1, Triple(0xE0, 0));
    EXPECT_EQ(b->Count, 3);
    b->DeleteRepeatedValues(0, b->Count - 1, Triple(0x90, 0)); // notes: nothing happens
    EXPECT_EQ(b->Count, 3);
}

TEST(TrackEdit, InsertBeforeMatchesExaminesEveryEventOnce) {
    auto t = NewTrack();
    Add(*t, 0, 0x90, 1, 1);
    Add(*t, 10, 0xC0, 3);
    Add(*t, 20, 0x90, 1, 1);
    Add(*t, 30, 0x90, 1, 1); // outside the range
    t->SetTrackName("n");    // at index 1, inside the range
    // The range refers to the track before the call. The note at time 20 starts at index 3 and is
    // pushed to 4 by the first insertion, but still gets its event; the note at 30 started at 4
    // and gets none. Each new event takes the time of its match, and the inserted ones are not
    // examined again.
    t->InsertBeforeMatches(0, 3, Triple(0x90, 1, 1), Triple(0xB0, 7, 9));
    EXPECT_EQ(EventsOf(*t), (std::vector<TEv>{Ch(0, 0xB0, 7, 9), Ch(0, 0x90, 1, 1), Blk(0, 0xFF, {0x03, 'n'}),
                                              Ch(10, 0xC0, 3), Ch(20, 0xB0, 7, 9), Ch(20, 0x90, 1, 1),
                                              Ch(30, 0x90, 1, 1), Blk(30, 0xFF, {0x2F})}));
    EXPECT_EQ(t->TrackNameEvent, t->GetEvent(2));
}

TEST(TrackEdit, InsertMissingBankSelects) {
    TChannelFirstPatches ch;
    // Everything starts as unset, so the channels not filled in below have FirstTrack -1 and are
    // left alone.
    std::memset(ch.data(), 0xFF, sizeof ch);
    ch[0] = {.FirstTrack = 2,
             .Program = 0xFF,
             .BankMSB = 0xFF,
             .BankLSB = 0xFF,
             .Notes = 1}; // nothing set: all three
    ch[15] = {.FirstTrack = 2, .Program = 5, .BankMSB = 0xFF, .BankLSB = 3, .Notes = 1}; // only the bank MSB
    ch[3] = {.FirstTrack = 1,
             .Program = 0xFF,
             .BankMSB = 0xFF,
             .BankLSB = 0xFF,
             .Notes = 1}; // first played by another track
    ch[4] = {
        .FirstTrack = 2, .Program = 0xFF, .BankMSB = 0xFF, .BankLSB = 0xFF, .Notes = 0xFF}; // plays no notes
    auto t = NewTrack(2);
    t->SetTrackName("n");
    Add(*t, 50, 0x90, 1, 1);
    // A channel is served only if this track, number 2, played it first and it has notes. That
    // holds for indexes 0 and 15 here.
    t->InsertMissingBankSelects(ch);
    // The new events go before the first event that is not a meta and take its time, 50, while the
    // name stays in front. Missing values become bank MSB 1, bank LSB 0 and program 0. Channel
    // index 15 needs just the MSB, and its event stands ahead of those of channel 0.
    EXPECT_EQ(EventsOf(*t), (std::vector<TEv>{Blk(0, 0xFF, {0x03, 'n'}), Ch(50, 0xBF, 0, 1),
                                              Ch(50, 0xB0, 0, 1), Ch(50, 0xB0, 32, 0), Ch(50, 0xC0, 0),
                                              Ch(50, 0x90, 1, 1), Blk(50, 0xFF, {0x2F})}));
    EXPECT_EQ(t->FirstBankMSB, 1);
    EXPECT_EQ(t->FirstProgram, 0);

    // A track of metas only gets them before its last event.
    auto m = NewTrack(2);
    m->InsertMissingBankSelects(ch);
    // One End of Track and four inserted events: three for channel index 0 and one for index 15.
    EXPECT_EQ(m->Count, 5);
    EXPECT_EQ(EventsOf(*m).back(), Blk(0, 0xFF, {0x2F}));
}

// Drums and Other are the bank MSB values expected for channel 10 and for another channel. Mode
// has the numbering of SynthMode in the round-trip table, where 3 is XG, 4 is GM2 and 5 is QV.
struct TModeCase {
    uint8_t Mode;
    int UseBassMidi;
    bool VSTi;
    uint8_t Drums, Other;
};

TEST(TrackEdit, InsertModeBankSelectsPerSynthMode) {
    const std::vector<TModeCase> cases = {
        {.Mode = 3, .UseBassMidi = 0, .VSTi = false, .Drums = 127, .Other = 0},
        {.Mode = 4, .UseBassMidi = 0, .VSTi = false, .Drums = 120, .Other = 121},
        {.Mode = 4, .UseBassMidi = 1, .VSTi = false, .Drums = 120, .Other = 0},
        {.Mode = 4, .UseBassMidi = 1, .VSTi = true, .Drums = 120, .Other = 121},
        {.Mode = 5, .UseBassMidi = 0, .VSTi = false, .Drums = 38, .Other = 32},
        {.Mode = 5, .UseBassMidi = 1, .VSTi = false, .Drums = 0, .Other = 0},
        {.Mode = 5, .UseBassMidi = 1, .VSTi = true, .Drums = 38, .Other = 32},
        {.Mode = 1, .UseBassMidi = 0, .VSTi = false, .Drums = 0, .Other = 0},
        {.Mode = 2, .UseBassMidi = 0, .VSTi = false, .Drums = 0, .Other = 0},
        {.Mode = 6, .UseBassMidi = 1, .VSTi = false, .Drums = 0, .Other = 0},
    };
    // These two objects are made before the loop and outlive it, since the loop assigns the
    // globals directly for each row. With UseBassMidi at 1 and no active VSTi, mode 4 gives 0 for
    // other channels and mode 5 gives 0 for both.
    TScopedValue bass(UseBassMidi);
    TScopedValue vsti(VSTiActive);
    TChannelFirstPatches ch;
    std::memset(ch.data(), 0xFF, sizeof ch);
    // Only the bank MSB is unset, so one event per channel is expected. FirstTrack 0 has to match
    // the number of the track built in the loop.
    ch[9] = {.FirstTrack = 0, .Program = 0, .BankMSB = 0xFF, .BankLSB = 0, .Notes = 1};
    ch[1] = {.FirstTrack = 0, .Program = 0, .BankMSB = 0xFF, .BankLSB = 0, .Notes = 1};
    for (const TModeCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "mode " << int(c.Mode) << " bass " << c.UseBassMidi << " vsti " << c.VSTi);
        UseBassMidi = c.UseBassMidi;
        VSTiActive = c.VSTi;
        auto t = NewTrack(0);
        Add(*t, 0, 0x99, 36, 100);
        t->InsertModeBankSelects(c.Mode, ch);
        // Both bank selects go before the first note. The one for channel 10 is inserted last at
        // the same place and so stands first, and its value ends up in FirstBankMSB.
        EXPECT_EQ(EventsOf(*t), (std::vector<TEv>{Ch(0, 0xB9, 0, c.Drums), Ch(0, 0xB1, 0, c.Other),
                                                  Ch(0, 0x99, 36, 100), Blk(0, 0xFF, {0x2F})}));
        EXPECT_EQ(t->FirstBankMSB, c.Drums) << "channel 10 comes last";
    }
}

TEST(TrackReader, LoadedTrackKeepsRoomForAboutFourThousandInsertions) {
    Bytes body;
    for (int i = 0; i < 10000; ++i) body.insert(body.end(), {0x01, 0x90, 0x3C, 0x40});
    TRead r = Read(Track(body)); // no End of Track: one is added
    ASSERT_EQ(r->Count, 10001);
    const int64_t events = 10000 * 15;
    // 150,000 + 65,535 = 215,535, rounded down to a multiple of 8192, gives 212,992 bytes. After
    // 10,001 records of 15 bytes about 62,977 bytes are left, enough for roughly 4,198 more. This
    // is the source of the bounds 3700 and 4400 below.
    EXPECT_EQ(r->Reserved, (events + 16 * 4096 - 1) & ~(2 * 4096 - 1));
    EXPECT_GE(r->Size(), int64_t(r->Count) * 15);
    int added = 0;
    // The whole loop is the tested statement. The exception leaves it, and because added is
    // declared outside, it still holds the number of inserts that succeeded.
    EXPECT_THROW_MESSAGE(for (; added < 5000; ++added) Add(*r, 5, 0x80, 0x3C, 0), EVirtualMemory,
                         "Size exceeds memory capacity!");
    EXPECT_GE(added, 3700);
    EXPECT_LT(added, 4400);
    // The insert that ran out of room must not have changed Count, so the track stays usable after
    // the exception.
    EXPECT_EQ(r->Count, 10001 + added);
}

// Inputs that once broke the reader or its agreement with the writer.
TEST(TrackReader, FuzzRegressions) {
    const struct {
        const char* File;
        const char* Message; // null: reads, and writes a chunk that reads back the same
    } cases[] = {
        {"system_status_between_notes", nullptr},
        {"meta_past_chunk", "Track event runs past the end of its chunk"},
        {"sysex_length_beyond_record", "Track event too long for its record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.File);
        TMemoryStream file;
        // The inputs are files in the source tree, each holding one chunk. The build has to define
        // the directory they are found under.
        file.LoadFromFile(std::string(ORVANEL_SOURCE_DIR) + "/fuzz/regressions/smf_track/" + c.File);
        Bytes bytes(file.Memory(), file.Memory() + file.Size());
        if (c.Message) {
            TRead r;
            auto s = StreamOf(bytes);
            EXPECT_THROW_MESSAGE(r->ReadFromSMF(*s, r.Instruments, r.Kits, r.Channels, 0, false),
                                 EMidiTrackStream, c.Message);
            EXPECT_EQ(r->Count, 0);
        } else {
            TRead first = Read(bytes);
            TRead second = Read(Write(*first));
            EXPECT_EQ(EventsOf(*second), AsWritten(EventsOf(*first)));
            // The system status at index 1 came back as an escape. The note-off behind it must
            // still be event 2 at time 16, which shows that the escape swallowed none of its
            // bytes.
            EXPECT_EQ(EventsOf(*second)[2], Ch(16, 0x80, 60, 0))
                << "the note after the system status keeps its place";
        }
    }
}

TEST(TrackReader, TimesStopAtTheLargestValueAndStayInOrder) {
    // Two deltas of 0x0FFFFFFF and more would pass 32 bits.
    Bytes big{0xFF, 0xFF, 0xFF, 0x7F};
    Bytes body;
    // Each delta is 268,435,455. Sixteen of them reach 4,294,967,280, which still fits in 32 bits;
    // the seventeenth would not, so from there on times stay at 0xFFFFFFFF.
    for (int i = 0; i < 20; ++i) body = Cat({body, big, {0x90, 0x3C, 0x40}});
    body = Cat({body, EndOfTrackEvent});
    TRead r = Read(Track(body));
    EXPECT_EQ(r.End, 0xFFFFFFFFu);
    // A sum that wrapped around would give a small time after a large one. Edits search and insert
    // by time and depend on this order.
    for (int i = 1; i < r->Count; ++i) ASSERT_LE(r->GetEvent(i - 1)->Time, r->GetEvent(i)->Time) << i;
    EXPECT_EQ(r->GetEvent(r->Count - 1)->Time, 0xFFFFFFFFu);
}

namespace {
// A track of the given events (times in order, an End of Track where status is 0xFF with no
// data given), and the name event when one is given with type 3.
std::unique_ptr<TMidiTrackStream> TrackOf(const std::vector<TEv>& events) {
    auto t = std::make_unique<TMidiTrackStream>(0, 1 << 20, 0);
    for (const TEv& e : events) {
        // An event with no bytes becomes a plain record without a block, even if its status is
        // 0xFF.
        if (e.Block.empty()) {
            Append(*t, Channel(e.Time, e.Status, e.Data1, e.Data2));
        } else {
            TMidiEventData d{};
            d.Time = e.Time;
            d.Len = uint16_t(e.Block.size());
            d.Event.Status = e.Status;
            uint8_t* block = NewEventBlock(e.Block.size());
            std::copy(e.Block.begin(), e.Block.end(), block);
            d.Event.SetData(block);
            Append(*t, d);
            // Append does not look at the events, so the name pointer is set here. It stays valid
            // during the later appends because the array does not move. TempoEvents is left empty,
            // and callers that need it fill it.
            if (e.Block[0] == 0x03) t->TrackNameEvent = t->GetEvent(t->Count - 1);
        }
    }
    return t;
}
} // namespace

// The one-pass tempo merge gives what inserting the events one by one gives, including the
// order among equal times and the End of Track that moves to a later tempo.
TEST(TrackEdit, MergeTempoEventsEqualsOneByOneInserts) {
    // The seed is fixed, so all 300 rounds are the same on each run and a reported round number
    // can be reproduced.
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        std::vector<TEv> base;
        uint32_t t = 0;
        const int n = int(random() % 8);
        const bool named = random() % 2;
        if (named) base.push_back(Blk(0, 0xFF, {0x03, 'n'}));
        for (int i = 0; i < n; ++i) {
            // Steps of 0 to 2 ticks make equal times frequent, both within the base and between
            // notes and tempos. The order among equal times is the part most easily lost in a
            // merge.
            t += random() % 3;
            base.push_back(Ch(t, 0x90, uint8_t(i), 1));
        }
        // About one round in four has no End of Track, so that its last event may be a note or the
        // name, or the base may be empty.
        const bool withEnd = random() % 4 != 0;
        if (withEnd) base.push_back(Blk(t + random() % 3, 0xFF, {0x2F}));
        auto source = TrackOf({});
        source->TrackNo = 1;
        uint32_t tt = 0;
        for (int j = 0, k = 1 + int(random() % 6); j < k; ++j) {
            tt += random() % 3;
            const uint8_t d = uint8_t(j);
            // The tempos have odd sizes on purpose: each third one has a single data byte and the
            // others have four. The insert below copies at most three data bytes, and the merge
            // has to shorten them in the same way to match.
            TEv tempo = j % 3 == 2 ? Blk(tt, 0xFF, {0x51, d}) : Blk(tt, 0xFF, {0x51, d, 2, 3, 4});
            auto one = TrackOf({tempo});
            Append(*source, *one->GetEvent(0));
            // Append copied the record and with it the address of the block, so for a moment two
            // tracks hold it. With Count at 0 the temporary track frees nothing; without this the
            // block would be freed twice.
            one->Count = 0; // the block now belongs to the source
            source->TempoEvents.push_back(source->GetEvent(source->Count - 1));
        }

        // Two tracks from the same base, each with blocks of its own, so that one can serve as the
        // reference for the other.
        auto oneByOne = TrackOf(base), merged = TrackOf(base);
        bool refused = false;
        try {
            for (PMidiEventData e : source->TempoEvents)
                oneByOne->AddMetaEvent(e->Time, 0x51, e->Event.Data() + 1, std::min(3, e->Len - 1));
        } catch (const EMidiTrackStream&) {
            refused = true; // later than a last event that is not End of Track
        }
        // Not guarded by a handler: the merge has to accept tempos that the single inserts refuse.
        // In such a round the reference track is incomplete, so only count, order and name are
        // checked.
        merged->MergeTempoEvents(source->TempoEvents);
        const std::vector<TEv> got = EventsOf(*merged);
        ASSERT_EQ(got.size(), base.size() + source->TempoEvents.size());
        for (size_t i = 1; i < got.size(); ++i) {
            ASSERT_LE(got[i - 1].Time, got[i].Time) << round;
        }
        if (named) {
            EXPECT_EQ(merged->GetTrackName(), "n");
        }
        if (!refused) {
            ASSERT_EQ(got, EventsOf(*oneByOne)) << "round " << round;
        }
    }
}

TEST(TrackEdit, MergeTempoEventsPlacesTempoAfterEventsPastTheEnd) {
    // Events after End of Track are kept while reading; a tempo later than all of them goes last.
    auto track0 = TrackOf({Ch(0, 0x90, 1, 1), Blk(5, 0xFF, {0x2F}), Ch(10, 0x90, 2, 1)});
    auto source = TrackOf({Blk(20, 0xFF, {0x51, 7, 0xA1, 0x20})});
    source->TempoEvents.push_back(source->GetEvent(0));
    track0->MergeTempoEvents(source->TempoEvents);
    // The last event is a note at 10, not an End of Track, so a single insert at 20 would be
    // refused. The merge places the tempo behind it and leaves the End of Track at 5 where it was.
    ASSERT_EQ(track0->Count, 4);
    EXPECT_EQ(EventsOf(*track0).back(), Blk(20, 0xFF, {0x51, 7, 0xA1, 0x20}));
}
