#include "sequence/cmpMidiData.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "platform/rtl/AtomicFile.h"
#include "platform/virtualmem/VirtualMemory.h"
#include "platform/zip/ZipRead.h"
#include "sequence/ConvEngine.h"
#include "sequence/Mus2Midi.h"
#include "sequence/cmpRiffStream.h"

namespace {
const std::thread::id StartThread = std::this_thread::get_id();

constexpr int64_t KiB = 1024;
constexpr int64_t MiB = 1024 * KiB;
constexpr uint64_t GiB = 1024 * 1024 * 1024;

// A load's image, records and blocks together stay within the memory the system has free (a
// small zipped song of empty metas can ask for many times its image); the floor keeps ordinary
// songs opening when the system reports little or nothing.
constexpr uint64_t MinLoadBudget = 32 * MiB;

// Every track read holds a reservation of its own, which costs the process one or two memory
// mappings, and the system allows a fixed number of them; some are left for the rest.
constexpr int64_t MappingsPerTrack = 2;
constexpr int64_t MappingsKept = 1024;

std::string ExtractFileExt(const std::string& fileName) {
    size_t slash = fileName.rfind('/');
    size_t dot = fileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return fileName.substr(dot);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
    return fileName.substr(0, fileName.size() - ExtractFileExt(fileName).size()) + ext;
}

std::string ExtractFileName(const std::string& fileName) {
    size_t slash = fileName.rfind('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

std::string LowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Cut to at most max bytes without splitting a UTF-8 sequence.
std::string CutUtf8(const std::string& s, size_t max) {
    if (s.size() <= max) return s;
    size_t n = max;
    while (n > 0 && (static_cast<uint8_t>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

std::string ContentTypeOf(const uint8_t b[16]) {
    auto is = [&](int at, const char* text) { return std::memcmp(b + at, text, 4) == 0; };
    if (is(0, "MThd")) return ".mid";
    if (is(0, "MUS\x1A")) return ".mus";
    if (is(0, "FORM") && is(8, "XDIR")) return ".xmi";
    if (is(0, "RIFF") && is(8, "MIDS")) return ".mds";
    if (is(0, "RIFF") && is(8, "RMID")) return ".rmi";
    if (is(0, "PK\x03\x04")) return ".miz";
    return {};
}

// First 16 bytes of the file; what cannot be read stays zero.
void ReadSignature(const std::string& fileName, uint8_t b[16]) {
    std::memset(b, 0, 16);
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    size_t done = 0;
    while (done < 16) {
        ssize_t n = ::read(fd, b + done, 16 - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
}

// Trimmed of blanks and control characters, ASCII letters in lower case.
std::string DeviceKey(const std::string& name) {
    size_t first = 0, last = name.size();
    while (first < last && static_cast<uint8_t>(name[first]) <= ' ') ++first;
    while (last > first && static_cast<uint8_t>(name[last - 1]) <= ' ') --last;
    return LowerAscii(name.substr(first, last - first));
}

void WriteBE32(TStream& stream, uint32_t value) {
    uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    stream.WriteBuffer(b, 4);
}

} // namespace

TMidiDataHooks MidiDataHooks{
    [] {},
    [] { return std::this_thread::get_id() == StartThread; },
    [] { return AvailablePhysicalMemory(); },
    [] { return std::string(); },
    [] { return std::chrono::system_clock::now(); },
    [] { return VirtualMappingsLeft(); },
};

TMidiData::TMidiData() : Hooks(MidiDataHooks) {
    SetWord(0, 1);
    SetWord(2, 384);
}

TMidiData::~TMidiData() {
    Clear();
}

void TMidiData::SetWord(int index, int value) {
    Header[size_t(index) * 2] = uint8_t(value >> 8);
    Header[size_t(index) * 2 + 1] = uint8_t(value);
}

void TMidiData::SetActive(bool value) {
    if (value == FActive) return;
    if (!value)
        Clear();
    else if (!FFileName.empty())
        Open();
    else
        New();
}

int TMidiData::GetSMPTE() const {
    int division = Word(2);
    return division & 0x8000 ? division : 0;
}

int TMidiData::GetPPQN() const {
    int division = Word(2);
    if (!(division & 0x8000)) return division;
    int ticks = division & 0xFF;
    int rate = -static_cast<int8_t>(division >> 8);
    if (rate == 29) return RoundSingle(float(ticks) * 29.97f / 2);
    return (ticks * rate) >> 1;
}

void TMidiData::SetPPQN(int value) {
    if ((value & 0xFFFF) == Word(2)) return;
    SetWord(2, value & 0xFFFF);
    HeaderModified = true;
}

void TMidiData::Clear() {
    HeaderExtra.reset();
    HeaderExtraSize = 0;
    Tracks.clear();
    UsedInstruments.clear();
    UsedKits.clear();
    SetWord(0, 1);
    SetWord(1, 0);
    SetWord(2, 384);
    ClearModified();
    FActive = false;
    SoundFontData.reset();
    SoundFontSize = 0;
    DLSData.reset();
    DLSSize = 0;
    ContentType.clear();
    FileExt.clear();
}

void TMidiData::New() {
    Clear();
    FFileName.clear();
    FActive = true;
}

bool TMidiData::IsModified() const {
    if (HeaderModified) return true;
    return std::any_of(Tracks.begin(), Tracks.end(), [](const auto& t) { return t->Modified; });
}

void TMidiData::ClearModified() {
    HeaderModified = false;
    for (auto& t : Tracks) t->Modified = false;
}

void TMidiData::Open() {
    std::unique_ptr<TStream> source;
    try {
        StartLoad();
        TRiffStream* riff = nullptr;
        source = OpenSource(riff);
        std::string ext = LowerAscii(FileExt);
        if (ext != ".mid" && ext != ".kar") FFileName = ChangeFileExt(FFileName, ".mid");
        ReadWithinBudget(*source);
        if (Tracks.empty()) throw EMidiData("The song holds no tracks");
        FActive = true;
        if (riff) ReadEmbeddedBank(*riff);
    } catch (...) {
        source.reset();
        Clear();
        throw;
    }
    ClearModified();
}

// Empty, with the file's type read from its first bytes.
void TMidiData::StartLoad() {
    Clear();
    SoundFontSize = 0;
    DLSSize = 0;
    FileExt = ExtractFileExt(FFileName);

    uint8_t signature[16];
    ReadSignature(FFileName, signature);
    ContentType = ContentTypeOf(signature);

    UsedInstruments.clear();
    UsedInstruments.reserve(32);
    UsedInstruments.push_back(0);
    UsedKits.clear();
    UsedKits.reserve(16);
    UsedKits.push_back(0);
    std::memset(ChannelFirstPatches.data(), 0xFF, sizeof ChannelFirstPatches);
}

// The standard file's bytes: converted in memory, inside a RIFF file's data chunk (riff set), or
// the file itself.
std::unique_ptr<TStream> TMidiData::OpenSource(TRiffStream*& riff) {
    if (ContentType == ".mus" || ContentType == ".xmi" || ContentType == ".mds" || ContentType == ".miz")
        return ConvertedImage();
    if (ContentType == ".rmi") {
        auto stream = std::make_unique<TRiffStream>(FFileName, fmOpenRead);
        stream->Descend("RMID", MMIO_FINDRIFF);
        stream->Descend("data", MMIO_FINDCHUNK);
        riff = stream.get();
        return stream;
    }
    return std::make_unique<TFileStream>(FFileName, fmOpenRead);
}

namespace {
// The standard image of a file of another format; a file that does not convert is refused with
// the reason. Errors opening the file or the archive reach the caller as they are.
void ConvertToSmf(const std::string& fileName, const std::string& type, TMemoryStream& image) {
    if (type == ".mus") {
        TMemoryStream score;
        score.LoadFromFile(fileName);
        bool converted = false;
        try {
            converted = MusToMidi(CutUtf8(ExtractFileName(fileName), 127), score, image);
        } catch (const std::exception&) {
        }
        if (!converted) throw EReadError("Stream read error: the MUS score is damaged or ends early");
    } else if (type == ".miz") {
        TZipRead zip(fileName);
        try {
            // Entry 0 is the song, whatever its name; more than a song can hold is refused unread.
            if (zip.Count() == 0) throw EZipError("it holds no files");
            image.SetSize(int64_t(std::min(zip.EntrySize(0), MaxSongImageBytes)));
            image.SetPosition(0);
            zip.UnZip(0, image, MaxSongImageBytes);
        } catch (const EZipError& e) {
            throw EMidiData("Archive not unpacked: " + e.Message());
        }
    } else {
        const char* kind = type == ".xmi" ? "XMI" : "MIDS";
        try {
            TConvEngine engine;
            engine.LoadFromFile(fileName);
            if (type == ".xmi") engine.ConvertXMITiming();
            engine.SaveSMF(image);
        } catch (const std::exception& e) {
            throw EReadError(std::string("Stream read error: the ") + kind +
                             " data is damaged or ends early (" + e.what() + ")");
        }
        if (image.Size() == 0)
            throw EReadError(std::string("Stream read error: the ") + kind + " file holds no song");
    }
}
} // namespace

// A conversion takes as long as its file: on the main thread it runs beside the message loop.
std::unique_ptr<TMemoryStream> TMidiData::ConvertedImage() {
    auto image = std::make_unique<TMemoryStream>();
    const auto start = Hooks.Now();
    std::future<void> done;
    if (Hooks.IsMainThread()) try {
            done = std::async(std::launch::async, ConvertToSmf, FFileName, ContentType, std::ref(*image));
        } catch (const std::system_error&) {
        }
    if (done.valid()) {
        while (done.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) PumpLongLoad(start);
        done.get();
    } else {
        ConvertToSmf(FFileName, ContentType, *image);
    }
    image->SetPosition(0);
    return image;
}

// Half a second into a load on the main thread, the message loop is pumped once with Busy set.
void TMidiData::PumpLongLoad(std::chrono::system_clock::time_point start) {
    if (Hooks.Now() - start <= std::chrono::milliseconds(500) || !Hooks.IsMainThread()) return;
    TBusyScope busy;
    Hooks.ProcessMessages();
}

// The tracks take their room from the memory the machine has free, less an image's own.
void TMidiData::ReadWithinBudget(TStream& source) {
    int64_t budget = int64_t(std::max(Hooks.AvailablePhysicalMemory(), MinLoadBudget));
    if (auto* image = dynamic_cast<TCustomMemoryStream*>(&source)) budget -= image->Size();
    std::atomic<int64_t> left(budget);
    FLoadBudget = &left;
    struct TBudgetScope {
        std::atomic<int64_t>*& Budget;
        ~TBudgetScope() { Budget = nullptr; }
    } scope{FLoadBudget};
    if (budget < 0) throw EMidiTrackStream("Song too large for the available memory");
    ReadHeader(source);
    ReadTracks(source);
}

void TMidiData::ReadEmbeddedBank(TRiffStream& riff) {
    riff.Ascend();
    std::unique_ptr<uint8_t[]>* data = &SoundFontData;
    int64_t* size = &SoundFontSize;
    if (!riff.Descend("sfbk", MMIO_FINDRIFF) && !riff.Descend("sfpk", MMIO_FINDRIFF)) {
        if (!riff.Descend("DLS ", MMIO_FINDRIFF)) return;
        data = &DLSData;
        size = &DLSSize;
    }
    *size = 1;
    if (ScanMode) return;
    // Back over the form's id, size and type: the bank is kept whole, as a file of its own.
    int64_t start = riff.Seek(-12, soCurrent);
    int64_t fileSize = riff.Size();
    int64_t bytes = int64_t(riff.Chunks.back().CkInfo.cksize) + 8;
    if (start < 0 || fileSize < 0 || bytes > fileSize - start)
        throw EReadError(std::string("Stream read error: its embedded ") +
                         (data == &DLSData ? "DLS" : "SoundFont") + " bank is declared larger than the file");
    std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(bytes)]);
    riff.ReadBuffer(block.get(), bytes);
    *data = std::move(block);
    *size = bytes;
}

void TMidiData::ReadHeader(TStream& stream) {
    auto read = [&stream](void* buffer, int64_t count) {
        if (stream.Read(buffer, count) == count) return;
        throw EReadError(stream.Size() == 0 ? "Stream read error: the file is empty"
                                            : "Stream read error: the file ends inside its header");
    };
    char id[4];
    read(id, 4);
    if (std::memcmp(id, "MThd", 4) != 0) throw EMidiData("Invalid MIDI file ID");
    uint8_t b[4];
    read(b, 4);
    uint32_t length = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
    if (length <= 5) throw EMidiData("Invalid MIDI header size");
    read(Header.data(), 6);
    // A division that gives no ticks per quarter would divide by zero wherever ticks become time.
    if (GetPPQN() == 0) throw EMidiData("Invalid MIDI time division");
    if (length > 6) {
        int64_t extra = int64_t(length) - 6;
        // The claim is checked against what the stream holds before anything is allocated.
        int64_t position = stream.Position(), size = stream.Size();
        if (position < 0 || size < 0 || extra > size - position)
            throw EReadError("Stream read error: the file ends inside its header");
        std::unique_ptr<uint8_t[]> block(new uint8_t[size_t(extra)]);
        stream.ReadBuffer(block.get(), extra);
        HeaderExtra = std::move(block);
        HeaderExtraSize = extra;
    }
}

void TMidiData::MoveTempoEventsToTrack0(TMidiTrackStream& track) {
    if (track.TempoEvents.empty()) return;
    Tracks[0]->MergeTempoEvents(track.TempoEvents);
    track.DeleteTempoEvents();
}

namespace {
// A stream over bytes that stay where they are, so the track reader parses a chunk in place.
class TByteView : public TCustomMemoryStream {
public:
    TByteView(const uint8_t* data, int64_t size) { SetPointer(const_cast<uint8_t*>(data), size); }
    int64_t Write(const void*, int64_t) override { return 0; }
};

// Songs smaller than this load faster on one thread than it takes to start others.
constexpr int64_t ParallelReadBytes = 1 * MiB;
constexpr unsigned MaxReadThreads = 8;

// One track read on a worker: its chunk, and the song's lists and channel table as far as this
// track alone fills them, merged in track order afterwards.
struct TTrackJob {
    // The chunk, when the stream does not hold it in memory; committed memory, so the copy does
    // not fault page by page.
    std::unique_ptr<TVirtualMemoryStream> Copy;
    const uint8_t* Chunk = nullptr; // id, length and body
    int64_t Size = 0;
    std::unique_ptr<TMidiTrackStream> Track;
    TPatchKeyList Instruments, Kits;
    TChannelFirstPatches Channels;
    std::exception_ptr Error;
    bool Done = false;
};

// Workers read the chunks in track order as the caller publishes them, so reading the file and
// parsing it overlap.
class TTrackReaders {
public:
    TTrackReaders(std::vector<TTrackJob>& jobs, bool scanMode, unsigned threads, std::atomic<int64_t>* budget)
        : FJobs(jobs), FScanMode(scanMode), FBudget(budget) {
        try {
            for (unsigned t = 0; t < threads; ++t) FThreads.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // Fewer threads, or none: the caller then reads one by one.
        }
    }
    size_t Threads() const { return FThreads.size(); }
    ~TTrackReaders() {
        {
            std::lock_guard lock(FLock);
            FCancel = true;
        }
        FReady.notify_all();
        for (auto& t : FThreads) t.join();
    }
    // Jobs below count are set up and may be read.
    void Publish(size_t count, bool last) {
        {
            std::lock_guard lock(FLock);
            FAvailable = count;
            FLast = last;
        }
        FReady.notify_all();
    }
    // While the job is read, whileWaiting runs now and then without the lock.
    TTrackJob& Wait(size_t index, const std::function<void()>& whileWaiting) {
        std::unique_lock lock(FLock);
        while (!FDone.wait_for(lock, std::chrono::milliseconds(20), [&] { return FJobs[index].Done; })) {
            lock.unlock();
            whileWaiting();
            lock.lock();
        }
        return FJobs[index];
    }

private:
    void Work() {
        for (;;) {
            size_t i;
            {
                std::unique_lock lock(FLock);
                FReady.wait(lock, [&] { return FCancel || FNext < FAvailable || FLast; });
                if (FCancel || FNext >= FAvailable) return;
                i = FNext++;
            }
            TTrackJob& job = FJobs[i];
            try {
                job.Track = std::make_unique<TMidiTrackStream>(int(i));
                job.Track->LoadBudget = FBudget;
                std::memset(job.Channels.data(), 0xFF, sizeof job.Channels);
                TByteView chunk(job.Chunk, job.Size);
                job.Track->ReadFromSMF(chunk, job.Instruments, job.Kits, job.Channels, 0, FScanMode);
            } catch (...) {
                job.Track.reset();
                job.Error = std::current_exception();
            }
            job.Copy.reset();
            {
                std::lock_guard lock(FLock);
                job.Done = true;
            }
            FDone.notify_all();
        }
    }

    std::vector<TTrackJob>& FJobs;
    bool FScanMode;
    std::atomic<int64_t>* FBudget;
    std::mutex FLock;
    std::condition_variable FReady, FDone;
    size_t FNext = 0, FAvailable = 0;
    bool FLast = false, FCancel = false;
    std::vector<std::thread> FThreads;
};

void MergeKeys(TPatchKeyList& into, const TPatchKeyList& from) {
    for (uint32_t key : from)
        if (std::find(into.begin(), into.end(), key) == into.end()) into.push_back(key);
}

// The first value met in the song wins, so a later track fills only what is still unset.
void MergeChannels(TChannelFirstPatches& into, const TChannelFirstPatches& from) {
    for (size_t c = 0; c < into.size(); ++c) {
        if (into[c].FirstTrack == -1) into[c].FirstTrack = from[c].FirstTrack;
        if (into[c].Program == 0xFF) into[c].Program = from[c].Program;
        if (into[c].BankMSB == 0xFF) into[c].BankMSB = from[c].BankMSB;
        if (into[c].BankLSB == 0xFF) into[c].BankLSB = from[c].BankLSB;
        if (into[c].Notes == 0xFF) into[c].Notes = from[c].Notes;
    }
}
} // namespace

struct TMidiData::TReadState {
    std::chrono::system_clock::time_point LoadStart;
    std::vector<std::string> DeviceNames;
    bool PortsDiffer = false;
    int PreviousPort = -1;
};

void TMidiData::ReadTracks(TStream& stream) {
    SynthMode = 0;
    HighestPort = 0;
    MSChannelMarker = false;
    MultiPort = false;
    PartSysEx = false;
    HasLoop = false;
    const int n = Word(1);
    const int format = Word(0);
    TReadState state;
    state.LoadStart = Hooks.Now();
    if (n > MappingsKept) {
        const int64_t left = Hooks.MemoryMappingsLeft ? Hooks.MemoryMappingsLeft() : -1;
        if (left >= 0 && int64_t(n) * MappingsPerTrack + MappingsKept > left)
            throw EMidiData("Song has too many tracks to load");
    }

    // Tracks of formats 0 and 1 all start at 0 and do not depend on each other, so large songs
    // are read on several threads; format 2 chains each track's start to the one before.
    int i = format <= 1 ? ReadTracksInParallel(stream, state) : 0;
    uint32_t startTime = 0;
    for (; i < n; ++i) {
        auto track = std::make_unique<TMidiTrackStream>(i);
        track->LoadBudget = FLoadBudget;
        uint32_t endTime =
            track->ReadFromSMF(stream, UsedInstruments, UsedKits, ChannelFirstPatches, startTime, ScanMode);
        // Format 2 lays its sequences one after the other.
        if (format > 1) startTime = endTime == UINT32_MAX ? endTime : endTime + 1;
        AddReadTrack(std::move(track), state);
    }

    if ((format == 1 && n < 17) || SynthMode == SynthModeMT32 || !state.PortsDiffer) HighestPort = 0;
    if (HighestPort >= 1 && HighestPort <= 3 && n > 16) MultiPort = true;
}

int TMidiData::ReadTracksInParallel(TStream& stream, TReadState& state) {
    const int n = Word(1);
    const int64_t size = stream.Size();
    int64_t position = stream.Position();
    // Even one large track is read on a worker, so that the main thread keeps its window alive.
    unsigned threads = std::min(
        {std::max(std::thread::hardware_concurrency(), 1u), MaxReadThreads, unsigned(std::max(n, 1))});
    if (n < 1 || size - position < ParallelReadBytes) return 0;

    // Find the chunks and hand them on one by one. Anything amiss stops the search there, and
    // the one-by-one reader takes over at that chunk to report it exactly. Every chunk takes at
    // least its 8-byte header, which bounds the jobs by what the stream holds.
    auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream);
    std::vector<TTrackJob> jobs(size_t(std::min<int64_t>(n, (size - position) / 8)));
    size_t located = 0;
    {
        TTrackReaders readers(jobs, ScanMode, threads, FLoadBudget);
        if (readers.Threads() == 0) return 0;
        for (; located < jobs.size(); ++located) {
            uint8_t header[8];
            if (stream.Read(header, 8) != 8 || std::memcmp(header, "MTrk", 4) != 0) break;
            int64_t length =
                int64_t(header[4]) << 24 | int64_t(header[5]) << 16 | int64_t(header[6]) << 8 | header[7];
            if (length > size - position - 8) break;
            TTrackJob& job = jobs[located];
            job.Size = length + 8;
            if (memory) {
                job.Chunk = memory->Memory() + position;
                stream.SetPosition(position + job.Size);
            } else {
                job.Copy = std::make_unique<TVirtualMemoryStream>(job.Size, job.Size);
                std::memcpy(job.Copy->Memory(), header, 8);
                // A file's copy is read a piece at a time beside the message loop.
                for (int64_t done = 0; done < length;) {
                    const int64_t piece = std::min<int64_t>(length - done, 4 << 20);
                    stream.ReadBuffer(job.Copy->Memory() + 8 + done, piece);
                    done += piece;
                    PumpLongLoad(state.LoadStart);
                }
                job.Chunk = job.Copy->Memory();
            }
            position += job.Size;
            readers.Publish(located + 1, false);
            PumpLongLoad(state.LoadStart);
        }
        stream.SetPosition(position);
        readers.Publish(located, true);

        for (size_t i = 0; i < located; ++i) {
            TTrackJob& job = readers.Wait(i, [&] { PumpLongLoad(state.LoadStart); });
            if (job.Error) std::rethrow_exception(job.Error);
            MergeKeys(UsedInstruments, job.Instruments);
            MergeKeys(UsedKits, job.Kits);
            MergeChannels(ChannelFirstPatches, job.Channels);
            AddReadTrack(std::move(job.Track), state);
        }
    }
    return int(located);
}

// What follows the reading of track i, in track order: the message pump, the tempo move, and
// the song facts.
void TMidiData::AddReadTrack(std::unique_ptr<TMidiTrackStream> track, TReadState& state) {
    const int i = GetTrackCount();
    track->LoadBudget = nullptr; // the budget lives only as long as the load
    PumpLongLoad(state.LoadStart);

    if (i > 0) MoveTempoEventsToTrack0(*track);
    TMidiTrackStream& t = *track;
    Tracks.push_back(std::move(track));

    HasLoop = HasLoop || t.HasLoop;
    MSChannelMarker = MSChannelMarker || t.MSMarker ||
                      (t.FirstChannel == 15 && t.GetTrackName().find("bDrum") != std::string::npos);
    if (t.SynthMode != 0) {
        SynthMode = t.SynthMode;
        if (i > 1) MultiPort = true;
    }
    PartSysEx = PartSysEx || t.PartSysEx;

    if (!t.DeviceName.empty() && t.Port == 0) {
        std::string key = DeviceKey(t.DeviceName);
        auto it = std::find(state.DeviceNames.begin(), state.DeviceNames.end(), key);
        if (it == state.DeviceNames.end()) it = state.DeviceNames.insert(state.DeviceNames.end(), key);
        t.Port = uint8_t(it - state.DeviceNames.begin());
    }
    if (!t.HasNotes) t.Port = 0;
    HighestPort = std::max(HighestPort, t.Port);
    if (state.PreviousPort >= 0 && state.PreviousPort != t.Port) state.PortsDiffer = true;
    state.PreviousPort = t.Port;
}

void TMidiData::WriteHeader(TStream& stream) {
    // The tracks' absolute times already lay format-2 sequences one after another, and a format
    // above 2 was read as format 2: written as such it would move the later tracks again.
    if (Word(0) > 1) SetWord(0, 1);
    stream.WriteBuffer("MThd", 4);
    WriteBE32(stream, uint32_t(6 + HeaderExtraSize));
    stream.WriteBuffer(Header.data(), 6);
    if (HeaderExtraSize > 0) stream.WriteBuffer(HeaderExtra.get(), HeaderExtraSize);
}

void TMidiData::SaveToStream(TStream& stream) {
    WriteHeader(stream);
    for (auto& t : Tracks) t->WriteToSMF(stream);
    ClearModified();
}

void TMidiData::SaveToFile(const std::string& fileName) {
    // The old song is replaced only by a complete new one.
    TAtomicFileStream file(fileName);
    WriteHeader(file);
    for (auto& t : Tracks) t->WriteToSMF(file);
    file.Commit();
    ClearModified();
}

bool TMidiData::AddTrack(int trackNo) {
    bool created0 = false;
    if (trackNo > 0 && Tracks.empty()) {
        AddTrack(0);
        created0 = true;
    }
    uint64_t available = Hooks.AvailablePhysicalMemory();
    int64_t reserve = 1 * MiB, commit = 64 * KiB;
    if (available > GiB) {
        reserve = 8 * MiB;
        commit = 512 * KiB;
    } else if (available > 256 * uint64_t(MiB)) {
        reserve = 2 * MiB;
        commit = 128 * KiB;
    }
    auto track = std::make_unique<TMidiTrackStream>(trackNo, reserve, commit);
    AddDefaultEvents(*track);
    Tracks.push_back(std::move(track));
    SetWord(1, GetTrackCount());
    HeaderModified = true;
    return created0;
}

void TMidiData::AddDefaultEvents(TMidiTrackStream& track) {
    track.AddMetaEvent(0, MetaEndOfTrack, nullptr, 0);
    track.TrackNameEvent = track.AddMetaEvent(0, MetaTrackName, nullptr, 0);
    if (track.TrackNo != 0) return;
    static const uint8_t tempo[3] = {0x07, 0xA1, 0x20}; // 500000 us per quarter note
    track.AddMetaEvent(0, MetaTempo, tempo, 3);

    std::time_t now = std::chrono::system_clock::to_time_t(Hooks.Now());
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::snprintf(text, sizeof text, "Date: %04d.%02d.%02d  Time: %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    track.AddMetaEvent(0, MetaTextEvent, reinterpret_cast<const uint8_t*>(text), int(std::strlen(text)));

    std::string recorded = "Recorded by " + Hooks.MainWindowCaption() + " from Quillmont";
    track.AddMetaEvent(0, MetaTextEvent, reinterpret_cast<const uint8_t*>(recorded.data()),
                       int(recorded.size()));
}
