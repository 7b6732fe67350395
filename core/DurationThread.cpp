/*
 * Turns playlist items into jobs for one worker thread and formats what each song yields into
 * column texts. Rescan files jobs through Queue, which first calls Drop to clear what the item
 * still has under way; Execute takes the oldest job, measures it with FLock released, then locks
 * again and files the result in FDone unless the job was dropped meanwhile. TakeResults empties
 * FDone. The pending list, the job in flight and the results, with their lookups by id, change
 * only under FLock.
 */
#include "core/DurationThread.h"

#include <cmath>
#include <filesystem>
#include <iterator>

#include "core/MainUtilities.h"
#include "core/SongCompanions.h"
#include "playback/cmpMidiIterator.h"
#include "sequence/cmpMidiData.h"

namespace {

const char* const ModeWords[] = {"gm", "GM", "GS", "XG", "GM2", "QV", "MT-32", "SC-88"};

bool MoreWork(TScanKind a, TScanKind b) {
    // First also appends the columns, All also counts the length: neither may be lost to a weaker one.
    auto rank = [](TScanKind k) { return k == TScanKind::First ? 2 : k == TScanKind::All ? 1 : 0; };
    // First ranks 2, All 1 and ModeOnly 0; equal kinds give false, so a tie keeps the kind already
    // chosen.
    return rank(a) > rank(b);
}

} // namespace

std::string FormatDurationColumn(int64_t lengthMs) {
    if (lengthMs < 0) return "???";
    // The formatter takes days: 205500 ms is 205.5 s and shows as "0:03:25.50".
    return FormatTimeText(double(lengthMs) / 86400000.0, true);
}

std::string FormatModeColumn(const TSongFacts& facts, const std::string& path, const TScanOptions& options) {
    if (facts.LengthMs < 0) return "???";
    // A mode beyond the table leaves the text empty instead of reading past its end.
    std::string text = facts.SynthMode < std::size(ModeWords) ? ModeWords[facts.SynthMode] : "";
    // Ports count from 0 with 16 channels each: highest port 1 gives "(32 Ch)", 3 gives "(64 Ch)".
    // Port 0 and anything above 3 add nothing.
    if (facts.HighestPort >= 1 && facts.HighestPort <= 3)
        text += " (" + std::to_string((facts.HighestPort + 1) * 16) + " Ch)";
    if (facts.MSChannels) text += " (MS)";

    // An embedded DLS is named only with hardware banks. Without them the song falls through to
    // its embedded SoundFont, or else to the fonts found for its path.
    if (facts.EmbeddedDLS && options.HardwareBanks) {
        text += " / Embedded DLS";
    } else if (facts.EmbeddedSoundFont) {
        text += " / Embedded (Bank " + std::to_string(options.SfRTBank) + ")";
    } else {
        int defaultBank = options.HardwareBanks ? 1 : options.SfRTBank;
        for (const TSongSoundFont& font : FindSongSoundFonts(path, options.HardwareBanks, defaultBank))
            text += " / " + font.Name + " (Bank " + std::to_string(font.Bank) + ")";
    }
    std::string sysEx = FindSongSysEx(path);
    if (!sysEx.empty()) text += " / " + std::filesystem::path(sysEx).filename().string();
    return text;
}

std::string DurationHeaderText(double totalDays) {
    return "Time (" + FormatTimeText(totalDays, false) + ")";
}

TSongFacts MeasureSong(TMidiData& data, TMidiPosition& position, const std::string& path) {
    TSongFacts facts;
    try {
        data.SetActive(false);
        data.SetFileName(path);
        data.SetActive(true);
        position.SetMidiData(&data);
        position.Reset();
        position.GotoEnd();
        facts.LengthMs = std::llround(position.Time);
        facts.SynthMode = data.SynthMode;
        facts.HighestPort = data.HighestPort;
        facts.MSChannels = data.MSChannelMarker;
        // In scan mode a bank is only noted: its size says it is there, its data is not read.
        facts.EmbeddedSoundFont = data.SoundFontSize != 0;
        facts.EmbeddedDLS = data.DLSSize != 0;
    } catch (...) {
        facts = TSongFacts{};
    }
    // Closing runs after a failed load too, since data serves the next song. Its own try keeps a
    // failing close from discarding the facts.
    try {
        data.SetActive(false);
    } catch (...) {
    }
    return facts;
}

TDurationThread::TDurationThread(std::function<void()> resultsReady, TMeasure measure)
    : FResultsReady(std::move(resultsReady)), FMeasure(std::move(measure)) {
    FThread = std::thread([this] { Execute(); });
}

TDurationThread::~TDurationThread() {
    Terminate();
}

void TDurationThread::Terminate() {
    {
        std::lock_guard lock(FLock);
        // Set under the lock, so the worker cannot test its wait condition, miss the change and
        // then sleep through the notification.
        FTerminated = true;
    }
    FWake.notify_all();
    // Waits for the song being measured to finish; after the first join the thread is no longer
    // joinable, so a second call passes.
    if (FThread.joinable()) FThread.join();
}

bool TDurationThread::Terminated() const {
    std::lock_guard lock(FLock);
    return FTerminated;
}

void TDurationThread::Rescan(bool modeOnly, bool rescanAll, const std::vector<TScanItem>& items,
                             const TScanOptions& options) {
    TScanKind asked = modeOnly ? TScanKind::ModeOnly : rescanAll ? TScanKind::All : TScanKind::First;
    {
        std::lock_guard lock(FLock);
        for (const TScanItem& item : items) {
            if (asked == TScanKind::First && item.Scanned) continue;
            // With modeOnly, a scanned item is queued as ModeOnly and an unscanned one as First,
            // in the same request.
            Queue(item, item.Scanned ? asked : TScanKind::First, asked == TScanKind::First, options);
        }
        // Set under FLock, as Execute clears it under FLock: a job queued just as the last one
        // ends cannot have its flag overwritten.
        if (!FPending.empty()) FScanning = true;
    }
    FWake.notify_all();
}

