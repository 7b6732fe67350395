/*
 * Builds small XMI and MIDS files or lists of commands, runs them through the conversion engine
 * and compares the resulting tracks or the bytes of the Standard MIDI File. A reader fills the
 * engine's tracks and properties, ConvertXMITiming rewrites XMI tracks in place, and SaveSMF
 * writes whatever the tracks then hold. The rewrite acts only while DataType is "xmi" and sets it
 * to "mid" when done, so it has to run between reading and saving. Deltas are relative to the
 * previous event in a track, and the helpers sum them where absolute times are easier to compare.
 * Images saved through the Save helper are also read back for a framing check.
 */
#include "sequence/ConvEngine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

#include "fuzz/SmfFrame.h"
#include "tests/ExpectThrow.h"
#include "tests/SmfBytes.h"
#include "tests/TempFolder.h"

// Not the whole namespace: the engine has its own Chunk, and Tempo here builds a command.
using smf::BE32, smf::Bytes, smf::Cat, smf::IffChunk, smf::IffForm, smf::LE16, smf::LE32, smf::Mids,
    smf::MidsBlock, smf::RiffChunk, smf::RiffForm, smf::Str, smf::StreamBytes, smf::TinyMids,
    smf::TinyMidsEvents, smf::TinyXmiEvents, smf::Xmi;

namespace {
// The length field has two uses: for an XMI note-on it is the note's duration in ticks, for a meta
// or SysEx event the number of data bytes. Value, data and text stay at their defaults for the
// caller to fill.
Command Cmd(uint32_t delta, uint8_t status, uint8_t d1 = 0, uint8_t d2 = 0, uint32_t length = 0) {
    Command c;
    c.Delta = delta;
    c.Status = status;
    c.Data1 = d1;
    c.Data2 = d2;
    c.Length = length;
    return c;
}
// The tempo is held as microseconds per quarter note in Value, with the length 3 that the meta
// event has in a file. The data bytes stay empty.
Command Tempo(uint32_t delta, uint32_t us) {
    Command c = Cmd(delta, 0xFF, 0x51, 0, 3);
    c.Value = us;
    return c;
}
Command Eot(uint32_t delta) {
    return Cmd(delta, 0xFF, 0x2F);
}

// An event at its absolute tick. The second data byte, the value and the length are left out, so a
// test that cares about those has to look at the commands themselves.
struct Ev {
    uint32_t Time;
    uint8_t Status;
    uint8_t Data1;
    bool operator==(const Ev&) const = default;
};
// Lets a failed comparison print readable events. The bytes are cast to int because they would
// otherwise print as characters, and the stream is set back to decimal for what follows.
std::ostream& operator<<(std::ostream& os, const Ev& e) {
    return os << "{" << e.Time << ", 0x" << std::hex << int(e.Status) << ", 0x" << int(e.Data1) << std::dec
              << "}";
}
std::vector<Ev> Timeline(const Chunk& track) {
    std::vector<Ev> out;
    uint32_t t = 0;
    for (const Command& c : track.Commands) {
        t += c.Delta;
        out.push_back({t, c.Status, c.Data1});
    }
    return out;
}

// An engine holding XMI commands at the XMI reader's base tempo.
TConvEngine XmiEngine(std::vector<std::vector<Command>> tracks) {
    TConvEngine e;
    e.DataType = "xmi";
    // Without this property InsertCommand refuses to work, and the rewrite could add neither
    // note-offs nor the base tempo. The value is also the tempo that the deltas are scaled to.
    e.SetIntProperty("InitTempo", 1000000);
    for (auto& t : tracks) e.Tracks.push_back(Chunk{std::move(t)});
    return e;
}

// Every converted song must read back through the track reader.
Bytes Save(TConvEngine& e) {
    TMemoryStream m;
    e.SaveSMF(m);
    Bytes smf = StreamBytes(m);
    // The writer stops after 12 bytes when "Division" is unset, so the check is told to expect a
    // 12-byte header for such a short image and 14 otherwise.
    EXPECT_EQ(SmfImageError(smf.data(), int64_t(smf.size()), smf.size() >= 14 ? 14 : 12), "");
    return smf;
}

Bytes XmiToSmf(const Bytes& file) {
    TConvEngine e;
    // ReadXMI is called directly here, so the types that loading by file name would set are set by
    // hand. With DataType left empty, the timing rewrite would do nothing.
    e.InputType = e.DataType = "xmi";
    EXPECT_TRUE(e.ReadXMI(file));
    e.ConvertXMITiming();
    return Save(e);
}

// There is no timing step, because MIDS events carry their note-offs as events of their own and
// need no durations resolved.
Bytes MidsToSmf(const Bytes& file) {
    TConvEngine e;
    e.InputType = "mids";
    e.DataType = "mid";
    EXPECT_TRUE(e.ReadMIDS(file));
    return Save(e);
}

// The header of a type 2 file with one track and 0x78 = 120 ticks per quarter note.
const Bytes SmfHeadXmi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 1, 0, 0x78};
// A tempo meta at delta 0: 0F 42 40 is 1000000 microseconds.
const Bytes BaseTempo = {0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40};

// The events of a one-track SMF image after its 22 bytes of header and track header.
Bytes TrackEvents(const Bytes& smf) {
    // 14 bytes of file header plus 8 of track header make 22. A shorter image gives an empty
    // result, so the comparison fails instead of reading past the end.
    return smf.size() < 22 ? Bytes{} : Bytes(smf.begin() + 22, smf.end());
}

// Header and track lengths of an SMF image add up to its size, and its tracks read back.
bool WellFramed(const Bytes& smf) {
    // Stricter than the check in Save, as it demands the full 14-byte header. An image written
    // without "Division" does not pass.
    return SmfImageError(smf.data(), int64_t(smf.size()), 14).empty();
}

class TempFiles : public ::testing::Test {
protected:
    // Returns the full path of the new file, ready for LoadFromFile. GoogleTest builds a new
    // fixture for every test, so files of one test are not seen by another.
    std::string Write(const std::string& name, const Bytes& bytes) { return folder.Write(name, bytes); }
    TempFolder folder;
    // A reference into folder, which must be declared before it because members are initialized in
    // declaration order.
    const std::filesystem::path& dir = folder.Path;
};
} // namespace

// ---- Variable-length numbers and properties ---------------------------------------------------

