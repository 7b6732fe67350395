// Reading ZIP archives: open one by file name, extract an entry by index into a stream, or unpack
// the whole archive into a folder.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "platform/rtl/Classes.h"

ORVANEL_EXCEPTION(EZipError, Exception);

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
    // larger than maxBytes is refused before anything is read ("Archive entry too large"); a bad
    // index, damaged data or a wrong checksum raise EZipError as well.
    void UnZip(int index, TStream& dest, uint64_t maxBytes = std::numeric_limits<uint64_t>::max());
    // Unpacks every entry below the existing folder, creating the folders it needs. Names that
    // would land outside it (absolute, "..") and link entries refuse the whole archive with
    // EZipError before anything is written; a link met on the way out of the folder stops it.
    void UnZipAll(const std::string& folder);

private:
    struct zip* FArchive = nullptr;
    std::string FFileName;
};
