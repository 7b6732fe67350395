/*
 * Plays mixer devices from scripted data in memory, so code written against the mixer interface
 * runs without sound hardware. A handle made by Open holds its device's index and a shared
 * reference to its owner; lines, controls, values and counters live in the owner's FDevices,
 * guarded by FLock. A write through a handle, like a call of Change, stores the values first and
 * then calls back the open handles of that device. The write log and open counters can be read
 * afterwards to check what was done.
 */
#include <algorithm>

#include "platform/winmm/Mixer.h"

namespace {

// Destination d is line 0xFFFF0000 | d, its source s is line (s << 16) | d.
uint32_t DestinationLineId(uint32_t d) {
    return 0xFFFF0000u | d;
}
// Source 1 of destination 0 gets 0x00010000. Both indexes must fit 16 bits, and source 0xFFFF is
// not available, since that upper half marks a destination.
uint32_t SourceLineId(uint32_t d, uint32_t s) {
    return (s << 16) | d;
}

// Leaves dwDestination and dwSource as the caller set them.
void FillLine(MIXERLINE& line, const TFakeMixerLine& script, uint32_t lineId) {
    line.dwLineID = lineId;
    line.dwComponentType = script.ComponentType;
    line.cChannels = script.Channels;
    line.cConnections = static_cast<uint32_t>(script.Sources.size());
    line.cControls = static_cast<uint32_t>(script.Controls.size());
    line.szName = script.Name;
}

} // namespace

class TFakeMixer::TDevice : public TMixerDevice {
public:
    TDevice(std::shared_ptr<TFakeMixer> owner, uint32_t index, TMixerNotify notify)
        : FOwner(std::move(owner)), FIndex(index), Notify(std::move(notify)) {}
    // Undoes what Open entered for this handle. The lock is released at the end of the body,
    // before FOwner gives up its reference, so the last handle can safely be what ends the mixer's
    // life.
    ~TDevice() override {
        std::lock_guard lock(FOwner->FLock);
        auto& s = FOwner->FDevices[FIndex];
        --s.Open;
        s.Handles.erase(std::find(s.Handles.begin(), s.Handles.end(), this));
    }

    MMRESULT GetDevCaps(MIXERCAPS& caps) override {
        std::lock_guard lock(FOwner->FLock);
        auto& script = FOwner->FDevices[FIndex].Script;
        caps.szPname = script.Name;
        caps.cDestinations = static_cast<uint32_t>(script.Destinations.size());
        return MMSYSERR_NOERROR;
    }

    MMRESULT GetLineInfo(MIXERLINE& line, uint32_t flags) override {
        std::lock_guard lock(FOwner->FLock);
        auto& dests = FOwner->FDevices[FIndex].Script.Destinations;
        if (line.dwDestination >= dests.size()) return MIXERR_INVALLINE;
        const auto& dest = dests[line.dwDestination];
        if (flags == MIXER_GETLINEINFOF_DESTINATION) {
            FillLine(line, dest, DestinationLineId(line.dwDestination));
            return MMSYSERR_NOERROR;
        }
        // Whatever flag is not the destination one is answered as a query by source index.
        if (line.dwSource >= dest.Sources.size()) return MIXERR_INVALLINE;
        FillLine(line, dest.Sources[line.dwSource], SourceLineId(line.dwDestination, line.dwSource));
        return MMSYSERR_NOERROR;
    }

    MMRESULT GetLineControl(uint32_t lineId, uint32_t controlType, MIXERCONTROL& control) override {
        std::lock_guard lock(FOwner->FLock);
        auto& script = FOwner->FDevices[FIndex].Script;
        // A scripted failure comes before the search, so even a valid line reports it.
        if (script.LookupResult != MMSYSERR_NOERROR) return script.LookupResult;
        const TFakeMixerLine* line = FindLine(script, lineId);
        if (!line) return MIXERR_INVALLINE;
        for (const auto& c : line->Controls) {
            // The first control of the type wins; a second one of the same type on the line is not
            // reachable here.
            if (c.Type != controlType) continue;
            control.dwControlID = c.Id;
            control.dwControlType = c.Type;
            control.fdwControl = c.Flags;
            control.cMultipleItems = c.Items;
            control.lMinimum = c.Min;
            control.lMaximum = c.Max;
            control.szName.clear();
            return MMSYSERR_NOERROR;
        }
        return MIXERR_INVALCONTROL;
    }

    MMRESULT GetControlDetails(MIXERCONTROLDETAILS& details) override {
        std::lock_guard lock(FOwner->FLock);
        TFakeMixerControl* c = FOwner->FindControl(FOwner->FDevices[FIndex], details.dwControlID);
        if (!c) return MIXERR_INVALCONTROL;
        // The caller's size of paDetails decides how many values are given: with one stored value
        // 5 and two asked for, it gets 5 and 0.
        for (size_t i = 0; i < details.paDetails.size(); ++i)
            details.paDetails[i] = i < c->Values.size() ? c->Values[i] : 0;
        return MMSYSERR_NOERROR;
    }

