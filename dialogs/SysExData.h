// SysEx data as the custom SysEx sender takes it: hex text typed by the user, ".syx" files (raw
// F0 ... F7 messages one after the other) and the cutting of a buffer into paced chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysUtils.h"

// "Cannot read SysEx file "<name>": <reason>", "SysEx file "<name>" is larger than 16 MB".
ORVANEL_EXCEPTION(ESysExFile, Exception);

// A ".syx" file larger than this is not one the sender can pace sensibly; it is refused.
inline constexpr size_t MaxSysExFileSize = size_t(16) << 20;
// "Load Syx" shows at most this many bytes as text, and a longer text is not saved.
inline constexpr size_t MaxSysExTextBytes = 65536;

// Blanks, tabs, CR and LF are dropped; then each pair of characters from the start is one byte,
// 00 where the pair is not two hex digits; a last odd character is ignored.
std::vector<uint8_t> HexTextToBytes(std::string_view text);
// The first MaxSysExTextBytes bytes, each as two upper-case hex digits and a blank.
std::string BytesToHexText(const uint8_t* data, size_t size);

// The bytes of the chunk that starts at start (start < size): it ends at the buffer's end, before
// the next F0, or after chunkSize bytes (0: no size limit). At least 1.
size_t SysExChunkLength(const uint8_t* data, size_t size, size_t start, uint32_t chunkSize);
// Every chunk of the buffer with one chunk size, as (start, length) in order.
std::vector<std::pair<size_t, size_t>> SysExChunks(const uint8_t* data, size_t size, uint32_t chunkSize);

// The whole file; raises ESysExFile when it cannot be read or is larger than MaxSysExFileSize.
std::vector<uint8_t> ReadSysExFile(const std::string& fileName);

// The name a user typed for a file of folder, kept inside it: its base name only (so "../x" is
// "x"), with its extension replaced by extension (".syx", ".ini"). Empty when no name is left.
std::string FileNameInFolder(const std::string& folder, const std::string& typed,
                             const std::string& extension);
