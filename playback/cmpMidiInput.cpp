/*
 * Receives MIDI from the system's input devices, hands it to the step and SysEx handlers and,
 * while recording, inserts it into the song's tracks. The driver calls Callback on its own thread,
 * which passes short messages to OnShortData and filled buffers to OnLongData. Filled buffers are
 * not returned there; RequeueBuffers does that later, or frees them when their device is closing.
 * MidiInputLock guards the buffer list against that walk, and FRecordLock keeps the recording
 * position alive while an event is being inserted.
 */
#include "playback/cmpMidiInput.h"

#include <algorithm>

#include "platform/windows/MMTimer.h"
#include "sequence/unitMidiGlobals.h"

namespace {

void CheckIndex(int n) {
    if (n < 0 || n >= MidiInDeviceCount) throw EMidiInput("MIDI input device index out of range");
}

} // namespace

TMidiInput::~TMidiInput() {
    // Devices close before the buffer list is cleared, since the driver may still write into
    // buffers queued on an open device.
    for (int n = 0; n < MidiInDeviceCount; ++n)
        if (FDeviceOpen[size_t(n)]) CloseDevice(n);
    RequeueBuffers();
    SetRecording(false, nullptr);
    Buffers.clear();
}

bool TMidiInput::DeviceOpen(int n) const {
    return n >= 0 && n < MidiInDeviceCount && FDeviceOpen[size_t(n)];
}

void TMidiInput::SetDeviceOpen(int n, bool value) {
    CheckIndex(n);
    if (FDeviceOpen[size_t(n)] == value) return;
    if (value)
        OpenDevice(n);
    else
        CloseDevice(n);
}

int32_t TMidiInput::EchoPort() const {
    // -2 stands for no echo, here and in SetEchoPort.
    return EchoOutput ? EchoOutput->PortId() : -2;
}

void TMidiInput::SetEchoPort(int32_t value) {
    if (value == EchoPort()) return;
    // The old port goes before the new one opens. The new one is stored only once active, so an
    // exception on the way leaves the echo off.
    EchoOutput.reset();
    if (value == -2) return;
    auto port = std::make_unique<TMidiOutputPort>();
    port->SetPortId(value);
    port->SetActive(true);
    EchoOutput = std::move(port);
}

void TMidiInput::SetChannelOverride(int32_t value) {
    if (value == FChannelOverride) return;
    FChannelOverride = value;
    // Notes begun under the old setting are released now, because their note-offs may arrive under
    // the new one.
    if (EchoOutput) EchoOutput->ReleaseSoundingNotes();
}

void TMidiInput::SetRecording(bool on, TMidiData* data) {
    std::lock_guard lock(FRecordLock);
    // Turning on a running recording changes nothing. After Record has stopped one, Recording is
    // already false, so a new start gets a fresh position.
    if (on && Recording) return;
    if (on) {
        RecordFull = false;
        RecordPosition = std::make_unique<TMidiPosition>();
        RecordPosition->SetMidiData(data);
    } else {
        RecordPosition.reset();
    }
    Recording = on;
}

void TMidiInput::RestartDevices() {
    for (int n = 0; n < MidiInDeviceCount; ++n) {
        if (!FDeviceOpen[size_t(n)]) continue;
        HMIDIIN h = Handles[size_t(n)];
        midiInStop(h);
        // Stopping can finish a partly filled buffer; it is queued again before input resumes.
        RequeueBuffers();
        // The device's time stamps start again from 0; its start time keeps recorded events on
        // one continuous clock.
        FStartTime[size_t(n)] = timeGetTime();
        midiInStart(h);
    }
}

void TMidiInput::RequeueBuffers() {
    std::lock_guard lock(MidiInputLock);
    for (size_t i = 0; i < Buffers.size();) {
        MIDIHDR& h = Buffers[i]->Header;
        // A header not yet marked done still belongs to the driver and must not be touched.
        if (!(h.dwFlags & MHDR_DONE)) {
            ++i;
            continue;
        }
        size_t n = h.dwUser;
        HMIDIIN device = Handles[n];
        midiInUnprepareHeader(device, &h);
        if (Closing[n]) {
            // The next buffer slides into place i, so the index stays; advancing it would skip
            // that one.
            Buffers.erase(Buffers.begin() + std::ptrdiff_t(i));
            continue;
        }
        // A header has to be unprepared before it is reused or freed, and prepared again before it
        // is queued.
        h.dwBytesRecorded = 0;
        midiInPrepareHeader(device, &h);
        midiInAddBuffer(device, &h);
        ++i;
    }
}

void TMidiInput::OpenDevice(int n) {
    const size_t at = size_t(n);
    // Left set from an earlier close, this would make RequeueBuffers free the new buffers instead
    // of queueing them.
    Closing[at] = false;
    HMIDIIN h = nullptr;
    if (midiInOpen(&h, n, Callback, reinterpret_cast<uintptr_t>(this)) != MMSYSERR_NOERROR)
        throw EMidiInput("Unable to open MIDI input device");
    {
        // The tidy thread may be walking the list.
        std::lock_guard lock(MidiInputLock);
        Handles[at] = h;
        for (int i = 0; i < MidiInBuffersPerDevice; ++i) {
            auto b = std::make_unique<TMidiInBuffer>();
            b->Header.lpData = b->Block.data();
            b->Header.dwBufferLength = MidiInBufferSize;
            // The device index travels with the buffer; RequeueBuffers and OnLongData read it back
            // to find the handle and the start time.
            b->Header.dwUser = at;
            midiInPrepareHeader(h, &b->Header);
            midiInAddBuffer(h, &b->Header);
            Buffers.push_back(std::move(b));
        }
    }
    // Time stamps count from midiInStart, so the base is taken right before it.
    FStartTime[at] = timeGetTime();
    midiInStart(h);
    FDeviceOpen[at] = true;
}

