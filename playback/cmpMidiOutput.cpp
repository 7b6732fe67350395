/*
 * Sends MIDI messages to a Windows MIDI device or to a sound engine, on behalf of any number of
 * ports that may share one device. Activating a port attaches it to the open device with its id or
 * opens a new one, and the last port to leave closes it. A channel message passes the hooks and
 * the drum correction, goes out, and is then counted, so that sounding notes and changed
 * controllers can be put back later. Locks are taken in the order port, registry, device, and they
 * must be re-entrant, since methods call each other while holding them.
 */
#include "playback/cmpMidiOutput.h"

#include <algorithm>

#include "platform/rtl/Classes.h"
#include "platform/windows/Messages.h"
#include "sequence/unitMidiGlobals.h"

namespace {

// Null means either WinMM or an engine that has not been set up, so callers look at the back end
// before they judge the pointer.
TEngineOutput* EngineFor(TOutputBackend backend) {
    return backend == obSynth ? SynthOutput.load() : backend == obVsti ? VstiOutput.load() : nullptr;
}

// A failed exchange reloads cur, so the test against zero is repeated on the value another thread
// has just stored. A stray note-off can therefore not take a count below zero.
template <typename T> void DecrementIfPositive(std::atomic<T>& v) {
    T cur = v.load();
    while (cur > 0 && !v.compare_exchange_weak(cur, static_cast<T>(cur - 1))) {
    }
}

void IncrementBelow255(std::atomic<uint8_t>& v) {
    uint8_t cur = v.load();
    while (cur < 255 && !v.compare_exchange_weak(cur, static_cast<uint8_t>(cur + 1))) {
    }
}

// The loop ends without a write as soon as another thread has stored a value at least as high, so
// a peak is not lowered by a late caller.
void RaiseTo(std::atomic<int32_t>& v, int32_t value) {
    int32_t cur = v.load();
    while (cur < value && !v.compare_exchange_weak(cur, value)) {
    }
}

// The programs that exist on the drum channel of a GM drum set.
bool IsStandardKit(uint8_t program) {
    switch (program) {
    case 0:
    case 1:
    case 8:
    case 16:
    case 24:
    case 25:
    case 32:
    case 40:
    case 48:
    case 56:
        return true;
    default:
        return false;
    }
}

// A negative entry in the pattern matches any byte. Bytes beyond the pattern are not looked at, so
// a caller that needs an exact length checks n itself.
bool Prefix(const uint8_t* bytes, size_t n, std::initializer_list<int> pattern) {
    if (n < pattern.size()) return false;
    size_t i = 0;
    for (int b : pattern) {
        if (b >= 0 && bytes[i] != b) return false;
        ++i;
    }
    return true;
}

constexpr int AnyDevice = -1; // a device id

// Messages of 2048 bytes or more are not copied to the network; 2047 is the longest that goes.
void SendNetworkCopy(const uint8_t* bytes, size_t n, int port) {
    if (!NetSend.load() || n >= 2048) return;
    if (TNetSysExSend send = NetSysExSend.load()) send(bytes, n, port);
}

} // namespace

TOutputBackend CurrentOutputBackend() {
    if (UseBassMidi.load() == 0) return obWinmm;
    return VSTiActive.load() ? obVsti : obSynth;
}

// Matched says that a row fits, Applies that it also has an effect: a row the synth ignores
// matches without applying while the synth renders. F0 7E 7F 09 01 F7 passes with any device byte,
// here 7F, and gives mmGM, applied and with a reset pending.
TMidiModeMatch MatchMidiMode(const uint8_t* bytes, size_t n, bool synthRenders) {
    TMidiModeMatch m;
    auto row = [&](uint8_t mode, bool ignoredBySynth, bool pending) {
        m.Matched = true;
        m.Applies = !(ignoredBySynth && synthRenders);
        m.Mode = mode;
        m.SetsResetPending = m.Applies && pending;
        return m;
    };
    if (!bytes) return m;
    if (n == 6 && Prefix(bytes, n, {0xF0, 0x7E, AnyDevice, 0x09}) && bytes[5] == 0xF7) {
        if (bytes[4] == 0x02) return row(mmNone, true, true);
        if (bytes[4] == 0x01) return row(mmGM, false, true);
        if (bytes[4] == 0x03) return row(mmGM2, false, true);
    }
    if (n == 11 && Prefix(bytes, n, {0xF0, 0x41, AnyDevice, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}))
        return row(mmGS, false, true);
    // Only the first eight of the eleven bytes are compared, so the last three, the mode value
    // among them, may be anything.
    if (n == 11 && Prefix(bytes, n, {0xF0, 0x41, AnyDevice, 0x42, 0x12, 0x00, 0x00, 0x7F}))
        return row(mmGS, false, true);
    if (n == 9 && Prefix(bytes, n, {0xF0, 0x43, AnyDevice, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}))
        return row(mmXG, false, true);
    // Every MT-32 data set starts so; real ones are 10 bytes and longer.
    if (Prefix(bytes, n, {0xF0, 0x41, 0x10, 0x16, 0x12})) return row(mmNone, false, false);
    if (n == 11 && Prefix(bytes, n, {0xF0, 0x50, 0x2C, 0x20, 0x7E, 0x1F, 0x00, 0x00, 0x7F, 0x00, 0xF7}))
        return row(mmQV, true, true);
    return m;
}

