// The recorder's rules that need no window: the names its files get, the record mode a menu
// item stands for, and the float samples turned into 16-bit ones.
#pragma once

#include <cstdint>
#include <string>

// The name with its extension replaced (ext with its dot, or empty to remove it); a name
// without an extension gets it. Only the file name part counts: a dot in a folder is no extension.
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);
// The extension with its dot, or empty.
std::string ExtractFileExt(const std::string& fileName);

// A song's recording in a file mode: the folder of the last recording's name and the song's
// own name with ".mp3" (the format then sets the extension it needs).
std::string SongRecordingName(const std::string& lastRecording, const std::string& songFile);
// A per-channel pass's file: the base name + "_Ch" + the channel 1..16 in two digits + the base's
// extension.
std::string PerChannelFileName(const std::string& baseName, int channel);
// The name itself when no file of that name exists, else the first of "name (2).ext",
// "name (3).ext", ... that is free.
std::string FreeFileName(const std::string& fileName);

// The record mode menu: Session (Tag 0), Single File (1), Batch File (2).
struct TRecordMode {
    bool FileRecordMode = false, BatchFileRecordMode = false;
};
TRecordMode RecordModeOfTag(int tag);
int RecordModeTag(TRecordMode mode);

// One float sample as 16 bits: × 32767, rounded to nearest (ties to even), clamped; NaN is 0.
int16_t FloatSampleTo16(float sample);
// count float samples into 16-bit ones; out may be in itself (each sample is read before its
// place is written).
void FloatSamplesTo16(const void* in, void* out, uint32_t count);
