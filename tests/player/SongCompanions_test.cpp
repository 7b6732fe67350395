/*
 * Checks how a song is paired with the files lying beside it, how a bank embedded in the song is
 * weighed against those files, how bank data is put into temporary files, and how raw bytes are
 * split into SysEx messages. The folder tests write small files into a temporary folder, run a
 * search there and compare the names and banks that come back. The bank file tests steer the
 * choice of folder through the process-wide XDG_RUNTIME_DIR, so their fixture puts that variable
 * back after each test. The remaining tests run tables of inputs against expected results.
 */
#include "core/SongCompanions.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/TempFolder.h"

namespace fs = std::filesystem;

// The three characters right before the last extension must all be digits. In "0012.sf2" they are
// "012", which gives bank 12; the first zero is not part of the number.
TEST(SoundFontBankNumber, ThreeDigitsBeforeTheExtensionOrNone) {
    struct Case {
        const char* name;
        std::optional<int> bank;
    } cases[] = {
        {"song007.sf2", 7},
        {"song002.sf2", 2},
        {"track001.sf3", 1},
        {"x999.sf2", 999},
        {"0012.sf2", 12},
        {"dir/s010.sf2", 10},
        {"song.sf2", std::nullopt},    // "ong"
        {"a.sf2", std::nullopt},       // shorter than the three characters
        {".sfz", std::nullopt},        // nothing before the extension
        {"sfz", std::nullopt},         // no extension, no digits
        {"song-01.sf2", std::nullopt}, // a sign is no digit: never a negative bank
        {"song 01.sf2", std::nullopt},
        {"song+01.sf2", std::nullopt},
        {"song002.sf2.bak", std::nullopt}, // the extension is ".bak"
    };
    for (const Case& c : cases) EXPECT_EQ(SoundFontBankNumber(c.name), c.bank) << c.name;
}

class SongFolder : public ::testing::Test {
protected:
    // The content is a lone "x", which is no valid SoundFont, so the searches have to succeed on
    // names and the kind of entry without reading the file.
    std::string Touch(const std::string& name) { return Dir.Write(name, std::string("x")); }
    // Names and banks of what the search finds for the song.
    std::vector<std::pair<std::string, int>> Find(const std::string& song, bool hardware, int defaultBank) {
        std::vector<std::pair<std::string, int>> found;
        for (const TSongSoundFont& f : FindSongSoundFonts(Dir.File(song), hardware, defaultBank)) {
            // The name must be the one stored on disk, not one built from the song's name, or a
            // file matched in another case could not be opened on a case-sensitive file system.
            EXPECT_EQ(f.Path, Dir.File(f.Name));
            found.emplace_back(f.Name, f.Bank);
        }
        return found;
    }
    TempFolder Dir;
};

using Found = std::vector<std::pair<std::string, int>>;

TEST_F(SongFolder, TheSongsOwnSoundFontWithItsBankOrTheDefault) {
    Touch("song.mid");
    Touch("song.sf2");
    EXPECT_EQ(Find("song.mid", false, 4), (Found{{"song.sf2", 4}}));
    EXPECT_EQ(Find("song.mid", true, 1), (Found{{"song.sf2", 1}}));
    // With the exact name gone, the numbered file is the only match, and its 002 takes precedence
    // over the default 4 passed in.
    fs::remove(Dir.File("song.sf2"));
    Touch("song002.sf2");
    EXPECT_EQ(Find("song.mid", false, 4), (Found{{"song002.sf2", 2}}));
    // A SoundFont named exactly as the song gets the default, whatever its digits say.
    Touch("track001.mid");
    Touch("track001.sf2");
    EXPECT_EQ(Find("track001.mid", false, 4), (Found{{"track001.sf2", 4}}));
}

TEST_F(SongFolder, HardwareBanksTakeEveryNumberedFontNamedAfterTheSong) {
    Touch("song.mid");
    // Starts with the song's name, but its last three characters are "gxy", so it has no bank
    // number and stays out of both results.
    Touch("songxy.sf2");
    Touch("song002.sf2");
    // Written after song002.sf2 yet expected before it: the order follows the names, not the order
    // of creation. Without hardware only this first one is returned, with its own bank 1 and not
    // the default 4.
    Touch("song001.sf2");
    Touch("other.sf2");
    EXPECT_EQ(Find("song.mid", true, 1), (Found{{"song001.sf2", 1}, {"song002.sf2", 2}}));
    EXPECT_EQ(Find("song.mid", false, 4), (Found{{"song001.sf2", 1}}));
}

