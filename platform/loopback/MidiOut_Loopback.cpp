/*
 * Keeps a time-stamped log for each output device. Opening, sending, resetting and closing all end
 * in Record, which updates the open counts and appends an entry under one lock, so a device's
 * entries stand in time order even with several senders. Tests get copies of the log, which later
 * traffic does not change. A device object shares ownership of the backend, so a shared_ptr must
 * already hold the backend when Open is called.
 */
#include "platform/loopback/Loopback.h"

class TLoopbackMidiOut::TDevice : public TMidiOutDevice {
public:
    TDevice(std::shared_ptr<TLoopbackMidiOut> owner, int index) : FOwner(std::move(owner)), FIndex(index) {
        FOwner->Record(FIndex, TLoopbackKind::Open, nullptr, 0);
    }
    // Destroying the object is what closes the device; FOwner keeps the backend alive for this
    // last record.
    ~TDevice() override { FOwner->Record(FIndex, TLoopbackKind::Close, nullptr, 0); }
    void Send(const uint8_t* bytes, size_t length, TMidiOutKind kind) override {
        FOwner->Record(FIndex, kind == TMidiOutKind::Short ? TLoopbackKind::Short : TLoopbackKind::Long,
                       bytes, length);
    }
    void Reset() override { FOwner->Record(FIndex, TLoopbackKind::Reset, nullptr, 0); }

private:
    std::shared_ptr<TLoopbackMidiOut> FOwner;
    int FIndex;
};

TLoopbackMidiOut::TLoopbackMidiOut(std::vector<std::string> names) {
    for (auto& n : names) {
        TState s;
        s.Name = std::move(n);
        FDevices.push_back(std::move(s));
    }
}

void TLoopbackMidiOut::SetFailOpen(int device, bool fail) {
    std::lock_guard lock(FLock);
    // Affects later opens only. A negative index turns into a huge size_t, so at() throws
    // std::out_of_range for it too.
    FDevices.at(static_cast<size_t>(device)).FailOpen = fail;
}

void TLoopbackMidiOut::SetDefault(int device) {
    std::lock_guard lock(FLock);
    FDefault = device;
}

std::vector<TLoopbackRecord> TLoopbackMidiOut::Records(int device) {
    std::lock_guard lock(FLock);
    return FDevices.at(static_cast<size_t>(device)).Records;
}

std::vector<std::vector<uint8_t>> TLoopbackMidiOut::Messages(int device) {
    std::lock_guard lock(FLock);
    std::vector<std::vector<uint8_t>> out;
    for (auto& r : FDevices.at(static_cast<size_t>(device)).Records)
        if (r.Kind == TLoopbackKind::Short || r.Kind == TLoopbackKind::Long) out.push_back(r.Bytes);
    return out;
}

int TLoopbackMidiOut::OpenCount(int device) {
    std::lock_guard lock(FLock);
    return FDevices.at(static_cast<size_t>(device)).Opens;
}

int TLoopbackMidiOut::OpenNow(int device) {
    std::lock_guard lock(FLock);
    return FDevices.at(static_cast<size_t>(device)).Open;
}

// Empties the logs but not the counts: a device still open stays counted, and its later close
// brings Open back down correctly.
void TLoopbackMidiOut::Clear() {
    std::lock_guard lock(FLock);
    for (auto& d : FDevices) d.Records.clear();
}

std::vector<std::string> TLoopbackMidiOut::DeviceNames() {
    std::lock_guard lock(FLock);
    std::vector<std::string> names;
    for (auto& d : FDevices) names.push_back(d.Name);
    return names;
}

int TLoopbackMidiOut::DefaultDevice(const std::vector<std::string>& names) {
    std::lock_guard lock(FLock);
    // The bound is the list passed in: with two names a default of 1 gives 1, while 2 or -1 gives
    // -1.
    return FDefault >= 0 && static_cast<size_t>(FDefault) < names.size() ? FDefault : -1;
}

std::unique_ptr<TMidiOutDevice> TLoopbackMidiOut::Open(int device, const std::vector<std::string>&) {
    {
        std::lock_guard lock(FLock);
        if (device < 0 || static_cast<size_t>(device) >= FDevices.size() || FDevices[size_t(device)].FailOpen)
            return nullptr;
    }
    return std::make_unique<TDevice>(shared_from_this(), device);
}

void TLoopbackMidiOut::Record(int device, TLoopbackKind kind, const uint8_t* bytes, size_t length) {
    std::lock_guard lock(FLock);
    auto& d = FDevices.at(static_cast<size_t>(device));
    // Two opens and one close leave Opens at 2 and Open at 1.
    if (kind == TLoopbackKind::Open) ++d.Opens, ++d.Open;
    if (kind == TLoopbackKind::Close) --d.Open;
    // The bytes are copied, so the sender may reuse its buffer afterwards; null bytes give an
    // empty vector.
    d.Records.push_back({std::chrono::steady_clock::now(), kind,
                         bytes ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>{}});
}
