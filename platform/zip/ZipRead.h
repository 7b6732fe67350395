// Reading ZIP archives: open one by file name, extract an entry by index into a stream, or unpack
// the whole archive into a folder.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "platform/rtl/Classes.h"

ORVANEL_EXCEPTION(EZipError, Exception);

// Which entries TZipRead::UnZipAll writes and how large they may be.
struct TUnZipLimits {
    // Given an entry's first bytes (up to 16) and name; null takes every file.
    std::function<bool(const uint8_t* head, size_t count, const std::string& name)> Wanted;
    uint64_t MaxEntryBytes = std::numeric_limits<uint64_t>::max();
    bool WithinFreeSpace = false; // all wanted entries together fit the folder's free room
};

class TZipRead {
public:
    // Raises EZipError "Unable to open archive <name>" when the file is missing or no archive.
    explicit TZipRead(const std::string& fileName);
    ~TZipRead();
    TZipRead(const TZipRead&) = delete;
    TZipRead& operator=(const TZipRead&) = delete;

    // Entries in the order of the central directory.
    int Count() const;
    std::string EntryName(int index) const;
    uint64_t EntrySize(int index) const; // uncompressed bytes as the directory declares them

    // Appends the uncompressed bytes of the entry to dest at its position. An entry declared
    // larger than maxBytes is refused before anything is read ("<entry> is larger than <n> MiB"); a bad
    // index, damaged data or a wrong checksum raise EZipError as well.
    void UnZip(int index, TStream& dest, uint64_t maxBytes = std::numeric_limits<uint64_t>::max());
    // Unpacks the wanted entries below the existing folder, creating the folders they need.
    // Before anything is written, EZipError refuses the whole archive for a name that would land
    // outside the folder (absolute, "..") or a link entry, a wanted "<entry> is larger than <n> MiB",
    // or "it needs <n> MiB, the disk has <m> MiB free"; a link met on the way out of the folder
    // stops it, and a failed write raises "Cannot write <entry>. <reason>".
    void UnZipAll(const std::string& folder, const TUnZipLimits& limits = {});

private:
    struct zip* FArchive = nullptr;
    std::string FFileName;
};
