/*
 * Converts small MUS scores with MusToMidi and compares the resulting MIDI image byte by byte.
 * Convert wraps a score in a MUS file, runs the conversion and checks the frame of the image;
 * Events then cuts off the fixed start and the name, so a test states only the events it is about.
 * Refused sources and failing targets call MusToMidi directly, because Convert expects success.
 */
#include "sequence/Mus2Midi.h"

#include <gtest/gtest.h>

#include "fuzz/SmfFrame.h"
#include "tests/SmfBytes.h"

using namespace smf;

namespace {
TMemoryStream Source(const Bytes& file) {
    TMemoryStream s;
    if (!file.empty()) s.WriteBuffer(file.data(), int64_t(file.size()));
    // Writing leaves the position at the end, where the converter would find nothing to read.
    s.SetPosition(0);
    return s;
}

// The image of a score, and its events after the fixed start and the name.
Bytes Convert(const Bytes& score, const std::string& name = "") {
    TMemoryStream source = Source(Mus(score)), target;
    EXPECT_TRUE(MusToMidi(name, source, target));
    EXPECT_EQ(SmfImageError(target.Memory(), target.Size(), 14), "");
    return StreamBytes(target);
}
Bytes Events(const Bytes& image, size_t nameLength = 0) {
    // The header chunk takes 14 bytes, the track's id and length 8, and the fixed events up to the
    // name's length byte 16, which makes 38; one more for that byte. With the name "song" the
    // events start at 43.
    size_t from = 38 + 1 + nameLength;
    return image.size() < from ? Bytes{} : Bytes(image.begin() + from, image.end());
}
const Bytes EndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

// Refuses every write after the first count bytes.
class TFullStream : public TMemoryStream {
public:
    explicit TFullStream(int64_t room) : FRoom(room) {}
    int64_t Write(const void* buffer, int64_t count) override {
        // A write that does not fit is refused whole and answers 0, so the stream never takes part
        // of a block.
        if (Position() + count > FRoom) return 0;
        return TMemoryStream::Write(buffer, count);
    }

private:
    int64_t FRoom;
};
} // namespace

TEST(MusToMidi, TinyScoreBecomesThisSmf) {
    Bytes image = Convert(TinyMusScore(), "song");
    // The track length 37 is 17 bytes of fixed start with the length byte of the name, 4 of name,
    // 12 of events and 4 of End of Track. The division 0x46 is 70 ticks a quarter.
    Bytes expected = Cat({Str("MThd"),
                          BE32(6),
                          {0, 0, 0, 1, 0, 0x46},
                          Str("MTrk"),
                          BE32(37),
                          {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x00, 0x02, 0x00, 0x01, 0x00,
                           0xFF, 0x03, 0x04},
                          Str("song"),
                          {0x00, 0x90, 0x3C, 0x7F, 0x00, 0x90, 0x3E, 0x64, 0x46, 0x80, 0x3C, 0x00},
                          EndOfTrack});
    EXPECT_EQ(image, expected);
}

TEST(MusToMidi, ChannelsAreAssignedInOrderOfUse) {
    // MUS channels 3, 15 (percussion), 0, then 1, 2, 4 .. 9: indexes 0, 9, 1, then 2 .. 8 and 10, never 9.
    Bytes score = {0x03 | 0x00, 60, 0x0F, 35, 0x00, 61};
    for (uint8_t mus : {1, 2, 4, 5, 6, 7, 8, 9}) score.insert(score.end(), {uint8_t(mus), 62});
    score.push_back(0x60);
    Bytes events = Events(Convert(score));
    std::vector<int> channels;
    // Each release becomes four bytes, so the status byte sits at i + 1. The End of Track has four
    // bytes too, and its 0xFF gives the 0x0F that closes the expected list.
    for (size_t i = 0; i + 3 < events.size(); i += 4) channels.push_back(events[i + 1] & 0x0F);
    EXPECT_EQ(channels, (std::vector<int>{0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 10, 0x0F}));
}

