#include "core/DurationThread.h"

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>

#include "platform/windows/Messages.h"
#include "tests/SongBuilder.h"
#include "tests/TempFolder.h"

namespace {

constexpr auto Patience = std::chrono::seconds(60); // only a failing test waits this long

// The playlist as the form keeps it: the two columns of each item and the total in the header.
struct TList {
    struct TItem {
        std::string Folder, Name;
        bool Scanned = false;
        std::string Time, Mode;
    };

    TPlaylistItemId Add(const std::string& folder, const std::string& name) {
        Items[++LastId] = {folder, name, false, {}, {}};
        return LastId;
    }
    std::vector<TScanItem> Snapshot() const {
        std::vector<TScanItem> items;
        for (const auto& [id, item] : Items) items.push_back({id, item.Folder, item.Name, item.Scanned});
        return items;
    }
    // What the form does with a result.
    void Apply(const TDurationResult& r) {
        ++Applied[r.Id];
        auto it = Items.find(r.Id);
        if (it == Items.end()) return;
        TItem& item = it->second;
        if (r.Kind == TScanKind::ModeOnly) {
            if (item.Scanned) item.Mode = r.ModeText;
            return;
        }
        item.Scanned = true;
        item.Time = r.TimeText;
        item.Mode = r.ModeText;
        Total += r.Days;
    }

    std::map<TPlaylistItemId, TItem> Items;
    std::map<TPlaylistItemId, int> Applied;
    TPlaylistItemId LastId = 0;
    double Total = 0;
};

// Wakes the test whenever the thread queued a result, as the form's posted wake-up would.
struct TWake {
    void Notify() {
        std::lock_guard lock(Lock);
        ++Count;
        Changed.notify_all();
    }
    std::mutex Lock;
    std::condition_variable Changed;
    int Count = 0;
};

// Takes and applies results until the thread is idle and nothing is left.
void Drain(TDurationThread& thread, TWake& wake, TList& list) {
    auto deadline = std::chrono::steady_clock::now() + Patience;
    for (;;) {
        int seen;
        {
            std::lock_guard lock(wake.Lock);
            seen = wake.Count;
        }
        for (const TDurationResult& r : thread.TakeResults()) list.Apply(r);
        if (!thread.Scanning()) {
            for (const TDurationResult& r : thread.TakeResults()) list.Apply(r);
            return;
        }
        std::unique_lock lock(wake.Lock);
        if (!wake.Changed.wait_until(lock, deadline, [&] { return wake.Count != seen; })) {
            ADD_FAILURE() << "the scan does not end";
            return;
        }
    }
}

// Measures without files: each song's facts are set by the test, and a song can be held until
// the test lets it go, so that requests arrive while it is being measured.
struct TGate {
    TSongFacts Measure(const std::string& path) {
        std::unique_lock lock(Lock);
        Measured.push_back(path);
        Changed.notify_all();
        Changed.wait(lock, [&] { return !Held.count(path); });
        return Facts.count(path) ? Facts[path] : TSongFacts{};
    }
    void Hold(const std::string& path) {
        std::lock_guard lock(Lock);
        Held.insert(path);
    }
    void Release(const std::string& path) {
        std::lock_guard lock(Lock);
        Held.erase(path);
        Changed.notify_all();
    }
    // A failed test must not leave the thread held when it is joined.
    void ReleaseAll() {
        std::lock_guard lock(Lock);
        Held.clear();
        Changed.notify_all();
    }
    // Waits until path is being measured for the nth time.
    void WaitFor(const std::string& path, int nth = 1) {
        std::unique_lock lock(Lock);
        ASSERT_TRUE(Changed.wait_for(lock, Patience, [&] { return Times(path) >= nth; })) << path;
    }
    int Times(const std::string& path) const {
        return int(std::count(Measured.begin(), Measured.end(), path));
    }

