/*
 * Implements the midiIn calls on top of a replaceable back end. The back end's port passes each
 * message to the device's Receive, which stamps and queues it; the delivery thread then takes it
 * out and makes the callback, cutting SysEx into the buffers the client has queued. Stopping and
 * resetting travel through the same queue as numbered markers, so they take effect in order with
 * the data ahead of them. One lock guards both queues and the counters, and callbacks run without
 * it. A client prepares a header before adding it, and gets its queued buffers back before
 * closing.
 */
#include "platform/winmm/MidiIn.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/windows/MMTimer.h"

// An opened device: the back end's port feeds it on the back end's thread; its own delivery thread
// turns what arrived into callbacks, filling the queued buffers with SysEx, so that a slow callback
// never holds up the back end (a JACK cycle, the ALSA reader).
class TMidiInDevice final : public TMidiInSink {
public:
    TMidiInDevice(TMidiInProc callback, uintptr_t instance)
        : FCallback(callback), FInstance(instance), FThread([this] { Run(); }) {}

    // Must not run on the delivery thread, which would join itself. Run leaves only once the queue
    // is empty, so items still waiting are delivered before the join returns.
    ~TMidiInDevice() {
        {
            std::lock_guard lock(FLock);
            FQuit = true;
        }
        FWake.notify_all();
        FThread.join();
    }

    void Receive(const uint8_t* bytes, size_t length) override {
        // Deliver and DeliverSysEx read the first and last byte unchecked, so an empty message
        // must never be queued.
        if (length == 0) return;
        std::vector<uint8_t> message(bytes, bytes + length);
        std::lock_guard lock(FLock);
        if (!FStarted) return;
        // Stamped under the lock, so that it is never earlier than a start that just happened.
        FItems.push_back({TKind::Data, std::move(message), timeGetTime() - FStartMs, ++FPosted});
        FWake.notify_one();
    }

    void Flush() override { Post(TKind::Sync); }

    void Callback(uint32_t msg, uintptr_t p1, uintptr_t p2) {
        if (FCallback) FCallback(this, msg, FInstance, p1, p2);
    }

    bool OnDeliveryThread() const { return std::this_thread::get_id() == FThread.get_id(); }

    MMRESULT AddBuffer(MIDIHDR* h) {
        std::lock_guard lock(FLock);
        h->dwFlags = (h->dwFlags & ~MHDR_DONE) | MHDR_INQUEUE;
        FQueue.push_back(h);
        return MMSYSERR_NOERROR;
    }

    bool HasQueuedBuffers() {
        std::lock_guard lock(FLock);
        return !FQueue.empty();
    }

    void Start() {
        std::lock_guard lock(FLock);
        if (FStarted) return;
        FStarted = true;
        FStartMs = timeGetTime();
    }

    // Clearing FStarted first makes Receive drop newcomers, so the marker posted next stands
    // behind the last message that was accepted.
    void Stop() {
        {
            std::lock_guard lock(FLock);
            FStarted = false;
        }
        Post(TKind::Sync);
    }

    void Reset() {
        Stop();
        Post(TKind::Reset);
    }

    std::unique_ptr<TMidiInPort> Port;

private:
    enum class TKind { Data, Sync, Reset };
    struct TItem {
        TKind Kind;
        std::vector<uint8_t> Bytes;
        uint32_t Ms;
        uint64_t Seq;
    };

    // Queues a marker and waits until the delivery thread has passed it; on the delivery thread
    // itself (a callback stopping its own device) the marker's work is done at once.
    void Post(TKind kind) {
        if (OnDeliveryThread()) {
            if (kind == TKind::Reset) ReturnBuffers();
            return;
        }
        std::unique_lock lock(FLock);
        // Numbers are given out and queued under one lock, so they rise in queue order and FDone
        // >= seq means everything ahead of the marker is finished. With data 5 and 6 waiting, the
        // marker gets 7 and the wait ends when FDone reaches 7.
        uint64_t seq = ++FPosted;
        FItems.push_back({kind, {}, 0, seq});
        FWake.notify_one();
        FDoneCv.wait(lock, [&] { return FDone >= seq; });
    }

