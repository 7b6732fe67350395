// The captured SysEx of the capture window: the bytes and the flag, shared between the MIDI
// input's thread (appending) and the main thread (starting, measuring, saving, freeing).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Both under RecordingLock; the flag is also read without it as a quick test, and re-tested
// under it.
inline std::unique_ptr<std::vector<uint8_t>> SysExCaptureStream;
inline std::atomic<bool> SysExCaptureActive{false};
// Set when a message would have taken the capture past MaxSysExCaptureSize: the capture stopped
// there, without that message.
inline std::atomic<bool> SysExCaptureFull{false};
inline constexpr size_t MaxSysExCaptureSize = size_t(16) << 20;

// The five-byte remote-control SysEx, F0 66 command argument F7.
bool IsRemoteControlSysEx(const uint8_t* data, size_t length);
// What MIDI input does with each SysEx it receives (on its thread): while a capture runs it is
// appended, unless it is a remote command and SysEx from MIDI input is on (sysExMidiIn). True
// when it was appended.
bool CaptureMidiInSysEx(const uint8_t* data, size_t length, bool sysExMidiIn);
// Starts a capture afresh (the old bytes are dropped); stops it, keeping the bytes.
void StartSysExCapture();
void StopSysExCapture();
// The captured size, under the lock; 0 without a stream.
size_t SysExCaptureSize();
// Writes the capture to fileName in one step (raises EFCreateError, the old file then kept);
// False when there is no stream.
bool SaveSysExCapture(const std::string& fileName);
// Ends a capture and frees its bytes.
void FreeSysExCapture();
