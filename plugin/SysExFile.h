// SysEx files sent straight into the emulators from the editor: the walk that cuts a file into the
// pieces the emulators take, and the checks on the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// A file is read whole; anything larger is refused.
inline constexpr size_t SysExFileLimit = size_t(1) << 20;
// The longest piece handed to an emulator at once.
inline constexpr size_t SysExPieceLimit = 256;

inline constexpr const char* SysExErrorCaption = "Roskel VSTi - Error opening file";
inline constexpr const char* SysExOnlyText = "Only SysEx (*.syx) files are supported!";
inline constexpr const char* SysExTooLargeText = "SysEx files above 1 MiB are not supported!";
inline constexpr const char* SysExUnreadableText = "The SysEx file could not be read!";

// Cuts bytes into pieces: one ends before the next F0, at SysExPieceLimit bytes, or at the end.
void WalkSysEx(const uint8_t* data, size_t size, const std::function<void(const uint8_t*, size_t)>& piece);

// Whether the name ends in ".syx", in any case.
bool IsSysExFileName(const std::string& path);

// The file's whole bytes, or the text of why not (then bytes is left empty).
std::string ReadSysExFile(const std::string& path, std::string& bytes);
