/*
 * Exercises TRegistry, a handle with one current key, over TRegistryStore, which holds the key
 * tree and, when given a file name, saves each change to a text file. Most tests open a key
 * through a handle, write through it, then read back by the same handle, by another store on the
 * same file, or from the raw bytes. ParseText and FormatText are also called directly to pin down
 * the text format. AtomicWriteBeforeRename is a global hook that runs before a written file is
 * renamed into place; whoever sets it in this process must set it back to nullptr.
 */
#include "platform/windows/Registry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "platform/rtl/AtomicFile.h"
#include "platform/rtl/Classes.h"
#include "tests/ExpectThrow.h"
#include "tests/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty string, not
// an error.
std::string ReadBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Without a leading backslash the path starts at the root only while no key is open; with one open
// it would be looked up below that key.
const char* const Key = "SOFTWARE\\quillmont\\Orvanel";

} // namespace

TEST(Registry, NamesCompareWithoutCaseAndKeepTheirCase) {
    TRegistryStore store;
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(Key, true));
    reg.WriteInteger("Title Scroll", 1);
    reg.WriteInteger("title scroll", 2); // the same value: it keeps its first spelling
    reg.WriteString("LastFile", "x");
    std::vector<std::string> names;
    reg.GetValueNames(names);
    // The order is that of first writing, not the alphabet, which would put LastFile first.
    EXPECT_EQ(names, (std::vector<std::string>{"Title Scroll", "LastFile"}));
    EXPECT_EQ(reg.ReadInteger("TITLE SCROLL"), 2);

    TRegistry other(store);
    ASSERT_TRUE(other.OpenKey("software\\QUILLMONT\\orvanel", false));
    EXPECT_TRUE(other.ValueExists("lastfile"));
    // The leading backslash starts again from the root, although a deeper key is open in this
    // handle.
    ASSERT_TRUE(other.OpenKey("\\Software", false));
    // The list is replaced, not added to: it still holds the two value names from above.
    other.GetKeyNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"quillmont"}));
    EXPECT_EQ(other.CurrentPath(), "Software"); // as the caller spelt it
}

TEST(Registry, TypedReadsAndTheirErrors) {
    TRegistryStore store;
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(Key, true));
    reg.WriteInteger("Int", -2);
    reg.WriteBool("Bool", true);
    reg.WriteString("Str", "text");
    const uint8_t bytes[] = {0, 1, 0xFF};
    reg.WriteBinaryData("Bin", bytes, 3);
    EXPECT_EQ(reg.ReadInteger("Int"), -2);
    EXPECT_TRUE(reg.ReadBool("Int")); // any non-zero DWORD
    EXPECT_EQ(reg.ReadString("Str"), "text");
    uint8_t buffer[8] = {};
    // The result is the count of bytes stored, 3, not the room offered, 8.
    EXPECT_EQ(reg.ReadBinaryData("Bin", buffer, 8), 3);
    EXPECT_EQ(buffer[2], 0xFF);

    EXPECT_THROW_MESSAGE(reg.ReadInteger("Str"), ERegistryException, "Invalid data type for 'Str'");
    EXPECT_THROW_MESSAGE(reg.ReadBool("Bin"), ERegistryException, "Invalid data type for 'Bin'");
    EXPECT_THROW_MESSAGE(reg.ReadString("Int"), ERegistryException, "Invalid data type for 'Int'");
    EXPECT_THROW_MESSAGE(reg.ReadBinaryData("Str", buffer, 8), ERegistryException,
                         "Invalid data type for 'Str'");
    EXPECT_THROW_MESSAGE(reg.ReadInteger("Missing"), ERegistryException, "Failed to get data for 'Missing'");
    // Three bytes do not fit in a buffer of two: the read fails instead of cutting the data short,
    // with the same message as for a missing value.
    EXPECT_THROW_MESSAGE(reg.ReadBinaryData("Bin", buffer, 2), ERegistryException,
                         "Failed to get data for 'Bin'");

    // A value may change its type by being written again.
    reg.WriteString("Int", "now text");
    EXPECT_EQ(reg.ReadString("Int"), "now text");
}

