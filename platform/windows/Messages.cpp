#include "platform/windows/Messages.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <new>
#include <unordered_map>

#include "platform/windows/MMTimer.h"

namespace {

std::mutex RegistryLock;
std::unordered_map<HWND, TMessageReceiver*> Windows;
HWND NextHandle = 0x1000; // handles are never reused, so a stale one finds nothing
// Receivers with a quiet message they were not woken for, and a time no later than the oldest of
// those messages came (set when the first begins to wait): a periodic caller of WakeQuietMessages
// learns from these two alone that no wait has run out, without a lock.
std::atomic<int> QuietWaiting{0};
std::atomic<uint32_t> QuietOldestSince{0};

} // namespace

struct TMessageReceiver::TPending {
    enum class TState { Queued, Running, Answered, Withdrawn, Failed };
    TMessage Message;
    bool IsSend = false;
    const TSendCancel* Cancel = nullptr; // the sender's, if it gave one
    std::mutex M;
    std::condition_variable Done;
    TState State = TState::Queued;
    LRESULT Result = 0;
};

namespace {

using TState = TMessageReceiver::TPending::TState;
thread_local TMessageReceiver::TPending* CurrentMessage = nullptr;
thread_local bool CurrentIsCrossThread = false;

// Marks a sent message answered unless it was already; wakes its sender.
bool Answer(TMessageReceiver::TPending& pending, LRESULT result) {
    std::lock_guard lock(pending.M);
    if (pending.State != TState::Running) return false;
    pending.State = TState::Answered;
    pending.Result = result;
    pending.Done.notify_all();
    return true;
}

} // namespace

std::string_view TMessage::Text() const {
    const char* p = reinterpret_cast<const char*>(Data.data());
    size_t n = 0;
    while (n < Data.size() && p[n] != 0) ++n;
    return {p, n};
}

TMessageData TextData(std::string_view text) {
    TMessageData data(text.begin(), text.end());
    data.push_back(0);
    return data;
}

TMessageReceiver::TMessageReceiver(THandler handler)
    : FHandler(std::move(handler)), FOwner(std::this_thread::get_id()) {
    std::lock_guard lock(RegistryLock);
    FHandle = NextHandle++;
    Windows[FHandle] = this;
}

TMessageReceiver::~TMessageReceiver() {
    {
        std::lock_guard lock(RegistryLock);
        Windows.erase(FHandle);
    }
    std::deque<std::shared_ptr<TPending>> dropped;
    {
        std::lock_guard lock(FLock);
        FClosing = true;
        dropped.swap(FSent);
        if (FQuietWaiting) QuietWaiting.fetch_sub(1);
        FQuietWaiting = false;
    }
    for (auto& p : dropped) {
        std::lock_guard lock(p->M);
        if (p->State == TState::Queued) p->State = TState::Failed;
        p->Done.notify_all();
    }
}

void TMessageReceiver::SetOwnerThread() {
    std::lock_guard lock(FLock);
    FOwner = std::this_thread::get_id();
}

void TMessageReceiver::SetWakeUp(std::function<void()> wakeUp) {
    std::lock_guard lock(FLock);
    FWakeUp = std::move(wakeUp);
}

int TMessageReceiver::QueuedCount() {
    std::lock_guard lock(FLock);
    return static_cast<int>(FSent.size() + PostedCount());
}

int TMessageReceiver::RemovePosted(UINT msg) {
    std::lock_guard lock(FLock);
    const size_t before = PostedCount();
    FPosted.erase(FPosted.begin(), FPosted.begin() + long(FPostedHead));
    FPostedHead = 0;
    std::erase_if(FPosted, [msg](const std::shared_ptr<TPending>& p) { return p->Message.Msg == msg; });
    return static_cast<int>(before - PostedCount());
}

void TMessageReceiver::AddPosted(const std::shared_ptr<TPending>& pending) {
    if (FPosted.size() == FPosted.capacity() && FPostedHead > 0) { // the taken front makes room
        FPosted.erase(FPosted.begin(), FPosted.begin() + long(FPostedHead));
        FPostedHead = 0;
    }
    FPosted.push_back(pending);
}

