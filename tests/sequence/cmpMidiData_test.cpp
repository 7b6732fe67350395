/*
 * Loads songs of each supported kind into TMidiData, from plain MIDI files to MUS, RMI, XMI, MIDS
 * and zipped ones, and checks the tracks, the facts gathered about the song and the error texts.
 * Most tests build the bytes in memory, write them to the fixture's temporary folder and call
 * Load, which sets the file name, activates the object and turns an exception into a string.
 * Memory, clock, thread and message handling are replaced through the Hooks of one object, so
 * limits and long loads can be tested without large machines or waiting. Saving is checked by
 * reading the file or stream back.
 */
#include "sequence/cmpMidiData.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include "tests/ScopedValue.h"
#include "tests/SmfBytes.h"
#include "tests/TempFolder.h"

namespace fs = std::filesystem;
using namespace smf;

namespace {
// Written with running status, as the writer gives it back.
Bytes SimpleSmf() {
    // The second note, {0x60, 0x3E, 0x64}, has no status byte and reuses that of the note before.
    // Saving has to give the same bytes, so a status byte written out here would break the
    // comparison after SaveToFile.
    return Smf(
        0, 96,
        {Track(Cat({Meta(0, 3, Str("Piano")), NoteOn(0, 0, 60), {0x60, 0x3E, 0x64}, EndOfTrackEvent}))});
}
// Note 60 on channel 0 with the last flag, a delay of 10, its release, score end.
Bytes MusSong() {
    return Mus({0x90, 0x3C, 0x0A, 0x00, 0x3C, 0x60});
}
// One sequence: note 60 lasting 16 ticks, then End of Track.
Bytes XmiSong() {
    return Xmi({{0x90, 0x3C, 0x40, 0x10, 0x20, 0xFF, 0x2F, 0x00}});
}
// Flags 1: no stream ids; one block with a note-on and a note-off.
Bytes MidsSong() {
    return Mids(96, true, 1, MidsBlock(0, Cat({LE32(0), LE32(0x00403C90), LE32(48), LE32(0x00003C80)})), 1);
}
Bytes Bank(const std::string& form, const Bytes& payload) {
    return RiffChunk("RIFF", Cat({Str(form), payload}));
}
// There is no range check: from + count must lie within the bytes.
Bytes Part(const Bytes& bytes, size_t from, size_t count) {
    return Bytes(bytes.begin() + long(from), bytes.begin() + long(from + count));
}
void Append(Bytes& to, const Bytes& more) {
    to.insert(to.end(), more.begin(), more.end());
}
Bytes ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}
// Writes the entries to a zip file at path; its bytes.
Bytes Zip(const std::vector<std::pair<std::string, Bytes>>& entries, const std::string& path) {
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // The last argument of zip_source_buffer is 0, so the archive does not take over the data. It
    // is read as late as zip_close, and the entries have to live until then.
    for (const auto& [name, data] : entries)
        zip_file_add(za, name.c_str(), zip_source_buffer(za, data.data(), data.size(), 0), 0);
    // The archive is written to disk here, so reading the file back has to come after it.
    zip_close(za);
    return ReadFile(path);
}

std::string MetaText(const TMidiEventData& e) {
    // The first data byte of a meta event is its type and Len counts it too, so the text starts at
    // 1 and is Len - 1 bytes long. A meta event without text gives an empty string.
    return e.Len > 1 ? std::string(reinterpret_cast<const char*>(e.Event.Data()) + 1, e.Len - 1u)
                     : std::string();
}
uint8_t MetaType(const TMidiEventData& e) {
    // Answers 0 for anything that is not a meta event. Type 0 exists as well, so the result is
    // only useful for comparing with other types.
    return e.Event.Status == 0xFF && e.Len ? e.Event.Data()[0] : 0;
}

class MidiDataTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const Bytes& bytes) { return Folder.Write(name, bytes); }
    // Loads and answers the error text, empty on success.
    std::string Load(TMidiData& d, const std::string& path) {
        // The name has to be set first, because SetActive(true) is what loads the file.
        d.SetFileName(path);
        try {
            d.SetActive(true);
            return {};
        } catch (const Exception& e) {
            return e.what();
        }
    }
    TempFolder Folder;
    // Refers to a member of Folder, which therefore has to be declared before it.
    const fs::path& Dir = Folder.Path;
};
} // namespace

TEST_F(MidiDataTest, CreationAndClearDefaults) {
    TMidiData d;
    EXPECT_EQ(d.GetFormat(), 1);
    EXPECT_EQ(d.PPQN(), 384);
    EXPECT_EQ(d.GetTrackCount(), 0);
    EXPECT_FALSE(d.Active());
    EXPECT_FALSE(d.ScanMode);
    d.New();
    EXPECT_TRUE(d.Active());
    d.SetActive(false);
    EXPECT_FALSE(d.Active());
}

TEST_F(MidiDataTest, DivisionAsPPQNAndSMPTE) {
    const struct {
        int division, ppqn, smpte;
    } cases[] = {
        {0x0180, 384, 0},
        {0xE728, 500, 0xE728},  // 25 frames of 40 ticks: 1000 ticks a second, halved
        {0xE350, 1199, 0xE350}, // 29.97 frames of 80 ticks
        {0xE250, 1200, 0xE250}, // 30 frames
    };
    for (const auto& c : cases) {
        TMidiData d;
        d.SetPPQN(c.division);
        // Setting the division the object already has, 384, must not mark the header as changed.
        EXPECT_EQ(d.HeaderModified, c.division != 384);
        // In the SMPTE form the high byte is the negative frame rate and the low byte the ticks
        // per frame. For 0xE350 that is 29.97 * 80 = 2397.6 ticks a second; half of it, 1198.8, is
        // rounded to 1199.
        EXPECT_EQ(d.PPQN(), c.ppqn) << std::hex << c.division;
        EXPECT_EQ(d.SMPTE(), c.smpte);
    }
}

