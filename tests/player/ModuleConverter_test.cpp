/*
 * Runs ConvertModule against small shell scripts that play the converter, so real processes start,
 * write, fail, crash or hang. The fixture gives each test a temporary folder, and a services
 * object whose Starts list shows the program, arguments and working folder of each run. A test
 * writes a script and a module into that folder, converts into its "out" subfolder, then checks
 * the returned path and what is left on disk. An empty path means that no song was taken.
 */
#include "player/ModuleConverter.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "core/MainServices.h"
#include "tests/QtTestApp.h"
#include "tests/RecordingServices.h"
#include "tests/TempFolder.h"

namespace {

// A stand-in converter: a shell script that gets the module and the output folder as its two
// arguments, as the real converter does.
std::string Converter(const TempFolder& dir, const std::string& body) {
    std::string path = dir.Write("mod2midi", "#!/bin/sh\n" + body + "\n");
    // Without the execute bit the script could not start, and a case would fail for the same
    // reason as a missing program.
    chmod(path.c_str(), 0755);
    return path;
}

// Writes the song the module names (its name without the extension, and ".mid"), then runs then.
std::string Writing(const std::string& then) {
    // The shell's printf turns the octal escapes into bytes, giving the eight bytes MThd 0 0 0 6.
    // "$2" is joined to the name with no separator, so the output folder must end in a slash. The
    // text in then sets the script's exit status.
    return "name=$(basename \"$1\"); printf 'MThd\\000\\000\\000\\006' > \"$2${name%.*}.mid\"; " + then;
}

struct TConverterTest : ::testing::Test {
    TConverterTest() { EnsureApplication(); }
    TempFolder Dir;
    TRecordingServices Services;
    std::string Out() {
        std::filesystem::create_directories(Dir.Path / "out");
        return (Dir.Path / "out").string() + "/";
    }
};

} // namespace

TEST(IsModuleFile, TheFourModuleExtensionsInAnyCase) {
    for (const char* name : {"a.mod", "a.XM", "b/c.It", "song.s3m"}) EXPECT_TRUE(IsModuleFile(name)) << name;
    // Only the last extension counts, so "a.mod.mid" is no module, and it must match whole, so
    // "a.s3mx" is none either.
    for (const char* name : {"a.mid", "mod", "a.mod.mid", "a.s3mx", ""})
        EXPECT_FALSE(IsModuleFile(name)) << name;
}

TEST_F(TConverterTest, TheSongThisRunWroteInAFolderOfItsOwn) {
    std::string converter = Converter(Dir, Writing("exit 0"));
    std::string module = Dir.Write("tune.mod", std::string("M.K."));
    std::string out = Out();
    std::string first = ConvertModule(Services, converter, module, out, Dir.Path.string(), {});
    std::string second = ConvertModule(Services, converter, module, out, Dir.Path.string(), {});
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(std::filesystem::path(first).filename(), "tune.mid");
    // One parent_path leads to the run's own folder, the second to out, without its closing slash.
    EXPECT_EQ(std::filesystem::path(first).parent_path().parent_path().string() + "/", out);
    EXPECT_NE(first, second); // every run its own name
    EXPECT_TRUE(std::filesystem::is_regular_file(first));
    ASSERT_EQ(Services.Starts.size(), 2u);
    EXPECT_EQ(Services.Starts[0].Program, converter);
    ASSERT_EQ(Services.Starts[0].Args.size(), 2u);
    EXPECT_EQ(Services.Starts[0].Args[0], module);
    EXPECT_EQ(Services.Starts[0].Args[1], std::filesystem::path(first).parent_path().string() + "/");
    EXPECT_EQ(Services.Starts[0].Folder, Dir.Path.string());
}

TEST_F(TConverterTest, AFailedOrSilentRunGivesNothingAndLeavesNoFolder) {
    std::string module = Dir.Write("tune.xm", std::string("Extended Module"));
    std::string out = Out();
    // An older file of the expected name in the convert folder is never taken for this run's.
    Dir.Write("out/tune.mid", std::string("MThd\0\0\0\6", 8));
    const struct {
        const char* What;
        std::string Body;
    } cases[] = {
        {"wrote, then failed", Writing("exit 3")},
        {"ended well, wrote nothing", "exit 0"},
        {"crashed", "kill -SEGV $$"},
        {"no such program", ""},
    };
    for (const auto& c : cases) {
        // The empty body marks the case whose program does not exist.
        std::string converter = c.Body.empty() ? Dir.File("missing") : Converter(Dir, c.Body);
        EXPECT_EQ(ConvertModule(Services, converter, module, out, Dir.Path.string(), {}), "") << c.What;
        // The older tune.mid is the one entry allowed; a run folder left behind would make it 2.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 1) << c.What;
    }
}

TEST_F(TConverterTest, ANameFullOfShellIsOneArgumentAndRunsNothing) {
    std::string converter = Converter(Dir, Writing("exit 0"));
    std::string module = Dir.Write("a \"b\" $(touch pwned); c `touch pwned2`.mod", std::string("M.K."));
    std::string midi = ConvertModule(Services, converter, module, Out(), Dir.Path.string(), {});
    ASSERT_FALSE(midi.empty());
    EXPECT_EQ(std::filesystem::path(midi).filename(), "a \"b\" $(touch pwned); c `touch pwned2`.mid");
    // Dir.Path is the converter's working folder, so a touch run by a shell would leave its file
    // here.
    EXPECT_FALSE(std::filesystem::exists(Dir.Path / "pwned"));
    EXPECT_FALSE(std::filesystem::exists(Dir.Path / "pwned2"));
}

TEST_F(TConverterTest, StoppingTheWaitEndsTheConverterAndTakesNothing) {
    // It writes its song at once and would end well much later: a stopped run's file is not taken.
    std::string converter = Converter(Dir, Writing("exec sleep 30"));
    std::string module = Dir.Write("long.it", std::string("IMPM"));
    // The callback answers true twice and false on the third call, so a count of 3 also shows it
    // is not asked again after saying stop.
    int calls = 0;
    auto start = std::chrono::steady_clock::now();
    std::string midi =
        ConvertModule(Services, converter, module, Out(), Dir.Path.string(), [&] { return ++calls < 3; });
    EXPECT_EQ(midi, "");
    EXPECT_EQ(calls, 3);
    // The script sleeps 30 seconds, so ending within 20 means it was not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}