// ---- TPhysicalOutputPort ------------------------------------------------------------------------

// The first client is added by the caller once the device is open, so a failed open leaves no
// trace of it.
TPhysicalOutputPort::TPhysicalOutputPort(int32_t deviceId, TMidiOutputPort* /*firstClient*/)
    : DeviceId(deviceId) {
    ControllerShadow.fill(DefaultControllerValues);
    // With a sound engine in use no device is opened and Handle stays null, which is why the WinMM
    // paths test it before sending.
    if (UseBassMidi.load() == 0 && midiOutOpen(&Handle, deviceId) != MMSYSERR_NOERROR) {
        Handle = nullptr;
        throw EMidiOutputPort("Unable to open port");
    }
}

TPhysicalOutputPort::~TPhysicalOutputPort() {
    if (Handle) {
        // The reset silences what still sounds and hands back pending buffers, which would
        // otherwise make the close fail.
        midiOutReset(Handle);
        midiOutClose(Handle);
    }
}

// Free slots are reused and RemoveClient empties a slot instead of erasing it, so the ClientIndex
// of the other ports stays valid.
void TPhysicalOutputPort::AddClient(TMidiOutputPort* port) {
    auto slot = std::find(Clients.begin(), Clients.end(), nullptr);
    if (slot == Clients.end())
        slot = Clients.insert(Clients.end(), port);
    else
        *slot = port;
    port->ClientIndex = static_cast<int32_t>(slot - Clients.begin());
}

bool TPhysicalOutputPort::RemoveClient(TMidiOutputPort* port) {
    for (auto& c : Clients)
        if (c == port) c = nullptr;
    return ClientCount() > 0;
}

int TPhysicalOutputPort::ClientCount() const {
    return static_cast<int>(
        std::count_if(Clients.begin(), Clients.end(), [](auto* c) { return c != nullptr; }));
}

void TPhysicalOutputPort::ResetControllers() {
    std::lock_guard lock(Lock);
    TOutputBackend backend = CurrentOutputBackend();
    TEngineOutput* engine = EngineFor(backend);
    for (uint8_t ch = 0; ch < 16; ++ch) {
        // Just controllers 0 to 95 are put back, and of these only the ones whose shadow differs
        // from the default. The shadow is corrected even where nothing is sent. A WinMM message is
        // packed low byte first: channel 2, controller 7, value 100 becomes 0x6407B2.
        for (uint8_t c = 0; c < 96; ++c) {
            uint8_t value = DefaultControllerValues[c];
            if (ControllerShadow[ch][c] == value) continue;
            ControllerShadow[ch][c] = value;
            if (c == 0 || c == 6 || c == 32 || c == 38) continue; // a bank or data entry sent alone would act
            if (backend == obWinmm) {
                if (Handle)
                    midiOutShortMsg(Handle, uint32_t(0xB0 | ch) | uint32_t(c) << 8 | uint32_t(value) << 16);
            } else if (engine) {
                engine->RestoreController(ch, c, value);
            }
        }
    }
}

// The result tells whether a reset is now pending, not whether a row matched. The MT-32 row
// changes the mode and the drum channels and still returns false, and a row that does not apply
// changes nothing.
bool TPhysicalOutputPort::ApplyMidiModeTable(const uint8_t* bytes, size_t n) {
    TMidiModeMatch m = MatchMidiMode(bytes, n, SynthRenders());
    if (!m.Matched || !m.Applies) return false;
    std::lock_guard lock(Lock);
    MidiMode = m.Mode;
    DrumChannels = DefaultDrumChannels;
    if (m.SetsResetPending) ModeResetPending = true;
    return m.SetsResetPending;
}