    MMRESULT SetControlDetails(const MIXERCONTROLDETAILS& details) override {
        {
            // The lock ends with this block because the owner's Notify takes FLock itself.
            std::lock_guard lock(FOwner->FLock);
            auto& state = FOwner->FDevices[FIndex];
            TFakeMixerControl* c = FOwner->FindControl(state, details.dwControlID);
            if (!c) return MIXERR_INVALCONTROL;
            // Logged even when the values equal the stored ones; changes made through Change are
            // not logged.
            state.Writes.push_back({details.dwControlID, details.paDetails});
            c->Values = details.paDetails;
        }
        // A mixer announces a change to every open handle, its maker's too.
        FOwner->Notify(FIndex, details.dwControlID);
        return MMSYSERR_NOERROR;
    }

private:
    // Splits an id back into its halves: 0xFFFF0001 is destination 1, 0x00020001 is source 2 of
    // destination 1. The result points into the script, so use it only under FLock.
    static const TFakeMixerLine* FindLine(const TFakeMixerDevice& script, uint32_t lineId) {
        uint32_t d = lineId & 0xFFFF, s = lineId >> 16;
        if (d >= script.Destinations.size()) return nullptr;
        const auto& dest = script.Destinations[d];
        if (s == 0xFFFF) return &dest;
        return s < dest.Sources.size() ? &dest.Sources[s] : nullptr;
    }

    std::shared_ptr<TFakeMixer> FOwner;
    uint32_t FIndex;

public:
    TMixerNotify Notify;
};

TFakeMixer::TFakeMixer(std::vector<TFakeMixerDevice> devices) {
    uint32_t nextId = 1;
    // Fills in ids the script left at 0. The counter runs on across lines and devices: two
    // controls on a destination and one on its source get 1, 2 and 3, and the next device starts
    // at 4.
    auto number = [&](TFakeMixerLine& line) {
        for (auto& c : line.Controls)
            if (c.Id == 0) c.Id = nextId++;
    };
    for (auto& d : devices) {
        for (auto& dest : d.Destinations) {
            number(dest);
            for (auto& src : dest.Sources) number(src);
        }
        TState s;
        s.Script = std::move(d);
        FDevices.push_back(std::move(s));
    }
}

// The caller must hold FLock, for the search and for as long as it uses the pointer.
TFakeMixerControl* TFakeMixer::FindControl(TState& state, uint32_t controlId) {
    for (auto& dest : state.Script.Destinations) {
        for (auto& c : dest.Controls)
            if (c.Id == controlId) return &c;
        for (auto& src : dest.Sources)
            for (auto& c : src.Controls)
                if (c.Id == controlId) return &c;
    }
    return nullptr;
}

// A change from outside the handles, as if another program had moved the control.
void TFakeMixer::Change(uint32_t device, uint32_t controlId, std::vector<int32_t> values) {
    {
        std::lock_guard lock(FLock);
        if (TFakeMixerControl* c = FindControl(FDevices.at(device), controlId)) c->Values = std::move(values);
    }
    Notify(device, controlId);
}

void TFakeMixer::Notify(uint32_t device, uint32_t controlId) {
    std::lock_guard lock(FLock);
    // The callbacks run with FLock held, so a handle being closed on another thread waits until
    // they are done.
    for (TDevice* h : FDevices.at(device).Handles) h->Notify(controlId);
}

std::vector<TFakeMixerWrite> TFakeMixer::Writes(uint32_t device) {
    std::lock_guard lock(FLock);
    return FDevices.at(device).Writes;
}

int TFakeMixer::OpenNow(uint32_t device) {
    std::lock_guard lock(FLock);
    return FDevices.at(device).Open;
}

int TFakeMixer::OpenCount(uint32_t device) {
    std::lock_guard lock(FLock);
    return FDevices.at(device).Opens;
}

uint32_t TFakeMixer::DeviceCount() {
    std::lock_guard lock(FLock);
    return static_cast<uint32_t>(FDevices.size());
}

MMRESULT TFakeMixer::Open(uint32_t device, TMixerNotify notify, std::unique_ptr<TMixerDevice>& opened) {
    std::lock_guard lock(FLock);
    if (device >= FDevices.size()) return MMSYSERR_BADDEVICEID;
    auto& s = FDevices[device];
    if (s.Script.OpenResult != MMSYSERR_NOERROR) return s.Script.OpenResult;
    // shared_from_this needs the mixer itself to be owned by a shared_ptr. Failed opens have
    // returned by now and are not counted.
    auto d = std::make_unique<TDevice>(shared_from_this(), device, std::move(notify));
    ++s.Open;
    ++s.Opens;
    s.Handles.push_back(d.get());
    opened = std::move(d);
    return MMSYSERR_NOERROR;
}