TEST(MusToMidi, EventKinds) {
    struct Case {
        const char* name;
        // The upper bits of the first byte hold the event kind and the low four the channel. Bit
        // 0x80 on a played note says that a volume byte follows, so 0xBC, 0x20 is note 60 at
        // volume 32.
        Bytes score;
        // The wheel value is multiplied by 64: 128 gives 8192, the centre, and 255 gives 16320,
        // sent as 0x40, 0x7F. Controller 0 becomes a program change that keeps the low seven bits,
        // so 0x85 gives 5, whereas 200 for controller 3 is capped at 127. In the last case 5 + 3 *
        // 128 = 389 ticks, written as 0x83, 0x05.
        Bytes events;
    } cases[] = {
        {"play without volume uses the last, 127 at first",
         {0x10, 0x3C, 0x10, 0xBC, 0x20, 0x10, 0x3D},
         {0x00, 0x90, 0x3C, 0x7F, 0x00, 0x90, 0x3C, 0x20, 0x00, 0x90, 0x3D, 0x20}},
        {"pitch wheel",
         {0x20, 128, 0x20, 255, 0x20, 0},
         {0x00, 0xE0, 0x00, 0x40, 0x00, 0xE0, 0x40, 0x7F, 0x00, 0xE0, 0x00, 0x00}},
        {"controllers, values above 127 as 127",
         {0x40, 3, 200, 0x40, 0, 0x85, 0x40, 9, 1},
         {0x00, 0xB0, 7, 127, 0x00, 0xC0, 0x05, 0x00, 0xB0, 67, 1}},
        {"system events", {0x30, 10, 0x30, 14, 0x30, 15}, {0x00, 0xB0, 120, 0, 0x00, 0xB0, 121, 0}},
        {"controller 10 is skipped", {0x40, 10, 5, 0x00, 0x3C}, {0x00, 0x80, 0x3C, 0x00}},
        {"two delays add up through a skipped event",
         {0x80, 0x3C, 0x05, 0xD0, 0x83, 0x00, 0x00, 0x3D},
         {0x00, 0x80, 0x3C, 0x00, 0x83, 0x05, 0x80, 0x3D, 0x00}},
    };
    for (const Case& c : cases) {
        Bytes score = c.score;
        // 0x60 is the score end; the cases leave it out to stay short.
        score.push_back(0x60);
        EXPECT_EQ(Events(Convert(score)), Cat({c.events, EndOfTrack})) << c.name;
    }
}

TEST(MusToMidi, SkippedEventIsFollowedByItsDelay) {
    // Kind 5 with the last flag, then a delay of 10; a system event 20 (skipped) with a delay of 3.
    Bytes score = {0xD0, 0x0A, 0x10, 0x3C, 0xB0, 20, 0x03, 0x00, 0x3C, 0x60};
    EXPECT_EQ(Events(Convert(score)), Cat({{0x0A, 0x90, 0x3C, 0x7F, 0x03, 0x80, 0x3C, 0x00}, EndOfTrack}));
}

TEST(MusToMidi, NameAndTrackLength) {
    std::string longName(127, 'n');
    Bytes image = Convert({0x10, 0x3C, 0x60}, longName);
    ASSERT_GT(image.size(), 22u);
    EXPECT_EQ(image[38], 127);
    // The track length is stored big-endian in bytes 18 to 21 and counts what follows the 22 bytes
    // of the two chunk starts.
    uint32_t length = uint32_t(image[18]) << 24 | image[19] << 16 | image[20] << 8 | image[21];
    EXPECT_EQ(length, image.size() - 22);
    // A longer name is cut to what its length byte allows.
    Bytes cut = Convert({0x60}, std::string(300, 'x'));
    EXPECT_EQ(cut[38], 127);
    EXPECT_EQ(cut.size(), 38u + 1 + 127 + 4);
}

TEST(MusToMidi, RefusedSources) {
    struct Case {
        const char* name;
        Bytes file;
    };
    const Bytes header = Mus({});
    Case cases[] = {{"13 bytes", Bytes(header.begin(), header.begin() + 13)},
                    {"wrong id", Cat({Str("MUS "), Bytes(12, 0)})},
                    {"empty", {}}};
    for (const Case& c : cases) {
        TMemoryStream source = Source(c.file), target;
        EXPECT_FALSE(MusToMidi("x", source, target)) << c.name;
        EXPECT_EQ(target.Size(), 0) << c.name;
    }
    // The three sizes run out at different places: 10 inside the header chunk, 40 inside the name
    // and 50 among the events. The failure must be reported from each of them.
    for (int64_t room : {10, 40, 50}) {
        TMemoryStream source = Source(Mus(TinyMusScore()));
        TFullStream target(room);
        EXPECT_FALSE(MusToMidi("song", source, target)) << room;
    }
}

TEST(MusToMidi, CutScoresEndWithTheWholeEvents) {
    struct Case {
        const char* name;
        Bytes score;
        Bytes events;
    } cases[] = {
        {"no score end", {0x10, 0x3C}, Cat({{0x00, 0x90, 0x3C, 0x7F}, EndOfTrack})},
        {"cut inside an event", {0x10, 0x3C, 0x10, 0xBE}, Cat({{0x00, 0x90, 0x3C, 0x7F}, EndOfTrack})},
        {"cut inside a delay: its bytes so far count",
         {0x90, 0x3C, 0x81},
         {0x00, 0x90, 0x3C, 0x7F, 0x01, 0xFF, 0x2F, 0x00}},
        {"nothing at all", {}, EndOfTrack},
    };
    for (const Case& c : cases) EXPECT_EQ(Events(Convert(c.score)), c.events) << c.name;
    // A score start past the data converts to an empty track.
    Bytes file = Mus({0x10, 0x3C, 0x60});
    // Byte 6 is the low byte of the score start, so the start becomes at least 255, far behind the
    // end of this short file.
    file[6] = 0xFF;
    TMemoryStream source = Source(file), target;
    EXPECT_TRUE(MusToMidi("", source, target));
    EXPECT_EQ(Events(StreamBytes(target)), EndOfTrack);
}