TEST(Registry, KeysAreCreatedFoundAndDeletedWithTheirSubKeys) {
    TRegistryStore store;
    TRegistry reg(store);
    // Without the create flag a missing key is a plain false, not an exception, and nothing
    // becomes current, so the next call still starts at the root.
    EXPECT_FALSE(reg.OpenKey(Key, false));
    ASSERT_TRUE(reg.OpenKey(Key, true));
    ASSERT_TRUE(reg.OpenKey("Deeper\\Still", true)); // relative to the open key
    reg.WriteInteger("v", 1);
    EXPECT_EQ(reg.CurrentPath(), std::string(Key) + "\\Deeper\\Still");
    reg.CloseKey();
    // With the key closed, the relative path is looked up from the root again, in another case
    // than it was created in.
    EXPECT_TRUE(reg.KeyExists(std::string(Key) + "\\deeper\\still"));

    ASSERT_TRUE(reg.OpenKey("SOFTWARE\\quillmont", false));
    EXPECT_TRUE(reg.HasSubKeys());
    EXPECT_TRUE(reg.DeleteKey("Orvanel")); // with everything below it
    EXPECT_FALSE(reg.HasSubKeys());
    EXPECT_FALSE(reg.DeleteKey("Orvanel"));
    // SOFTWARE\quillmont is still the current key, so the leading backslash is needed to ask about
    // the full path.
    EXPECT_FALSE(reg.KeyExists("\\" + std::string(Key) + "\\Deeper"));
    EXPECT_FALSE(reg.DeleteKey("\\")); // the root stays

    reg.WriteString("Maker", "q");
    EXPECT_TRUE(reg.DeleteValue("MAKER"));
    EXPECT_FALSE(reg.DeleteValue("Maker"));
    EXPECT_FALSE(reg.ValueExists("Maker"));

    ASSERT_TRUE(reg.OpenKeyReadOnly("\\SOFTWARE"));
    // The two kinds of refusal differ on a read-only key: a write throws, while DeleteKey answers
    // false although quillmont is there.
    EXPECT_THROW(reg.WriteInteger("x", 1), ERegistryException);
    EXPECT_FALSE(reg.DeleteKey("quillmont"));
    std::string tooDeep;
    // The loop runs to the limit inclusive, which makes a path one level deeper than allowed; the
    // create flag does not help it.
    for (size_t i = 0; i <= MaxRegistryKeyDepth; ++i) tooDeep += "\\k";
    EXPECT_FALSE(reg.OpenKey(tooDeep, true));
}