TEST_F(MidiDataTest, ContentDecidesTheFormatAndTheNameGetsMid) {
    std::string dir = Dir.string() + "/";
    const struct {
        std::string Name;
        Bytes File;
        // ContentType comes from the bytes, so a MUS score named score.mid reports ".mus".
        // FileNameAfter shows that .mid and .KAR names are kept, while other extensions, or none,
        // are turned into .mid.
        std::string ContentType, FileNameAfter;
    } cases[] = {
        {.Name = "a.mid", .File = SimpleSmf(), .ContentType = ".mid", .FileNameAfter = "a.mid"},
        {.Name = "a.KAR", .File = SimpleSmf(), .ContentType = ".mid", .FileNameAfter = "a.KAR"},
        {.Name = "score.mid", .File = MusSong(), .ContentType = ".mus", .FileNameAfter = "score.mid"},
        {.Name = "riff.mid", .File = Rmi(SimpleSmf()), .ContentType = ".rmi", .FileNameAfter = "riff.mid"},
        {.Name = "riff.rmi", .File = Rmi(SimpleSmf()), .ContentType = ".rmi", .FileNameAfter = "riff.mid"},
        {.Name = "x.mid", .File = XmiSong(), .ContentType = ".xmi", .FileNameAfter = "x.mid"},
        {.Name = "s.mds", .File = MidsSong(), .ContentType = ".mds", .FileNameAfter = "s.mid"},
        {.Name = "z.miz",
         .File = Zip({{"inner.mid", SimpleSmf()}, {"second.txt", Str("no song")}}, dir + "z.miz"),
         .ContentType = ".miz",
         .FileNameAfter = "z.mid"},
        {.Name = "noext", .File = SimpleSmf(), .ContentType = ".mid", .FileNameAfter = "noext.mid"},
    };
    for (const auto& c : cases) {
        TMidiData d;
        std::string path = Write(c.Name, c.File);
        ASSERT_EQ(Load(d, path), "") << c.Name;
        EXPECT_TRUE(d.Active());
        EXPECT_EQ(d.ContentType, c.ContentType) << c.Name;
        EXPECT_EQ(d.FileName(), dir + c.FileNameAfter);
        // FileExt still holds the extension the file had on disk, even where FileName now ends in
        // .mid.
        EXPECT_EQ(d.FileExt, fs::path(c.Name).extension().string());
        ASSERT_GE(d.GetTrackCount(), 1) << c.Name;
        EXPECT_FALSE(d.IsModified());
        // Every format carries at least one note-on into the tracks.
        bool note = false;
        for (int t = 0; t < d.GetTrackCount(); ++t) note = note || d.GetTrack(t)->HasNotes;
        EXPECT_TRUE(note) << c.Name;
    }
}

TEST_F(MidiDataTest, ZippedSongsAreCappedAtWhatASongCanHold) {
    // Whatever memory the system reports, one byte more than a song can hold is refused unread.
    const std::string over = Dir.string() + "/over.miz";
    // The zeros fill the entry up to exactly 64 MiB + 1 byte, the smallest size that must be
    // refused. Zeros pack well, so the archive itself stays small.
    Zip({{"over.mid", Cat({SimpleSmf(), Bytes((64 << 20) - SimpleSmf().size() + 1, 0)})}}, over);
    for (uint64_t available : {uint64_t(0), uint64_t(32) << 30}) {
        TMidiData d;
        d.Hooks.AvailablePhysicalMemory = [&] { return available; };
        EXPECT_EQ(Load(d, over), "Archive not unpacked: over.mid is larger than 64 MiB") << available;
    }
}

TEST_F(MidiDataTest, ZippedSongIsBoundedByWhatItsLoadTakes) {
    // 4 MiB of empty text metas: each becomes a record and a block, eight times its bytes.
    Bytes metas;
    // Each meta is four bytes long, and 2^20 of them make the 4 MiB.
    for (int i = 0; i < (1 << 20); ++i) Append(metas, {0x00, 0xFF, 0x01, 0x00});
    std::string path = Dir.string() + "/metas.miz";
    Zip({{"metas.mid", Smf(0, 96, {Track(Cat({metas, EndOfTrackEvent}))})}}, path);
    const struct {
        uint64_t available;
        // At eight times its bytes the song needs about 32 MiB once loaded. That is far above 1
        // MiB and far below 1 GiB, so both outcomes are clear without depending on the exact
        // estimate.
        std::string error;
    } cases[] = {{1ull << 20, "Song too large for the available memory"}, {1ull << 30, ""}};
    for (const auto& c : cases) {
        TMidiData d;
        d.Hooks.AvailablePhysicalMemory = [&] { return c.available; };
        EXPECT_EQ(Load(d, path), c.error) << c.available;
        EXPECT_EQ(d.GetTrackCount(), c.error.empty() ? 1 : 0);
    }
}

TEST_F(MidiDataTest, SongWithMoreTracksThanMappingsLeftFailsClearly) {
    // A track with nothing but its end is enough here: the limit concerns the number of tracks,
    // not their size.
    std::vector<Bytes> tracks(1500, Track(EndOfTrackEvent));
    std::string path = Write("many.mid", Smf(1, 96, tracks));
    TMidiData d;
    d.Hooks.MemoryMappingsLeft = [] { return int64_t(3000); };
    EXPECT_EQ(Load(d, path), "Song has too many tracks to load");
    d.Hooks.MemoryMappingsLeft = [] { return int64_t(-1); }; // unknown: tried
    EXPECT_EQ(Load(d, path), "");
    EXPECT_EQ(d.GetTrackCount(), 1500);
    // Asks the real function behind the default hooks, to show that it finds a usable number on
    // this system.
    EXPECT_GT(MidiDataHooks.MemoryMappingsLeft(), 0);
}