TEST_F(SongFolder, TheFolderFontOnlyWhenTheSongHasNone) {
    Touch("song.mid");
    Touch("folder.sf2");
    // Appears in neither result, not even for hardware, although numbered fonts named after the
    // song are collected there.
    Touch("folder003.sf2");
    EXPECT_EQ(Find("song.mid", false, 4), (Found{{"folder.sf2", 4}}));
    EXPECT_EQ(Find("song.mid", true, 1), (Found{{"folder.sf2", 1}}));
    Touch("song.sf2");
    EXPECT_EQ(Find("song.mid", true, 1), (Found{{"song.sf2", 1}}));
}

TEST_F(SongFolder, NamesMatchWithoutCaseAndAsText) {
    Touch("Song.SF2");
    fs::create_directory(Dir.File("song.sf3")); // a folder is no SoundFont
    // No song.mid is written in this test: the search works from the song's path and does not need
    // the song itself to exist.
    EXPECT_EQ(Find("song.mid", false, 4), (Found{{"Song.SF2", 4}}));
    Touch("a[1].sf2"); // a pattern character in the song's name is only a character
    // Read as a glob, a[1] would match exactly this name, so a pattern search would return a1.sf2
    // here.
    Touch("a1.sf2");
    EXPECT_EQ(Find("a[1].mid", false, 4), (Found{{"a[1].sf2", 4}}));
    EXPECT_EQ(Find("none.mid", false, 4), Found{});
}

TEST_F(SongFolder, TheSongsOwnBankFromItsFileOrBesideIt) {
    Touch("song.mid");
    Touch("song.sf2");
    std::string song = Dir.File("song.mid");
    using S = TSongFontChoice;
    // The first two flags say which kinds of bank the song embeds, the next two which receivers
    // are available. The engine is considered before the hardware; for hardware an embedded DLS
    // beats an embedded SF2 and gets bank 0. The list of files is filled only when nothing
    // embedded is usable and some receiver exists.
    struct Case {
        bool sf2, dls, engine, hardware;
        S::TSource source;
        bool isDls;
        int bank;
        size_t fonts;
    } cases[] = {
        {.sf2 = true,
         .dls = false,
         .engine = true,
         .hardware = true,
         .source = S::EmbeddedToEngine,
         .isDls = false,
         .bank = 4,
         .fonts = 0},
        {.sf2 = false,
         .dls = true,
         .engine = true,
         .hardware = true,
         .source = S::Files,
         .isDls = false,
         .bank = 0,
         .fonts = 1}, // the engine takes no DLS from memory
        {.sf2 = true,
         .dls = false,
         .engine = false,
         .hardware = true,
         .source = S::EmbeddedToHardware,
         .isDls = false,
         .bank = 4,
         .fonts = 0},
        {.sf2 = true,
         .dls = true,
         .engine = false,
         .hardware = true,
         .source = S::EmbeddedToHardware,
         .isDls = true,
         .bank = 0,
         .fonts = 0},
        {.sf2 = true,
         .dls = true,
         .engine = false,
         .hardware = false,
         .source = S::None,
         .isDls = false,
         .bank = 0,
         .fonts = 0}, // neither engine nor manager
        {.sf2 = false,
         .dls = false,
         .engine = true,
         .hardware = false,
         .source = S::Files,
         .isDls = false,
         .bank = 0,
         .fonts = 1},
        {.sf2 = false,
         .dls = false,
         .engine = false,
         .hardware = true,
         .source = S::Files,
         .isDls = false,
         .bank = 0,
         .fonts = 1},
    };
    for (const Case& c : cases) {
        // The final 4 is the engine's default bank. It comes back as the bank of an embedded SF2,
        // for hardware as well.
        TSongFontChoice choice = ChooseSongSoundFont(c.sf2, c.dls, song, c.engine, c.hardware, 4);
        EXPECT_EQ(choice.Source, c.source);
        EXPECT_EQ(choice.DLS, c.isDls);
        EXPECT_EQ(choice.Bank, c.bank);
        // Must stop the test on a mismatch, because the first element is read just below.
        ASSERT_EQ(choice.Fonts.size(), c.fonts);
        // song.sf2 beside song.mid: the engine's default bank, or bank 1 for the manager.
        if (c.fonts) {
            EXPECT_EQ(choice.Fonts[0].Bank, c.engine ? 4 : 1);
        }
    }
}

TEST_F(SongFolder, TheSongsSysExElseTheFolders) {
    EXPECT_EQ(FindSongSysEx(Dir.File("song.mid")), "");
    Touch("folder.syx");
    EXPECT_EQ(FindSongSysEx(Dir.File("song.mid")), Dir.File("folder.syx"));
    Touch("Song.SYX");
    EXPECT_EQ(FindSongSysEx(Dir.File("song.mid")), Dir.File("Song.SYX"));
    // On a case-sensitive file system both spellings now exist, and the exact one wins over
    // Song.SYX.
    Touch("song.syx");
    EXPECT_EQ(FindSongSysEx(Dir.File("song.mid")), Dir.File("song.syx"));
}

