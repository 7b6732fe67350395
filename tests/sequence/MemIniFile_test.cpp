/*
 * Checks how TMemIniFile reads, changes and saves settings. The tests without a file fill the
 * image through SetStrings or the Write methods and compare it with GetStrings; the others go
 * through a temporary folder, where the constructor loads the file and UpdateFile writes it back.
 * Saving goes through a temporary file and a rename, so several tests break it at a chosen point
 * and then check that the old file is intact. AtomicWriteBeforeRename is a global hook and has to
 * be reset after use in the same process.
 */
#include "sequence/MemIniFile.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/rtl/AtomicFile.h"
#include "platform/rtl/Classes.h"
#include "tests/ExpectThrow.h"
#include "tests/TempFolder.h"

namespace fs = std::filesystem;

namespace {

void WriteBytes(const std::string& name, const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are on disk before
    // the caller opens the file. Binary mode keeps the line ends as given.
    std::ofstream(name, std::ios::binary) << bytes;
}

std::string ReadBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> Lines(const TMemIniFile& ini) {
    std::vector<std::string> lines;
    ini.GetStrings(lines);
    return lines;
}

} // namespace

TEST(MemIniFile, ReadsAsTheRawLinesSay) {
    TMemIniFile ini("");
    // Lines under [Main] each carry one reading rule. The second section, [main], counts as the
    // same name when looked up, so its Dup line can be listed but not reached.
    ini.SetStrings(
        {"Early=1",         "[Main]",   "Volume = 100",   "Name=Orvanel", "Hex=0x1F",
         "HexUpper=0XfF",   "Bare=0x",  "Word=abc",       "Neg=-12",      "Colour=0xFFFFFFFF",
         "Over=2147483648", "Blank= 7", "no equals sign", "Dup=first",    "Long=" + std::string(50, 'a'),
         "Eq=a=b",          "[main]",   "Dup=second",     "[Other]",      "Other=x"});
    struct Case {
        const char* section;
        const char* name;
        const char* expected;
    } strings[] = {
        {"Main", "Volume", "dflt"},  // the name part is "Volume " with its blank
        {"Main", "Volume ", " 100"}, // and the value keeps its own
        {"MAIN", "name", "Orvanel"}, // no regard to case
        {"Main", "Dup", "first"},    // the repeated section is never reached
        {"Main", "Eq", "a=b"},       // the value is everything after the first "="
        {"Main", "Early", "dflt"},   // lines before the first section are dropped
        {"Main", "no equals sign", "dflt"},
        {"Missing", "Name", "dflt"},
    };
    for (const auto& c : strings) EXPECT_EQ(ini.ReadString(c.section, c.name, "dflt"), c.expected) << c.name;

    // Hexadecimal values may use the full 32 bits, so 0xFFFFFFFF gives -1, while the decimal
    // 2147483648 is one above the int32_t maximum and falls back to the default. A bare "0x" and a
    // leading blank also give the default.
    struct IntCase {
        const char* name;
        int32_t expected;
    } integers[] = {{"Hex", 31},    {"HexUpper", 255}, {"Bare", -5},  {"Word", -5}, {"Neg", -12},
                    {"Colour", -1}, {"Over", -5},      {"Blank", -5}, {"Name", -5}, {"Missing", -5}};
    for (const auto& c : integers) EXPECT_EQ(ini.ReadInteger("Main", c.name, -5), c.expected) << c.name;
    // A value is true when its integer is not zero, hence -12 counts as true. "abc" is no integer,
    // so the default decides.
    EXPECT_TRUE(ini.ReadBool("Main", "Neg", false));
    EXPECT_TRUE(ini.ReadBool("Main", "Missing", true));
    EXPECT_FALSE(ini.ReadBool("Main", "Word", false));

    EXPECT_EQ(ini.ReadString40("Main", "Long", ""), std::string(40, 'a'));
    ini.WriteString("Other", "Notes", "\xE2\x99\xAA" + std::string(45, 'b')); // a note sign, then 45 b
    // The cut counts characters, not bytes: the three-byte note sign is one of the 40, which
    // leaves room for 39 b. A cut at 40 bytes would keep only 37 of them.
    EXPECT_EQ(ini.ReadString40("Other", "Notes", ""), "\xE2\x99\xAA" + std::string(39, 'b'));

    std::vector<std::string> names;
    ini.ReadSections(names);
    // Listing the sections shows the repeated one with its own spelling, unlike a lookup, which
    // stops at the first match.
    EXPECT_EQ(names, (std::vector<std::string>{"Main", "main", "Other"}));
    ini.ReadSection("main", names);
    // The count is that of the first section, [Main], although "main" is spelled like the second.
    // The list is replaced, not extended: the three section names are gone.
    ASSERT_EQ(names.size(), 14u);
    EXPECT_EQ(names[0], "Volume ");
    EXPECT_EQ(names[10], ""); // the line without "="
    EXPECT_TRUE(ini.ValueExists("Main", "HEX"));
    EXPECT_FALSE(ini.ValueExists("Main", "Volume"));
    EXPECT_FALSE(ini.ValueExists("Other", "Hex"));
}