TEST_F(MidiDataTest, ZipEntryClaimingGigabytesFailsWithoutTakingThem) {
    // Its directory claims about 2 GB for 146 bytes of data.
    TMidiData d;
    d.Hooks.AvailablePhysicalMemory = [] { return 32ull << 30; };
    // Finding the text at position 0 means that the message starts with it. The rest of the
    // message is left open.
    EXPECT_EQ(Load(d, std::string(ORVANEL_SOURCE_DIR) + "/fuzz/regressions/midi_data/huge-entry-claim.miz")
                  .rfind("Archive not unpacked: ", 0),
              0u);
    EXPECT_EQ(d.GetTrackCount(), 0);
}

TEST_F(MidiDataTest, RegressionFilesLoadAsTheyMust) {
    const struct {
        const char* file;
        // An empty text means that the file must load; a file that is refused must leave no
        // tracks.
        std::string error;
        int tracks;
    } cases[] = {
        {"system-common.mds", "", 1},        // once "Track event runs past the end of its chunk"
        {"tempo-after-past-end.mid", "", 2}, // once "System error inserting event"
        {"division-ff01.mid", "Invalid MIDI time division", 0},
        {"event-block-past-form.xmi", "", 2}, // once read the next sequence into the first
        // Its first track's times reach the 32-bit maximum: the tempo moved into it once put the
        // track's end before its last events.
        {"tempo-into-saturated-track.mid", "", 2},
    };
    for (const auto& c : cases) {
        TMidiData d;
        EXPECT_EQ(Load(d, std::string(ORVANEL_SOURCE_DIR) + "/fuzz/regressions/midi_data/" + c.file), c.error)
            << c.file;
        EXPECT_EQ(d.GetTrackCount(), c.tracks) << c.file;
        for (int t = 0; t < d.GetTrackCount(); ++t) {
            const TMidiTrackStream& track = *d.GetTrack(t);
            // Event times within a track may repeat but never go back. Moving tempo events into
            // track 0 is the step that could break this order, so each pair of neighbours is
            // compared.
            for (int i = 1; i < track.Count; ++i)
                EXPECT_LE(track.Events()[i - 1].Time, track.Events()[i].Time)
                    << c.file << " track " << t << " event " << i;
        }
    }
}

TEST_F(MidiDataTest, MusTrackIsNamedAfterTheFile) {
    TMidiData d;
    ASSERT_EQ(Load(d, Write("doom.mid", MusSong())), "");
    // The name is passed to the converter with its extension but without the folder.
    EXPECT_EQ(d.GetTrack(0)->GetTrackName(), "doom.mid");
    EXPECT_EQ(d.PPQN(), 70);
}

TEST_F(MidiDataTest, FailuresLeaveTheSequenceClearedAndInactive) {
    std::string dir = Dir.string() + "/";
    Bytes damaged = Zip({{"s.mid", Bytes(3000, 'M')}}, dir + "damaged.miz");
    // The entry's local header takes 30 bytes and the name "s.mid" 5, so index 43 lies eight bytes
    // into the packed data. The directory of the archive stays readable, and the damage only shows
    // when the entry is unpacked.
    damaged[30 + 5 + 8] ^= 0x5A;
    // The cut files follow from the layout: the header chunk ends at 14 and a track with only its
    // end takes 12 bytes more, 26 in all. A cut at 24 is therefore inside track 1, at 26 with two
    // tracks announced before track 2, at 14 before track 1 and at 10 inside the header.
    const struct {
        std::string name;
        Bytes bytes;
        std::string error;
    } cases[] = {
        {"id.mid", Cat({Str("RIFX"), Bytes(20, 0)}), "Invalid MIDI file ID"},
        {"cat.xmi", Chunk("CAT ", Str("XMID")), "Invalid MIDI file ID"},
        {"size.mid", Cat({Str("MThd"), BE32(5), Bytes(5, 0)}), "Invalid MIDI header size"},
        {"track.mid", Smf(1, 96, {Chunk("MTrx", EndOfTrackEvent)}), "Invalid track start ID"},
        // Each says what is wrong with the file.
        {"short.mid", Part(Smf(1, 96, {Track(EndOfTrackEvent)}), 0, 24),
         "Stream read error: the file ends inside track 1"},
        {"second.mid", Part(Smf(1, 96, {Track(EndOfTrackEvent), Track(EndOfTrackEvent)}), 0, 26),
         "Stream read error: the file ends before track 2"},
        {"header.mid", Part(Smf(1, 96, {Track(EndOfTrackEvent)}), 0, 14),
         "Stream read error: the file ends before track 1"},
        {"notracks.mid", Smf(1, 96, {}), "The song holds no tracks"},
        {"cut.mid", Part(Smf(1, 96, {Track(EndOfTrackEvent)}), 0, 10),
         "Stream read error: the file ends inside its header"},
        {"empty.mid", {}, "Stream read error: the file is empty"},
        {"notmus.mid", Str("MUS\x1A"), "Stream read error: the MUS score is damaged or ends early"},
        {"damaged.miz", damaged, "Archive not unpacked: Archive data damaged"},
        {"nosong.miz", Zip({{"readme.txt", Str("hello")}}, dir + "nosong.miz"), "Invalid MIDI file ID"},
        {"div0.mid", Smf(0, 0, {Track(EndOfTrackEvent)}), "Invalid MIDI time division"},
        {"smpte0.mid", Smf(0, 0xE700, {Track(EndOfTrackEvent)}), "Invalid MIDI time division"},
        // Header and bank lengths that claim more than the file holds.
        {"extra.mid",
         Cat({Str("MThd"), BE32(0x7FFFFFF0), BE16(0), BE16(1), BE16(96), Track(EndOfTrackEvent)}),
         "Stream read error: the file ends inside its header"},
        {"bank.rmi", Rmi(SimpleSmf(), Cat({Str("RIFF"), LE32(0xFFFFFFF8), Str("sfbktiny")})),
         "Stream read error: its embedded SoundFont bank is declared larger than the file"},
        {"dls.rmi", Rmi(SimpleSmf(), Cat({Str("RIFF"), LE32(0x100), Str("DLS tiny")})),
         "Stream read error: its embedded DLS bank is declared larger than the file"},
    };
    for (const auto& c : cases) {
        TMidiData d;
        std::string path = Write(c.name, c.bytes);
        EXPECT_EQ(Load(d, path), c.error) << c.name;
        EXPECT_FALSE(d.Active()) << c.name;
        // Some cases fail after part of the song has been taken in, for example the bank cases,
        // whose song is whole. Tracks, content type, bank and extra header bytes must be gone then
        // too, or the next user of the object would see a mix of two songs.
        EXPECT_EQ(d.GetTrackCount(), 0) << c.name;
        EXPECT_EQ(d.ContentType, "") << c.name;
        EXPECT_EQ(d.SoundFontData, nullptr) << c.name;
        EXPECT_EQ(d.SoundFontSize, 0) << c.name;
        EXPECT_EQ(d.HeaderExtraSize, 0) << c.name;
    }
    TMidiData d;
    EXPECT_EQ(Load(d, dir + "missing.mid").rfind("Cannot open file", 0), 0u);
    EXPECT_FALSE(d.Active());
    // The same object is used again after a failed load, which must not stand in the way of the
    // next one.
    EXPECT_EQ(Load(d, dir + "missing.miz"),
              "Cannot open file \"" + dir + "missing.miz\". No such file or directory");
}

