#include "platform/windows/Messages.h"

#include <cstdlib>
#include <future>
#include <gtest/gtest.h>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/MMTimer.h"

namespace {

// A receiver on the test thread that records what it was handed, and lets a test wait until a
// number of messages are queued without sleeping.
struct TRecorder {
    std::vector<TMessage> Seen;
    std::function<LRESULT(const TMessage&)> OnMessage;
    std::mutex M;
    std::condition_variable Cv;
    int Queued = 0;
    TMessageReceiver Receiver{[this](const TMessage& m) {
        Seen.push_back(m);
        return OnMessage ? OnMessage(m) : LRESULT(m.Msg);
    }};

    TRecorder() {
        Receiver.SetWakeUp([this] {
            std::lock_guard lock(M);
            ++Queued;
            Cv.notify_all();
        });
    }
    void WaitQueued(int n) {
        std::unique_lock lock(M);
        ASSERT_TRUE(Cv.wait_for(lock, std::chrono::seconds(10), [&] { return Queued >= n; }));
    }
};

// Heap allocations of the calling thread, counted by the program's own operator new.
thread_local size_t ThreadAllocations = 0;

} // namespace

void* operator new(size_t n) {
    ++ThreadAllocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// Heap allocations of `posts` quiet posts to w from a thread of their own.
size_t QuietPostAllocations(HWND w, WPARAM from, WPARAM posts) {
    size_t allocations = 0;
    std::thread([&] {
        const size_t before = ThreadAllocations;
        for (WPARAM n = from; n < from + posts; ++n) PostQuietMessage(w, WM_VU_LEVELS, n, 0, 25);
        allocations = ThreadAllocations - before;
    }).join();
    return allocations;
}

} // namespace

TEST(WindowMessages, SentMessagesComeBeforePostedOnesEachInOrder) {
    TRecorder r;
    HWND w = r.Receiver.Handle();
    LRESULT sendResult = 0;
    std::thread sender([&] {
        EXPECT_TRUE(PostMessage(w, WM_MIDI_EVENT, 0x40, 0x90));
        EXPECT_TRUE(PostMessage(w, WM_MIDI_EVENT, 0x41, 0x90));
        EXPECT_NE(SendMessageTimeout(w, WM_LOOP_QUERY, 0, 0, SMTO_NORMAL, 10000, &sendResult), 0);
    });
    r.WaitQueued(3);
    r.OnMessage = [](const TMessage& m) { return m.Msg == WM_LOOP_QUERY ? 11 : 0; };
    EXPECT_EQ(r.Receiver.ProcessMessages(), 3);
    sender.join();
    ASSERT_EQ(r.Seen.size(), 3u);
    EXPECT_EQ(r.Seen[0].Msg, WM_LOOP_QUERY);
    EXPECT_EQ(r.Seen[1].WParam, 0x40u);
    EXPECT_EQ(r.Seen[2].WParam, 0x41u);
    EXPECT_EQ(sendResult, 11);
}

TEST(WindowMessages, TimedOutSendIsWithdrawnNotDeliveredLate) {
    TRecorder r;
    HWND w = r.Receiver.Handle();
    LRESULT result = 99;
    LRESULT ok = 1;
    std::thread sender(
        [&] { ok = SendMessageTimeout(w, WM_TEXT_EVENT, 1, 0, SMTO_NORMAL, 5, &result, TextData("la")); });
    sender.join(); // nobody processed the queue within its 5 ms
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(r.Receiver.ProcessMessages(), 0);
    EXPECT_TRUE(r.Seen.empty());
}