TEST(MemIniFile, WritesReplaceInPlaceOrAppend) {
    TMemIniFile ini("");
    ini.SetStrings({"[S]", "a=1", "b=2"});
    ini.WriteString("s", "A", "x");
    ini.WriteInteger("S", "c", -7);
    ini.WriteBool("New", "flag", true);
    // The replaced line keeps its place but takes the spelling of the write, so "a=1" becomes
    // "A=x". A new name goes to the end of its section, a new section to the end of the image, and
    // a blank line closes each section.
    EXPECT_EQ(Lines(ini), (std::vector<std::string>{"[S]", "A=x", "b=2", "c=-7", "", "[New]", "flag=1", ""}));
}

TEST(MemIniFile, RefusesEntriesThatWouldNotReadBack) {
    // Each of these, written as one raw line, would load as other settings, a comment or a section.
    struct Case {
        // A line break in any part would split the line in two. A name with "=" would be cut too
        // early: "a=b" with value 1 reads back as a with value "b=1". The last case makes "[T=x]",
        // which is a section line.
        std::string section, name, value;
    } cases[] = {
        {"S", "File", "/music/a\nb=evil.mid"},
        {"S", "File", "x\ry"},
        {"S\n[T", "a", "1"},
        {"S", "a\nb", "1"},
        {"S", "a=b", "1"},
        {"S", ";a", "1"},
        {"S", "[T", "x]"},
    };
    for (const auto& c : cases) {
        TMemIniFile ini("");
        ini.SetStrings({"[S]", "b=2"});
        SCOPED_TRACE(c.name + "=" + c.value);
        EXPECT_THROW_MESSAGE(ini.WriteString(c.section, c.name, c.value), EIniFileException,
                             "Ini-file entry would not read back as written");
        // The check must come before the image changes, so that a caller who catches the exception
        // still holds the old settings.
        EXPECT_EQ(Lines(ini), (std::vector<std::string>{"[S]", "b=2", ""}));
    }
    TMemIniFile ini("");
    ini.WriteString("S", "[a", "b"); // starts like a section but does not end like one
    ini.WriteString("S", "", "");
    EXPECT_EQ(ini.ReadString("S", "[a", ""), "b");
}

TEST(MemIniFile, UpdateFileDropsCommentsAndEarlyLinesAndKeepsTheRest) {
    TempFolder dir;
    std::string name = dir.File("Orvanel.ini");
    // Mixes what gets lost (a line before the first section, comments, blank lines, CR LF ends)
    // with what must survive: the blanks around "=", an empty section and a second section of the
    // same name, which is not merged into the first.
    WriteBytes(name, "Stray=1\r\n; comment\r\n[Settings]\r\nVolume = 100\r\n;inner\r\n\r\nLast=M\xC3\xBCller "
                     "\xE2\x99\xAA\r\n"
                     "[Empty]\r\n[Settings]\r\nx=y");
    ::chmod(name.c_str(), 0640);
    TMemIniFile ini(name);
    EXPECT_EQ(ini.ReadString("Settings", "Last", ""), "M\xC3\xBCller \xE2\x99\xAA");
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(name),
              "[Settings]\nVolume = 100\nLast=M\xC3\xBCller \xE2\x99\xAA\n\n[Empty]\n\n[Settings]\nx=y\n\n");
    struct stat st {};
    ::stat(name.c_str(), &st);
    // The rename puts a new file in place of the old one, so the mode has to be carried over or
    // the user's 0640 would be lost.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dir.EntryCount(), 1u); // no temporary file left

    // A second load must give the same lines, otherwise each save would change the file a little
    // more.
    TMemIniFile back(name);
    EXPECT_EQ(Lines(back), Lines(ini));
}

