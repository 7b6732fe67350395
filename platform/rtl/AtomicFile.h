// Whole-file replacement that never leaves a torn file: the new bytes go to a temporary file in
// the same folder, which is renamed over the old file only once it is complete and on disk.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "platform/rtl/Classes.h"

// A stream onto a temporary file beside fileName; Commit() puts it in place of fileName. Until then,
// and whenever the stream is destroyed without a Commit, the old file stays as it was.
// A symbolic link is followed, so the file it names is replaced and the link stays. An existing
// file must be writable and keeps its owner and permission bits; a new one gets newFileMode less
// the umask. Failing to set up, to write or to commit raises EFCreateError "Cannot create file
// "<name>". <reason>" (a full disk: "No space left on device").
class TAtomicFileStream : public TStream {
public:
    explicit TAtomicFileStream(const std::string& fileName, mode_t newFileMode = 0666);
    ~TAtomicFileStream() override;
    TAtomicFileStream(const TAtomicFileStream&) = delete;
    TAtomicFileStream& operator=(const TAtomicFileStream&) = delete;

    int64_t Read(void*, int64_t) override { return 0; }
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void Commit();

private:
    std::string FFileName, FTarget, FFolder, FTempName;
    int FHandle = -1;
    bool FHasOld = false;
    uid_t FOldOwner = 0;
    gid_t FOldGroup = 0;
    mode_t FOldMode = 0;
};

// Replaces fileName with bytes through a TAtomicFileStream; every failure, a short write included,
// raises EFCreateError and leaves the old file as it was.
void WriteFileAtomically(const std::string& fileName, std::string_view bytes, mode_t newFileMode = 0666);

// Called with the temporary file's name after it is written and synced, before the rename.
// Tests use it to simulate a crash (or a failure) at the one moment both files exist.
extern void (*AtomicWriteBeforeRename)(const std::string& tempName);