TEST_F(MidiDataTest, EmbeddedBankIsKeptWholeAndOnlyMarkedInScanMode) {
    Bytes sf = Bank("sfbk", Cat({RiffChunk("LIST", Str("INFO")), Str("body-bytes")}));
    Bytes dls = Bank("DLS ", Str("dls-payload!"));
    const struct {
        // The forms sfbk and sfpk both count as a SoundFont and go to SoundFontData; "DLS " goes
        // to DLSData.
        Bytes bank;
        bool soundFont;
    } cases[] = {{sf, true}, {Bank("sfpk", Str("packed")), true}, {dls, false}};
    for (const auto& c : cases) {
        std::string path = Write("bank.rmi", Rmi(SimpleSmf(), Cat({RiffChunk("LIST", Str("INFO")), c.bank})));
        TMidiData d;
        ASSERT_EQ(Load(d, path), "");
        const auto& data = c.soundFont ? d.SoundFontData : d.DLSData;
        int64_t size = c.soundFont ? d.SoundFontSize : d.DLSSize;
        ASSERT_NE(data, nullptr);
        // The stored bank includes its own RIFF header and form type, so the buffer is a complete
        // bank file by itself.
        EXPECT_EQ(Bytes(data.get(), data.get() + size), c.bank);
        EXPECT_EQ(c.soundFont ? d.DLSSize : d.SoundFontSize, 0);

        TMidiData scan;
        scan.ScanMode = true;
        ASSERT_EQ(Load(scan, path), "");
        // In scan mode a size of 1 only says that a bank is there. The data pointer stays null, so
        // code that sees a size above zero must not read through the pointer.
        EXPECT_EQ(c.soundFont ? scan.SoundFontSize : scan.DLSSize, 1);
        EXPECT_EQ(scan.SoundFontData, nullptr);
        EXPECT_EQ(scan.DLSData, nullptr);
    }
}

TEST_F(MidiDataTest, FormatTwoLaysSequencesOutAndMovesTempoToTrackZero) {
    Bytes sequence = Cat({Tempo(0), NoteOn(0, 0, 60), NoteOn(100, 0, 60), EndOfTrackEvent}); // 100 ticks
    TMidiData d;
    ASSERT_EQ(Load(d, Write("f2.mid", Smf(2, 96, {Track(sequence), Track(sequence), Track(sequence)}))), "");
    ASSERT_EQ(d.GetTrackCount(), 3);
    EXPECT_EQ(d.GetFormat(), 2);
    std::vector<uint32_t> tempoTimes;
    const TMidiTrackStream& t0 = *d.GetTrack(0);
    for (int i = 0; i < t0.Count; ++i)
        if (MetaType(t0.Events()[i]) == 0x51) tempoTimes.push_back(t0.Events()[i].Time);
    // Each sequence ends at tick 100 and the next begins one tick later, so the starts are 0, 101
    // and 202. The three tempo events, all at time 0 in their own tracks, end up in track 0 at
    // these times.
    EXPECT_EQ(tempoTimes, (std::vector<uint32_t>{0, 101, 202}));
    for (int t = 1; t < 3; ++t) {
        const TMidiTrackStream& track = *d.GetTrack(t);
        EXPECT_EQ(track.Events()[0].Time, uint32_t(101 * t));
        // The tempo events are moved, not copied, so none may stay behind in the later tracks.
        for (int i = 0; i < track.Count; ++i) EXPECT_NE(MetaType(track.Events()[i]), 0x51);
    }

    std::string saved = (Dir / "saved.mid").string();
    d.SaveToFile(saved);
    // The times now run on from track to track, so the song is no longer format 2 in content.
    // Saved as such, it would be laid out again on reload.
    EXPECT_EQ(d.GetFormat(), 1);
    // Bytes 8 and 9 of the file hold the format.
    EXPECT_EQ(Part(ReadFile(saved), 8, 2), BE16(1));
}