// ---- TMidiOutputPort ----------------------------------------------------------------------------

TMidiOutputPort::~TMidiOutputPort() {
    SetActive(false);
}

int32_t TMidiOutputPort::PortId() const {
    std::lock_guard lock(FLock);
    return FPortId;
}

void TMidiOutputPort::SetPortId(int32_t id) {
    std::lock_guard lock(FLock);
    if (id == FPortId) return;
    // The port lock is held over the whole switch, so no send can slip in between the two devices.
    // If the new device cannot be opened, the exception leaves the port inactive with the new id
    // already stored.
    bool wasActive = FPhysical != nullptr;
    SetActive(false);
    FPortId = id;
    SetActive(wasActive);
}

bool TMidiOutputPort::Active() const {
    std::lock_guard lock(FLock);
    return FPhysical != nullptr;
}

void TMidiOutputPort::SetActive(bool value) {
    std::lock_guard lock(FLock);
    if (value && !FPhysical)
        Attach();
    else if (!value && FPhysical)
        Detach();
}

// The lock is gone when the caller gets the pointer, so it may be used only as long as this port
// is known to stay attached.
TPhysicalOutputPort* TMidiOutputPort::Physical() const {
    std::lock_guard lock(FLock);
    return FPhysical;
}

void TMidiOutputPort::Attach() {
    std::lock_guard registry(PhysicalPortsLock);
    for (TPhysicalOutputPort* p : PhysicalPorts) {
        if (p && p->DeviceId == FPortId) {
            std::lock_guard lock(p->Lock);
            p->AddClient(this);
            FPhysical = p;
            return;
        }
    }
    auto p = std::make_unique<TPhysicalOutputPort>(FPortId, this); // raises when the device cannot open
    // The slot is the index in the registry. Detach empties entries and does not erase them, so
    // the slots of other devices remain right.
    p->Slot = static_cast<int32_t>(PhysicalPorts.size());
    PhysicalPorts.push_back(p.get());
    p->AddClient(this);
    // From here the device is owned through the registry's plain pointer, and the last port to
    // detach deletes it.
    FPhysical = p.release();
}

void TMidiOutputPort::Detach() {
    const bool closing = AppClosing.load();
    // The notes have to be ended while FPhysical is still set, since Send refuses everything
    // without it. When the application is closing, neither note-offs nor controllers are sent.
    if (!closing) ReleaseSoundingNotes();
    TPhysicalOutputPort* p = FPhysical;
    std::lock_guard registry(PhysicalPortsLock);
    bool othersRemain;
    {
        // The block ends before the delete below, because the lock is a member of the device it
        // guards. The count still includes this port, so more than 1 means that others remain.
        std::lock_guard lock(p->Lock);
        othersRemain = p->ClientCount() > 1;
        // The controllers belong to the device: only its last client puts them back, so closing
        // one sender does not reset the song another one is playing.
        if (!closing && !othersRemain) p->ResetControllers();
        p->RemoveClient(this);
    }
    FPhysical = nullptr;
    ClientIndex = -1;
    if (othersRemain) return;
    PhysicalPorts[static_cast<size_t>(p->Slot)] = nullptr;
    // The list is emptied only when no device is left, as removing single entries would shift the
    // slots of the others.
    if (std::all_of(PhysicalPorts.begin(), PhysicalPorts.end(), [](auto* q) { return q == nullptr; }))
        PhysicalPorts.clear();
    delete p;
}

uint8_t TMidiOutputPort::MidiMode() const {
    std::lock_guard lock(FLock);
    if (!FPhysical) return mmNone;
    std::lock_guard plock(FPhysical->Lock);
    return FPhysical->MidiMode;
}

void TMidiOutputPort::SetMidiMode(uint8_t mode) {
    std::lock_guard lock(FLock);
    if (!FPhysical) return;
    std::lock_guard plock(FPhysical->Lock);
    FPhysical->MidiMode = mode;
}

HMIDIOUT TMidiOutputPort::GetHandle() const {
    std::lock_guard lock(FLock);
    return FPhysical ? FPhysical->Handle : nullptr;
}

// The caller must hold the device lock and have checked the handle. A cable is selected only when
// the port differs from the last one used. The bytes 90 3C 64 go out as 0x643C90.
void TMidiOutputPort::WinmmShort(TPhysicalOutputPort& physical, const uint8_t* msg, int port) {
    if (MultiPortActive.load() && port != LastPort.load()) {
        SelectCable(port);
        LastPort = port;
    }
    midiOutShortMsg(physical.Handle, uint32_t(msg[0]) | uint32_t(msg[1]) << 8 | uint32_t(msg[2]) << 16);
}

