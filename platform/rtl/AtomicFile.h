// Whole-file replacement that never leaves a torn file: the new bytes go to a temporary file in
// the same folder, which is renamed over the old file only once it is complete and on disk.
#pragma once

#include <string>
#include <sys/types.h>

// Replaces fileName with bytes. A symbolic link is followed, so the file it names is replaced
// and the link stays. An existing file must be writable and keeps its permission bits; a new one
// gets newFileMode less the umask. Every failure (no folder, no rights, disk full, failed rename) raises
// EFCreateError "Cannot create file "<name>". <reason>" and leaves the old file as it was.
void WriteFileAtomically(const std::string& fileName, const std::string& bytes, mode_t newFileMode = 0666);

// Called with the temporary file's name after it is written and synced, before the rename.
// Tests use it to simulate a crash (or a failure) at the one moment both files exist.
extern void (*AtomicWriteBeforeRename)(const std::string& tempName);