TEST_F(MidiDataTest, FormatsAboveTwoAreSavedAsFormatOne) {
    // Read as sequential; saved as format 3 it would move the later tracks once more on reload.
    Bytes sequence = Cat({NoteOn(0, 0, 60), NoteOn(100, 0, 60), EndOfTrackEvent});
    TMidiData d;
    ASSERT_EQ(Load(d, Write("f3.mid", Smf(3, 96, {Track(sequence), Track(sequence)}))), "");
    EXPECT_EQ(d.GetTrack(1)->Events()[0].Time, 101u);
    std::string saved = (Dir / "saved3.mid").string();
    d.SaveToFile(saved);
    EXPECT_EQ(d.GetFormat(), 1);
    TMidiData again;
    ASSERT_EQ(Load(again, saved), "");
    // 101 and not 202: the saved file is read as format 1 and its tracks are not moved a second
    // time.
    EXPECT_EQ(again.GetTrack(1)->Events()[0].Time, 101u);
}

TEST_F(MidiDataTest, TempoAfterEventsPastTrackZerosEndLoads) {
    // Track 0 keeps an event after its End of Track; a later tempo still finds its place.
    Bytes track0 = Cat({NoteOn(0, 0, 60), EndOfTrackEvent, NoteOn(10, 0, 61)});
    Bytes track1 = Cat({Tempo(50), NoteOn(0, 1, 60), EndOfTrackEvent});
    TMidiData d;
    ASSERT_EQ(Load(d, Write("past.mid", Smf(1, 96, {Track(track0), Track(track1)}))), "");
    const TMidiTrackStream& t0 = *d.GetTrack(0);
    ASSERT_EQ(t0.Count, 4);
    // The order is note at 0, End of Track at 0, note at 10, tempo at 50. The place is found by
    // time over the whole track, although the last event is not the End of Track.
    EXPECT_EQ(MetaType(t0.Events()[3]), 0x51);
    EXPECT_EQ(t0.Events()[3].Time, 50u);
}

TEST_F(MidiDataTest, DivisionsWithoutTicksAreRefused) {
    // 0xE700 stands for 25 frames of no ticks, and 0xFF01 for one frame of one tick, whose half is
    // less than a whole tick. Both leave no usable ticks per quarter, just like a plain 0.
    for (int division : {0x0000, 0xE700, 0xFF01}) {
        TMidiData d;
        EXPECT_EQ(Load(d, Write("div.mid", Smf(0, division, {Track(EndOfTrackEvent)}))),
                  "Invalid MIDI time division")
            << std::hex << division;
    }
    TMidiData d;
    EXPECT_EQ(Load(d, Write("div.mid", Smf(0, 0xFF02, {Track(EndOfTrackEvent)}))), ""); // one tick a second
}

TEST_F(MidiDataTest, ConvertedSystemCommonMessagesLoad) {
    // A MIDS song position and XMI song select, song position and time code quarter frame.
    Bytes mids =
        Mids(96, true, 1, MidsBlock(0, Cat({LE32(0), LE32(0x000000F2), LE32(5), LE32(0x00403C90)})), 1);
    Bytes xmi = Xmi({{0xF1, 0x05, 0x00, 0xF2, 0x01, 0x02, 0x00, 0xF3, 0x03, 0x00, 0x90, 0x3C, 0x40, 0x10,
                      0x20, 0xFF, 0x2F, 0x00}});
    for (const auto& [name, bytes] : {std::pair{"s.mds", mids}, std::pair{"x.xmi", xmi}}) {
        TMidiData d;
        ASSERT_EQ(Load(d, Write(name, bytes)), "") << name;
        // The note comes after the system messages, so finding it shows that the converter gave
        // them a length the track reader agrees with. A wrong length would make the reader take
        // data bytes for events.
        EXPECT_TRUE(d.GetTrack(0)->HasNotes) << name;
    }
}

TEST_F(MidiDataTest, ManyTempoEventsOutsideTrackZeroFit) {
    // Far more than the slack a loaded track 0 keeps.
    Bytes tempos;
    for (int i = 0; i < 20000; ++i) Append(tempos, Tempo(1));
    TMidiData d;
    Bytes file = Smf(1, 96,
                     {Track(Cat({Meta(0, 3, Str("Conductor")), EndOfTrackEvent})),
                      Track(Cat({tempos, NoteOn(0, 0, 60), EndOfTrackEvent}))});
    ASSERT_EQ(Load(d, Write("tempo.mid", file)), "");
    const TMidiTrackStream& t0 = *d.GetTrack(0);
    // The name, the 20000 moved events and the End of Track. The tempo events lie one tick apart,
    // so the last is at tick 20000.
    EXPECT_EQ(t0.Count, 20002);
    EXPECT_EQ(t0.GetTrackName(), "Conductor");
    EXPECT_EQ(t0.Events()[t0.Count - 1].Time, 20000u);
    // Track 0 ended at tick 0 before the move. The tempo events go in before its End of Track,
    // whose time moves along to that of the last one.
    EXPECT_EQ(MetaType(t0.Events()[t0.Count - 1]), 0x2F);
    EXPECT_EQ(d.GetTrack(1)->Count, 2);
}