TEST(WindowMessages, EarlyReplyReleasesTheSenderWhileTheHandlerRuns) {
    TRecorder r;
    HWND w = r.Receiver.Handle();
    std::promise<LRESULT> senderGot;
    std::thread sender([&] {
        LRESULT result = 0;
        SendMessageTimeout(w, WM_LOOP_QUERY, 0, 0, SMTO_NORMAL, 10000, &result);
        senderGot.set_value(result);
    });
    bool releasedBeforeReturn = false;
    r.OnMessage = [&](const TMessage&) -> LRESULT {
        EXPECT_TRUE(InSendMessage());
        EXPECT_TRUE(ReplyMessage(11));
        EXPECT_FALSE(ReplyMessage(12)); // answered already
        auto f = senderGot.get_future();
        releasedBeforeReturn =
            f.wait_for(std::chrono::seconds(10)) == std::future_status::ready && f.get() == 11;
        return 7; // ignored after the early reply
    };
    r.WaitQueued(1);
    EXPECT_EQ(r.Receiver.ProcessMessages(), 1);
    sender.join();
    EXPECT_TRUE(releasedBeforeReturn);
}

// A raised cancel ends a waiting send at once and withdraws it; while raised, nothing is sent.
TEST(WindowMessages, ACancelEndsTheWaitAndWithdrawsTheMessage) {
    TRecorder r;
    HWND w = r.Receiver.Handle();
    TSendCancel cancel;
    std::promise<LRESULT> sent;
    std::thread sender([&] {
        LRESULT result = 99;
        LRESULT ok = SendMessageTimeout(w, WM_LOOP_QUERY, 0, 0, SMTO_NORMAL, 100000, &result, {}, &cancel);
        EXPECT_EQ(result, 0);
        sent.set_value(ok);
    });
    r.WaitQueued(1);
    cancel.Raise();
    auto f = sent.get_future();
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready); // not the 100 s
    EXPECT_EQ(f.get(), 0);
    sender.join();
    EXPECT_EQ(r.Receiver.ProcessMessages(), 0);

    // Raised twice, lowered once: still raised; a send fails without queueing anything.
    cancel.Raise();
    cancel.Lower();
    std::thread again([&] {
        EXPECT_EQ(SendMessageTimeout(w, WM_LOOP_QUERY, 0, 0, SMTO_NORMAL, 100000, nullptr, {}, &cancel), 0);
    });
    again.join();
    EXPECT_EQ(r.Receiver.QueuedCount(), 0);
    cancel.Lower();
    EXPECT_FALSE(cancel.Raised());
    r.OnMessage = [](const TMessage&) { return LRESULT(11); };
    LRESULT result = 0;
    std::thread answered(
        [&] { SendMessageTimeout(w, WM_LOOP_QUERY, 0, 0, SMTO_NORMAL, 100000, &result, {}, &cancel); });
    r.WaitQueued(2);
    EXPECT_EQ(r.Receiver.ProcessMessages(), 1);
    answered.join();
    EXPECT_EQ(result, 11);
}

TEST(WindowMessages, OwnThreadSendRunsAtOnceAndPayloadsAreCopies) {
    TRecorder r;
    HWND w = r.Receiver.Handle();
    {
        std::string text = "lyric";
        EXPECT_TRUE(PostMessage(w, WM_TEXT_EVENT, 5, 0, TextData(text)));
        text.assign(5, 'x'); // the sender's buffer changes before the message is read
    }
    EXPECT_EQ(SendMessage(w, WM_CHANNEL_NAMES, 0, 0), LRESULT(WM_CHANNEL_NAMES));
    ASSERT_EQ(r.Seen.size(), 1u); // the send ran at once, the post still waits
    EXPECT_FALSE(InSendMessage());
    EXPECT_EQ(r.Receiver.ProcessMessages(), 1);
    EXPECT_EQ(r.Seen[1].Text(), "lyric");
}

TEST(WindowMessages, MissingOrDestroyedWindowsFailAndReleaseWaitingSenders) {
    EXPECT_FALSE(PostMessage(0, WM_SONG_ENDED, 0, 10));
    LRESULT result = 5;
    EXPECT_EQ(SendMessageTimeout(0, WM_LOOP_QUERY, 0, 0, SMTO_NORMAL, 10, &result), 0);
    EXPECT_EQ(result, 0);

    auto r = std::make_unique<TRecorder>();
    HWND w = r->Receiver.Handle();
    EXPECT_TRUE(IsWindow(w));
    LRESULT ok = 1;
    std::thread sender([&] { ok = SendMessage(w, WM_LOOP_QUERY, 0, 0); });
    r->WaitQueued(1);
    r.reset();
    sender.join();
    EXPECT_EQ(ok, 0);
    EXPECT_FALSE(IsWindow(w));
    EXPECT_FALSE(PostMessage(w, WM_SONG_ENDED, 0, 10));
}