TEST(Registry, PersistsInAReadableFileSharedByInstances) {
    TempFolder dir;
    std::string file = dir.File("config/orvanel/registry.txt"); // folders are made on first write
    const std::string tricky = "line one\nline \"two\" 100%\r\t\x01 \xC3\xA9";
    // The length is given because the data starts with a zero byte, at which a plain C string
    // would end.
    const std::string binary("\0\x10\xFF", 3);
    {
        TRegistryStore store(file);
        TRegistry reg(store);
        ASSERT_TRUE(reg.OpenKey(Key, true));
        reg.WriteInteger("Output Port", -1);
        reg.WriteInteger("Min", INT32_MIN);
        reg.WriteString("Tricky \"name\"\n", tricky);
        reg.WriteBinaryData("Capture device", binary.data(), 3);
        reg.WriteString("Empty", "");
        // A key with neither values nor subkeys still needs a header line of its own, or it would
        // be gone after reloading.
        ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Empty key", true));
    }
    std::string text = ReadBytes(file);
    // The header is followed directly by the first value written, so this also checks that values
    // are saved in the order of writing.
    EXPECT_NE(text.find("[SOFTWARE\\quillmont\\Orvanel]\ndword \"Output Port\" = -1\n"), std::string::npos);
    EXPECT_NE(text.find("binary \"Capture device\" = 0010FF\n"), std::string::npos);
    EXPECT_NE(text.find("[SOFTWARE\\Empty key]\n"), std::string::npos);
    // Only the owner may read and write the file (0600), whatever the umask would have allowed.
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // Two stores on one file, each with its own view of it. Handle a reads before b writes, so the
    // later checks on a show that it picks up a change made after it had loaded the file.
    TRegistryStore first(file), second(file);
    TRegistry a(first), b(second);
    ASSERT_TRUE(a.OpenKey(Key, false));
    ASSERT_TRUE(b.OpenKey(Key, false));
    EXPECT_EQ(a.ReadInteger("output port"), -1);
    EXPECT_EQ(a.ReadInteger("Min"), INT32_MIN);
    EXPECT_EQ(a.ReadString("Tricky \"name\"\n"), tricky);
    char buffer[3];
    EXPECT_EQ(a.ReadBinaryData("Capture device", buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), binary);
    EXPECT_EQ(a.ReadString("Empty"), "");
    EXPECT_TRUE(a.KeyExists("\\SOFTWARE\\Empty key"));

    b.WriteInteger("Output Port", 4);
    EXPECT_TRUE(b.DeleteValue("Min"));
    EXPECT_EQ(a.ReadInteger("Output Port"), 4); // the other instance's write is seen
    EXPECT_FALSE(a.ValueExists("Min"));
}

TEST(Registry, ConcurrentWritersLoseNothing) {
    TempFolder dir;
    std::string file = dir.File("registry.txt");
    // An ASSERT inside the lambda leaves only the lambda; a writer that failed to open its key
    // would then show up as missing names in the final count.
    auto writer = [&](const std::string& prefix) {
        TRegistryStore store(file); // a store of its own, as another process has
        TRegistry reg(store);
        ASSERT_TRUE(reg.OpenKey(Key, true));
        // The prefixes keep the names of the two threads apart, so 2 x 40 writes must leave 80
        // values. A store that saved its own older tree without taking in the other's changes
        // first would drop some of them.
        for (int i = 0; i < 40; ++i) reg.WriteInteger(prefix + std::to_string(i), i);
    };
    std::thread one(writer, "a"), two(writer, "b");
    one.join();
    two.join();
    TRegistryStore store(file);
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(Key, false));
    std::vector<std::string> names;
    reg.GetValueNames(names);
    EXPECT_EQ(names.size(), 80u);
}

TEST(Registry, FailedWritesAreReportedAndLeaveTheFile) {
    TempFolder dir;
    std::string file = dir.File("registry.txt");
    TRegistryStore store(file);
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(Key, true));
    reg.WriteInteger("kept", 1);
    const std::string before = ReadBytes(file);

    // Stops every write at the last moment, before the new content takes the place of the old. The
    // checks up to the reset are EXPECTs, which do not return early and so cannot leave the hook
    // set for later tests.
    AtomicWriteBeforeRename = [](const std::string&) { throw EFCreateError("simulated"); };
    // A failed write is never reported as success.
    EXPECT_THROW_MESSAGE(reg.WriteInteger("lost", 2), ERegistryException, "Failed to set data for 'lost'");
    // Deleting a value and creating a key report the same failure by returning false, where
    // writing a value throws.
    EXPECT_FALSE(reg.DeleteValue("kept"));
    EXPECT_FALSE(reg.OpenKey("New", true));
    AtomicWriteBeforeRename = nullptr;
    EXPECT_EQ(ReadBytes(file), before);
    // The handle must not show the failed change either: what it reads agrees with the file, not
    // with what was attempted.
    EXPECT_FALSE(reg.ValueExists("lost"));
    EXPECT_TRUE(reg.ValueExists("kept"));

    // A store whose folder cannot be made (a file is in the way) cannot be opened at all.
    TRegistryStore blocked(dir.File("registry.txt/registry.txt"));
    TRegistry none(blocked);
    EXPECT_FALSE(none.OpenKey(Key, true));
    TRegistryStore unavailable("");
    TRegistry nowhere(unavailable);
    EXPECT_FALSE(nowhere.OpenKey(Key, true));
}