TEST_F(MidiDataTest, ShortTempoEventsMoveAsTheyAre) {
    // One data byte, and five: the move takes at most three and never reads past the block.
    Bytes track1 = Cat({Meta(3, 0x51, {0x20}), Meta(4, 0x51, {0x01, 0x02, 0x03, 0x04, 0x05}),
                        NoteOn(0, 0, 60), EndOfTrackEvent});
    TMidiData d;
    ASSERT_EQ(Load(d, Write("short.mid", Smf(1, 96, {Track(EndOfTrackEvent), Track(track1)}))), "");
    const TMidiTrackStream& t0 = *d.GetTrack(0);
    ASSERT_EQ(t0.Count, 3);
    // The delays 3 and 4 add up to times 3 and 7, and the events keep these times in track 0.
    EXPECT_EQ(t0.Events()[0].Time, 3u);
    // One data byte stays one byte and is not filled up to three.
    EXPECT_EQ(MetaText(t0.Events()[0]), "\x20");
    EXPECT_EQ(t0.Events()[1].Time, 7u);
    EXPECT_EQ(MetaText(t0.Events()[1]), "\x01\x02\x03");
}

TEST_F(MidiDataTest, HighestPortAndMultiPortNeedSeventeenTracks) {
    for (int tracks : {16, 17}) {
        std::vector<Bytes> list{Track(Cat({Meta(0, 3, Str("Conductor")), EndOfTrackEvent}))};
        for (int i = 1; i < tracks; ++i)
            list.push_back(Track(Cat(
                {Meta(0, 3, Str("PartB " + std::to_string(i))), NoteOn(0, i % 16, 60), EndOfTrackEvent})));
        TMidiData d;
        ASSERT_EQ(Load(d, Write("ports.mid", Smf(1, 96, list))), "");
        // The 16-track and the 17-track song differ only in the number of tracks, with names and
        // notes built the same way, so the step from 16 to 17 alone brings in the second port.
        EXPECT_EQ(d.HighestPort, tracks == 17 ? 1 : 0) << tracks;
        EXPECT_EQ(d.MultiPort, tracks == 17) << tracks;
    }
}