class BankFile : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = std::getenv("XDG_RUNTIME_DIR");
        // Copied into a string because the pointer from getenv may become invalid once a test
        // calls setenv. An unset variable leaves the optional empty, so TearDown can tell it from
        // one set to an empty text.
        if (dir) Saved = dir;
    }
    void TearDown() override {
        if (Saved)
            ::setenv("XDG_RUNTIME_DIR", Saved->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        // Keeps only the nine permission bits; st_mode also holds the file type.
        return st.st_mode & 0777;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::optional<std::string> Saved;
    TempFolder Dir;
};

TEST_F(BankFile, UniquePrivateFilesInTheRuntimeFolderRemovedAfterwards) {
    fs::create_directory(Dir.File("run"));
    // Replacing the permissions gives mode 0700 whatever the umask made of the new folder.
    fs::permissions(Dir.File("run"), fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", Dir.File("run").c_str(), 1);
    // The zero in the middle shows a copy that stops at a terminator: it would write four bytes
    // instead of seven.
    const uint8_t bytes[] = {'R', 'I', 'F', 'F', 0, 1, 2};
    std::string first, second;
    {
        TSongBankFile a(bytes, sizeof bytes, ".sf2"), b(bytes, sizeof bytes, ".dls");
        first = a.Path();
        second = b.Path();
        EXPECT_NE(first, second);
        EXPECT_EQ(fs::path(first).parent_path(), Dir.File("run"));
        EXPECT_EQ(fs::path(first).extension(), ".sf2");
        EXPECT_EQ(fs::path(second).extension(), ".dls");
        EXPECT_EQ(Mode(first), 0600u);
        EXPECT_EQ(Read(first), std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
    }
    // The objects are destroyed by now, and only the copied paths remain to show that their files
    // went with them.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    // The one entry left is the folder "run" itself.
    EXPECT_EQ(Dir.EntryCount(), 1u);
}

TEST_F(BankFile, APrivateFolderOfItsOwnWhenThereIsNoSafeRuntimeFolder) {
    fs::create_directory(Dir.File("open"));
    fs::permissions(Dir.File("open"), fs::perms::all, fs::perm_options::replace);
    // Three unsuitable values: unset, not absolute, and a folder open to everyone. "open" is only
    // a marker, replaced below by the full path of the folder made above.
    for (const char* runtime : {static_cast<const char*>(nullptr), "relative", "open"}) {
        if (!runtime)
            ::unsetenv("XDG_RUNTIME_DIR");
        else
            ::setenv("XDG_RUNTIME_DIR", std::string(runtime) == "open" ? Dir.File("open").c_str() : runtime,
                     1);
        std::string path, folder;
        {
            const uint8_t byte = 7;
            TSongBankFile file(&byte, 1, ".sf2");
            path = file.Path();
            folder = fs::path(path).parent_path();
            EXPECT_NE(folder, Dir.File("open"));
            EXPECT_EQ(Mode(folder), 0700u);
            EXPECT_EQ(Mode(path), 0600u);
        }
        EXPECT_FALSE(fs::exists(path));
        // The private folder has to go together with its file, or each use would leave an empty
        // folder behind.
        EXPECT_FALSE(fs::exists(folder));
    }
}

// F0 opens a message and F7 closes it. Another status byte in between discards what was gathered:
// after F0 41 90 the bytes 42 F7 belong to no message, whereas a second F0 starts afresh.
TEST(SongSysExMessages, CompleteMessagesOnlyWhateverSurroundsThem) {
    using Bytes = std::vector<uint8_t>;
    const struct {
        const char* name;
        Bytes file;
        std::vector<Bytes> messages;
    } cases[] = {
        {"two", {0xF0, 0x41, 0xF7, 0xF0, 0x7E, 0x01, 0xF7}, {{0xF0, 0x41, 0xF7}, {0xF0, 0x7E, 0x01, 0xF7}}},
        {"bytes between", {0x00, 0xF0, 0x41, 0xF7, 0x55, 0xFF}, {{0xF0, 0x41, 0xF7}}},
        {"empty message", {0xF0, 0xF7}, {}},
        {"unended last", {0xF0, 0x41, 0xF7, 0xF0, 0x42}, {{0xF0, 0x41, 0xF7}}},
        {"broken off by a new one", {0xF0, 0x41, 0xF0, 0x42, 0xF7}, {{0xF0, 0x42, 0xF7}}},
        {"broken off by a status", {0xF0, 0x41, 0x90, 0x42, 0xF7}, {}},
        {"nothing", {}, {}},
    };
    // An empty vector may return null from data(), so the "nothing" case can pass a null pointer
    // with length 0.
    for (const auto& c : cases)
        EXPECT_EQ(SongSysExMessages(c.file.data(), c.file.size()), c.messages) << c.name;
}