    void Run() {
        std::unique_lock lock(FLock);
        for (;;) {
            FWake.wait(lock, [&] { return FQuit || !FItems.empty(); });
            if (FItems.empty()) return;
            TItem item = std::move(FItems.front());
            FItems.pop_front();
            // The lock is not recursive and callbacks may call back into the device, for instance
            // to add a buffer, so it is let go while an item is handled.
            lock.unlock();
            if (item.Kind == TKind::Data)
                Deliver(item);
            else if (item.Kind == TKind::Reset)
                ReturnBuffers();
            lock.lock();
            // Set after the callback has returned, not when the item is taken out; otherwise Stop
            // could return with a callback still running.
            FDone = item.Seq;
            FDoneCv.notify_all();
        }
    }

    void Deliver(const TItem& item) {
        const auto& b = item.Bytes;
        if (b[0] == 0xF0) return DeliverSysEx(b, item.Ms);
        if (b[0] < 0x80) return; // a data byte without a status
        // Note on 90 3C 64 becomes 0x643C90; a two-byte C0 05 becomes 0x05C0, its missing third
        // byte left zero.
        uint32_t packed = b[0];
        if (b.size() > 1) packed |= uint32_t(b[1]) << 8;
        if (b.size() > 2) packed |= uint32_t(b[2]) << 16;
        Callback(MIM_DATA, packed, item.Ms);
    }

    // A buffer is handed back when it is full or the SysEx ends; with no buffer queued, the rest of
    // the message is lost.
    void DeliverSysEx(const std::vector<uint8_t>& b, uint32_t ms) {
        // A SysEx of 10 bytes over buffers of 4 fills them with 4, 4 and 2 bytes. If it ends in F7
        // all three go out as MIM_LONGDATA; if not, the last goes out as MIM_LONGERROR.
        const bool whole = b.back() == 0xF7;
        size_t at = 0;
        while (at < b.size()) {
            MIDIHDR* h = TakeBuffer();
            if (!h) return;
            size_t take = std::min<size_t>(h->dwBufferLength, b.size() - at);
            std::memcpy(h->lpData, b.data() + at, take);
            h->dwBytesRecorded = uint32_t(take);
            at += take;
            Callback(at == b.size() && !whole ? MIM_LONGERROR : MIM_LONGDATA, reinterpret_cast<uintptr_t>(h),
                     ms);
            MarkDone(h);
        }
    }

    void ReturnBuffers() {
        uint32_t ms;
        std::deque<MIDIHDR*> queue;
        {
            std::lock_guard lock(FLock);
            // Swapped out so the callbacks run unlocked; a buffer that a callback adds lands in
            // the new queue and is not returned by this pass.
            queue.swap(FQueue);
            ms = timeGetTime() - FStartMs;
        }
        for (MIDIHDR* h : queue) {
            Callback(MIM_LONGDATA, reinterpret_cast<uintptr_t>(h), ms);
            MarkDone(h);
        }
    }

    MIDIHDR* TakeBuffer() {
        std::lock_guard lock(FLock);
        if (FQueue.empty()) return nullptr;
        MIDIHDR* h = FQueue.front();
        FQueue.pop_front();
        return h;
    }

    // Both bits change in a single store, so a reader never sees a buffer queued and done at once.
    // From then on its owner may reuse it, so callers don't touch it again.
    static void MarkDone(MIDIHDR* h) { h->dwFlags = (h->dwFlags & ~MHDR_INQUEUE) | MHDR_DONE; }

    TMidiInProc FCallback;
    uintptr_t FInstance;
    std::mutex FLock;
    std::condition_variable FWake;
    std::condition_variable FDoneCv;
    std::deque<TItem> FItems;
    std::deque<MIDIHDR*> FQueue;
    uint64_t FPosted = 0;
    uint64_t FDone = 0;
    bool FStarted = false;
    bool FQuit = false;
    uint32_t FStartMs = 0;
    std::thread FThread; // last: it starts running in the constructor
};