TEST(ConvEngine, VarLenNumbers) {
    using enum TConvEngine::TVarLenRead;
    // Every byte adds seven bits and bit 7 announces another byte. 81 00 is 1 * 128 + 0 = 128, and
    // the 55 behind it is left unread. In the last row bits 0, 7, 14, 21 and 28 survive in 32
    // bits, which gives 10204081.
    struct Case {
        Bytes in;
        uint32_t value;
        TConvEngine::TVarLenRead result;
        int64_t consumed;
    } cases[] = {
        {.in = {0x00}, .value = 0, .result = Complete, .consumed = 1},
        {.in = {0x81, 0x00, 0x55}, .value = 128, .result = Complete, .consumed = 2},
        {.in = {0xFF, 0xFF, 0xFF, 0x7F}, .value = 0x0FFFFFFF, .result = Complete, .consumed = 4},
        {.in = {}, .value = 0, .result = StreamEnded, .consumed = 0},
        {.in = {0x81}, .value = 1, .result = StreamEnded, .consumed = 1},
        // Nine groups kept (the top ones shifted out), the tenth consumed.
        {.in = Bytes(10, 0x81), .value = 0x10204081, .result = TooLong, .consumed = 10},
    };
    for (const Case& c : cases) {
        TMemoryStream s;
        // An empty vector may have a null data pointer, so nothing is written for it and the
        // stream stays empty.
        if (!c.in.empty()) s.WriteBuffer(c.in.data(), int64_t(c.in.size()));
        s.SetPosition(0);
        TConvEngine::TVarLenRead result =
            c.result == Complete ? TooLong : Complete; // anything but the expected
        EXPECT_EQ(TConvEngine::ReadVarLen(s, result), c.value);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(s.Position(), c.consumed);
    }
    // Numbers are written with the fewest bytes. A full 32-bit value needs five groups: the top
    // one holds the remaining 4 bits, 0F, and becomes 8F with the continuation bit.
    struct Out {
        uint32_t value;
        Bytes bytes;
    } outs[] = {{0, {0x00}},
                {127, {0x7F}},
                {128, {0x81, 0x00}},
                {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
                {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}}};
    for (const Out& o : outs) {
        TMemoryStream s;
        TConvEngine::WriteVarLen(s, o.value);
        EXPECT_EQ(StreamBytes(s), o.bytes) << o.value;
    }
}

TEST(ConvEngine, Properties) {
    TConvEngine e;
    uint32_t dw = 7;
    uint16_t w = 7;
    uint8_t b = 7;
    // A failed read leaves the caller's variable as it was, so a default can be set before the
    // call.
    EXPECT_FALSE(e.GetDWordProperty("Division", dw));
    EXPECT_EQ(dw, 7u);
    // Longer than 32 bits on purpose. The DWord getter keeps the low 32 bits, while the Word
    // getter refuses the value.
    e.SetIntProperty("Division", 0x1234567890LL);
    EXPECT_TRUE(e.GetDWordProperty("division", dw)); // keys compare without case
    EXPECT_EQ(dw, 0x34567890u);
    EXPECT_FALSE(e.GetWordProperty("Division", w)); // beyond a 32-bit conversion
    e.SetIntProperty("DIVISION", 0x10203);          // replaces, never adds a second key
    EXPECT_EQ(e.Properties->Count(), 1);
    // 0x10203 fits a 32-bit conversion, so now the smaller getters succeed and keep their low
    // bits: 0203 for the word and 03 for the byte.
    EXPECT_TRUE(e.GetWordProperty("Division", w));
    EXPECT_EQ(w, 0x0203);
    EXPECT_TRUE(e.GetByteProperty("Division", b));
    EXPECT_EQ(b, 0x03);
    // Properties are held as text. A text with anything but a number in it is refused as a whole,
    // and the leading 12 is not used.
    e.Properties->Add("SMPTE", "12a");
    EXPECT_FALSE(e.GetByteProperty("SMPTE", b));
    e.Properties->Add("Neg", "-1");
    EXPECT_TRUE(e.GetDWordProperty("Neg", dw));
    EXPECT_EQ(dw, 0xFFFFFFFFu);
}

TEST(ConvEngine, InsertAndDeleteCommands) {
    TConvEngine e;
    e.Tracks.push_back(Chunk{{Cmd(5, 0x81, 60), Cmd(7, 0x90, 62)}});
    EXPECT_FALSE(e.InsertCommand(0, 1, 0x80, 1)); // only with "InitTempo"
    EXPECT_EQ(e.Tracks[0].Commands.size(), 2u);
    e.SetIntProperty("InitTempo", 1000000);
    // The arguments are track, position, status and channel. The channel is merged into 80 to make
    // 81, and since the command before it also has status 81, the new one is marked as running
    // status.
    ASSERT_TRUE(e.InsertCommand(0, 1, 0x80, 1));
    // This reference points into the track's vector. It is used only up to the next insertion,
    // which may move the commands.
    const Command& ins = e.Tracks[0].Commands[1];
    EXPECT_EQ(ins.Status, 0x81);
    EXPECT_EQ(ins.Delta, 0u);
    EXPECT_TRUE(ins.RunningStatus);
    ASSERT_TRUE(e.InsertCommand(0, 0, 0xFF, 3)); // channel only for channel messages
    EXPECT_EQ(e.Tracks[0].Commands[0].Status, 0xFF);
    EXPECT_FALSE(e.Tracks[0].Commands[0].RunningStatus);
    EXPECT_FALSE(e.InsertCommand(1, 0, 0x80, 0));
    EXPECT_FALSE(e.InsertCommand(0, 9, 0x80, 0));

    // Commands: FF(0), 81(5), 81(0), 90(7).
    EXPECT_TRUE(e.DeleteCommand(0, 1, true));
    EXPECT_EQ(e.Tracks[0].Commands[1].Delta, 5u);
    EXPECT_TRUE(e.DeleteCommand(0, 1, false));
    EXPECT_EQ(e.Tracks[0].Commands[1].Delta, 7u);
    EXPECT_TRUE(e.DeleteCommand(0, 1, true)); // the last: nothing takes its place
    EXPECT_EQ(e.Tracks[0].Commands.size(), 1u);
    EXPECT_FALSE(e.DeleteCommand(-1, 0, true));
    EXPECT_FALSE(e.DeleteCommand(1, 0, true));
    EXPECT_FALSE(e.DeleteCommand(0, 5, true));
}

// ---- XMI timing ---------------------------------------------------------------------------------

TEST(ConvertXMITiming, NoteOffsLandTheirDurationAfterTheirOns) {
    // A note-off must land exactly its duration after its note-on, whatever happens in between. In
    // the last row note 60 starts at 0 for 25 ticks and note 62 at 10 for 5, so 62 ends first at
    // 15. The dropped XMI note-off at 20 still passes its 10 ticks on, which puts the controller
    // at 30.
    struct Case {
        const char* name;
        std::vector<Command> in;
        std::vector<Ev> out; // after the base tempo the rewrite adds at tick 0
    } cases[] = {
        {"duration 0 ends at once",
         {Cmd(0, 0x90, 60, 100, 0), Eot(10)},
         {{0, 0x90, 60}, {0, 0x80, 60}, {10, 0xFF, 0x2F}}},
        {"due together, in note-on order",
         {Cmd(0, 0x91, 60, 100, 10), Cmd(0, 0x91, 62, 100, 10), Eot(20)},
         {{0, 0x91, 60}, {0, 0x91, 62}, {10, 0x81, 60}, {10, 0x81, 62}, {20, 0xFF, 0x2F}}},
        {"due with the next event: placed before it",
         {Cmd(0, 0x90, 60, 100, 10), Cmd(10, 0xB0, 7, 100), Eot(0)},
         {{0, 0x90, 60}, {10, 0x80, 60}, {10, 0xB0, 7}, {10, 0xFF, 0x2F}}},
        {"End of Track waits for the last note",
         {Cmd(0, 0x90, 60, 100, 50), Cmd(0, 0x90, 62, 100, 100), Eot(10)},
         {{0, 0x90, 60}, {0, 0x90, 62}, {50, 0x80, 60}, {100, 0x80, 62}, {100, 0xFF, 0x2F}}},
        {"End of Track after every note keeps its time",
         {Cmd(0, 0x90, 60, 100, 50), Eot(80)},
         {{0, 0x90, 60}, {50, 0x80, 60}, {80, 0xFF, 0x2F}}},
        {"no final End of Track: pending notes are dropped",
         {Cmd(0, 0x90, 60, 100, 100), Cmd(10, 0xB0, 7, 1)},
         {{0, 0x90, 60}, {10, 0xB0, 7}}},
        {"an XMI note-off is dropped and its time counted once",
         {Cmd(0, 0x90, 60, 100, 30), Cmd(10, 0x80, 0, 0), Cmd(40, 0xB0, 7, 1), Eot(0)},
         {{0, 0x90, 60}, {30, 0x80, 60}, {50, 0xB0, 7}, {50, 0xFF, 0x2F}}},
        {"overlapping notes across several events",
         {Cmd(0, 0x90, 60, 100, 25), Cmd(10, 0x90, 62, 100, 5), Cmd(10, 0x80, 0, 0), Cmd(10, 0xB0, 1, 2),
          Eot(0)},
         {{0, 0x90, 60}, {10, 0x90, 62}, {15, 0x80, 62}, {25, 0x80, 60}, {30, 0xB0, 1}, {30, 0xFF, 0x2F}}},
    };
    for (Case& c : cases) {
        TConvEngine e = XmiEngine({c.in});
        e.ConvertXMITiming();
        EXPECT_EQ(e.DataType, "mid");
        // The base tempo comes first in every case, because none of the inputs has a tempo of its
        // own at tick 0.
        std::vector<Ev> expected = {{0, 0xFF, 0x51}};
        expected.insert(expected.end(), c.out.begin(), c.out.end());
        EXPECT_EQ(Timeline(e.Tracks[0]), expected) << c.name;
        // A duration turned into a note-off is cleared, so that it cannot be used twice. Meta
        // events are left out of the check, since their length counts data bytes.
        for (const Command& cmd : e.Tracks[0].Commands)
            if (cmd.Status != 0xFF) {
                EXPECT_EQ(cmd.Length, 0u) << c.name << ": durations are used up";
            }
    }
}