TEST(MemIniFile, EncodingsReadBack) {
    struct Case {
        const char* what;
        // The UTF-16 cases contain zero bytes, so they are built with explicit lengths, 22 and 18.
        // Anyone who edits such a text must adjust its length too.
        std::string bytes;
        // A surrogate pair becomes one four-byte character, and a high surrogate without its
        // partner becomes the replacement character U+FFFD. Bytes that are not valid UTF-8 are
        // read as Windows-1252, where 0x80 is the euro sign and the unassigned 0x81 stays U+0081.
        std::string expected; // value of [S] v, UTF-8
    } cases[] = {
        {"UTF-8 without mark", "[S]\nv=Caf\xC3\xA9", "Caf\xC3\xA9"},
        {"UTF-8 mark", "\xEF\xBB\xBF[S]\r\nv=Caf\xC3\xA9\r\n", "Caf\xC3\xA9"},
        {"UTF-16 LE", std::string("\xFF\xFE[\0S\0]\0\r\0\n\0v\0=\0\xE9\0\x3D\xD8\x75\xDE", 22),
         "\xC3\xA9\xF0\x9F\x99\xB5"},
        {"UTF-16 BE", std::string("\xFE\xFF\0[\0S\0]\0\n\0v\0=\0\xE9\xD8\x3D", 18), "\xC3\xA9\xEF\xBF\xBD"},
        {"Windows-1252", "[S]\rv=Caf\xE9 \x80 \x81", "Caf\xC3\xA9 \xE2\x82\xAC \xC2\x81"},
        {"overlong UTF-8 is not UTF-8", "[S]\nv=\xC0\xAF", "\xC3\x80\xC2\xAF"},
    };
    TempFolder dir;
    for (const auto& c : cases) {
        WriteBytes(dir.File("a.ini"), c.bytes);
        TMemIniFile ini(dir.File("a.ini"));
        EXPECT_EQ(ini.ReadString("S", "v", "?"), c.expected) << c.what;
    }
}

TEST(MemIniFile, TextThatIsNotUtf8IsWrittenWithAMarkAndReadBackUnchanged) {
    TempFolder dir;
    std::string name = dir.File("a.ini");
    TMemIniFile ini(name);
    ini.WriteString("S", "Path", "/music/\xE9t\xE9.mid"); // a Latin-1 file name on a Linux disk
    ini.WriteString("S", "Other", "\xC3\xA9t\xC3\xA9");
    ini.UpdateFile();
    // Without the mark the two lone \xE9 bytes would make the whole file count as Windows-1252 on
    // the next load, and the valid UTF-8 value of Other would come back garbled.
    EXPECT_EQ(ReadBytes(name).substr(0, 3), "\xEF\xBB\xBF");
    TMemIniFile back(name);
    EXPECT_EQ(back.ReadString("S", "Path", ""), "/music/\xE9t\xE9.mid");
    EXPECT_EQ(back.ReadString("S", "Other", ""), "\xC3\xA9t\xC3\xA9");
}

TEST(MemIniFile, MissingFileOrNoFileGivesAnEmptyImage) {
    TempFolder dir;
    TMemIniFile none("");
    TMemIniFile missing(dir.File("missing.ini"));
    TMemIniFile folder(dir.Path.string());
    // A folder given as the file name is treated like a missing file: the constructor does not
    // throw and leaves no sections.
    for (const TMemIniFile* ini : {&none, &missing, &folder}) EXPECT_TRUE(ini->Sections.empty());
    EXPECT_THROW(none.UpdateFile(), EFCreateError);
}

TEST(MemIniFile, FileTooLargeIsNotReadAndKeepsTheImage) {
    TempFolder dir;
    std::string file = dir.Write("big.ini", std::string("[a]\nx=1\n"));
    TMemIniFile ini(file);
    ASSERT_EQ(ini.ReadString("a", "x", ""), "1");
    // Growing the file with truncate makes it one byte larger than the cap without writing the
    // data.
    ASSERT_EQ(::truncate(file.c_str(), MaxIniFileSize + 1), 0);
    EXPECT_THROW_MESSAGE(ini.LoadValues(), EFOpenError, "Cannot open file \"" + file + "\". File too large");
    EXPECT_EQ(ini.ReadString("a", "x", ""), "1");
    // At the cap it still loads (blank lines: zeros would be binary data).
    std::string atCap = "[a]\nx=1\n";
    atCap.resize(MaxIniFileSize, '\n');
    dir.Write("big.ini", atCap);
    ini.LoadValues();
    EXPECT_EQ(ini.ReadString("a", "x", ""), "1");
}