TEST_F(MidiDataTest, DeviceNamesNumberThePortsAndSongFactsGather) {
    Bytes loop = {0x00, 0xB0, 0x74, 0x00}; // controller 116
    // A General MIDI reset. The length 5 counts the bytes after it, including the closing 0xF7.
    Bytes gm = {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    std::vector<Bytes> list = {
        Track(Cat({Meta(0, 9, Str(" Synth A\x01")), NoteOn(0, 0, 60), EndOfTrackEvent})),
        Track(Cat({Meta(0, 9, Str("synth a")), NoteOn(0, 1, 60), EndOfTrackEvent})),
        Track(Cat({Meta(0, 9, Str("Other")), NoteOn(0, 2, 60), loop, EndOfTrackEvent})),
        Track(Cat({Meta(0, 9, Str("Third")), EndOfTrackEvent})), // no notes: port 0
        Track(Cat({Meta(0, 3, Str("my bDrum kit")), NoteOn(0, 15, 36), gm, EndOfTrackEvent})),
    };
    TMidiData d;
    ASSERT_EQ(Load(d, Write("dev.mid", Smf(0, 96, list))), "");
    // " Synth A" with a control character and "synth a" are one device, because case, outer blanks
    // and control characters do not count. "Other" is the second device and gets port 1. Tracks
    // without a device name, or without notes, stay on port 0.
    const int ports[] = {0, 0, 1, 0, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(d.GetTrack(i)->Port, ports[i]) << i;
    EXPECT_EQ(d.HighestPort, 1); // format 0: the track-count rule applies only to format 1
    EXPECT_TRUE(d.HasLoop);
    EXPECT_TRUE(d.MSChannelMarker);
    // Set by the reset message in the last track.
    EXPECT_EQ(d.SynthMode, 1);
    EXPECT_TRUE(d.MultiPort); // a synth mode in a track above 1
    EXPECT_EQ(d.UsedInstruments.front(), 0u);
    // Only track 4 plays on channel 15. A channel that is not used at all keeps -1 as its first
    // track.
    EXPECT_EQ(d.ChannelFirstPatches[15].FirstTrack, 4);
    EXPECT_EQ(d.ChannelFirstPatches[3].FirstTrack, -1);
}

TEST_F(MidiDataTest, HeaderExtraIsKeptAndNewSongsWriteSixBytes) {
    TMidiData d;
    ASSERT_EQ(Load(d, Write("x.mid", Smf(0, 96, {Track(EndOfTrackEvent)}, Str("ab")))), "");
    EXPECT_EQ(d.HeaderExtraSize, 2);
    TMemoryStream m;
    d.SaveToStream(m);
    // The two extra header bytes are written back and counted in the header length, so a load and
    // a save give the same file.
    EXPECT_EQ(StreamBytes(m), Smf(0, 96, {Track(EndOfTrackEvent)}, Str("ab")));

    // New has to drop the extra bytes of the song before, or they would end up in the header of
    // the new one. The file then holds just format 1, no tracks and the default division of 384.
    d.New();
    std::string path = (Dir / "new.mid").string();
    d.SaveToFile(path);
    EXPECT_EQ(ReadFile(path), Cat({Str("MThd"), BE32(6), BE16(1), BE16(0), BE16(384)}));
}

TEST_F(MidiDataTest, AddTrackMakesTheDefaultEvents) {
    TMidiData d;
    d.Hooks.MainWindowCaption = [] { return std::string("Orvanel - song"); };
    const auto when = std::chrono::system_clock::from_time_t(1700000000);
    d.Hooks.Now = [when] { return when; };
    d.New();
    // The argument is an index and not a count: the calls ask for tracks 1 and 2, and three tracks
    // exist afterwards, track 0 among them.
    EXPECT_TRUE(d.AddTrack(1));
    EXPECT_FALSE(d.AddTrack(2));
    ASSERT_EQ(d.GetTrackCount(), 3);
    EXPECT_TRUE(d.HeaderModified);
    EXPECT_TRUE(d.IsModified());

    std::time_t t = 1700000000;
    std::tm local{};
    // The date event holds local time. The expected text is made from the same moment in the same
    // way, so the test passes in any time zone.
    localtime_r(&t, &local);
    char date[64];
    std::strftime(date, sizeof date, "Date: %Y.%m.%d  Time: %H:%M:%S", &local);

    const TMidiTrackStream& t0 = *d.GetTrack(0);
    ASSERT_EQ(t0.Count, 5);
    // Track 0 alone gets the texts and the tempo: 0x07A120 is 500000 microseconds a quarter, or
    // 120 beats a minute. The explicit length of 3 keeps exactly these bytes.
    const std::pair<uint8_t, std::string> expected[] = {
        {0x03, ""},   {0x01, "Recorded by Orvanel - song from Quillmont"},
        {0x01, date}, {0x51, std::string("\x07\xA1\x20", 3)},
        {0x2F, ""},
    };
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(MetaType(t0.Events()[i]), expected[i].first) << i;
        EXPECT_EQ(MetaText(t0.Events()[i]), expected[i].second) << i;
        EXPECT_EQ(t0.Events()[i].Time, 0u);
    }
    // TrackNameEvent points into the event array itself, so it must be the address of the first
    // event and not that of a copy.
    EXPECT_EQ(t0.TrackNameEvent, t0.Events());
    const TMidiTrackStream& t1 = *d.GetTrack(1);
    ASSERT_EQ(t1.Count, 2);
    EXPECT_EQ(MetaType(t1.Events()[0]), 0x03);
    EXPECT_EQ(MetaType(t1.Events()[1]), 0x2F);
    EXPECT_EQ(t1.TrackNameEvent, t1.Events());

    TMemoryStream m;
    d.SaveToStream(m);
    EXPECT_FALSE(d.IsModified());
    // Bytes 10 and 11 of the header hold the number of tracks.
    EXPECT_EQ(Part(StreamBytes(m), 10, 2), BE16(3));
}

TEST_F(MidiDataTest, AddTrackReservesByAvailableMemory) {
    const struct {
        uint64_t available;
        // Above 1 GiB of available memory a track reserves 8 MiB, above 256 MiB it reserves 2 MiB,
        // and otherwise 1 MiB. Exactly 1 GiB and exactly 256 MiB already belong to the smaller
        // step. The committed part is a sixteenth of the reserved one.
        int64_t reserved, committed;
    } cases[] = {
        {2ull << 30, 8 << 20, 512 << 10},  {(1ull << 30) + 1, 8 << 20, 512 << 10},
        {1ull << 30, 2 << 20, 128 << 10},  {(256ull << 20) + 1, 2 << 20, 128 << 10},
        {256ull << 20, 1 << 20, 64 << 10},
    };
    for (const auto& c : cases) {
        TMidiData d;
        d.Hooks.AvailablePhysicalMemory = [&] { return c.available; };
        d.AddTrack(0);
        EXPECT_EQ(d.GetTrack(0)->Reserved, c.reserved) << c.available;
        // The committed size may be larger than asked for, so only the lower bound is checked,
        // while the reserved size must match exactly.
        EXPECT_GE(d.GetTrack(0)->Size(), c.committed) << c.available;
    }
}

TEST_F(MidiDataTest, LongLoadsPumpMessagesOnlyOnTheMainThread) {
    std::string file =
        Write("p.mid", Smf(1, 96, {Track(EndOfTrackEvent), Track(EndOfTrackEvent), Track(EndOfTrackEvent)}));
    for (bool mainThread : {true, false}) {
        TMidiData d;
        auto clock = std::chrono::system_clock::from_time_t(0);
        // Time moves on by 300 ms with each call, so the number of pumps depends on how often
        // loading asks for the time. One more call to Now during a load would change the count
        // expected below.
        d.Hooks.Now = [&] { return clock += std::chrono::milliseconds(300); };
        d.Hooks.IsMainThread = [&] { return mainThread; };
        int pumps = 0;
        bool busyWhilePumping = false;
        d.Hooks.ProcessMessages = [&] {
            ++pumps;
            // Taken during the pump itself, because Busy is false again by the time the load
            // returns. It has to be set there so that handlers run by the pump can tell that a
            // load is under way.
            busyWhilePumping = Busy;
        };
        // Busy is shared by the whole program. The scoped value starts each round with false and
        // puts the old value back at the end.
        TScopedValue busy(Busy, false);
        ASSERT_EQ(Load(d, file), "");
        // 300 ms after the first track, 600 ms after the second and 900 after the third.
        EXPECT_EQ(pumps, mainThread ? 2 : 0);
        EXPECT_EQ(busyWhilePumping, mainThread);
        EXPECT_FALSE(Busy);
    }
}

TEST_F(MidiDataTest, SaveReplacesTheFileWholeOrNotAtAll) {
    TMidiData d;
    ASSERT_EQ(Load(d, Write("song.mid", SimpleSmf())), "");
    Bytes big;
    // At four bytes a note the song comes to about 20000 bytes, well past the limit of 4096 set in
    // the child.
    for (int i = 0; i < 5000; ++i) Append(big, NoteOn(1, 0, 60));
    std::string target = Write("target.mid", Str("the old song"));

    // A write that fails half-way: the file-size limit stops the temporary file.
    TMidiData large;
    ASSERT_EQ(Load(large, Write("large.mid", Smf(0, 96, {Track(Cat({big, EndOfTrackEvent}))}))), "");
    // The limit is set in a child because its hard part is lowered too, and an ordinary process
    // cannot raise that again. The exit codes tell the outcomes apart: 0 for the expected error, 1
    // for a save that went through, 2 for another message and 3 for another exception.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            large.SaveToFile(target);
            // The child has to leave through _exit on each path, or it would return into the test
            // runner and run the remaining tests a second time.
            _exit(1);
        } catch (const EFCreateError& e) {
            // Said with the file and the system's reason.
            _exit(std::string(e.what()) == "Cannot create file \"" + target + "\". File too large" ? 0 : 2);
        } catch (...) {
            _exit(3);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The failed save must not have touched the target: the new content goes to a temporary file
    // first and replaces the old one only when it is complete.
    EXPECT_EQ(ReadFile(target), Str("the old song"));

    ::chmod(target.c_str(), 0640);
    d.SaveToFile(target);
    EXPECT_EQ(ReadFile(target), SimpleSmf());
    // The target was set to 0640 before the save, and the file that replaces it has to take over
    // that mode.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Nothing but the songs is left in the folder.
    int files = 0;
    for (const auto& entry : fs::directory_iterator(Dir)) files += entry.is_regular_file();
    // song.mid, target.mid and large.mid. A fourth file would be a temporary one left behind, also
    // by the child that failed.
    EXPECT_EQ(files, 3);
}

TEST_F(MidiDataTest, LargeSongsReadOnSeveralThreadsGiveTheSameSong) {
    // Track 0 is large and finishes last; the facts must still come out in track order.
    Bytes notes;
    // Each round adds three bytes without a status byte, so the track grows to about 1.2 MB. Even
    // rounds play note 60 and odd rounds give note 61 with velocity 0, which means a release.
    for (int i = 0; i < 400000; ++i)
        Append(notes, {uint8_t(i % 3), uint8_t(0x3C + i % 2), uint8_t(i % 2 ? 0 : 90)});
    Bytes big = Track(
        Cat({Meta(0, 3, Str("Conductor")), NoteOn(0, 0, 60), notes, {0x00, 0xC0, 0x07}, EndOfTrackEvent}));
    // Carries the same name, first note and program change as the large track, so both songs must
    // give the same facts; only the size, and with it the way of reading, differs.
    Bytes small =
        Track(Cat({Meta(0, 3, Str("Conductor")), NoteOn(0, 0, 60), {0x00, 0xC0, 0x07}, EndOfTrackEvent}));
    Bytes t1 =
        Track(Cat({{0x00, 0xC0, 0x09, 0x00, 0xC1, 0x03}, Tempo(5), NoteOn(0, 1, 50), EndOfTrackEvent}));
    Bytes t2 = Track(Cat({{0x00, 0xC0, 0x07, 0x00, 0xC2, 0x01}, NoteOn(0, 2, 50), EndOfTrackEvent}));
    std::string dir = Dir.string() + "/";
    for (const Bytes& first : {small, big}) {
        Bytes smf = Smf(1, 96, {first, t1, t2});
        for (std::string name : {"s.mid", "z.miz"}) {
            // The zipped copy is read from memory, the plain one from the file.
            std::string path = dir + name;
            if (name == "z.miz")
                Zip({{"s.mid", smf}}, path);
            else
                Write(name, smf);
            TMidiData d;
            ASSERT_EQ(Load(d, path), "") << name;
            ASSERT_EQ(d.GetTrackCount(), 3);
            // The list is in order of first use, each program shifted left by 16: 0 at the start,
            // 7 from track 0, 9 and 3 from track 1, and 1 from track 2. Program 7 in track 2 is
            // already there and is not added again. Facts taken in the order in which the tracks
            // finish would put 9 or 1 before 7.
            EXPECT_EQ(d.UsedInstruments, (TPatchKeyList{0, 7u << 16, 9u << 16, 3u << 16, 1u << 16})) << name;
            // Tracks 1 and 2 also set a program on channel 0, but the first track in song order
            // counts, even if it is the last to be read.
            EXPECT_EQ(d.ChannelFirstPatches[0].Program, 7);
            EXPECT_EQ(d.ChannelFirstPatches[0].FirstTrack, 0);
            EXPECT_EQ(d.ChannelFirstPatches[1].Program, 3);
            EXPECT_EQ(d.ChannelFirstPatches[1].FirstTrack, 1);
            EXPECT_EQ(d.ChannelFirstPatches[2].FirstTrack, 2);
            EXPECT_EQ(d.ChannelFirstPatches[3].FirstTrack, -1);
            const TMidiTrackStream& t0 = *d.GetTrack(0);
            EXPECT_EQ(t0.GetTrackName(), "Conductor");
            int tempos = 0;
            for (int i = 0; i < t0.Count; ++i)
                tempos += MetaType(t0.Events()[i]) == 0x51 && t0.Events()[i].Time == 5;
            EXPECT_EQ(tempos, 1);
            EXPECT_EQ(d.GetTrack(1)->Count, 4); // the tempo moved out
        }
    }
    // Broken chunks after the large one fail exactly as they do when read one by one.
    const Bytes broken[] = {Chunk("MTrx", EndOfTrackEvent), Track({0x00, 0x90, 0x3C}),
                            Part(Track(EndOfTrackEvent), 0, 10)};
    // The three cases are a wrong chunk id, an event cut off inside the track and a chunk shorter
    // than its declared length.
    for (const Bytes& b : broken) {
        TMidiData one, several;
        std::string expected = Load(one, Write("one.mid", Smf(1, 96, {small, t1, b})));
        EXPECT_NE(expected, "");
        // The small song sets the expected text, so the message for the large one must name the
        // same error and track, whichever thread meets it first.
        EXPECT_EQ(Load(several, Write("several.mid", Smf(1, 96, {big, t1, b}))), expected);
        EXPECT_FALSE(several.Active());
        // Tracks that were read in full before the error must be thrown away as well.
        EXPECT_EQ(several.GetTrackCount(), 0);
    }
}