TEST(ConvertXMITiming, NoteOffsDueTogetherShareTheDelta) {
    TConvEngine e = XmiEngine({{Cmd(0, 0x91, 60, 100, 10), Cmd(0, 0x91, 62, 100, 10), Eot(20)}});
    e.ConvertXMITiming();
    const auto& cmds = e.Tracks[0].Commands;
    // Six commands are the base tempo, two note-ons, two note-offs and the End of Track.
    ASSERT_EQ(cmds.size(), 6u);
    EXPECT_EQ(cmds[3].Delta, 10u);
    EXPECT_EQ(cmds[4].Delta, 0u);
    EXPECT_FALSE(cmds[3].RunningStatus);
    EXPECT_TRUE(cmds[4].RunningStatus); // written without its status byte
    // The writer stops after the track count without a division, and there would be no track to
    // compare.
    e.SetIntProperty("Division", 120);
    // The note-ons were built without the running-status mark, so the second one repeats its 91.
    // The second note-off has the mark and is written as delta, key and velocity only.
    EXPECT_EQ(TrackEvents(Save(e)), Cat({BaseTempo,
                                         {0x00, 0x91, 60, 100, 0x00, 0x91, 62, 100, 0x0A, 0x81, 60, 0, 0x00,
                                          62, 0, 0x0A, 0xFF, 0x2F, 0x00}}));
}