void TMidiOutputPort::OutputMidiEvent(uint8_t* msg, int port) {
    Send(msg, port);
}

// Returns true when the message was handed to the device or engine, and ReleaseSoundingNotes
// relies on that to keep the counts right. The caller's bytes may be changed on the way. Besides
// channel messages only start, continue and stop pass, and those only with WinMM.
bool TMidiOutputPort::Send(uint8_t* msg, int port) {
    if (!msg) return false;
    std::lock_guard lock(FLock);
    TPhysicalOutputPort* physical = FPhysical;
    const uint8_t status = msg[0];
    const bool channelMessage = status >= 0x80 && status < 0xF0;
    const bool realtime = (status == 0xFA || status == 0xFB || status == 0xFC) && UseBassMidi.load() == 0;
    if (!physical || !(channelMessage || realtime)) return false;
    const TOutputBackend backend = CurrentOutputBackend();
    // A device closed by a switch of back ends, or a sound engine not set up yet, takes nothing,
    // and counts nothing either.
    TEngineOutput* engine = EngineFor(backend);
    if (backend == obWinmm ? !physical->Handle : !engine) return false;
    // Ports are folded into 0 to 3, since the port is used as an index into SoundingNotes.
    port &= 3;

    std::lock_guard plock(physical->Lock);
    const uint8_t ch = status & 0x0F;
    const uint8_t kind = status >> 4;
    // The hook runs before the drum correction, so the correction has the last word on the program
    // number.
    if (kind == 0xC && port == 0)
        if (TProgramCheck check = ProgramCheck.load()) check(*this, *physical, msg);
    // On the drum channel, index 9, every bank select is forced to 127 and a program that is not a
    // standard kit becomes 0: C9 05 goes out as C9 00, while C9 19 (program 25) stays.
    if (FixSfz.load() && ch == 9 && channelMessage) {
        if (kind == 0xB && msg[1] == 0) msg[2] = 127;
        if (kind == 0xC && !IsStandardKit(msg[1])) msg[1] = 0;
    }

    if (backend == obWinmm)
        WinmmShort(*physical, msg, port);
    else
        engine->OutputMidiEvent(msg, port);

    if (channelMessage) CountSent(*physical, msg, port);
    return true;
}

// The sounding notes, the activity counts and the controller shadow after a channel message.
void TMidiOutputPort::CountSent(TPhysicalOutputPort& physical, const uint8_t* msg, int port) {
    const uint8_t ch = msg[0] & 0x0F;
    const uint8_t kind = msg[0] >> 4;
    const uint8_t d1 = msg[1], d2 = msg[2];
    // A note-on with velocity 0 is a note-off in MIDI and must be counted as one, or the note
    // would seem to sound for ever.
    if (kind == 0x8 || (kind == 0x9 && d2 == 0)) {
        DecrementIfPositive(ChannelNoteCount[ch]);
        DecrementIfPositive(ActiveNotes);
        if (d1 < 128 && SoundingNotes[port][ch][d1] > 0) --SoundingNotes[port][ch][d1];
    } else if (kind == 0x9) {
        IncrementBelow255(ChannelNoteCount[ch]);
        RaiseTo(MaxActiveNotes, ++ActiveNotes);
        ChannelVelocity[ch] = d2;
        if (d1 < 128 && SoundingNotes[port][ch][d1] < 255) ++SoundingNotes[port][ch][d1];
    } else if (kind == 0xB) {
        // All notes off (123) and all sound off (120) end the whole channel. The exchange takes
        // the channel's count in one step, and the total falls by it but not below zero: 7 active
        // notes with 3 on this channel leave 4.
        if (d1 == 123 || d1 == 120) {
            int32_t count = ChannelNoteCount[ch].exchange(0);
            int32_t cur = ActiveNotes.load();
            while (!ActiveNotes.compare_exchange_weak(cur, std::max(0, cur - count))) {
            }
            if (d1 == 120) ChannelVelocity[ch] = 0;
        }
        // The shadow holds port 0 only, so controllers sent on the other ports are not put back by
        // ResetControllers.
        if (port == 0 && d1 < 128) physical.ControllerShadow[ch][d1] = d2;
    } else if (kind == 0xC) {
        ChannelNamesChanged = true;
    }
}

