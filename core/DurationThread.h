// The playlist's "Time" and "Mode / SF2 / SysEx" columns, measured on a thread of its own. The
// main thread hands over a copy of the items it wants measured; the thread loads each song with
// a sequence of its own and queues the column texts, keyed by item, for the main thread to take.
// Requests are kept per item: a newer one replaces what an older one still has under way (keeping
// the strongest kind), so every item counts once into the total. The thread never waits on the main
// thread: the wake-up only posts, so a shut-down cannot deadlock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class TMidiData;
class TMidiPosition;

// Stays with its playlist item for the item's life, whatever moves or is deleted around it.
using TPlaylistItemId = uint64_t;

// One playlist item as the main thread saw it when it asked for the scan.
struct TScanItem {
    TPlaylistItemId Id = 0;
    std::string Folder; // without the trailing "/"
    std::string Name;
    bool Scanned = false; // already shows its time and mode columns
};

// What the mode column depends on besides the song, read on the main thread with each request.
struct TScanOptions {
    bool HardwareBanks = false; // the hardware SoundFont manager is usable and the sound engine off
    int SfRTBank = 1;
};

// What loading a song found out.
struct TSongFacts {
    int64_t LengthMs = -1; // -1: the song did not load
    uint8_t SynthMode = 0;
    uint8_t HighestPort = 0;
    bool MSChannels = false;
    bool EmbeddedSoundFont = false;
    bool EmbeddedDLS = false;
};

// How the main thread applies a result:
// First: the item gets both columns and its length counts into the total;
// ModeOnly: only the mode column is replaced, the total stays;
// All: both columns are replaced and the length counts into the total (which the caller cleared).
enum class TScanKind { First, ModeOnly, All };

struct TDurationResult {
    TPlaylistItemId Id = 0;
    TScanKind Kind = TScanKind::First;
    std::string TimeText;
    std::string ModeText;
    double Days = 0; // the length as TimeText reads back, in days; 0 for "???"
};

// "???" for a song that did not load, else hours, minutes, seconds and hundredths ("0:03:25.50").
std::string FormatDurationColumn(int64_t lengthMs);
// The synth mode, channels, MS layout, SoundFont and SysEx of the song at path; "???" when it did
// not load.
std::string FormatModeColumn(const TSongFacts& facts, const std::string& path, const TScanOptions& options);
// The caption of the "Time" column for a total in days: "Time (1:02:03)".
std::string DurationHeaderText(double totalDays);
// Loads the song into data (which should be in scan mode), measures it with position and closes
// it again; any failure gives the length -1.
TSongFacts MeasureSong(TMidiData& data, TMidiPosition& position, const std::string& path);

class TDurationThread {
public:
    using TMeasure = std::function<TSongFacts(const std::string& path)>;

    // resultsReady runs on the thread each time a result was queued; it must only wake the main
    // thread (post, never wait for it). measure replaces the thread's own loading (tests).
    explicit TDurationThread(std::function<void()> resultsReady, TMeasure measure = {});
    // Terminates and joins; results not taken are dropped.
    ~TDurationThread();
    TDurationThread(const TDurationThread&) = delete;
    TDurationThread& operator=(const TDurationThread&) = delete;

    // Main thread. Asks for the columns of the items: a plain request measures the items not
    // scanned yet; modeOnly renews the mode column of the others, rescanAll both columns. Each
    // item is decided on its own: one that has no columns yet always gets them whole, and a newer
    // request replaces what an older one still has under way for the same item, so that every
    // item counts once into the total.
    void Rescan(bool modeOnly, bool rescanAll, const std::vector<TScanItem>& items,
                const TScanOptions& options);
    // Main thread. The results queued since the last call, oldest first.
    std::vector<TDurationResult> TakeResults();
    // Main thread. The items are gone: nothing more is measured or handed back for them.
    void Forget(const std::vector<TPlaylistItemId>& ids);
    void ForgetAll();
    // Stops before the next item and joins; safe to call twice.
    void Terminate();
    bool Terminated() const;
    // True while items are waiting or being measured.
    bool Scanning() const { return FScanning.load(); }

private:
    struct TJob {
        TScanItem Item;
        TScanKind Kind;
        TScanOptions Options;
    };

    void Execute();
    void Queue(const TScanItem& item, TScanKind kind, bool plainRequest, const TScanOptions& options);
    void Drop(TPlaylistItemId id, std::optional<TScanKind>& dropped);

    std::function<void()> FResultsReady;
    TMeasure FMeasure;

    mutable std::mutex FLock; // everything below up to FTerminated
    std::condition_variable FWake;
    // At most one waiting job an item, found by its id: a request for thousands of items must not
    // search the queue for each.
    std::list<TJob> FPending;
    std::unordered_map<TPlaylistItemId, std::list<TJob>::iterator> FPendingById;
    std::optional<TJob> FInFlight;
    bool FInFlightDropped = false;
    std::deque<TDurationResult> FDone;
    std::unordered_map<TPlaylistItemId, int> FDoneCount; // results in FDone by item
    bool FTerminated = false;

    std::atomic<bool> FScanning{false};
    std::thread FThread; // last: starts once everything above exists
};
