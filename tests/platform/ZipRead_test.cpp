/*
 * Builds small archives with libzip and reads them back through TZipRead, either entry by entry
 * into memory with UnZip or as a tree on disk with UnZipAll. Each test works in its own temporary
 * folder, with "out" or a small mounted disk as the target. Besides the contents, the tests check
 * when a refusal comes: bad names, size limits and lack of room must be found before anything is
 * written.
 */
#include "platform/zip/ZipRead.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <list>
#include <sys/mount.h>
#include <sys/stat.h>
#include <zip.h>

#include "tests/ExpectThrow.h"
#include "tests/TempFolder.h"

namespace fs = std::filesystem;

namespace {
// With Link set, the entry is stored as a symbolic link and Data is the path it points to.
struct TEntry {
    std::string Name;
    std::string Data;
    bool Link = false;
};

// Writes an archive with libzip's own writer; entry names are taken as given.
void MakeZip(const std::string& path, const std::vector<TEntry>& entries) {
    int error = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    for (const TEntry& e : entries) {
        // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so
        // entries must stay alive and unchanged until then.
        zip_source_t* src = zip_source_buffer(za, e.Data.data(), e.Data.size(), 0);
        zip_int64_t index = zip_file_add(za, e.Name.c_str(), src, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0) << e.Name;
        // The upper 16 bits of the external attributes hold the Unix mode, where S_IFLNK marks a
        // link.
        if (e.Link)
            zip_file_set_external_attributes(za, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             (S_IFLNK | 0777) << 16);
    }
    // The archive is written here, not by the calls above, so most write errors would appear only
    // now.
    ASSERT_EQ(zip_close(za), 0);
}

class ZipReadTest : public ::testing::Test {
protected:
    std::string P(const std::string& name) const { return Folder.File(name); }
    TempFolder Folder;
    const fs::path& Dir = Folder.Path;
};

std::string ReadAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}
} // namespace

TEST_F(ZipReadTest, ExtractsEntriesByIndexInDirectoryOrder) {
    std::string big(200000, 'x');
    MakeZip(P("a.zip"), {{"second.mid", "MThd-b"}, {"dir/first.mid", big}});
    TZipRead zip(P("a.zip"));
    ASSERT_EQ(zip.Count(), 2);
    EXPECT_EQ(zip.EntryName(0), "second.mid");
    EXPECT_EQ(zip.EntrySize(1), big.size());
    TMemoryStream m;
    zip.UnZip(0, m);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.Memory()), size_t(m.Size())), "MThd-b");
    TMemoryStream m2;
    zip.UnZip(1, m2);
    EXPECT_EQ(m2.Size(), int64_t(big.size()));
    // With two entries the valid indexes are 0 and 1; the count itself is already out of range.
    EXPECT_THROW(zip.UnZip(2, m2), EZipError);
    EXPECT_THROW(zip.UnZip(-1, m2), EZipError);
}

TEST_F(ZipReadTest, RefusesEntriesAboveTheCapBeforeReading) {
    MakeZip(P("a.zip"), {{"song.mid", std::string(5000, 'a')}});
    TZipRead zip(P("a.zip"));
    TMemoryStream m;
    // The limit is one byte below the entry's 5000. The message rounds it up to whole MiB, so 4999
    // bytes read as 1 MiB.
    EXPECT_THROW_MESSAGE(zip.UnZip(0, m, 4999), EZipError, "song.mid is larger than 1 MiB");
    EXPECT_EQ(m.Size(), 0);
    // An entry exactly as large as the limit is accepted.
    zip.UnZip(0, m, 5000);
    EXPECT_EQ(m.Size(), 5000);
}

TEST_F(ZipReadTest, OpenFailuresAndDamagedData) {
    EXPECT_THROW(TZipRead(P("missing.zip")), EZipError);
    // The text has the signature of a local header but no central directory, so it fails when
    // opened, not when an entry is read.
    std::ofstream(P("not.zip")) << "PK\x03\x04 but nothing else";
    EXPECT_THROW(TZipRead(P("not.zip")), EZipError);

    // Compressible data, then one byte of the deflated stream flipped: the checksum catches it.
    MakeZip(P("bad.zip"), {{"s.mid", std::string(4000, 'q') + std::string(4000, 'r')}});
    std::string bytes = ReadAll(P("bad.zip"));
    bytes[30 + 5 + 10] ^= 0x55; // inside the data after the 30-byte local header and the name
    std::ofstream(P("bad.zip"), std::ios::binary) << bytes;
    // The directory at the end of the archive is untouched, so opening works and the damage
    // appears only when the entry is unpacked.
    TZipRead zip(P("bad.zip"));
    TMemoryStream m;
    EXPECT_THROW(zip.UnZip(0, m), EZipError);
}

TEST_F(ZipReadTest, UnZipAllWritesTheTreeBelowTheFolder) {
    // sub/ has an entry of its own, while sub/deeper and win have none and must be made on the
    // way. The backslash in the last name counts as a separator.
    MakeZip(P("a.zip"),
            {{"top.mid", "1"}, {"sub/", ""}, {"sub/deeper/x.mid", "22"}, {"win\\style.mid", "333"}});
    fs::create_directory(Dir / "out");
    TZipRead(P("a.zip")).UnZipAll(P("out"));
    EXPECT_EQ(ReadAll(Dir / "out/top.mid"), "1");
    EXPECT_EQ(ReadAll(Dir / "out/sub/deeper/x.mid"), "22");
    EXPECT_EQ(ReadAll(Dir / "out/win/style.mid"), "333");
}