TEST(RegistryDeathTest, CrashBetweenWriteAndRenameLeavesTheOldFileReadable) {
    TempFolder dir;
    std::string file = dir.File("registry.txt");
    {
        TRegistryStore store(file);
        TRegistry reg(store);
        ASSERT_TRUE(reg.OpenKey(Key, true));
        reg.WriteString("v", "old");
    }
    // The statement runs in a child process, so the hook set there never reaches this one and
    // needs no reset. Exit code 3 proves that the write got as far as the hook; had it finished
    // normally, the death test would fail.
    EXPECT_EXIT(
        {
            TRegistryStore store(file);
            TRegistry reg(store);
            reg.OpenKey(Key, false);
            AtomicWriteBeforeRename = [](const std::string&) { ::_exit(3); };
            reg.WriteString("v", "new");
        },
        ::testing::ExitedWithCode(3), "");
    TRegistryStore store(file);
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey(Key, false));
    EXPECT_EQ(reg.ReadString("v"), "old");
    // Whatever the dead process left beside the file must not stop the next write.
    reg.WriteString("v", "new");
    EXPECT_EQ(reg.ReadString("v"), "new");
}

TEST(Registry, DamagedFilesAreNamedByLineAndNeverOverwritten) {
    struct Case {
        const char* text;
        int line;
    } cases[] = {
        {"[a]\ndword \"x\" = 1x\n", 2},
        {"# c\n\n[a\\\\b]\n", 3},
        {"[]\n", 1},
        {"[a]\nstring \"x\" = \"open\n", 2},
        {"string \"x\" = \"a\" tail\n", 1},
        {"binary \"x\" = 0\n", 1},
        {"binary \"x\" = 0G\n", 1},
        {"dword \"x\" = 2147483648\n", 1},
        {"qword \"x\" = 1\n", 1},
        {"dword \"bad%2\" = 1\n", 1},
        {"[a%5Cb]\n", 1},
        {"dword \"x\" 1\n", 1},
    };
    // The refused forms include trailing text after a value, an empty key name (also between two
    // backslashes), an unclosed quote, odd or non-hex binary digits, an unknown type, a missing
    // equals sign and a cut-off escape. 2147483648 is one above INT32_MAX, and %5C would put a
    // backslash, the separator, inside a key name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_THROW_MESSAGE(TRegistryStore::ParseText(c.text), ERegistryException,
                             "Registry file damaged at line " + std::to_string(c.line));
    }
    // Loose spacing, a tab, a CRLF line end and -0 are all accepted. [A\b] goes under the existing
    // a, whose spelling is kept.
    auto root = TRegistryStore::ParseText("  dword \"Root\"=-0 \r\n[a]\n[A\\b]\nstring \"s\"\t=  \"%25\"\n");
    // Formatting an empty tree gives the text that opens each file; its length is cut off so that
    // only the content is compared. Key a gets no line of its own, since [a\b] already implies it.
    EXPECT_EQ(TRegistryStore::FormatText(*root).substr(TRegistryStore::FormatText(TRegKey{}).size()),
              "dword \"Root\" = 0\n\n[a\\b]\nstring \"s\" = \"%25\"\n");

    TempFolder dir;
    std::string file = dir.File("registry.txt");
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before the store reads it.
    std::ofstream(file)
        << "[a]\nnonsense\ndword \"x\" = 1\n[b\\]\ndword \"lost\" = 2\n[c]\ndword \"y\" = 3\n";
    // What parses is read; a damaged key line takes its values with it. Writes go beside the file.
    TRegistryStore store(file);
    TRegistry reg(store);
    ASSERT_TRUE(reg.OpenKey("\\a", false));
    EXPECT_EQ(reg.ReadInteger("x"), 1);
    ASSERT_TRUE(reg.OpenKey("\\c", false));
    EXPECT_EQ(reg.ReadInteger("y"), 3);
    EXPECT_FALSE(reg.KeyExists("\\b"));
    EXPECT_EQ(store.Damage(), "The settings file " + file +
                                  " is damaged: lines 2, 4, 5 could not be read. It is " +
                                  "kept as it is; this session's settings are saved to " + file + ".saved.");
    // The current key is still \c, so z is expected there in the saved file.
    reg.WriteInteger("z", 4);
    EXPECT_EQ(ReadBytes(file),
              "[a]\nnonsense\ndword \"x\" = 1\n[b\\]\ndword \"lost\" = 2\n[c]\ndword \"y\" = 3\n");
    // ParseText throws at the first bad line, so the saved file is also shown to be free of the
    // damage. It holds what could be read from the old file as well as the new value.
    auto saved = TRegistryStore::ParseText(ReadBytes(file + ".saved"));
    ASSERT_TRUE(saved->SubKey("a") && saved->SubKey("c"));
    EXPECT_EQ(saved->SubKey("c")->Value("z")->Integer, 4);
    EXPECT_EQ(saved->SubKey("a")->Value("x")->Integer, 1);
}