// Under FLock.
void TDurationThread::Queue(const TScanItem& item, TScanKind kind, bool plainRequest,
                            const TScanOptions& options) {
    std::optional<TScanKind> dropped;
    if (plainRequest) {
        // Files added meanwhile: an item already under way needs nothing more.
        bool underWay = (FInFlight && !FInFlightDropped && FInFlight->Item.Id == item.Id) ||
                        FPendingById.count(item.Id) || FDoneCount.count(item.Id);
        if (underWay) return;
    }
    // Whatever is under way for the item was asked with older settings: it is replaced, and the
    // new job keeps the strongest kind of what it replaces.
    Drop(item.Id, dropped);
    // If an All is still waiting and a ModeOnly arrives, the new job becomes All, so the length
    // still reaches the total.
    if (dropped && MoreWork(*dropped, kind)) kind = *dropped;
    FPendingById[item.Id] = FPending.insert(FPending.end(), {item, kind, options});
}

// Under FLock.
void TDurationThread::Drop(TPlaylistItemId id, std::optional<TScanKind>& dropped) {
    auto note = [&](TScanKind k) {
        if (!dropped || MoreWork(k, *dropped)) dropped = k;
    };
    if (auto found = FPendingById.find(id); found != FPendingById.end()) {
        note(found->second->Kind);
        FPending.erase(found->second);
        FPendingById.erase(found);
    }
    if (FInFlight && !FInFlightDropped && FInFlight->Item.Id == id) {
        note(FInFlight->Kind);
        // A running measurement is not interrupted; Execute sees the flag afterwards and discards
        // the result.
        FInFlightDropped = true;
    }
    // The count spares a walk through FDone for items without a result there.
    if (FDoneCount.erase(id)) {
        for (auto it = FDone.begin(); it != FDone.end();) {
            if (it->Id != id) {
                ++it;
                continue;
            }
            note(it->Kind);
            it = FDone.erase(it);
        }
    }
}

std::vector<TDurationResult> TDurationThread::TakeResults() {
    std::lock_guard lock(FLock);
    std::vector<TDurationResult> results(std::make_move_iterator(FDone.begin()),
                                         std::make_move_iterator(FDone.end()));
    FDone.clear();
    // From here on a taken item is known only by its Scanned flag: a plain request made before
    // that is set measures it again.
    FDoneCount.clear();
    return results;
}

void TDurationThread::Forget(const std::vector<TPlaylistItemId>& ids) {
    std::lock_guard lock(FLock);
    std::optional<TScanKind> dropped;
    for (TPlaylistItemId id : ids) Drop(id, dropped);
}

void TDurationThread::ForgetAll() {
    std::lock_guard lock(FLock);
    FPending.clear();
    FPendingById.clear();
    FDone.clear();
    FDoneCount.clear();
    if (FInFlight) FInFlightDropped = true;
}

void TDurationThread::Execute() {
    // One sequence and one position for every song, in scan mode so that embedded banks are only
    // noted; loading on this thread neither pumps messages nor touches Busy.
    std::unique_ptr<TMidiData> data;
    std::unique_ptr<TMidiPosition> position;
    if (!FMeasure) {
        data = std::make_unique<TMidiData>();
        data->ScanMode = true;
        position = std::make_unique<TMidiPosition>();
    }
    std::unique_lock lock(FLock);
    for (;;) {
        FWake.wait(lock, [this] { return FTerminated || !FPending.empty(); });
        if (FTerminated) break;
        FInFlight = std::move(FPending.front());
        FPendingById.erase(FInFlight->Item.Id);
        FPending.pop_front();
        FInFlightDropped = false;
        // Drop may read FInFlight while the lock is released, so the measurement works on a copy.
        TJob job = *FInFlight;
        lock.unlock();

        TDurationResult result;
        result.Id = job.Item.Id;
        result.Kind = job.Kind;
        try {
            std::string path = job.Item.Folder + "/" + job.Item.Name;
            TSongFacts facts = FMeasure ? FMeasure(path) : MeasureSong(*data, *position, path);
            result.TimeText = FormatDurationColumn(facts.LengthMs);
            result.ModeText = FormatModeColumn(facts, path, job.Options);
            // The total adds what the column shows: whole hundredths.
            result.Days = facts.LengthMs < 0 ? 0 : double(facts.LengthMs / 10 * 10) / 86400000.0;
        } catch (...) {
            result.TimeText = result.ModeText = "???";
            result.Days = 0;
        }

        lock.lock();
        // Both flags may have changed during the measurement, so they are read only after locking
        // again.
        bool keep = !FInFlightDropped && !FTerminated;
        if (keep) {
            ++FDoneCount[result.Id];
            FDone.push_back(std::move(result));
        }
        FInFlight.reset();
        // Cleared before the callback, so a main thread woken by the last result already finds
        // Scanning false.
        if (FPending.empty()) FScanning = false;
        if (keep && FResultsReady) {
            // The callback runs unlocked so that it cannot block a caller needing FLock; jobs
            // queued meanwhile are found by the next wait's condition.
            lock.unlock();
            FResultsReady();
            lock.lock();
        }
    }
    FInFlight.reset();
    FScanning = false;
}