TEST(ConvertXMITiming, DeltasScaleByBaseOverTheTempoInForce) {
    // The new delta is delta * 1000000 / tempo, rounded half to even: 1 at 2000000 gives 0.5 and
    // becomes 0, 3 gives 1.5 and becomes 2. The last row would pass 32 bits and stops at FFFFFFFF
    // instead of wrapping round.
    struct Case {
        uint32_t delta, tempo, expected;
    } cases[] = {
        {5000, 1000000, 5000}, {5000, 2000000, 2500}, {5000, 500000, 10000}, {1, 2000000, 0},
        {3, 2000000, 2},       {5, 3000000, 2},       {100, 1, 100000000},   {0xFFFFFFFF, 1, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        TConvEngine e = XmiEngine({{Tempo(0, c.tempo), Cmd(c.delta, 0xB0, 7, 1)}});
        e.ConvertXMITiming();
        ASSERT_EQ(e.Tracks[0].Commands.size(), 2u); // a tempo at tick 0 is there already
        EXPECT_EQ(e.Tracks[0].Commands[1].Delta, c.expected) << c.delta << " at " << c.tempo;
    }
}

TEST(ConvertXMITiming, TempoCarriesIntoLaterTracks) {
    // In the first track the 10 ticks after the tempo of 500000 become 20, so the controller moves
    // to 120. That tempo is still in force when the second track starts: 5000 becomes 10000 twice,
    // the second time for the tempo meta itself, and the last 5000 at 2000000 becomes 2500, which
    // ends at 22500.
    TConvEngine e = XmiEngine({{Tempo(100, 500000), Cmd(10, 0xB0, 7, 1), Eot(0)},
                               {Cmd(5000, 0xB0, 7, 2), Tempo(5000, 2000000), Cmd(5000, 0xB0, 7, 3)}});
    e.ConvertXMITiming();
    // The first track gets the base tempo at tick 0; a tempo meta's own delta uses the tempo before it.
    EXPECT_EQ(Timeline(e.Tracks[0]),
              (std::vector<Ev>{{0, 0xFF, 0x51}, {100, 0xFF, 0x51}, {120, 0xB0, 7}, {120, 0xFF, 0x2F}}));
    EXPECT_EQ(e.Tracks[0].Commands[0].Value, 1000000u);
    EXPECT_EQ(Timeline(e.Tracks[1]),
              (std::vector<Ev>{{10000, 0xB0, 7}, {20000, 0xFF, 0x51}, {22500, 0xB0, 7}}));
}

TEST(ConvertXMITiming, BaseTempoAndEdgeCases) {
    // Without "InitTempo" the base is 500000 and no command can be inserted, so durations stay.
    TConvEngine bare;
    bare.DataType = "xmi";
    bare.Tracks.push_back(Chunk{{Tempo(0, 250000), Cmd(10, 0xB0, 7, 1)}});
    bare.ConvertXMITiming();
    // 10 * 500000 / 250000 = 20.
    EXPECT_EQ(bare.Tracks[0].Commands[1].Delta, 20u);

    TConvEngine empty = XmiEngine({{}, {Cmd(0, 0xB0, 1, 1)}});
    empty.ConvertXMITiming();
    EXPECT_EQ(Timeline(empty.Tracks[0]), (std::vector<Ev>{{0, 0xFF, 0x51}}));
    EXPECT_EQ(empty.Tracks[1].Commands.size(), 1u); // only the first track gets the tempo

    TConvEngine mid = XmiEngine({{Cmd(0, 0x90, 60, 100, 10)}});
    // A song that is already "mid" must pass through unchanged. Scaling it again or resolving the
    // duration a second time would spoil it.
    mid.DataType = "mid";
    mid.ConvertXMITiming();
    EXPECT_EQ(mid.Tracks[0].Commands.size(), 1u);
    EXPECT_EQ(mid.Tracks[0].Commands[0].Length, 10u);
}

TEST(ConvertXMITiming, TempoZeroFailsTheConversion) {
    TConvEngine e = XmiEngine({{Tempo(0, 0), Cmd(10, 0xB0, 7, 1)}});
    EXPECT_THROW_MESSAGE(e.ConvertXMITiming(), EConvEngine, "Invalid tempo in XMI sequence");
    // Nothing is divided when no time passes under it.
    TConvEngine still = XmiEngine({{Tempo(0, 0), Cmd(0, 0xB0, 7, 1), Tempo(0, 500000), Cmd(10, 0xB0, 7, 1)}});
    still.ConvertXMITiming();
    EXPECT_EQ(still.Tracks[0].Commands[3].Delta, 20u);
}

// ---- SMF writer ---------------------------------------------------------------------------------

// Random XMI songs of every kind of command the rewrite treats apart, converted and folded into
// one number: a change of any delta, order or field of the output changes it.
TEST(ConvertXMITiming, RandomSongsConvertAsPinned) {
    // The C++ standard fixes the output of this generator for a given seed, and plain remainders
    // are used instead of the library's distributions, whose results may differ between
    // implementations. The same songs therefore arise on every platform.
    std::mt19937 random(1102);
    uint64_t hash = 14695981039346656037ull;
    auto fold = [&](uint64_t v) {
        // The eight bytes go in from the lowest up, each by xor followed by a multiplication, so
        // the result depends on the order of the values as well as on the values.
        for (int i = 0; i < 8; ++i) hash = (hash ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
    };
    for (int song = 0; song < 200; ++song) {
        std::vector<std::vector<Command>> tracks(1 + random() % 3);
        for (auto& t : tracks) {
            const int n = int(random() % 40);
            for (int i = 0; i < n; ++i) {
                const uint32_t delta = random() % 4 == 0 ? 0 : random() % 200;
                const uint8_t channel = uint8_t(random() % 3);
                switch (random() % 6) {
                // Two of the six draws make a note with a duration of up to 299 ticks, so
                // overlapping notes are common. The default branch adds notes of duration 0.
                case 0:
                case 1: {
                    const auto key = uint8_t(60 + random() % 5); // one draw at a time: a fixed order
                    t.push_back(Cmd(delta, 0x90 | channel, key, 100, random() % 300));
                    break;
                }
                case 2:
                    t.push_back(Cmd(delta, 0x80 | channel, 60));
                    break;
                case 3:
                    t.push_back(Cmd(delta, 0xB0 | channel, 7, 100));
                    break;
                case 4:
                    // The tempo lies between 250000 and 1249999 and is never 0, which would make
                    // the conversion throw.
                    t.push_back(Tempo(delta, 250000 + uint32_t(random() % 1000000)));
                    break;
                default:
                    t.push_back(Cmd(delta, 0x90 | channel, 61, 100, 0));
                    break;
                }
            }
            // About a third of the tracks get no End of Track, which covers the path where pending
            // notes are dropped.
            if (random() % 3 != 0) t.push_back(Eot(random() % 50));
        }
        TConvEngine e = XmiEngine(std::move(tracks));
        // Every fifth song has a base other than 1000000, so the scaling is not tested against a
        // single base.
        if (song % 5 == 0) e.SetIntProperty("InitTempo", 500000 + song);
        e.ConvertXMITiming();
        ASSERT_EQ(e.DataType, "mid");
        for (const Chunk& t : e.Tracks) {
            // The count goes in first. A command that moved from the end of one track to the start
            // of the next would otherwise leave the same stream of values.
            fold(t.Commands.size());
            for (const Command& c : t.Commands) {
                fold(c.Delta);
                fold(uint64_t(c.Status) << 16 | uint64_t(c.Data1) << 8 | c.Data2);
                fold(uint64_t(c.Value) << 32 | c.Length);
                fold(c.RunningStatus);
            }
        }
    }
    // The number depends on the generator above as much as on the engine. Adding, removing or
    // reordering a random draw changes it too, even when the conversion is the same.
    EXPECT_EQ(hash, 16629147119340587387ull);
}

TEST(SaveSMF, HeaderFollowsTheProperties) {
    TConvEngine none;
    // Two empty tracks and no properties give format 1 and a count of 2, the defaults the writer
    // falls back on.
    none.Tracks.resize(2);
    EXPECT_EQ(Save(none), (Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2})); // stops without "Division"

    TConvEngine smpte;
    // With "SMPTE" set, its byte E7 takes the place of the high byte of the division and only the
    // low 28 of 0x1228 is used.
    smpte.SetIntProperty("Division", 0x1228);
    smpte.SetIntProperty("SMPTE", 0xE7);
    smpte.SetIntProperty("MIDIType", 0);
    EXPECT_EQ(Save(smpte), (Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 0, 0xE7, 0x28}));

    TConvEngine many;
    many.SetIntProperty("Division", 96);
    // 65537 is 0x10001, so the 16-bit field holds 1. All the tracks are still written, with 8
    // bytes of header each.
    many.Tracks.resize(65537);
    Bytes smf = Save(many);
    EXPECT_EQ(smf[10], 0);
    EXPECT_EQ(smf[11], 1); // the low 16 bits of the count
    EXPECT_EQ(smf.size(), 14u + 65537 * 8);

    // Written at the stream's position, which counts as byte 0.
    TMemoryStream offset;
    offset.WriteBuffer("xyz", 3);
    many.Tracks.resize(1);
    many.SaveSMF(offset);
    Bytes shifted = StreamBytes(offset);
    // The 3 bytes already there, then 14 of file header and 8 for one empty track, leave the
    // position at 25.
    EXPECT_EQ(offset.Position(), 3 + 22);
    EXPECT_EQ(shifted[3 + 11], 1);
}

TEST(SaveSMF, EventsByStatus) {
    TConvEngine e;
    e.SetIntProperty("Division", 96);
    Command bend = Cmd(0, 0xE3);
    // A 14-bit value goes out as two 7-bit halves, low half first: 3FC0 splits into 40 and 7F.
    bend.Value = 0x3FC0;
    Command sysex = Cmd(1, 0xF0);
    sysex.Data = {0x7E, 0x7F, 0xF7};
    Command songPos = Cmd(0, 0xF2);
    songPos.Value = 0x2081;
    Command seq = Cmd(0, 0xFF, 0x00);
    seq.Value = 0x0102;
    Command text = Cmd(0, 0xFF, 0x03);
    text.Text = "Tune";
    Command port = Cmd(0, 0xFF, 0x21);
    // The port meta has one data byte, so only the low 05 of 0x105 is written.
    port.Value = 0x105;
    Command timeSig = Cmd(0, 0xFF, 0x58);
    timeSig.Data = {4, 2, 24, 8};
    // Its status equals that of the command before it, so the mark holds and the event is written
    // as delta, key and velocity.
    Command running = Cmd(2, 0x90, 62, 1);
    running.RunningStatus = true;
    // After an A0 event, a C1 without its status byte would be read as another A0. The writer
    // therefore clears the mark and writes the status, which the check on command 3 at the end
    // confirms.
    Command notRunning = Cmd(0, 0xC1, 5);
    notRunning.RunningStatus = true; // the previous status differs
    e.Tracks.push_back(
        Chunk{{Cmd(0, 0x90, 60, 100), running, Cmd(0, 0xA0, 1, 2), notRunning, Cmd(0, 0xD2, 9), bend, sysex,
               Cmd(0, 0xF1, 3), songPos, Cmd(0, 0xF6), seq, text, port, Tempo(0, 500000), timeSig, Eot(0)}});
    Bytes smf = Save(e);
    EXPECT_TRUE(WellFramed(smf));
    EXPECT_EQ(
        TrackEvents(smf),
        (Bytes{0x00, 0x90, 60,   100,  0x02, 62,   1,    0x00, 0xA0, 1,    2,    0x00, 0xC1, 5,    0x00, 0xD2,
               9,    0x00, 0xE3, 0x40, 0x7F, 0x01, 0xF0, 0x03, 0x7E, 0x7F, 0xF7, 0x00, 0xF7, 2,    0xF1, 3,
               0x00, 0xF7, 3,    0xF2, 0x41, 0x01, 0x00, 0xF6, 0x00, 0xFF, 0x00, 0x02, 0x01, 0x02, 0x00, 0xFF,
               0x03, 0x04, 'T',  'u',  'n',  'e',  0x00, 0xFF, 0x21, 0x01, 0x05, 0x00, 0xFF, 0x51, 0x03, 0x07,
               0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 4,    2,    24,   8,    0x00, 0xFF, 0x2F, 0x00}));
    EXPECT_FALSE(e.Tracks[0].Commands[3].RunningStatus);
    EXPECT_TRUE(e.Tracks[0].Commands[1].RunningStatus);
}