    std::mutex Lock;
    std::condition_variable Changed;
    std::set<std::string> Held;
    std::map<std::string, TSongFacts> Facts;
    std::vector<std::string> Measured;
};

TSongFacts Song(int64_t ms, uint8_t mode = 1) {
    TSongFacts f;
    f.LengthMs = ms;
    f.SynthMode = mode;
    return f;
}

constexpr int64_t Minute = 60000;

} // namespace

TEST(DurationColumns, TimeModeAndHeaderTexts) {
    EXPECT_EQ(FormatDurationColumn(-1), "???");
    EXPECT_EQ(FormatDurationColumn(205500), "0:03:25.50");
    EXPECT_EQ(FormatDurationColumn(3723009), "1:02:03.00");
    EXPECT_EQ(DurationHeaderText(205.5 / 86400), "Time (0:03:25)");
    EXPECT_EQ(DurationHeaderText(3723.0 / 86400), "Time (1:02:03)");

    TempFolder dir;
    std::string song = dir.Write("piece.mid", std::string("x"));
    TScanOptions engine{false, 4}, hardware{true, 4};
    auto facts = [](uint8_t mode, uint8_t port, bool ms) {
        TSongFacts f = Song(1000, mode);
        f.HighestPort = port;
        f.MSChannels = ms;
        return f;
    };
    struct Case {
        TSongFacts facts;
        const char* text;
    } cases[] = {
        {Song(-1), "???"},
        {facts(0, 0, false), "gm"},
        {facts(2, 2, false), "GS (48 Ch)"},
        {facts(3, 1, true), "XG (32 Ch) (MS)"},
        {facts(6, 3, false), "MT-32 (64 Ch)"},
        {facts(7, 4, false), "SC-88"},
        {facts(4, 0, false), "GM2"},
        {facts(5, 0, false), "QV"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatModeColumn(c.facts, song, engine), c.text);

    TSongFacts embedded = Song(1000);
    embedded.EmbeddedDLS = true;
    EXPECT_EQ(FormatModeColumn(embedded, song, hardware), "GM / Embedded DLS");
    EXPECT_EQ(FormatModeColumn(embedded, song, engine), "GM");
    embedded.EmbeddedSoundFont = true;
    EXPECT_EQ(FormatModeColumn(embedded, song, engine), "GM / Embedded (Bank 4)");

    dir.Write("piece.sf2", std::string("x"));
    EXPECT_EQ(FormatModeColumn(Song(1000), song, hardware), "GM / piece.sf2 (Bank 1)");
    EXPECT_EQ(FormatModeColumn(Song(1000), song, engine), "GM / piece.sf2 (Bank 4)");
    dir.Write("piece002.sf2", std::string("x"));
    EXPECT_EQ(FormatModeColumn(Song(1000), song, hardware),
              "GM / piece.sf2 (Bank 1) / piece002.sf2 (Bank 2)");
    dir.Write("folder.syx", std::string("x"));
    EXPECT_EQ(FormatModeColumn(Song(1000), song, engine), "GM / piece.sf2 (Bank 4) / folder.syx");
    dir.Write("piece.syx", std::string("x"));
    EXPECT_EQ(FormatModeColumn(Song(1000), song, engine), "GM / piece.sf2 (Bank 4) / piece.syx");
}

TEST(DurationThread, MeasuresRealSongsOnItsThread) {
    TempFolder dir;
    // 411 quarter notes at 120 beats a minute: 3:25.5.
    auto made = MakeSong(480, {{Tempo(0, 500000), Note(0, 0, 60, 100), NoteOff(197280, 0, 60)}});
    made->Header[3] = 1; // one track
    made->SaveToFile(dir.File("long.mid"));
    // A track that claims more bytes than the file has.
    const char header[] = "MThd\0\0\0\6\0\0\0\1\1\xE0MTrk\xFF\xFF\xFF\xFF";
    dir.Write("broken.mid", std::string(header, sizeof header - 1));
    TList list;
    TPlaylistItemId good = list.Add(dir.Path.string(), "long.mid");
    TPlaylistItemId broken = list.Add(dir.Path.string(), "broken.mid");
    TPlaylistItemId gone = list.Add(dir.Path.string(), "missing.mid");

    TWake wake;
    TDurationThread thread([&] { wake.Notify(); });
    thread.Rescan(false, false, list.Snapshot(), {});
    Drain(thread, wake, list);

    EXPECT_EQ(list.Items[good].Time, "0:03:25.50");
    EXPECT_EQ(list.Items[good].Mode, "gm");
    for (TPlaylistItemId id : {broken, gone}) {
        EXPECT_EQ(list.Items[id].Time, "???");
        EXPECT_EQ(list.Items[id].Mode, "???");
    }
    EXPECT_EQ(DurationHeaderText(list.Total), "Time (0:03:25)");

    // A plain request later measures only what is new.
    TPlaylistItemId added = list.Add(dir.Path.string(), "long.mid");
    thread.Rescan(false, false, list.Snapshot(), {});
    Drain(thread, wake, list);
    EXPECT_EQ(list.Applied, (std::map<TPlaylistItemId, int>{{good, 1}, {broken, 1}, {gone, 1}, {added, 1}}));
    EXPECT_EQ(DurationHeaderText(list.Total), "Time (0:06:51)");
}

class HeldScan : public ::testing::Test {
protected:
    HeldScan() {
        for (const char* name : {"a.mid", "b.mid", "c.mid", "d.mid"}) {
            Gate.Facts[Path(name)] = Song(Minute);
        }
    }
    ~HeldScan() override {
        Gate.ReleaseAll();
        Thread.Terminate();
    }
    std::string Path(const std::string& name) const { return Dir.Path.string() + "/" + name; }
    TPlaylistItemId Add(const std::string& name) { return List.Add(Dir.Path.string(), name); }

    TempFolder Dir;
    TGate Gate;
    TList List;
    TWake Wake;
    TDurationThread Thread{[this] { Wake.Notify(); },
                           [this](const std::string& p) { return Gate.Measure(p); }};
};

TEST_F(HeldScan, AModeOnlyRescanDuringTheFirstScanLeavesNoItemWithoutColumns) {
    Dir.Write("a.sf2", std::string("x"));
    TPlaylistItemId a = Add("a.mid"), b = Add("b.mid"), c = Add("c.mid");
    Gate.Hold(Path("b.mid"));
    Thread.Rescan(false, false, List.Snapshot(), {false, 1});
    Gate.WaitFor(Path("b.mid"));
    // a is done (and maybe not yet shown), b is being measured, c waits.
    Thread.Rescan(true, false, List.Snapshot(), {false, 5});
    Gate.Release(Path("b.mid"));
    Drain(Thread, Wake, List);

    for (TPlaylistItemId id : {a, b, c}) {
        EXPECT_TRUE(List.Items[id].Scanned) << id;
        EXPECT_EQ(List.Items[id].Time, "0:01:00.00");
    }
    EXPECT_EQ(List.Items[a].Mode, "GM / a.sf2 (Bank 5)"); // the newer request's settings
    EXPECT_EQ(DurationHeaderText(List.Total), "Time (0:03:00)");

    // Once all are shown, a mode-only rescan renews the mode and keeps the total.
    Thread.Rescan(true, false, List.Snapshot(), {false, 7});
    Drain(Thread, Wake, List);
    EXPECT_EQ(List.Items[a].Mode, "GM / a.sf2 (Bank 7)");
    EXPECT_EQ(DurationHeaderText(List.Total), "Time (0:03:00)");
}

TEST_F(HeldScan, FilesAddedDuringAPassGetOneMorePass) {
    TPlaylistItemId a = Add("a.mid"), b = Add("b.mid");
    Gate.Hold(Path("a.mid"));
    Thread.Rescan(false, false, List.Snapshot(), {});
    Gate.WaitFor(Path("a.mid"));
    TPlaylistItemId c = Add("c.mid"), d = Add("d.mid");
    Thread.Rescan(false, false, List.Snapshot(), {});
    Gate.Release(Path("a.mid"));
    Drain(Thread, Wake, List);

    EXPECT_EQ(List.Applied, (std::map<TPlaylistItemId, int>{{a, 1}, {b, 1}, {c, 1}, {d, 1}}));
    EXPECT_EQ(Gate.Measured.size(), 4u);
    EXPECT_EQ(DurationHeaderText(List.Total), "Time (0:04:00)");
}

TEST_F(HeldScan, RescanAllCountsEveryItemOnceWhatEverWasUnderWay) {
    TPlaylistItemId a = Add("a.mid"), b = Add("b.mid"), c = Add("c.mid");
    Gate.Hold(Path("b.mid"));
    Thread.Rescan(false, false, List.Snapshot(), {});
    Gate.WaitFor(Path("b.mid"));
    for (const TDurationResult& r : Thread.TakeResults()) List.Apply(r); // a is shown
    // "Ignore End of Track" changed: the lengths change, the total starts again.
    for (const char* name : {"a.mid", "b.mid", "c.mid"}) Gate.Facts[Path(name)] = Song(2 * Minute);
    List.Total = 0;
    Thread.Rescan(false, true, List.Snapshot(), {});
    Gate.Release(Path("b.mid"));
    Drain(Thread, Wake, List);

    EXPECT_EQ(Gate.Times(Path("b.mid")), 2); // measured again: the first answer was outdated
    for (TPlaylistItemId id : {a, b, c}) EXPECT_EQ(List.Items[id].Time, "0:02:00.00") << id;
    EXPECT_EQ(List.Applied[b], 1);
    EXPECT_EQ(DurationHeaderText(List.Total), "Time (0:06:00)");
}

TEST_F(HeldScan, ForgottenItemsAreNeitherMeasuredNorHandedBack) {
    TPlaylistItemId a = Add("a.mid"), b = Add("b.mid"), c = Add("c.mid");
    Gate.Hold(Path("a.mid"));
    Thread.Rescan(false, false, List.Snapshot(), {});
    Gate.WaitFor(Path("a.mid"));
    Thread.Forget({a, b});
    List.Items.erase(a);
    List.Items.erase(b);
    Gate.Release(Path("a.mid"));
    Drain(Thread, Wake, List);
    EXPECT_EQ(List.Applied, (std::map<TPlaylistItemId, int>{{c, 1}}));
    EXPECT_EQ(Gate.Times(Path("b.mid")), 0);
}

TEST(DurationThreadShutDown, StopsBeforeTheNextItemWhileAHandBackWaits) {
    constexpr UINT WM_SCAN_RESULTS = 0x0401; // any number: nobody reads it here
    TempFolder dir;
    std::string a = dir.Path.string() + "/a.mid", b = dir.Path.string() + "/b.mid";
    // The form's wake-up: a post to a window whose queue nobody drains meanwhile.
    TMessageReceiver window([](const TMessage&) { return LRESULT(0); });
    TGate gate;
    TDurationThread thread([&] { PostMessage(window.Handle(), WM_SCAN_RESULTS, 0, 0); },
                           [&](const std::string& p) { return gate.Measure(p); });
    // Destroyed before the thread: an assertion that ends the test early must not leave it held.
    std::unique_ptr<TGate, void (*)(TGate*)> release(&gate, [](TGate* g) { g->ReleaseAll(); });
    std::vector<TScanItem> items;
    for (const char* name : {"a.mid", "b.mid", "c.mid"})
        items.push_back({items.size() + 1, dir.Path.string(), name});
    gate.Hold(b);
    thread.Rescan(false, false, items, {});
    gate.WaitFor(b);
    EXPECT_EQ(window.QueuedCount(), 1); // a's result waits to be taken

    auto stopped = std::async(std::launch::async, [&] { thread.Terminate(); });
    while (!thread.Terminated()) std::this_thread::yield();
    gate.Release(b);
    ASSERT_EQ(stopped.wait_for(Patience), std::future_status::ready);
    EXPECT_EQ(gate.Measured, (std::vector<std::string>{a, b}));
    EXPECT_EQ(thread.TakeResults().size(), 1u); // b's answer came too late to count
    thread.Terminate();
}
