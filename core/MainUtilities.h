// Free routines of the main form that the rest of the player shares: the content test for the
// playlist, time texts, the folder for converted files, the pause after a reset, path splitting
// and the processor-affinity call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The field separator of the player's exports: ";" where the user's decimal separator is ",".
inline std::string CsvSeparator = ",";

// True when the file's first bytes are those of a format the player loads: SMF, MUS, XMI, MIDS,
// RIFF MIDI, or a ZIP archive named ".miz".
bool IsMidiFile(const std::string& fileName);
// Why an existing file is no song the player loads ("the file is empty", "it is no MIDI file"),
// empty when it is one or when there is no such file.
std::string NoSongReason(const std::string& fileName);
// The same for the first count bytes of a file of that name (16 decide).
bool IsMidiHead(const uint8_t* head, size_t count, const std::string& fileName);

// Hours (any number), then ":mm:ss", with hundredths ":mm:ss.cc". The time is in days, as the
// playlist keeps lengths.
std::string FormatTimeText(double days, bool withHundredths);

// A plug-in's version text. Linux shared objects carry no version resource, so this is empty.
std::string GetProductVersionText(const std::string& fileName);

// The folder for converted and unpacked files, with its trailing "/": convertFolder when it is
// set, names an existing folder and is at most maxLength bytes, else the temporary folder.
std::string GetConvertFolder(size_t maxLength, const std::string& convertFolder);

// The short pause after a reset: (sysExDelay div 10) times a pump of the message loop and 10 ms,
// then sysExLastDelay ms; Busy is set meanwhile and gets back the value it had.
void DelayWithMessages(const std::function<void()>& processMessages, uint32_t sysExDelay,
                       uint32_t sysExLastDelay);

// Runs work on a thread of its own and pumps the message loop with Busy set (at least once) until
// it has ended, so the windows answer meanwhile and the commands wait; an exception of the work is
// thrown here.
void RunBesideMessages(const std::function<void()>& work, const std::function<void()>& processMessages);

// No loop markers seen: the state a load and a full stop start from.
void ResetLoopState();

// The text before the last "/" of the path, without it; empty when there is none.
std::string ExtractFolder(const std::string& path);

// Binds the process to the processors of the mask; non-zero on success, 0 on failure.
uint32_t SetAffinityMask(uint64_t mask);

// A path as a message shows it: whole while the system could open it (shorter than PATH_MAX),
// else the first MessagePathHead bytes (never half a UTF-8 character, a control character as "?")
// in double quotes and "...", so a hostile name cannot flood a box.
inline constexpr size_t MessagePathHead = 80;
std::string MessagePath(const std::string& path);