TEST(SaveSMF, LoneDataByteStatusIsDroppedWithItsTimeKept) {
    TConvEngine e;
    e.SetIntProperty("Division", 96);
    // The two dropped commands pass their time on, so this delta is 5 + 0 + 3 = 8. They also do
    // not count as the previous status, so running status still refers to the 90 before them. The
    // last command has no successor, and its 9 ticks vanish with it.
    Command afterLone = Cmd(3, 0x90, 62, 1);
    afterLone.RunningStatus = true;
    e.Tracks.push_back(Chunk{{Cmd(0, 0x90, 60, 1), Cmd(5, 0x05), Cmd(0, 0x00), afterLone, Cmd(9, 0x40)}});
    EXPECT_EQ(TrackEvents(Save(e)), (Bytes{0x00, 0x90, 60, 1, 0x08, 62, 1}));
}

// ---- XMI reader ---------------------------------------------------------------------------------

TEST_F(TempFiles, TinyXmiBecomesThisSmf) {
    // The whole path from a file on disk to the finished bytes. Loading leaves DataType at "xmi",
    // which tells the caller that the timing step is still due.
    TConvEngine e;
    ASSERT_TRUE(e.LoadFromFile(Write("tiny.xmi", Xmi({TinyXmiEvents()}))));
    EXPECT_EQ(e.InputType, "xmi");
    EXPECT_EQ(e.DataType, "xmi");
    e.ConvertXMITiming();
    TMemoryStream smf;
    e.SaveSMF(smf);
    // The track length 23 is 7 bytes of tempo plus four events of 4 bytes. The note's duration has
    // become a note-off at tick 120, between the controller at 60 and the End of Track at 180, and
    // the deltas are unscaled because the tempo equals the base.
    EXPECT_EQ(StreamBytes(smf), Cat({SmfHeadXmi,
                                     Str("MTrk"),
                                     BE32(23),
                                     BaseTempo,
                                     {0x00, 0x90, 0x3C, 0x64, 0x3C, 0xB0, 0x07, 0x64, 0x3C, 0x80, 0x3C, 0x00,
                                      0x3C, 0xFF, 0x2F, 0x00}}));
}

TEST(ReadXMI, SequencesFromDirectoryAndCatalogue) {
    Bytes seq = {0xFF, 0x2F, 0x00};
    Bytes threeSeqs =
        Cat({IffForm("FORM", "XMID", IffChunk("EVNT", seq)), IffForm("FORM", "XMID", IffChunk("EVNT", seq)),
             IffForm("FORM", "XMID", IffChunk("EVNT", seq))});
    // The count in INFO is stored with its low byte first, unlike the sizes of the chunks around
    // it.
    auto withInfo = [&](const Bytes& info) {
        return Cat({IffForm("FORM", "XDIR", IffChunk("INFO", info)), IffForm("CAT ", "XMID", threeSeqs)});
    };
    // The count in the directory can lower the number of sequences read but not raise it, and 0 or
    // an unreadable count means no limit. A file is accepted with no tracks when a catalogue was
    // found but yielded none, and refused when no XMID form appears at all.
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        size_t tracks;
    } cases[] = {
        {.name = "count 2 of 3", .file = withInfo(LE16(2)), .ok = true, .tracks = 2},
        {.name = "count 5 of 3", .file = withInfo(LE16(5)), .ok = true, .tracks = 3},
        {.name = "count 0: all", .file = withInfo(LE16(0)), .ok = true, .tracks = 3},
        {.name = "INFO of 1 byte: all", .file = withInfo({1}), .ok = true, .tracks = 3},
        {.name = "INFO past the file: all",
         .file = Cat({Str("FORM"), BE32(14), Str("XDIR"), Str("INFO"), BE32(2), {1}}),
         .ok = false,
         .tracks = 0},
        {.name = "catalogue without directory first",
         .file = Cat({IffForm("CAT ", "XMID", threeSeqs), IffForm("FORM", "XDIR", {})}),
         .ok = true,
         .tracks = 0},
        {.name = "single FORM XMID without EVNT",
         .file = IffForm("FORM", "XMID", IffChunk("TIMB", {0, 0})),
         .ok = true,
         .tracks = 1},
        {.name = "two top-level FORM XMID",
         .file = Cat({IffForm("FORM", "XMID", IffChunk("EVNT", seq)),
                      IffForm("FORM", "XMID", IffChunk("EVNT", seq))}),
         .ok = true,
         .tracks = 2},
        {.name = "no XMID at all",
         .file = IffForm("FORM", "XDIR", IffChunk("INFO", LE16(1))),
         .ok = false,
         .tracks = 0},
        {.name = "not IFF", .file = Str("MThd\0\0\0\6"), .ok = false, .tracks = 0},
    };
    for (const Case& c : cases) {
        TConvEngine e;
        EXPECT_EQ(e.ReadXMI(c.file), c.ok) << c.name;
        EXPECT_EQ(e.Tracks.size(), c.tracks) << c.name;
        // Accepted files are marked as type 2, where every track is a song of its own. That holds
        // even when no track was read.
        uint16_t type = 0;
        if (c.ok) {
            EXPECT_TRUE(e.GetWordProperty("MIDIType", type) && type == 2) << c.name;
        }
    }
}

TEST(ReadXMI, EventBlockIsCutToItsSequence) {
    // The first EVNT claims 200 bytes; past its FORM lies the second sequence, read once, as its own.
    Bytes first =
        Cat({Str("FORM"), BE32(4 + 8 + 4), Str("XMID"), Str("EVNT"), BE32(200), {0xC0, 0x05, 0x00, 0x00}});
    // A different channel and program, so it would be clear if the first track had run on into
    // these bytes.
    Bytes second = IffForm("FORM", "XMID", IffChunk("EVNT", {0xC1, 0x06}));
    Bytes file = Cat(
        {IffForm("FORM", "XDIR", IffChunk("INFO", LE16(2))), IffForm("CAT ", "XMID", Cat({first, second}))});
    TConvEngine e;
    ASSERT_TRUE(e.ReadXMI(file));
    // The claimed 200 bytes are cut to the 4 that are left in the first FORM, and the second
    // sequence is found at its own place.
    ASSERT_EQ(e.Tracks.size(), 2u);
    ASSERT_EQ(e.Tracks[0].Commands.size(), 2u); // the program change and a lone data byte
    EXPECT_EQ(e.Tracks[0].Commands[0].Status, 0xC0);
    ASSERT_EQ(e.Tracks[1].Commands.size(), 1u);
    EXPECT_EQ(e.Tracks[1].Commands[0].Status, 0xC1);
}