namespace {

std::mutex InBackendLock;
std::shared_ptr<TMidiInBackend> InBackend;

} // namespace

void SetMidiInBackend(std::shared_ptr<TMidiInBackend> backend) {
    std::lock_guard lock(InBackendLock);
    InBackend = std::move(backend);
}

// Creates the default on first use. The returned pointer shares ownership, so a caller can finish
// with its back end even if another is set meanwhile.
std::shared_ptr<TMidiInBackend> GetMidiInBackend() {
    std::lock_guard lock(InBackendLock);
    if (!InBackend) InBackend = CreateRtMidiInBackend();
    return InBackend;
}

uint32_t midiInGetNumDevs() {
    return static_cast<uint32_t>(GetMidiInBackend()->DeviceNames().size());
}

MMRESULT midiInGetDevCaps(int32_t deviceId, MIDIINCAPS* caps) {
    if (!caps) return MMSYSERR_INVALPARAM;
    auto names = GetMidiInBackend()->DeviceNames();
    if (deviceId < 0 || static_cast<size_t>(deviceId) >= names.size()) return MMSYSERR_BADDEVICEID;
    caps->szPname = names[static_cast<size_t>(deviceId)];
    return MMSYSERR_NOERROR;
}

MMRESULT midiInOpen(HMIDIIN* handle, int32_t deviceId, TMidiInProc callback, uintptr_t instance) {
    if (!handle) return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    auto backend = GetMidiInBackend();
    auto names = backend->DeviceNames();
    if (deviceId < 0 || static_cast<size_t>(deviceId) >= names.size()) return MMSYSERR_BADDEVICEID;
    auto device = std::make_unique<TMidiInDevice>(callback, instance);
    // Open gets the same list the id was checked against, so both refer to one snapshot of the
    // ports.
    device->Port = backend->Open(deviceId, names, *device);
    if (!device->Port) return MMSYSERR_ERROR;
    // *handle is still null here; the callback learns the device from its first argument.
    device->Callback(MIM_OPEN, 0, 0);
    *handle = device.release();
    return MMSYSERR_NOERROR;
}

MMRESULT midiInClose(HMIDIIN handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (handle->OnDeliveryThread()) return MMSYSERR_ERROR; // it would wait for itself
    if (handle->HasQueuedBuffers()) return MIDIERR_STILLPLAYING;
    // The port goes first, so that nothing calls Receive on a device about to be deleted; Stop
    // then flushes what it had queued, which puts MIM_CLOSE after the last data callback.
    handle->Port.reset();
    handle->Stop();
    handle->Callback(MIM_CLOSE, 0, 0);
    delete handle;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInPrepareHeader(HMIDIIN handle, MIDIHDR* header) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    // A zero-length buffer would be used up in DeliverSysEx without taking a byte.
    if (!header || !header->lpData || header->dwBufferLength == 0) return MMSYSERR_INVALPARAM;
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInUnprepareHeader(HMIDIIN handle, MIDIHDR* header) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!header) return MMSYSERR_INVALPARAM;
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT midiInAddBuffer(HMIDIIN handle, MIDIHDR* header) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    if (!header) return MMSYSERR_INVALPARAM;
    if (!(header->dwFlags & MHDR_PREPARED)) return MIDIERR_UNPREPARED;
    // The flag stays set until the callback handing the buffer over returns, so adding it again
    // from inside that callback is refused.
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    return handle->AddBuffer(header);
}

// Starting a running device changes nothing, and its time stamps keep their first origin.
MMRESULT midiInStart(HMIDIIN handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    handle->Start();
    return MMSYSERR_NOERROR;
}

MMRESULT midiInStop(HMIDIIN handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    handle->Stop();
    return MMSYSERR_NOERROR;
}

MMRESULT midiInReset(HMIDIIN handle) {
    if (!handle) return MMSYSERR_INVALHANDLE;
    handle->Reset();
    return MMSYSERR_NOERROR;
}
