/*
 * Passes mixer calls to an opened back end device after checking that the handle is open.
 * mixerOpen enters the handle in Handles, WithDevice looks it up and runs one call under the
 * device's Lock, and mixerClose removes it before deleting. Where both locks are held, HandlesLock
 * is taken first.
 */
#include "platform/winmm/Mixer.h"

#include <algorithm>
#include <set>

#include "platform/windows/Messages.h"

class TMixerHandle {
public:
    std::unique_ptr<TMixerDevice> Device;
    std::mutex Lock; // one call at a time on the device
};

namespace {

std::mutex MixerBackendLock;
std::shared_ptr<TMixerBackend> MixerBackend;

// Handles are checked against the open ones, so a stale or made-up handle is refused rather than
// followed.
std::mutex HandlesLock;
std::set<HMIXER> Handles;

// Runs f on the device behind handle with its lock held; MMSYSERR_INVALHANDLE for no open handle.
template <typename F> MMRESULT WithDevice(HMIXER handle, F&& f) {
    // The device lock is taken while HandlesLock is still held, so mixerClose cannot remove and
    // delete the handle between the look-up and the lock.
    std::unique_lock handles(HandlesLock);
    if (!handle || !Handles.count(handle)) return MMSYSERR_INVALHANDLE;
    std::lock_guard device(handle->Lock);
    handles.unlock(); // mixerClose takes the device lock before it deletes
    return f(*handle->Device);
}

size_t DetailCount(const MIXERCONTROLDETAILS& details) {
    // Zero items means one value per channel: 2 channels with 0 items need 2 entries, with 3 items
    // 6. Widening first keeps the product from wrapping at 32 bits.
    return size_t(details.cChannels) * std::max<uint32_t>(details.cMultipleItems, 1);
}

} // namespace

void SetMixerBackend(std::shared_ptr<TMixerBackend> backend) {
    std::lock_guard lock(MixerBackendLock);
    MixerBackend = std::move(backend);
}

std::shared_ptr<TMixerBackend> GetMixerBackend() {
    std::lock_guard lock(MixerBackendLock);
    if (!MixerBackend) MixerBackend = CreateAlsaMixerBackend();
    return MixerBackend;
}

uint32_t mixerGetNumDevs() {
    return GetMixerBackend()->DeviceCount();
}

MMRESULT mixerOpen(HMIXER* handle, uint32_t deviceId, HWND callbackWindow, uint32_t flags) {
    if (!handle) return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    auto backend = GetMixerBackend();
    if (deviceId >= backend->DeviceCount()) return MMSYSERR_BADDEVICEID;
    auto opened = std::make_unique<TMixerHandle>();
    // The address is needed before the open, because the notify function carries it as wParam.
    // Ownership stays with opened, so each failure return below frees the handle.
    HMIXER h = opened.get();
    TMixerNotify notify;
    if ((flags & CALLBACK_WINDOW) && callbackWindow)
        notify = [callbackWindow, h](uint32_t controlId) {
            PostMessage(callbackWindow, MM_MIXM_CONTROL_CHANGE, reinterpret_cast<WPARAM>(h),
                        LPARAM(controlId));
        };
    else
        notify = [](uint32_t) {};
    MMRESULT result = backend->Open(deviceId, std::move(notify), opened->Device);
    if (result != MMSYSERR_NOERROR) return result;
    if (!opened->Device) return MMSYSERR_ERROR;
    // The handle is registered before the caller receives it, so its first call already finds it.
    std::lock_guard lock(HandlesLock);
    Handles.insert(h);
    *handle = opened.release();
    return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER handle) {
    {
        std::lock_guard lock(HandlesLock);
        // Erasing comes first: from here no new call can reach the device, and of two threads
        // closing the same handle only one gets past this line.
        if (!handle || !Handles.erase(handle)) return MMSYSERR_INVALHANDLE;
    }
    {
        std::lock_guard device(handle->Lock); // a call still running on another thread ends first
    }
    delete handle;
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetDevCaps(HMIXER handle, MIXERCAPS* caps) {
    if (!caps) return MMSYSERR_INVALPARAM;
    return WithDevice(handle, [&](TMixerDevice& d) { return d.GetDevCaps(*caps); });
}

MMRESULT mixerGetLineInfo(HMIXER handle, MIXERLINE* line, uint32_t flags) {
    if (!line) return MMSYSERR_INVALPARAM;
    if (flags != MIXER_GETLINEINFOF_DESTINATION && flags != MIXER_GETLINEINFOF_SOURCE)
        return MMSYSERR_INVALPARAM;
    return WithDevice(handle, [&](TMixerDevice& d) { return d.GetLineInfo(*line, flags); });
}

MMRESULT mixerGetLineControls(HMIXER handle, uint32_t lineId, uint32_t controlType, MIXERCONTROL* control) {
    if (!control) return MMSYSERR_INVALPARAM;
    return WithDevice(handle,
                      [&](TMixerDevice& d) { return d.GetLineControl(lineId, controlType, *control); });
}

MMRESULT mixerGetControlDetails(HMIXER handle, MIXERCONTROLDETAILS* details) {
    // The size is checked here because back ends index paDetails without checking it again.
    if (!details || details->cChannels == 0 || details->paDetails.size() < DetailCount(*details))
        return MMSYSERR_INVALPARAM;
    return WithDevice(handle, [&](TMixerDevice& d) { return d.GetControlDetails(*details); });
}

MMRESULT mixerSetControlDetails(HMIXER handle, const MIXERCONTROLDETAILS* details) {
    if (!details || details->cChannels == 0 || details->paDetails.size() < DetailCount(*details))
        return MMSYSERR_INVALPARAM;
    return WithDevice(handle, [&](TMixerDevice& d) { return d.SetControlDetails(*details); });
}