// An interval is a sum of plain bytes, not a variable-length number. A byte of 7F means that more
// follows, so 7F 7F 05 is 127 + 127 + 5 = 259, while 05 ends the sum at once. A byte with bit 7
// set is a status and stays unread. Status 2 reports that the stream ended before the interval was
// complete.
TEST(ReadXMI, Intervals) {
    struct Case {
        Bytes in;
        uint32_t value;
        int status;
        int64_t consumed;
    } cases[] = {{.in = {0x7F, 0x7F, 0x05}, .value = 259, .status = 0, .consumed = 3},
                 {.in = {0x7F, 0x90}, .value = 127, .status = 0, .consumed = 1},
                 {.in = {0x90}, .value = 0, .status = 0, .consumed = 0},
                 {.in = {0x05, 0x06}, .value = 5, .status = 0, .consumed = 1},
                 {.in = {0x7F}, .value = 127, .status = 2, .consumed = 1},
                 {.in = {}, .value = 0, .status = 2, .consumed = 0}};
    for (const Case& c : cases) {
        TMemoryStream s;
        if (!c.in.empty()) s.WriteBuffer(c.in.data(), int64_t(c.in.size()));
        s.SetPosition(0);
        int status = -1;
        EXPECT_EQ(TConvEngine::ReadXMIInterval(s, status), c.value);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(s.Position(), c.consumed);
    }
}

TEST(ReadXMI, EventsAndTheirData) {
    TConvEngine e;
    Chunk track;
    // The bytes are read as one event after another, so a wrong length in one of them would shift
    // everything behind it. The key signature claims 5 bytes and keeps 2, yet all 5 are consumed,
    // or the SysEx after it would not be found.
    e.ReadXMIEvents(Bytes{0x90, 0x85, 0x85, 0x10,                   // key and velocity with bit 7: 127
                          0x7F, 0xE1, 0x00, 0x40,                   // bend after 127 ticks
                          0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,       // tempo into Value
                          0xFF, 0x59, 0x05, 1,    2,    3,    4, 5, // key signature cut to 2
                          0xF0, 0x03, 0x41, 0x10, 0xF7,             // SysEx
                          0x02, 0xF2, 0x01, 0x02,                   // song position
                          0xFF, 0x01, 0x0A, 'a',  'b'},             // text cut short by the block
                    track);
    const auto& c = track.Commands;
    ASSERT_EQ(c.size(), 7u);
    // A data byte with bit 7 set is limited to 127. Masking the bit would have turned 85 into 5.
    EXPECT_EQ(c[0].Data1, 127);
    EXPECT_EQ(c[0].Data2, 127);
    EXPECT_EQ(c[0].Length, 16u);
    EXPECT_EQ(c[1].Delta, 127u);
    // The first bend byte is the low half: 00 + 40 * 128 is 8192, the centre position.
    EXPECT_EQ(c[1].Value, 8192u);
    EXPECT_EQ(c[2].Value, 500000u);
    EXPECT_TRUE(c[2].Data.empty());
    EXPECT_EQ(c[3].Data, (Bytes{1, 2}));
    EXPECT_EQ(c[3].Length, 2u);
    EXPECT_EQ(c[4].Data, (Bytes{0x41, 0x10, 0xF7}));
    EXPECT_EQ(c[5].Delta, 2u);
    EXPECT_EQ(c[5].Value, 0x82u);
    EXPECT_EQ(c[6].Text, "ab");
    EXPECT_EQ(c[6].Length, 2u);
}

TEST(ReadXMI, TruncatedBlocksKeepWhatIsWhole) {
    // An event cut off before its fixed bytes or its length are complete is dropped, and the
    // events before it stay. If only the contents are cut, the event is kept with what is there,
    // and a time signature is padded with zeros to its 4 bytes.
    struct Case {
        const char* name;
        Bytes block;
        size_t commands;
    } cases[] = {
        {"note-on without duration", {0xB0, 1, 2, 0x90, 0x3C, 0x64}, 1},
        {"duration cut", {0x90, 0x3C, 0x64, 0x81}, 0},
        {"controller cut", {0xB0, 0x07}, 0},
        {"meta length cut", {0xFF, 0x03}, 0},
        {"SysEx length cut", {0xF0, 0x81}, 0},
        {"interval cut", {0xB0, 1, 2, 0x7F}, 1},
        {"time signature cut: padded", {0xFF, 0x58, 0x04, 4, 2}, 1},
        {"overlong length counts as 0", Cat({{0xF0}, Bytes(10, 0x81), {0x00, 0xFF, 0x2F, 0x00}}), 2},
    };
    for (const Case& c : cases) {
        TConvEngine e;
        Chunk track;
        e.ReadXMIEvents(c.block, track);
        EXPECT_EQ(track.Commands.size(), c.commands) << c.name;
    }
    TConvEngine e;
    Chunk track;
    e.ReadXMIEvents(Bytes{0xFF, 0x58, 0x04, 4, 2}, track);
    EXPECT_EQ(track.Commands[0].Data, (Bytes{4, 2, 0, 0}));
    EXPECT_EQ(track.Commands[0].Length, 4u);
    Chunk overlong;
    // All ten bytes of the overlong length are consumed and the length becomes 0. Reading goes on
    // right behind them, so the End of Track is still recognized.
    e.ReadXMIEvents(Cat({{0xF0}, Bytes(10, 0x81), {0x00, 0xFF, 0x2F, 0x00}}), overlong);
    EXPECT_EQ(overlong.Commands[0].Length, 0u);
    EXPECT_TRUE(overlong.Commands[0].Data.empty());
    EXPECT_EQ(overlong.Commands[1].Data1, 0x2F);
}

TEST(ReadXMI, MetasAreWrittenBack) {
    // Events that follow each other without an interval byte have delta 0, which the output has to
    // spell out as 00.
    Bytes smf =
        XmiToSmf(Xmi({{0xFF, 0x03, 0x04, 'T', 'u', 'n', 'e', 0xFF, 0x21, 0x01, 0x05, 0xFF, 0x2F, 0x00}}));
    EXPECT_EQ(TrackEvents(smf), Cat({BaseTempo,
                                     {0x00, 0xFF, 0x03, 0x04, 'T', 'u', 'n', 'e', 0x00, 0xFF, 0x21, 0x01,
                                      0x05, 0x00, 0xFF, 0x2F, 0x00}}));
}

TEST(ReadXMI, LoneStatusByteIsDroppedWithItsTimeKept) {
    // Interval 5, then 03 where a status belongs; then interval 4 and a controller.
    Bytes smf = XmiToSmf(Xmi({{0x05, 0x03, 0x04, 0xB0, 0x07, 0x64, 0xFF, 0x2F, 0x00}}));
    // The 03 is taken as a status, kept as a command by the reader and dropped by the writer. Its
    // 5 ticks are added to the 4 of the controller, which gives 09.
    EXPECT_EQ(TrackEvents(smf), Cat({BaseTempo, {0x09, 0xB0, 0x07, 0x64, 0x00, 0xFF, 0x2F, 0x00}}));
}