void TMidiOutputPort::NoteOn(uint8_t channel, int key, uint8_t velocity) {
    // The key is an int, so a computed key outside 0 to 127 is dropped here instead of wrapping
    // round to another note.
    if (key < 0 || key > 127) return;
    uint8_t msg[3] = {uint8_t(0x90 | (channel & 0x0F)), uint8_t(key), velocity};
    OutputMidiEvent(msg, 0);
}

void TMidiOutputPort::NoteOff(uint8_t channel, int key, uint8_t velocity) {
    if (key < 0 || key > 127) return;
    uint8_t msg[3] = {uint8_t(0x80 | (channel & 0x0F)), uint8_t(key), velocity};
    OutputMidiEvent(msg, 0);
}

void TMidiOutputPort::ReleaseSoundingNotes() {
    std::lock_guard lock(FLock);
    for (int port = 0; port < 4; ++port) {
        for (uint8_t ch = 0; ch < 16; ++ch) {
            for (uint8_t key = 0; key < 128; ++key) {
                // Counted down here rather than by the sends, which may find no device and count
                // nothing: the loop must end all the same.
                uint8_t& count = SoundingNotes[port][ch][key];
                // The loop runs on a copy, because each successful Send lowers the count itself
                // through CountSent. A key struck three times gets three note-offs.
                for (int left = count; left > 0; --left) {
                    uint8_t msg[3] = {uint8_t(0x80 | ch), key, 0};
                    // A note that no device can end any more has stopped sounding all the same.
                    if (!Send(msg, port)) {
                        DecrementIfPositive(ChannelNoteCount[ch]);
                        DecrementIfPositive(ActiveNotes);
                    }
                }
                // Already 0 if every send went out; this clears what refused sends have left.
                count = 0;
            }
        }
    }
}

void TMidiOutputPort::ResetControllers() {
    std::lock_guard lock(FLock);
    if (FPhysical) FPhysical->ResetControllers();
}

TDrumChannels TMidiOutputPort::GetDrumChannels() const {
    std::lock_guard lock(FLock);
    if (!FPhysical) return DefaultDrumChannels;
    std::lock_guard plock(FPhysical->Lock);
    return FPhysical->DrumChannels;
}

void TMidiOutputPort::ResetDrumChannels() {
    std::lock_guard lock(FLock);
    if (!FPhysical) return;
    std::lock_guard plock(FPhysical->Lock);
    FPhysical->DrumChannels = DefaultDrumChannels;
}

void TMidiOutputPort::SetInstrumentDefinition(const std::string& name, const std::string& drumName,
                                              TMemIniFile* patchNameFile, TMemIniFile* definitionFile) {
    std::lock_guard lock(FLock);
    if (!FPhysical) return;
    std::lock_guard plock(FPhysical->Lock);
    // These settings belong to the device, so they hold for all ports sharing it and are gone once
    // its last port detaches. The two files are kept as pointers and must outlive that use.
    FPhysical->InstrumentName = name;
    FPhysical->DrumInstrumentName = drumName;
    FPhysical->PatchNameFile = patchNameFile;
    FPhysical->DefinitionFile = definitionFile;
}

void TMidiOutputPort::SetUseInstrumentDefinition(bool value) {
    std::lock_guard lock(FLock);
    if (!FPhysical) return;
    std::lock_guard plock(FPhysical->Lock);
    FPhysical->UseInstrumentDefinition = value;
}

void TMidiOutputPort::SelectCable(int port) {
    std::lock_guard lock(FLock);
    if (!FPhysical || !FPhysical->Handle) return;
    std::lock_guard plock(FPhysical->Lock);
    // Ports 0 to 3 are cables 1 to 4, so port 2 sends 0x03F5 as the short form. LastPort is left
    // to the callers, who set it after this call.
    const uint8_t cable = static_cast<uint8_t>((port & 3) + 1);
    midiOutShortMsg(FPhysical->Handle, 0xF5u | uint32_t(cable) << 8);
    // Drivers differ in which form they take, so both go out. The layer copies the bytes and is
    // done with them when the call returns: no header can be released while the device holds it.
    const uint8_t longForm[3] = {0xF5, cable, 0x00};
    midiOutLongMsg(FPhysical->Handle, longForm, 3);
}