// A quiet post waits for the window's next wake-up, bounded by its wait; whatever wakes the window
// delivers it in its place.
TEST(WindowMessages, QuietPostsWaitForTheNextWakeUpAtMostTheirWait) {
    TVirtualMMTimerScope clock;
    TRecorder r;
    const HWND w = r.Receiver.Handle();
    auto elsewhere = [](auto f) { std::thread(f).join(); };
    auto quiet = [&](WPARAM n) { elsewhere([&] { PostQuietMessage(w, WM_MIDI_EVENT, n, 0x90, 25); }); };

    quiet(1);
    clock.Timer().Advance(24);
    WakeQuietMessages(w, 25);
    EXPECT_EQ(r.Queued, 0);
    clock.Timer().Advance(1);
    WakeQuietMessages(w, 25);
    WakeQuietMessages(w, 25);
    EXPECT_EQ(r.Queued, 1) << "woken once, when its wait ran out";

    quiet(2); // a later quiet post whose predecessor has waited long enough wakes by itself
    clock.Timer().Advance(25);
    quiet(3);
    EXPECT_EQ(r.Queued, 2);

    quiet(4); // any other message wakes the window for it
    elsewhere([&] { PostMessage(w, WM_SONG_ENDED, 0, 10); });
    EXPECT_EQ(r.Queued, 3);
    WakeQuietMessages(w, 0);
    EXPECT_EQ(r.Queued, 3) << "nothing is left waiting";

    quiet(5); // a drain takes it too
    r.Receiver.ProcessMessages();
    WakeQuietMessages(w, 0);
    EXPECT_EQ(r.Queued, 3);

    PostQuietMessage(w, WM_MIDI_EVENT, 6, 0x90, 25); // from the window's own thread
    EXPECT_EQ(r.Queued, 4);
    r.Receiver.ProcessMessages();
    std::vector<WPARAM> order;
    for (const TMessage& m : r.Seen)
        if (m.Msg == WM_MIDI_EVENT) order.push_back(m.WParam);
    EXPECT_EQ(order, (std::vector<WPARAM>{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(PostQuietMessage(0, WM_MIDI_EVENT, 0, 0x90, 25));
}

// The real-time threads' quiet posts take nothing from the heap once the window's queue has had
// room for them: their records take fixed slots. Past the slots they still come, in order, and a
// delivered record, or one dropped with its window, frees its slot for the next.
TEST(WindowMessages, QuietPostsTakeFixedSlotsNotTheHeap) {
    timeGetTime(); // the process's clock, made at its first use
    auto delivered = [](TRecorder& r) {
        std::vector<WPARAM> order;
        for (const TMessage& m : r.Seen) order.push_back(m.WParam);
        return order;
    };
    {
        TRecorder r;
        QuietPostAllocations(r.Receiver.Handle(), 0, 600); // past the slots: from the heap
        r.Receiver.ProcessMessages();
        std::vector<WPARAM> all(600);
        for (WPARAM n = 0; n < 600; ++n) all[n] = n;
        EXPECT_EQ(delivered(r), all);
        EXPECT_EQ(QuietPostAllocations(r.Receiver.Handle(), 600, 200), 0u) << "the delivered freed theirs";
        r.Receiver.ProcessMessages();
        EXPECT_EQ(delivered(r).size(), 800u);
        QuietPostAllocations(r.Receiver.Handle(), 800, 600);
    }
    TRecorder r;
    QuietPostAllocations(r.Receiver.Handle(), 0, 200);
    r.Receiver.ProcessMessages();
    EXPECT_EQ(QuietPostAllocations(r.Receiver.Handle(), 200, 200), 0u) << "the dropped freed theirs";
    r.Receiver.ProcessMessages();
    EXPECT_EQ(delivered(r).size(), 400u);
}