TEST(MemIniFile, FailedUpdateFileLeavesTheOldFileAndSaysSo) {
    TempFolder dir;
    std::string name = dir.File("Orvanel.ini");
    WriteBytes(name, "[S]\nv=old\n");
    TMemIniFile ini(name);
    // The value has to be longer than the 1000-byte limit set below, or the write would succeed.
    ini.WriteString("S", "v", std::string(100000, 'n'));

    // Disk full: the file size limit makes the write of the temporary file fail.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit oldLimit{};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);
    rlimit small = oldLimit;
    // Only the soft limit is lowered, so the process may raise it again afterwards. SIGXFSZ has to
    // be ignored first, because by default it ends the process instead of letting the write fail.
    small.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &small);
    EXPECT_THROW(ini.UpdateFile(), EFCreateError);
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(ReadBytes(name), "[S]\nv=old\n");
    // One entry means that the failed save has removed its own temporary file.
    EXPECT_EQ(dir.EntryCount(), 1u);

    // A failure at the rename (here a simulated one).
    AtomicWriteBeforeRename = [](const std::string&) { throw EFCreateError("simulated"); };
    EXPECT_THROW(ini.UpdateFile(), EFCreateError);
    // Without this reset, later saves in the same process would throw the simulated error too.
    AtomicWriteBeforeRename = nullptr;
    EXPECT_EQ(ReadBytes(name), "[S]\nv=old\n");
    EXPECT_EQ(dir.EntryCount(), 1u);

    ini.FileName = dir.File("no/such/folder.ini");
    EXPECT_THROW(ini.UpdateFile(), EFCreateError);

    if (::geteuid() != 0) { // root writes into read-only folders and files
        ini.FileName = name;
        // Without write permission on the folder the save cannot create its temporary file there.
        fs::permissions(dir.Path, fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_THROW(ini.UpdateFile(), EFCreateError);
        // The permission comes back before the next check, so that the refusal there is due to the
        // mode of the file alone; the temporary folder can then be removed as well.
        fs::permissions(dir.Path, fs::perms::owner_write, fs::perm_options::add);
        ::chmod(name.c_str(), 0444); // a read-only file is not replaced behind the user's back
        EXPECT_THROW(ini.UpdateFile(), EFCreateError);
        EXPECT_EQ(ReadBytes(name), "[S]\nv=old\n");
    }
}

TEST(MemIniFileDeathTest, CrashBetweenWriteAndRenameLeavesTheOldFileReadable) {
    TempFolder dir;
    std::string name = dir.File("Orvanel.ini");
    WriteBytes(name, "[S]\nv=old\n");
    // The block runs in a child process, so the hook set there does not reach the parent. _exit
    // ends the child without destructors or cleanup, which leaves the written temporary file
    // behind as a crash would.
    EXPECT_EXIT(
        {
            TMemIniFile ini(name);
            ini.WriteString("S", "v", "new");
            AtomicWriteBeforeRename = [](const std::string&) { ::_exit(3); };
            ini.UpdateFile();
        },
        ::testing::ExitedWithCode(3), "");
    TMemIniFile ini(name);
    EXPECT_EQ(ini.ReadString("S", "v", ""), "old");
    ini.WriteString("S", "v", "new");
    ini.UpdateFile(); // the crashed write's leftover does not get in the way
    EXPECT_EQ(TMemIniFile(name).ReadString("S", "v", ""), "new");
}

TEST(MemIniFile, UpdateFileWritesThroughASymbolicLink) {
    TempFolder dir;
    WriteBytes(dir.File("real.ini"), "[S]\nv=1\n");
    // The link target is relative and is resolved from the folder of the link, not from the
    // working directory.
    fs::create_symlink("real.ini", dir.Path / "link.ini");
    TMemIniFile ini(dir.File("link.ini"));
    ini.WriteString("S", "v", "2");
    ini.UpdateFile();
    // A rename onto the link itself would replace it with a plain file and leave real.ini at the
    // old value, so the save has to resolve the link first.
    EXPECT_TRUE(fs::is_symlink(dir.Path / "link.ini"));
    EXPECT_EQ(ReadBytes(dir.File("real.ini")), "[S]\nv=2\n\n");
}

TEST(MemIniFile, LookupsKeepUpWithWritesAndRewrittenLinesLeaveNoTrace) {
    TMemIniFile ini("");
    ini.SetStrings({"[S]", "Name=first", "name=second", "[s]", "Other=x"});
    EXPECT_EQ(ini.ReadString("s", "NAME", ""), "first"); // the first section and line of a name
    EXPECT_FALSE(ini.ValueExists("S", "Other"));
    // New names after a lookup, and one line rewritten far more often than its text would fit
    // in the buffer that holds the lines.
    for (int i = 0; i < 200000; ++i) {
        ini.WriteString("S", "Name", "value " + std::to_string(i));
        // Adds 200 names, K0 to K199000. Each is looked up one round later, so a lookup table
        // built by an earlier read must also learn of names added since.
        if (i % 1000 == 0) ini.WriteString("New", "K" + std::to_string(i), std::to_string(i));
        if (i % 1000 == 1) {
            ASSERT_EQ(ini.ReadString("NEW", "k" + std::to_string(i - 1), ""), std::to_string(i - 1));
        }
    }
    EXPECT_EQ(ini.ReadString("S", "name", ""), "value 199999");
    EXPECT_EQ(ini.ReadString("New", "K199000", ""), "199000");
    std::vector<std::string> lines;
    ini.GetStrings(lines);
    ASSERT_GE(lines.size(), 4u);
    // Only the first Name line was rewritten; "name=second" differs only in case and must stay as
    // it was.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"[S]", "Name=value 199999", "name=second", ""}));
    EXPECT_EQ(lines.size(), 4u + 3u + 202u); // [S], [s], [New] with their lines and blank ends
}