TEST(ReadXMI, TempoAtTickZeroIsKept) {
    // The song's own tempo already stands at tick 0, so the base tempo is not inserted in front of
    // it. The resulting delta of 240 is written as 81 70, that is 1 * 128 + 112.
    Bytes smf = XmiToSmf(Xmi({{0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x78, 0xFF, 0x2F, 0x00}}));
    // 120 ticks at 500000 become 240 at the file's base of 1000000.
    EXPECT_EQ(TrackEvents(smf),
              (Bytes{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x81, 0x70, 0xFF, 0x2F, 0x00}));
}

TEST(ReadXMI, CutFilesLoadWhatIsWhole) {
    const Bytes full = Xmi({TinyXmiEvents()});
    // Every prefix either fails or converts to a well-framed file; none reads outside the data.
    for (size_t n = 0; n <= full.size(); ++n) {
        Bytes cut(full.begin(), full.begin() + n);
        TConvEngine e;
        e.DataType = "xmi";
        // Refusing a cut file is a valid result. If it is accepted, the conversion and the writer
        // must cope with whatever was read.
        if (!e.ReadXMI(cut)) continue;
        e.ConvertXMITiming();
        EXPECT_TRUE(WellFramed(Save(e))) << n;
    }
    // The lengths fall on the borders of the layout: 22 bytes of directory, 12 of catalogue
    // header, 12 of FORM header and 8 of EVNT header put the events at 54. At 57 the note-on still
    // lacks its duration, and at 62 the note-on and the controller are complete.
    struct Case {
        const char* name;
        size_t length;
        bool ok;
        size_t tracks;
        size_t commands;
    } cases[] = {
        {.name = "directory only", .length = 22, .ok = false, .tracks = 0, .commands = 0},
        {.name = "catalogue header only", .length = 34, .ok = true, .tracks = 0, .commands = 0},
        {.name = "sequence without its EVNT", .length = 46, .ok = true, .tracks = 1, .commands = 0},
        {.name = "inside the note-on", .length = 57, .ok = true, .tracks = 1, .commands = 0},
        {.name = "after the controller", .length = 62, .ok = true, .tracks = 1, .commands = 2},
        {.name = "whole", .length = full.size(), .ok = true, .tracks = 1, .commands = 3},
    };
    for (const Case& c : cases) {
        TConvEngine e;
        EXPECT_EQ(e.ReadXMI(Bytes(full.begin(), full.begin() + c.length)), c.ok) << c.name;
        ASSERT_EQ(e.Tracks.size(), c.tracks) << c.name;
        if (c.tracks) {
            EXPECT_EQ(e.Tracks[0].Commands.size(), c.commands) << c.name;
        }
    }
}

// ---- MIDS reader --------------------------------------------------------------------------------

const Bytes TinyMidsSmf =
    Cat({Str("MThd"),
         BE32(6),
         {0, 0, 0, 1, 0, 0x60},
         Str("MTrk"),
         BE32(15),
         {0x00, 0x90, 0x3C, 0x64, 0x30, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x30, 0x80, 0x3C, 0x00}});

TEST(ReadMIDS, TinyMidsWithAndWithoutStreamIds) {
    EXPECT_EQ(MidsToSmf(TinyMids()), TinyMidsSmf);
    // An 8-byte fmt chunk has no flags: a stream id follows every delta.
    EXPECT_EQ(MidsToSmf(Mids(96, false, 0, MidsBlock(0, TinyMidsEvents(true)), 1)), TinyMidsSmf);
    EXPECT_EQ(MidsToSmf(Mids(96, true, 0, MidsBlock(0, TinyMidsEvents(true)), 1)), TinyMidsSmf);
    // Several blocks make one track; their start ticks are not used.
    Bytes events = TinyMidsEvents(false);
    // The first 8 bytes are one whole event, a delta word and an event word, so neither block
    // splits an event. The 777 is a start tick that would show in the deltas if it were used.
    Bytes first(events.begin(), events.begin() + 8), rest(events.begin() + 8, events.end());
    EXPECT_EQ(MidsToSmf(Mids(96, true, 1, Cat({MidsBlock(0, first), MidsBlock(777, rest)}), 2)), TinyMidsSmf);
}

TEST(ReadMIDS, EventWords) {
    Bytes events = Cat({LE32(0),
                        LE32(0x004000E0), // bend 00 40
                        LE32(3),
                        LE32(0x02000000), // no-operation: dropped
                        LE32(4),
                        LE32(0x80000005),
                        {1, 2, 3, 4, 5, 0, 0, 0}, // long event with its parameters
                        LE32(1),
                        LE32(0x00001AC2), // program change
                        LE32(2),
                        LE32(0x00008590)}); // note with a data byte of bit 7
    // The dropped no-operation and the long event pass their time on, so the program change comes
    // at 3 + 4 + 1 = 8. The long event's 5 parameter bytes are padded to 8, which must be skipped
    // for the next delta to be read in the right place.
    Bytes smf = MidsToSmf(Mids(480, true, 1, MidsBlock(0, events), 1));
    EXPECT_EQ(TrackEvents(smf), (Bytes{0x00, 0xE0, 0x00, 0x40, 0x08, 0xC2, 0x1A, 0x02, 0x90, 0x7F, 0x00}));
    // 480 is 0x01E0, written with the high byte first.
    EXPECT_EQ(smf[12], 0x01);
    EXPECT_EQ(smf[13], 0xE0);
}

TEST(ReadMIDS, CallbackFlagKeepsTheMessage) {
    // The top byte of an event word holds its kind and the callback flag 40. With the flag
    // removed, the first word is an ordinary note and the second, 41, a tempo of 500000.
    Bytes events = Cat({LE32(0), LE32(0x40403C90), LE32(6), LE32(0x41000000 | 0x07A120)});
    EXPECT_EQ(TrackEvents(MidsToSmf(Mids(96, true, 1, MidsBlock(0, events), 1))),
              (Bytes{0x00, 0x90, 0x3C, 0x40, 0x06, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}));
}