TEST(Registry, DeepKeysAreWrittenOnceAndLargeFilesRefused) {
    // Each ancestor written by its full path would make the file grow with the square of the depth.
    std::string path;
    for (size_t i = 0; i < MaxRegistryKeyDepth; ++i) path += (i ? "\\" : "") + std::string(100, 'k');
    // Three names of 100 characters and two separators are 302 characters, 101 * 3 - 1, so the
    // second key branches off below the third level. Only the two end keys are written, not their
    // ancestors.
    const std::string text = "\n[" + path + "]\n\n[" + path.substr(0, 101 * 3 - 1) + "\\x]\n";
    auto root = TRegistryStore::ParseText(text);
    EXPECT_EQ(TRegistryStore::FormatText(*root).substr(TRegistryStore::FormatText(TRegKey{}).size()), text);

    TempFolder dir;
    std::string file = dir.File("registry.txt");
    { std::ofstream(file) << "[a]\n"; }
    // Extends the file to one byte above the limit without writing data, so the test needs no real
    // 64 MB.
    ASSERT_EQ(::truncate(file.c_str(), MaxRegistryFileSize + 1), 0);
    TRegistryStore store(file);
    TRegistry reg(store);
    // The file starts with a readable [a], but an oversized file is refused whole, not read up to
    // the limit.
    EXPECT_FALSE(reg.KeyExists("a"));
    EXPECT_NE(store.Damage().find("it is larger than 64 MB and was not read"), std::string::npos)
        << store.Damage();
    ASSERT_TRUE(reg.OpenKey(Key, true));
    reg.WriteInteger("v", 1);
    EXPECT_EQ(std::filesystem::file_size(file), uint64_t(MaxRegistryFileSize + 1));
    EXPECT_TRUE(std::filesystem::exists(file + ".saved"));
}

TEST(Registry, FileLivesUnderTheXdgConfigFolder) {
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const char* oldHome = std::getenv("HOME");
    // Copied now, because the pointers from getenv may no longer be valid once setenv changes the
    // variables.
    std::string savedConfig = oldConfig ? oldConfig : "", savedHome = oldHome ? oldHome : "";
    ::setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(TRegistryStore::DefaultFileName(), "/tmp/cfg/orvanel/registry.txt");
    ::setenv("XDG_CONFIG_HOME", "relative", 1); // not absolute: ignored, as the XDG rules say
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(TRegistryStore::DefaultFileName(), "/home/u/.config/orvanel/registry.txt");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(TRegistryStore::DefaultFileName(), "/home/u/.config/orvanel/registry.txt");
    if (oldConfig) ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    if (oldHome) ::setenv("HOME", savedHome.c_str(), 1);
}