std::shared_ptr<TMessageReceiver::TPending> TMessageReceiver::TakePosted() {
    std::shared_ptr<TPending> next = std::move(FPosted[FPostedHead++]);
    if (FPostedHead == FPosted.size()) {
        FPosted.clear();
        FPostedHead = 0;
    }
    return next;
}

bool TMessageReceiver::WaitMessage(int timeoutMs) {
    std::unique_lock lock(FLock);
    return FQueued.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return !FSent.empty() || PostedCount() > 0; });
}

int TMessageReceiver::ProcessMessages() {
    int delivered = 0;
    size_t postedLeft;
    {
        std::lock_guard lock(FLock);
        postedLeft = PostedCount(); // a handler that posts to its own window cannot keep us here
        // What waits quietly is delivered now.
        if (FQuietWaiting) QuietWaiting.fetch_sub(1);
        FQuietWaiting = false;
    }
    for (;;) {
        std::shared_ptr<TPending> next;
        {
            std::lock_guard lock(FLock);
            if (!FSent.empty()) {
                next = std::move(FSent.front());
                FSent.pop_front();
            } else if (postedLeft > 0 && PostedCount() > 0) {
                next = TakePosted();
                --postedLeft;
            } else {
                break;
            }
        }
        if (next->IsSend) {
            std::lock_guard lock(next->M);
            if (next->State != TState::Queued) continue; // withdrawn after its time ran out
            next->State = TState::Running;
        }
        Deliver(*next);
        ++delivered;
    }
    return delivered;
}

void TMessageReceiver::Deliver(TPending& pending) {
    TPending* outer = CurrentMessage;
    bool outerCross = CurrentIsCrossThread;
    CurrentMessage = &pending;
    CurrentIsCrossThread = pending.IsSend;
    LRESULT result = FHandler ? FHandler(pending.Message) : 0;
    CurrentMessage = outer;
    CurrentIsCrossThread = outerCross;
    if (pending.IsSend) Answer(pending, result);
}

bool IsWindow(HWND window) {
    std::lock_guard lock(RegistryLock);
    return Windows.count(window) != 0;
}

namespace {

enum class TQueueResult { NoWindow, Queued, SameThread };

} // namespace

// Access to a receiver's queue for the senders below, kept out of the header.
struct TMessageQueueAccess {
    // quietMs: a quiet post, which wakes the receiver only once the oldest quiet message not
    // yet woken for has waited that long; -1 (or 0) for every other message.
    static TQueueResult Queue(const std::shared_ptr<TMessageReceiver::TPending>& pending,
                              TMessageReceiver*& sameThread, int64_t quietMs = -1) {
        std::lock_guard registry(RegistryLock);
        auto it = Windows.find(pending->Message.Window);
        if (it == Windows.end()) return TQueueResult::NoWindow;
        TMessageReceiver& r = *it->second;
        std::function<void()> wakeUp;
        {
            std::lock_guard lock(r.FLock);
            if (r.FClosing) return TQueueResult::NoWindow;
            const bool ownThread = r.FOwner == std::this_thread::get_id();
            if (pending->IsSend && ownThread) {
                sameThread = &r;
                return TQueueResult::SameThread;
            }
            if (pending->IsSend)
                r.FSent.push_back(pending);
            else
                r.AddPosted(pending);
            if (quietMs <= 0 || ownThread || !r.FWakeUp || QuietDue(r, quietMs)) {
                wakeUp = r.FWakeUp;
                // The wake-up on its way delivers what waits quietly too.
                if (r.FQuietWaiting) QuietWaiting.fetch_sub(1);
                r.FQuietWaiting = false;
            } else if (!r.FQuietWaiting) {
                r.FQuietWaiting = true;
                r.FQuietSince = timeGetTime();
                if (QuietWaiting.fetch_add(1) == 0) QuietOldestSince.store(r.FQuietSince);
            }
        }
        r.FQueued.notify_all();
        // Under the registry lock, so the receiver cannot go away before its wake-up ran.
        if (wakeUp) wakeUp();
        return TQueueResult::Queued;
    }
    // Under the receiver's lock.
    static bool QuietDue(const TMessageReceiver& r, int64_t waitMs) {
        return r.FQuietWaiting && int64_t(uint32_t(timeGetTime() - r.FQuietSince)) >= waitMs;
    }
    static void WakeQuiet(HWND window, uint32_t waitMs) {
        if (QuietWaiting.load() == 0) return;
        if (int64_t(uint32_t(timeGetTime() - QuietOldestSince.load())) < int64_t(waitMs)) return;
        std::lock_guard registry(RegistryLock);
        auto it = Windows.find(window);
        if (it == Windows.end()) return;
        TMessageReceiver& r = *it->second;
        std::function<void()> wakeUp;
        {
            std::lock_guard lock(r.FLock);
            if (!QuietDue(r, waitMs)) return;
            r.FQuietWaiting = false;
            QuietWaiting.fetch_sub(1);
            wakeUp = r.FWakeUp;
        }
        if (wakeUp) wakeUp();
    }
    // Registers the waiting send with its cancel; false when the cancel is raised already.
    static bool Watch(TSendCancel& cancel, const std::shared_ptr<TMessageReceiver::TPending>& pending) {
        std::lock_guard lock(cancel.FLock);
        if (cancel.Raised()) return false;
        cancel.FWaiting = pending;
        return true;
    }
    static void Unwatch(TSendCancel& cancel) {
        std::lock_guard lock(cancel.FLock);
        cancel.FWaiting.reset();
    }
    static void WakeWaiting(TSendCancel& cancel) {
        std::lock_guard lock(cancel.FLock);
        if (auto pending = cancel.FWaiting.lock()) {
            // Under the message's lock, so a waiter between its test and its sleep cannot miss it.
            std::lock_guard plock(pending->M);
            pending->Done.notify_all();
        }
    }
    static LRESULT CallDirect(TMessageReceiver& r, TMessageReceiver::TPending& pending) {
        pending.State = TState::Running;
        TMessageReceiver::TPending* outer = CurrentMessage;
        bool outerCross = CurrentIsCrossThread;
        CurrentMessage = &pending;
        CurrentIsCrossThread = false;
        LRESULT result = r.FHandler ? r.FHandler(pending.Message) : 0;
        CurrentMessage = outer;
        CurrentIsCrossThread = outerCross;
        return result;
    }
};

