/*
 * Checks that WriteFileAtomically, while saving one file, also clears its folder of temporaries
 * left by writers that have ended. Such a name is hidden and ends in ".tmp", a process id, a dot
 * and a counter, and the id decides whether the file is stale. The test lays out stale names, near
 * misses and a directory, saves once and looks at what remains.
 */
#include "platform/rtl/AtomicFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/TempFolder.h"

namespace {
// The id of a process that has ended.
pid_t EndedProcess() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    // The child has been reaped by now; as a zombie its id would still count as an existing
    // process.
    return child;
}
} // namespace

TEST(AtomicFile, SaveRemovesOnlyStaleTemporariesOfOurs) {
    TempFolder dir;
    const std::string dead = std::to_string(EndedProcess());
    const std::string live = std::to_string(::getppid());
    const std::vector<std::string> stale = {".song.mid.tmp" + dead + ".0", ".other.mid.tmp" + dead + ".17",
                                            ".a.tmp.b.tmp" + dead + ".3"};
    const std::vector<std::string> kept = {
        ".song.mid.tmp" + live + ".0",  // its writer still runs
        "song.mid.tmp" + dead + ".0",   // not hidden
        ".song.mid.tmp" + dead,         // no counter
        ".song.mid.tmp" + dead + ".1x", // not our pattern
        ".song.mid.tmpx" + dead + ".1", // nor this
        "song.mid",                     // the song itself
    };
    for (const auto& name : stale) dir.Write(name, std::string("torn"));
    for (const auto& name : kept) dir.Write(name, std::string("keep"));
    std::filesystem::create_directory(dir.Path / (".dir.tmp" + dead + ".2")); // not a plain file

    WriteFileAtomically(dir.File("song.mid"), "new");

    for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(dir.Path / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(dir.Path / name)) << name;
    EXPECT_TRUE(std::filesystem::exists(dir.Path / (".dir.tmp" + dead + ".2")));
    // The one entry beyond kept is the directory, so the save left no temporary of its own.
    EXPECT_EQ(dir.EntryCount(), kept.size() + 1);
}