TEST(ReadMIDS, BrokenFiles) {
    Bytes fmt12 = RiffChunk("fmt ", Cat({LE32(96), LE32(0), LE32(1)}));
    Bytes data = RiffChunk("data", Cat({LE32(1), MidsBlock(0, TinyMidsEvents(false))}));
    // The tempo is set once a valid fmt chunk has been read, so tempoSet shows how far the reader
    // got before it gave up. "No data" is refused with the tempo set, while "empty data" is
    // accepted with no commands.
    struct Case {
        const char* name;
        Bytes file;
        bool ok;
        size_t commands;
        bool tempoSet;
    } cases[] = {
        {.name = "no RIFF",
         .file = IffForm("FORM", "MIDS", {}),
         .ok = false,
         .commands = 0,
         .tempoSet = false},
        {.name = "RIFF of another form",
         .file = RiffForm("RIFF", "RMID", Cat({fmt12, data})),
         .ok = false,
         .commands = 0,
         .tempoSet = false},
        {.name = "no fmt",
         .file = RiffForm("RIFF", "MIDS", data),
         .ok = false,
         .commands = 0,
         .tempoSet = false},
        {.name = "fmt of 4 bytes",
         .file = RiffForm("RIFF", "MIDS", Cat({RiffChunk("fmt ", LE32(96)), data})),
         .ok = false,
         .commands = 0,
         .tempoSet = false},
        {.name = "fmt past the file",
         .file = Cat({Str("RIFF"), LE32(20), Str("MIDS"), Str("fmt "), LE32(12), LE32(96)}),
         .ok = false,
         .commands = 0,
         .tempoSet = false},
        {.name = "no data",
         .file = RiffForm("RIFF", "MIDS", fmt12),
         .ok = false,
         .commands = 0,
         .tempoSet = true},
        {.name = "data past its form",
         .file = Cat({RiffForm("RIFF", "MIDS", Cat({fmt12, Str("data"), LE32(1000)})), LE32(1),
                      MidsBlock(0, TinyMidsEvents(false))}),
         .ok = true,
         .commands = 0,
         .tempoSet = true},
        {.name = "data and form past the file",
         .file = Cat({Str("RIFF"), LE32(2000), Str("MIDS"), fmt12, Str("data"), LE32(1000), LE32(1),
                      MidsBlock(0, TinyMidsEvents(false))}),
         .ok = true,
         .commands = 3,
         .tempoSet = true},
        {.name = "fmt past its form",
         .file = Cat({Str("RIFF"), LE32(12), Str("MIDS"), fmt12, data}),
         .ok = false,
         .commands = 0,
         .tempoSet = false},
        {.name = "block longer than the data",
         .file = RiffForm(
             "RIFF", "MIDS",
             Cat({fmt12, RiffChunk("data", Cat({LE32(1), LE32(0), LE32(4000), LE32(5), LE32(0x00001AC2)}))})),
         .ok = true,
         .commands = 1,
         .tempoSet = true},
        {.name = "block of 10 bytes",
         .file =
             RiffForm("RIFF", "MIDS",
                      Cat({fmt12, RiffChunk("data", Cat({LE32(1),
                                                         LE32(0),
                                                         LE32(10),
                                                         LE32(5),
                                                         LE32(0x00001AC2),
                                                         {9, 9},
                                                         MidsBlock(0, Cat({LE32(1), LE32(0x00001BC2)}))}))})),
         .ok = true,
         .commands = 2,
         .tempoSet = true},
        {.name = "event word missing",
         .file = RiffForm("RIFF", "MIDS",
                          Cat({fmt12, RiffChunk("data", Cat({LE32(1), LE32(0), LE32(4), LE32(5)}))})),
         .ok = true,
         .commands = 1,
         .tempoSet = true},
        {.name = "empty data",
         .file = RiffForm("RIFF", "MIDS", Cat({fmt12, RiffChunk("data", {})})),
         .ok = true,
         .commands = 0,
         .tempoSet = true},
    };
    for (const Case& c : cases) {
        // Chunks end at their form and forms end at the file: the data behind a closed form yields
        // nothing, but with both sizes too large the data runs to the end of the file and gives 3
        // commands. In the block of 10 bytes the 2 left over are skipped, and the next block is
        // read although the count says 1.
        TConvEngine e;
        EXPECT_EQ(e.ReadMIDS(c.file), c.ok) << c.name;
        uint32_t tempo = 0;
        EXPECT_EQ(e.GetDWordProperty("InitTempo", tempo), c.tempoSet) << c.name;
        if (c.ok) {
            // An accepted file has exactly one track, even when it holds no events.
            ASSERT_EQ(e.Tracks.size(), 1u) << c.name;
            EXPECT_EQ(e.Tracks[0].Commands.size(), c.commands) << c.name;
            EXPECT_TRUE(WellFramed(Save(e))) << c.name;
        }
    }
}

TEST(ReadMIDS, TimeFormatBeyondIntegerLeavesNoDivision) {
    TConvEngine e;
    // FF006000 is larger than a signed 32-bit integer can hold, so "Division" is not set. The file
    // is still accepted and its events are read.
    ASSERT_TRUE(e.ReadMIDS(Mids(0xFF006000, true, 1, MidsBlock(0, TinyMidsEvents(false)), 1)));
    EXPECT_EQ(Save(e).size(), 12u); // the header stops after the track count
}

TEST(ReadMIDS, CutFilesNeverReadOutside) {
    // This layout has a stream id after every delta, so the cuts also fall inside and around the
    // ids.
    const Bytes full = Mids(96, false, 0, MidsBlock(0, TinyMidsEvents(true)), 1);
    for (size_t n = 0; n <= full.size(); ++n) {
        TConvEngine e;
        if (e.ReadMIDS(Bytes(full.begin(), full.begin() + n))) {
            EXPECT_TRUE(WellFramed(Save(e))) << n;
        }
    }
}

// ---- Loading ------------------------------------------------------------------------------------

TEST_F(TempFiles, ExtensionDecidesBeforeContent) {
    // The extension is compared without case, and a known one settles which reader runs:
    // "wrong.xmi" fails with its types set to "xmi", and the MIDS content is not tried. With other
    // extensions, or none, the content decides, so an XMI named "song.mid" is still read as XMI.
    struct Case {
        const char* name;
        Bytes content;
        bool ok;
        const char* inputType;
        const char* dataType;
    } cases[] = {
        {.name = "tiny.XMI",
         .content = Xmi({TinyXmiEvents()}),
         .ok = true,
         .inputType = "xmi",
         .dataType = "xmi"},
        {.name = "tiny.Mds", .content = TinyMids(), .ok = true, .inputType = "mids", .dataType = "mid"},
        {.name = "tiny.mids", .content = TinyMids(), .ok = true, .inputType = "mids", .dataType = "mid"},
        {.name = "wrong.xmi", .content = TinyMids(), .ok = false, .inputType = "xmi", .dataType = "xmi"},
        {.name = "song.mid",
         .content = Xmi({TinyXmiEvents()}),
         .ok = true,
         .inputType = "xmi",
         .dataType = "xmi"},
        {.name = "song", .content = TinyMids(), .ok = true, .inputType = "mids", .dataType = "mid"},
        {.name = "other.bin",
         .content = Str("MThd\0\0\0\6\0\0\0\1\0\x60"),
         .ok = false,
         .inputType = "",
         .dataType = ""},
    };
    for (const Case& c : cases) {
        TConvEngine e;
        EXPECT_EQ(e.LoadFromFile(Write(c.name, c.content)), c.ok) << c.name;
        EXPECT_EQ(e.Loaded, c.ok) << c.name;
        EXPECT_EQ(e.InputType, c.inputType) << c.name;
        EXPECT_EQ(e.DataType, c.dataType) << c.name;
    }
}

TEST_F(TempFiles, UnreadableFileLeavesTheEngineAlone) {
    TConvEngine e;
    ASSERT_TRUE(e.LoadFromFile(Write("a.mds", TinyMids())));
    // The file is opened before the engine is reset, so a missing one returns false and leaves the
    // loaded song, its track and its division as they were.
    EXPECT_FALSE(e.LoadFromFile((dir / "missing.mds").string()));
    EXPECT_TRUE(e.Loaded);
    EXPECT_EQ(e.Tracks.size(), 1u);
    uint16_t division = 0;
    EXPECT_TRUE(e.GetWordProperty("Division", division));
    EXPECT_EQ(division, 96);
    // Content of neither kind keeps the last result.
    EXPECT_TRUE(e.LoadFromFile(Write("b.dat", Str("nothing"))));
    // The true above is the result of the first load. InputType has already been cleared, so it is
    // what shows that this content was not recognized.
    EXPECT_EQ(e.InputType, "");
}