namespace {

// Quiet posts come from the real-time threads (the render's levels, the sequencer's display
// events) at a steady pace: their records, with their shared count, take fixed slots rather than
// the heap, and free the slot when their last holder lets go (delivered, removed or dropped with
// the window). Beyond the slots a record comes from the heap.
constexpr size_t QuietSlots = 256;
constexpr size_t QuietSlotAlign = alignof(std::max_align_t);
// A record and its shared count, rounded so that every slot is aligned as the store is.
constexpr size_t QuietSlotBytes =
    (sizeof(TMessageReceiver::TPending) + 64 + QuietSlotAlign - 1) / QuietSlotAlign * QuietSlotAlign;
alignas(QuietSlotAlign) unsigned char QuietSlotStore[QuietSlots][QuietSlotBytes];
std::atomic<bool> QuietSlotTaken[QuietSlots];
std::atomic<size_t> QuietSlotNext{0};

template <class T> struct TQuietSlotAllocator {
    using value_type = T;
    TQuietSlotAllocator() = default;
    template <class U> TQuietSlotAllocator(const TQuietSlotAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n * sizeof(T) <= QuietSlotBytes && alignof(T) <= QuietSlotAlign) {
            const size_t from = QuietSlotNext.load(std::memory_order_relaxed);
            for (size_t k = 0; k < QuietSlots; ++k) {
                const size_t i = (from + k) % QuietSlots;
                bool taken = false;
                if (!QuietSlotTaken[i].load(std::memory_order_relaxed) &&
                    QuietSlotTaken[i].compare_exchange_strong(taken, true, std::memory_order_acquire)) {
                    QuietSlotNext.store(i + 1, std::memory_order_relaxed);
                    return reinterpret_cast<T*>(QuietSlotStore[i]);
                }
            }
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t) {
        auto* bytes = reinterpret_cast<unsigned char*>(p);
        if (bytes >= &QuietSlotStore[0][0] && bytes < &QuietSlotStore[0][0] + sizeof QuietSlotStore)
            QuietSlotTaken[size_t(bytes - &QuietSlotStore[0][0]) / QuietSlotBytes].store(
                false, std::memory_order_release);
        else
            ::operator delete(p);
    }
    template <class U> bool operator==(const TQuietSlotAllocator<U>&) const { return true; }
};

std::shared_ptr<TMessageReceiver::TPending> MakePending(HWND window, UINT msg, WPARAM wParam, LPARAM lParam,
                                                        TMessageData&& data, bool isSend,
                                                        bool quiet = false) {
    auto p = quiet ? std::allocate_shared<TMessageReceiver::TPending>(
                         TQuietSlotAllocator<TMessageReceiver::TPending>())
                   : std::make_shared<TMessageReceiver::TPending>();
    p->Message = TMessage{window, msg, wParam, lParam, std::move(data)};
    p->IsSend = isSend;
    return p;
}

// Sends and waits; a negative timeout waits without limit. Returns whether an answer came.
bool SendAndWait(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, TMessageData&& data, int timeoutMs,
                 LRESULT& result, TSendCancel* cancel) {
    result = 0;
    if (window == 0) return false;
    auto pending = MakePending(window, msg, wParam, lParam, std::move(data), true);
    pending->Cancel = cancel;
    if (cancel && !TMessageQueueAccess::Watch(*cancel, pending)) return false;
    struct TUnwatch {
        TSendCancel* Cancel;
        ~TUnwatch() {
            if (Cancel) TMessageQueueAccess::Unwatch(*Cancel);
        }
    } unwatch{cancel};
    TMessageReceiver* sameThread = nullptr;
    switch (TMessageQueueAccess::Queue(pending, sameThread)) {
    case TQueueResult::NoWindow:
        return false;
    case TQueueResult::SameThread:
        // The receiver's own thread: no queue to wait in, so no time-out either (as on Windows).
        result = TMessageQueueAccess::CallDirect(*sameThread, *pending);
        return true;
    case TQueueResult::Queued:
        break;
    }
    std::unique_lock lock(pending->M);
    auto done = [&] {
        return pending->State == TState::Answered || pending->State == TState::Failed ||
               (cancel && cancel->Raised());
    };
    if (timeoutMs < 0)
        pending->Done.wait(lock, done);
    else
        pending->Done.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    if (pending->State == TState::Answered) {
        result = pending->Result;
        return true;
    }
    // Withdrawn if not yet taken; a handler already running finishes, but its answer is lost.
    if (pending->State == TState::Queued) pending->State = TState::Withdrawn;
    return false;
}

} // namespace

bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, TMessageData data) {
    if (window == 0) return false;
    auto pending = MakePending(window, msg, wParam, lParam, std::move(data), false);
    TMessageReceiver* unused = nullptr;
    return TMessageQueueAccess::Queue(pending, unused) == TQueueResult::Queued;
}

bool PostQuietMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, uint32_t maxWaitMs) {
    if (window == 0) return false;
    auto pending = MakePending(window, msg, wParam, lParam, {}, false, true);
    TMessageReceiver* unused = nullptr;
    return TMessageQueueAccess::Queue(pending, unused, maxWaitMs) == TQueueResult::Queued;
}

void WakeQuietMessages(HWND window, uint32_t maxWaitMs) {
    TMessageQueueAccess::WakeQuiet(window, maxWaitMs);
}

LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, TMessageData data) {
    LRESULT result;
    SendAndWait(window, msg, wParam, lParam, std::move(data), -1, result, nullptr);
    return result;
}

LRESULT SendMessageTimeout(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, UINT /*flags*/,
                           UINT timeoutMs, LRESULT* result, TMessageData data, TSendCancel* cancel) {
    LRESULT r;
    bool answered = SendAndWait(window, msg, wParam, lParam, std::move(data),
                                static_cast<int>(std::min<UINT>(timeoutMs, 0x7FFFFFFF)), r, cancel);
    if (result) *result = answered ? r : 0;
    return answered ? 1 : 0;
}

void TSendCancel::Raise() {
    ++FCount;
    TMessageQueueAccess::WakeWaiting(*this);
}

void TSendCancel::Lower() {
    --FCount;
}

bool ReplyMessage(LRESULT result) {
    if (!CurrentMessage || !CurrentIsCrossThread) return false;
    return Answer(*CurrentMessage, result);
}

bool InSendMessage() {
    return CurrentMessage && CurrentIsCrossThread;
}

bool InSendMessageWith(const TSendCancel& cancel) {
    return InSendMessage() && CurrentMessage->Cancel == &cancel;
}
