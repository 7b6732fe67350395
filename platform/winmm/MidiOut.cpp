/*
 * Resolves MIDI output ids against a freshly read name list, opens devices through one
 * process-wide back end and passes messages on to them. OutBackendLock guards the back end
 * pointer, while each device has its own Lock, held here around Send and Reset. The caller owns a
 * handle from midiOutOpen until midiOutClose deletes it.
 */
#include "platform/winmm/MidiOut.h"

namespace {

std::mutex OutBackendLock;
std::shared_ptr<TMidiOutBackend> OutBackend;

} // namespace

void SetMidiOutBackend(std::shared_ptr<TMidiOutBackend> backend) {
    std::lock_guard lock(OutBackendLock);
    OutBackend = std::move(backend);
}

std::shared_ptr<TMidiOutBackend> GetMidiOutBackend() {
    std::lock_guard lock(OutBackendLock);
    // Created on first use, and again after a null back end was set. The returned shared_ptr keeps
    // the back end alive for a call in progress even if another one is set meanwhile.
    if (!OutBackend) OutBackend = CreateRtMidiOutBackend();
    return OutBackend;
}

int TMidiOutBackend::DefaultDevice(const std::vector<std::string>& names) {
    return names.empty() ? -1 : 0;
}

void TMidiOutDevice::Reset() {
    for (uint8_t ch = 0; ch < 16; ++ch) {
        // Controller 64 goes before 123 because a held sustain pedal would keep notes sounding
        // after All Notes Off. For channel 2 the status byte is 0xB2.
        const uint8_t sustainOff[3] = {uint8_t(0xB0 | ch), 64, 0};
        const uint8_t allNotesOff[3] = {uint8_t(0xB0 | ch), 123, 0};
        Send(sustainOff, 3, TMidiOutKind::Short);
        Send(allNotesOff, 3, TMidiOutKind::Short);
    }
}

size_t ShortMessageLength(uint8_t status) {
    // Data bytes have the high bit clear, so running status is not accepted. Of the channel
    // messages, 0x93 gives 3 bytes and 0xC5 gives 2.
    if (status < 0x80) return 0;
    switch (status >> 4) {
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xE:
        return 3;
    case 0xC:
    case 0xD:
        return 2;
    default:
        break;
    }
    switch (status) {
    case 0xF0:
    case 0xF7:
        return 0; // SysEx goes as a long message
    case 0xF1:
    case 0xF3:
    case 0xF5:
        return 2; // F5: cable select with its cable
    case 0xF2:
        return 3;
    default:
        return 1;
    }
}

uint32_t midiOutGetNumDevs() {
    return static_cast<uint32_t>(GetMidiOutBackend()->DeviceNames().size());
}

MMRESULT midiOutGetDevCaps(int32_t deviceId, MIDIOUTCAPS* caps) {
    if (!caps) return MMSYSERR_INVALPARAM;
    auto backend = GetMidiOutBackend();
    auto names = backend->DeviceNames();
    int32_t id = deviceId == MIDI_MAPPER ? backend->DefaultDevice(names) : deviceId;
    if (id < 0 || static_cast<size_t>(id) >= names.size()) return MMSYSERR_BADDEVICEID;
    caps->szPname = names[static_cast<size_t>(id)];
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutOpen(HMIDIOUT* handle, int32_t deviceId) {
    if (!handle) return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    auto backend = GetMidiOutBackend();
    auto names = backend->DeviceNames();
    // Other negative ids fail the range check below. The mapper gets -1 from an empty list, which
    // is reported as a missing driver, not as a bad id.
    int32_t id = deviceId == MIDI_MAPPER ? backend->DefaultDevice(names) : deviceId;
    if (id < 0 || static_cast<size_t>(id) >= names.size())
        return deviceId == MIDI_MAPPER ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
    auto device = backend->Open(id, names);
    if (!device) return MMSYSERR_ERROR;
    *handle = device.release();
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutClose(HMIDIOUT handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    delete handle;
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutShortMsg(HMIDIOUT handle, uint32_t msg) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    // 0x00643C90 unpacks to 90 3C 64 and all three bytes are sent; 0x000005C0 unpacks to C0 05 00
    // and only the first two are.
    const uint8_t bytes[3] = {uint8_t(msg), uint8_t(msg >> 8), uint8_t(msg >> 16)};
    size_t length = ShortMessageLength(bytes[0]);
    if (length == 0) return MMSYSERR_INVALPARAM;
    std::lock_guard lock(handle->Lock);
    handle->Send(bytes, length, TMidiOutKind::Short);
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutLongMsg(HMIDIOUT handle, const uint8_t* data, size_t length) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!data || length == 0) return MMSYSERR_INVALPARAM;
    std::lock_guard lock(handle->Lock);
    handle->Send(data, length, TMidiOutKind::Long);
    return MMSYSERR_NOERROR;
}

MMRESULT midiOutReset(HMIDIOUT handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    std::lock_guard lock(handle->Lock);
    handle->Reset();
    return MMSYSERR_NOERROR;
}
