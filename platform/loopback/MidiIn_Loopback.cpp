/*
 * Passes the bytes a test feeds to the sinks of the ports open on a device, on the thread that
 * calls Feed. Opening a port adds its sink to the device's list and destroying the port takes it
 * out, so the length of that list is also the number of open ports. A port shares ownership of the
 * backend, so a shared_ptr must already hold the backend when Open is called. Where both locks are
 * needed, FFeedLock is taken before FLock.
 */
#include <algorithm>

#include "platform/loopback/Loopback.h"

class TLoopbackMidiIn::TPort : public TMidiInPort {
public:
    TPort(std::shared_ptr<TLoopbackMidiIn> owner, int index, TMidiInSink& sink)
        : FOwner(std::move(owner)), FIndex(index), FSink(&sink) {
        std::lock_guard lock(FOwner->FLock);
        auto& d = FOwner->FDevices[size_t(FIndex)];
        ++d.Opens;
        d.Sinks.push_back(FSink);
    }
    ~TPort() override {
        // A running feed may hold a copied pointer to this sink, so wait for it: once the port is
        // gone, the sink may go too.
        std::lock_guard feed(FOwner->FFeedLock);
        std::lock_guard lock(FOwner->FLock);
        auto& sinks = FOwner->FDevices[size_t(FIndex)].Sinks;
        // Erases one entry only, so a sink opened twice stays listed for its other port.
        sinks.erase(std::find(sinks.begin(), sinks.end(), FSink));
    }

private:
    std::shared_ptr<TLoopbackMidiIn> FOwner;
    int FIndex;
    TMidiInSink* FSink;
};

TLoopbackMidiIn::TLoopbackMidiIn(std::vector<std::string> names) {
    for (auto& n : names) {
        TState s;
        s.Name = std::move(n);
        FDevices.push_back(std::move(s));
    }
}

void TLoopbackMidiIn::SetFailOpen(int device, bool fail) {
    std::lock_guard lock(FLock);
    FDevices.at(static_cast<size_t>(device)).FailOpen = fail;
}

int TLoopbackMidiIn::OpenCount(int device) {
    std::lock_guard lock(FLock);
    return FDevices.at(static_cast<size_t>(device)).Opens;
}

int TLoopbackMidiIn::OpenNow(int device) {
    std::lock_guard lock(FLock);
    return static_cast<int>(FDevices.at(static_cast<size_t>(device)).Sinks.size());
}

bool TLoopbackMidiIn::Feed(int device, const std::vector<uint8_t>& bytes) {
    std::lock_guard feed(FFeedLock);
    std::vector<TMidiInSink*> sinks;
    {
        std::lock_guard lock(FLock);
        // Copied so that FLock is free during the callbacks, which may then ask for names or
        // counts.
        sinks = FDevices.at(static_cast<size_t>(device)).Sinks;
    }
    for (auto* s : sinks) s->Receive(bytes.data(), bytes.size());
    for (auto* s : sinks) s->Flush();
    return !sinks.empty();
}

std::vector<std::string> TLoopbackMidiIn::DeviceNames() {
    std::lock_guard lock(FLock);
    std::vector<std::string> names;
    for (auto& d : FDevices) names.push_back(d.Name);
    return names;
}

std::unique_ptr<TMidiInPort> TLoopbackMidiIn::Open(int device, const std::vector<std::string>&,
                                                   TMidiInSink& sink) {
    {
        std::lock_guard lock(FLock);
        if (device < 0 || static_cast<size_t>(device) >= FDevices.size() || FDevices[size_t(device)].FailOpen)
            return nullptr;
    }
    // FLock must be released by now, since the port's constructor locks it again.
    return std::make_unique<TPort>(shared_from_this(), device, sink);
}