void TMidiInput::CloseDevice(int n) {
    const size_t at = size_t(n);
    {
        // Under the lock, so that a re-queue running now cannot hand a buffer back to the device
        // after the reset below.
        std::lock_guard lock(MidiInputLock);
        Closing[at] = true;
    }
    HMIDIIN h = Handles[at];
    // The reset hands back all pending buffers as done, so that RequeueBuffers can free them;
    // midiInClose fails while buffers are still queued. The handle is cleared last because
    // unpreparing needs it.
    midiInReset(h);
    RequeueBuffers();
    midiInClose(h);
    {
        std::lock_guard lock(MidiInputLock);
        Handles[at] = nullptr;
    }
    FDeviceOpen[at] = false;
}

int TMidiInput::DeviceOf(HMIDIIN handle) const {
    for (int n = 0; n < MidiInDeviceCount; ++n)
        if (Handles[size_t(n)] == handle) return n;
    return -1;
}

uint32_t TMidiInput::RecordingTick(int device, uint32_t ms) {
    // An unknown handle (-1) falls back on the time of the last open.
    uint32_t start = device >= 0 ? FStartTime[size_t(device)].load() : OpenTime.load();
    // Right after the start an event can seem to come before it: it goes at the start.
    int32_t at = int32_t(start + ms - RecordStart);
    RecordPosition->SetRecordingTime(at < 0 ? 0 : at);
    return uint32_t(std::max(RecordPosition->Tick, 0));
}

template <class Insert> void TMidiInput::Record(Insert&& insert) {
    try {
        insert();
    } catch (const Exception&) {
        // Not one event lost unseen: the recording ends here, and the echo goes on.
        --RecordedCount;
        RecordFull = true;
        Recording = false;
    }
}

void TMidiInput::Callback(HMIDIIN handle, uint32_t msg, uintptr_t instance, uintptr_t p1, uintptr_t p2) {
    auto* self = reinterpret_cast<TMidiInput*>(instance);
    // Nothing may escape into the driver's thread.
    try {
        switch (msg) {
        case MIM_OPEN:
            self->OpenTime = timeGetTime();
            self->RecordedCount = 0;
            break;
        case MIM_DATA:
            // The driver packs a short message into one integer, status in the lowest byte:
            // 0x00403C90 is status 0x90 with data 0x3C and 0x40.
            self->OnShortData(handle, uint32_t(p1), uint32_t(p2));
            break;
        case MIM_LONGDATA:
        case MIM_LONGERROR:
            // An error also hands back a buffer, so both messages take this path.
            self->OnLongData(msg, *reinterpret_cast<MIDIHDR*>(p1), uint32_t(p2));
            break;
        default:
            break;
        }
    } catch (...) {
    }
}

void TMidiInput::OnShortData(HMIDIIN handle, uint32_t packed, uint32_t ms) {
    TEventData e{};
    e.Status = uint8_t(packed);
    e.Data1 = uint8_t(packed >> 8);
    e.Data2 = uint8_t(packed >> 16);
    e.Unused[0] = uint8_t(packed >> 24);
    // System common and real-time messages are not recorded.
    if (Recording && e.Status < 0xF0) {
        std::lock_guard lock(FRecordLock);
        // Checked again under the lock, because SetRecording may have ended the recording since
        // the test above.
        if (RecordPosition) {
            ++RecordedCount;
            uint32_t tick = RecordingTick(DeviceOf(handle), ms);
            TMidiData* data = RecordPosition->MidiData;
            // Channel messages go to the track after their channel nibble, so status 0x92 lands in
            // track 3; track 0 takes the SysEx.
            TMidiTrackStream* track = data ? data->GetTrack((e.Status & 0x0F) + 1) : nullptr;
            TEventData stored{};
            stored.Status = e.Status;
            stored.Data1 = e.Data1;
            stored.Data2 = e.Data2;
            // After the events already there, so that simultaneous ones keep their order.
            if (track) Record([&] { track->InsertEvent(tick, stored, 0, false, LastOfTime); });
        }
    }
    // Called outside the lock and for system messages too, whether or not a recording runs.
    if (OnStepData) OnStepData(e);
}

void TMidiInput::OnLongData(uint32_t msg, MIDIHDR& header, uint32_t ms) {
    const uint32_t n = header.dwBytesRecorded;
    // A buffer handed back empty (a reset, a close) holds nothing to record, and a long error only
    // the broken end of a message.
    if (msg == MIM_LONGDATA && n > 0 && Recording && RecordSysEx) {
        std::lock_guard lock(FRecordLock);
        if (RecordPosition) {
            ++RecordedCount;
            uint32_t tick = RecordingTick(int(header.dwUser), ms);
            TMidiData* data = RecordPosition->MidiData;
            TMidiTrackStream* track = data ? data->GetTrack(0) : nullptr;
            if (track) Record([&] { track->AddSysExEvent(tick, header.lpData, int(n), LastOfTime); });
        }
    }
    // A broken message still reaches the handler, although it is never recorded.
    if (n > 0 && OnSysexData) OnSysexData(header.lpData, uint16_t(n));
}
