/*
 * Collects incoming SysEx bytes in one growing buffer until stopped, saved, freed or full.
 * Messages are appended whole under RecordingLock, back to back with no separators, so the buffer
 * is already the content of the saved file.
 */
#include "dialogs/SysExCapture.h"

#include <mutex>
#include <string_view>

#include "platform/rtl/AtomicFile.h"
#include "sequence/unitMidiGlobals.h"

bool IsRemoteControlSysEx(const uint8_t* data, size_t length) {
    // The length is tested first, which keeps the reads up to data[4] within the message.
    return length == 5 && data[0] == 0xF0 && data[1] == 0x66 && data[4] == 0xF7;
}

bool CaptureMidiInSysEx(const uint8_t* data, size_t length, bool sysExMidiIn) {
    if (!SysExCaptureActive || length == 0) return false;
    if (sysExMidiIn && IsRemoteControlSysEx(data, length)) return false;
    std::lock_guard lock(RecordingLock);
    if (!SysExCaptureActive || !SysExCaptureStream) return false;
    // The limit is 16777216 bytes: at 16777210 a message of 6 still fits, while one of 7 ends the
    // capture and is left out whole.
    if (SysExCaptureStream->size() + length > MaxSysExCaptureSize) {
        SysExCaptureActive = false;
        SysExCaptureFull = true;
        return false;
    }
    SysExCaptureStream->insert(SysExCaptureStream->end(), data, data + length);
    return true;
}

void StartSysExCapture() {
    std::lock_guard lock(RecordingLock);
    SysExCaptureStream = std::make_unique<std::vector<uint8_t>>();
    SysExCaptureFull = false;
    SysExCaptureActive = true;
}

void StopSysExCapture() {
    SysExCaptureActive = false;
}

size_t SysExCaptureSize() {
    std::lock_guard lock(RecordingLock);
    return SysExCaptureStream ? SysExCaptureStream->size() : 0;
}

bool SaveSysExCapture(const std::string& fileName) {
    // Cleared before taking the lock, so later messages are turned away while the file is written.
    SysExCaptureActive = false;
    std::lock_guard lock(RecordingLock);
    if (!SysExCaptureStream) return false;
    const std::vector<uint8_t>& bytes = *SysExCaptureStream;
    WriteFileAtomically(fileName,
                        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return true;
}

void FreeSysExCapture() {
    std::lock_guard lock(RecordingLock);
    SysExCaptureActive = false;
    SysExCaptureStream.reset();
}