// Bypasses the hooks, the drum correction and the counting. A note started this way is unknown to
// ReleaseSoundingNotes, so the caller has to end it.
void TMidiOutputPort::SendRaw(const uint8_t* msg, int port) {
    std::lock_guard lock(FLock);
    if (!FPhysical || !msg) return;
    std::lock_guard plock(FPhysical->Lock);
    TOutputBackend backend = CurrentOutputBackend();
    if (backend == obWinmm) {
        if (FPhysical->Handle) WinmmShort(*FPhysical, msg, port & 3);
    } else if (TEngineOutput* engine = EngineFor(backend)) {
        engine->OutputMidiEvent(msg, port & 3);
    }
}

void TMidiOutputPort::OutputSysex(const uint8_t* data, size_t length, bool addF0, int port) {
    std::lock_guard lock(FLock);
    TPhysicalOutputPort* physical = FPhysical;
    const TOutputBackend backend = CurrentOutputBackend();
    if (!physical || !data || length < 1 || (backend == obWinmm && !physical->Handle)) return;
    port &= 3;
    std::vector<uint8_t> bytes;
    bytes.reserve(length + 1);
    if (addF0) bytes.push_back(0xF0);
    bytes.insert(bytes.end(), data, data + length);

    std::lock_guard plock(physical->Lock);
    // A verdict of 0 drops the message, 1 sends it and applies the mode table, and any other value
    // sends it without the table. Without a hook it is 1.
    int verdict = 1;
    if (TSysExCheck check = SysExCheck.load()) verdict = check(*this, *physical, bytes);
    if (verdict == 0 || bytes.empty()) return;
    // Posted and not sent, so this thread does not wait for the main window while it holds the
    // port and device locks.
    if (verdict == 1 && physical->ApplyMidiModeTable(bytes.data(), bytes.size()))
        PostMessage(MainWindowHandle.load(), WM_SYSEX_STATE, WPARAM(-1), LPARAM(-1));

    if (backend == obWinmm) {
        if (MultiPortActive.load() && port != LastPort.load()) {
            SelectCable(port);
            LastPort = port;
        }
        midiOutLongMsg(physical->Handle, bytes.data(), bytes.size());
    } else if (TEngineOutput* engine = EngineFor(backend)) {
        engine->OutputSysex(bytes.data(), bytes.size(), port);
    }
    SendNetworkCopy(bytes.data(), bytes.size(), port);
}

void TMidiOutputPort::OutputSysexStream(TMemoryStream& stream) {
    std::lock_guard lock(FLock);
    TPhysicalOutputPort* physical = FPhysical;
    const TOutputBackend backend = CurrentOutputBackend();
    if (!physical || !stream.Memory() || stream.Size() <= 0 || (backend == obWinmm && !physical->Handle))
        return;
    // The stream goes out whole in one call, with port -1 for the engine and the network and
    // without the SysEx hook or a cable selection.
    stream.SetPosition(0);
    const uint8_t* bytes = stream.Memory();
    const size_t size = static_cast<size_t>(stream.Size());

    std::lock_guard plock(physical->Lock);
    if (backend == obWinmm)
        midiOutLongMsg(physical->Handle, bytes, size);
    else if (TEngineOutput* engine = EngineFor(backend))
        engine->OutputSysex(bytes, size, -1);
    SendNetworkCopy(bytes, size, -1);

    // The table is meant for single messages; a stream may hold several, so each is looked at.
    for (size_t start = 0; start < size;) {
        if (bytes[start] != 0xF0) {
            ++start;
            continue;
        }
        // The search ends at the next F7 or at the end of the data. An unfinished last message is
        // looked up with the bytes it has, and bytes between messages are skipped. F0 7E 7F 09 01
        // F7 at the start gives n = 6, and the next round begins at 6.
        size_t end = start + 1;
        while (end < size && bytes[end] != 0xF7) ++end;
        size_t n = (end < size ? end + 1 : size) - start;
        physical->ApplyMidiModeTable(bytes + start, n);
        start += n;
    }
}

// ---- Unit finalisation --------------------------------------------------------------------------

// Defined after PhysicalPorts (through the header), so it is destroyed first and closes every
// device still open at exit.
struct TOutputPortsFinalizer {
    // Clearing FPhysical in each client matters for ports destroyed later: their SetActive(false)
    // then finds nothing attached and does not touch the deleted device.
    ~TOutputPortsFinalizer() {
        std::lock_guard registry(PhysicalPortsLock);
        for (TPhysicalOutputPort* p : PhysicalPorts) {
            if (!p) continue;
            for (TMidiOutputPort* c : p->Clients)
                if (c) c->FPhysical = nullptr;
            delete p;
        }
        PhysicalPorts.clear();
    }
};
static TOutputPortsFinalizer OutputPortsFinalizer;
