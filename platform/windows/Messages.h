// Window messages between threads: opaque window handles, post, send with a time-out and early
// reply, and the program's own message numbers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/windows/WinTypes.h"

// ---- Message numbers ----------------------------------------------------------------------------

inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_THEMECHANGED = 0x031A; // wParam 666: the player's own theme switch
inline constexpr UINT WM_CHANNEL_NAMES = 0x04CB;
inline constexpr UINT WM_SONG_ENDED = 0x0599;
inline constexpr UINT WM_ADVANCE_SONG = 0x0600;
inline constexpr UINT WM_REMOTE_COMMAND = 0x0601; // to the application window
inline constexpr UINT WM_TRAY_NOTIFY = 0x069C;
inline constexpr UINT WM_RECORD_WRITE_ERROR = 0x8236;
inline constexpr UINT WM_MIDI_EVENT = 0x829A;
inline constexpr UINT WM_VU_LEVELS = 0x829B;
inline constexpr UINT WM_TEXT_EVENT = 0x829C;
inline constexpr UINT WM_SYSEX_STATE = 0x829D;
inline constexpr UINT WM_FEEDBACK_LOOP = 0x829E;
inline constexpr UINT WM_PROGRAM_STATE = 0x829F;
inline constexpr UINT WM_LOOP_QUERY = 0x82A0;
inline constexpr UINT WM_ENGINE_SYSTEM_RESET = 0x82A1;
inline constexpr UINT WM_PLAYING_STATE = 0x82FE;

// SendMessageTimeout flags. They are accepted for the callers' sake; every send here behaves as
// SMTO_ABORTIFHUNG | SMTO_BLOCK would.
inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

// ---- Messages -----------------------------------------------------------------------------------

// Bytes that travel with a message in place of a pointer in lParam (a text, a copied-data block).
// The sender's buffer is copied into the message, so the receiver never reads memory the sender
// may already have released.
using TMessageData = std::vector<uint8_t>;

struct TMessage {
    HWND Window = 0;
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    TMessageData Data;

    // Data read as an 8-bit text up to its first zero byte (or its end).
    std::string_view Text() const;
};

// Data for a text: its bytes and a terminating zero.
TMessageData TextData(std::string_view text);

// ---- Receiving side -----------------------------------------------------------------------------

// One window as the engine's threads see it: a handle, a handler, and a delivery queue that its
// owner thread empties. Sent messages are delivered before posted ones, each kind in the order it
// came, as on Windows. A plain receiver serves tests; the main window hooks WakeUp to its event
// loop and calls ProcessMessages from there.
class TMessageReceiver {
public:
    using THandler = std::function<LRESULT(const TMessage&)>;

    // The creating thread is the owner thread: a send from it runs the handler directly.
    explicit TMessageReceiver(THandler handler);
    // Unregisters the handle; queued messages are dropped and waiting senders return failure.
    virtual ~TMessageReceiver();
    TMessageReceiver(const TMessageReceiver&) = delete;
    TMessageReceiver& operator=(const TMessageReceiver&) = delete;

    HWND Handle() const { return FHandle; }
    // Makes the calling thread the owner thread (the thread that calls ProcessMessages).
    void SetOwnerThread();
    // Called from the posting or sending thread whenever a message is queued; may be called
    // often, never while the queue's lock is held.
    void SetWakeUp(std::function<void()> wakeUp);

    // Delivers every queued message, as they stand when each is taken; returns how many.
    int ProcessMessages();
    // Blocks until a message is queued or timeoutMs passed; true when one is waiting.
    bool WaitMessage(int timeoutMs);
    int QueuedCount();
    // Drops every posted message of that number still waiting (a peek with remove); returns how
    // many. Sent messages stay: their senders wait for them.
    int RemovePosted(UINT msg);

    struct TPending; // a queued message; internal

private:
    friend struct TMessageQueueAccess;

    void Deliver(TPending& pending);
    // Under FLock.
    size_t PostedCount() const { return FPosted.size() - FPostedHead; }
    void AddPosted(const std::shared_ptr<TPending>& pending);
    std::shared_ptr<TPending> TakePosted();

    THandler FHandler;
    HWND FHandle = 0;
    std::thread::id FOwner;
    std::function<void()> FWakeUp;
    std::mutex FLock;
    std::condition_variable FQueued;
    std::deque<std::shared_ptr<TPending>> FSent;
    // Posted messages, oldest first from FPostedHead on. The room, once grown to the longest queue
    // seen, is kept, so that a post in the steady state takes nothing from the heap.
    std::vector<std::shared_ptr<TPending>> FPosted;
    size_t FPostedHead = 0;
    bool FClosing = false;
    // When the oldest quiet message the window was not yet woken for came (timeGetTime).
    bool FQuietWaiting = false;
    uint32_t FQuietSince = 0;
};

// ---- Sending side -------------------------------------------------------------------------------

// Lets another thread end a sender's waits early. While raised, a SendMessageTimeout given it
// fails at once, as if its time had run out: a queued message is withdrawn, a running handler's
// answer is dropped. Raises are counted, so nested raisers need not know of each other.
class TSendCancel {
public:
    void Raise();
    void Lower();
    bool Raised() const { return FCount.load() > 0; }

private:
    friend struct TMessageQueueAccess;
    std::atomic<int> FCount{0};
    std::mutex FLock;
    std::weak_ptr<TMessageReceiver::TPending> FWaiting; // the send now waiting, if any
};

bool IsWindow(HWND window);
// Queues the message and returns at once; false when the window does not exist.
bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, TMessageData data = {});
// As PostMessage, for a display message that may wait for the window's next wake-up: the window
// is woken for it only once it has waited maxWaitMs (looked at here and by WakeQuietMessages),
// so that a stream of them costs the window at most one wake-up a frame. Queued in order with
// every other message; from the window's own thread it is a plain post.
bool PostQuietMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, uint32_t maxWaitMs);
// Wakes the window when a quiet message has waited maxWaitMs or more (0: whenever one waits).
// Takes no lock until some quiet message's wait has run out, so that a periodic thread may call it
// each time.
void WakeQuietMessages(HWND window, uint32_t maxWaitMs);
// Waits for the handler's result (or its early reply) without limit; 0 when there is no window.
LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, TMessageData data = {});
// Waits at most timeoutMs. Returns non-zero and stores the result when the handler answered in
// time; returns 0 when the window does not exist or the time ran out. A message whose time ran out
// before its handler started is withdrawn: it is never delivered late. With cancel, the wait also
// ends (with 0) as soon as cancel is raised, and nothing is sent while it is.
LRESULT SendMessageTimeout(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                           LRESULT* result, TMessageData data = {}, TSendCancel* cancel = nullptr);
// Inside a handler of a sent message: releases the sender now with this result; the handler's own
// return value is then ignored. False when the current message was posted or already answered.
bool ReplyMessage(LRESULT result);
// True inside a handler of a message that another thread sent.
bool InSendMessage();
// True inside a handler of a message that another thread sent and waits on with this cancel.
bool InSendMessageWith(const TSendCancel& cancel);