TEST_F(ZipReadTest, UnZipAllRefusesNamesThatLeaveTheFolder) {
    // Each case puts an acceptable entry first, so a check made entry by entry while writing would
    // leave ok.mid behind.
    const std::vector<std::vector<TEntry>> cases = {
        {{"ok.mid", "1"}, {"../escape.mid", "x"}},      {{"ok.mid", "1"}, {"sub/../../escape.mid", "x"}},
        {{"ok.mid", "1"}, {"/tmp/escape.mid", "x"}},    {{"ok.mid", "1"}, {"..\\escape.mid", "x"}},
        {{"ok.mid", "1"}, {"link", "../../etc", true}},
    };
    fs::create_directory(Dir / "out");
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "case " << i);
        MakeZip(P("evil.zip"), cases[i]);
        EXPECT_THROW_MESSAGE(TZipRead(P("evil.zip")).UnZipAll(P("out")), EZipError,
                             "Archive entry name not allowed");
        // Refused as a whole: not even the harmless entry was written.
        EXPECT_FALSE(fs::exists(Dir / "out/ok.mid")) << "case " << i;
        // A leading ../ taken from "out" would land here, in the parent folder.
        EXPECT_FALSE(fs::exists(Dir / "escape.mid")) << "case " << i;
        EXPECT_FALSE(fs::exists(Dir / "out/link")) << "case " << i;
    }
}

// The wanted entries alone, each within its limit and all within the disk's room, on a disk of
// 1 MiB of its own (where one can be mounted); a disk that fills says which entry and why.
TEST_F(ZipReadTest, UnZipAllTakesTheWantedEntriesWithinTheirLimitsAndTheDisk) {
    const fs::path disk = Dir / "disk";
    fs::create_directory(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    // Unmounts on every way out of the test, a failed assertion included, and before the fixture's
    // temporary folder goes away.
    struct TUnmount {
        std::string Path;
        ~TUnmount() { ::umount(Path.c_str()); }
    } unmount{disk.string()};
    // 2 MiB and 4 bytes. With the 13 bytes of song.mid the wanted entries come just above 2 MiB,
    // which the message rounds up to 3.
    const std::string big = "MThd" + std::string(2 << 20, '\0');
    MakeZip(P("a.zip"), {{"notes.txt", "not a song"}, {"song.mid", "MThd and more"}, {"big.mid", big}});
    TUnZipLimits limits;
    limits.Wanted = [](const uint8_t* head, size_t count, const std::string&) {
        // The count is tested first, since an entry may be shorter than the four bytes compared.
        return count >= 4 && std::string(reinterpret_cast<const char*>(head), 4) == "MThd";
    };
    limits.WithinFreeSpace = true;
    EXPECT_THROW_MESSAGE(TZipRead(P("a.zip")).UnZipAll(disk.string(), limits), EZipError,
                         "it needs 3 MiB, the disk has 1 MiB free");
    // Both limits are now broken, and the message shows that the entry's own size is checked
    // before the free space.
    limits.MaxEntryBytes = 1 << 20;
    EXPECT_THROW_MESSAGE(TZipRead(P("a.zip")).UnZipAll(disk.string(), limits), EZipError,
                         "big.mid is larger than 1 MiB");
    EXPECT_TRUE(fs::is_empty(disk)) << "refused before anything is written";
    // With a roomier limit and no check of the free space, the failure comes in the middle of
    // writing.
    limits.MaxEntryBytes = 4 << 20;
    limits.WithinFreeSpace = false;
    EXPECT_THROW_MESSAGE(TZipRead(P("a.zip")).UnZipAll(disk.string(), limits), EZipError,
                         "Cannot write big.mid. No space left on device");
    MakeZip(P("b.zip"), {{"notes.txt", "not a song"}, {"sub/song.mid", "MThd and more"}});
    // Makes room again after the failed run. remove_all accepts a path that does not exist, so it
    // does not matter which files were left.
    fs::remove_all(disk / "song.mid");
    fs::remove_all(disk / "big.mid");
    TZipRead(P("b.zip")).UnZipAll(disk.string(), limits);
    EXPECT_EQ(ReadAll(disk / "sub/song.mid"), "MThd and more");
    EXPECT_FALSE(fs::exists(disk / "notes.txt"));
}

TEST_F(ZipReadTest, UnZipAllDoesNotFollowLinksInTheFolder) {
    fs::create_directory(Dir / "out");
    fs::create_directory(Dir / "elsewhere");
    fs::create_directory_symlink(Dir / "elsewhere", Dir / "out/sub");
    // The link's target does not exist: a plain open for writing would follow the link and create
    // it in the other folder.
    fs::create_symlink(Dir / "elsewhere/target.mid", Dir / "out/file.mid");
    MakeZip(P("a.zip"), {{"sub/x.mid", "1"}});
    EXPECT_THROW(TZipRead(P("a.zip")).UnZipAll(P("out")), EZipError);
    MakeZip(P("b.zip"), {{"file.mid", "1"}});
    EXPECT_THROW(TZipRead(P("b.zip")).UnZipAll(P("out")), EZipError);
    // One look covers both archives, the linked folder and the linked file, as either would have
    // written here.
    EXPECT_TRUE(fs::is_empty(Dir / "elsewhere"));
}
