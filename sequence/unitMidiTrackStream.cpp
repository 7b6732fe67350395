#include "sequence/unitMidiTrackStream.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "platform/virtualmem/VirtualMemory.h"

namespace {

constexpr int RecordSize = sizeof(TMidiEventData);
// The reader commits the event array in steps of this many bytes as it fills it.
constexpr int64_t RoomStep = int64_t(4) << 20;
// What the allocator adds to each event block, as the load budget counts it.
constexpr int64_t BlockOverhead = 16;
// Block bytes are taken from the budget in batches of about this size.
constexpr int64_t BudgetBatch = int64_t(64) << 10;
static_assert(std::endian::native == std::endian::little,
              "the reader composes records as little-endian words");
static_assert(offsetof(TMidiEventData, Len) == 4 && offsetof(TMidiEventData, Event) == 6);

bool IsEndOfTrack(const TMidiEventData& e) {
    return e.Event.Status == StatusMeta && e.Len != 0 && e.Event.Data()[0] == MetaEndOfTrack;
}

// Triples compare only events that carry no block: in a SysEx or meta event the bytes after the
// status are a pointer, not data.
bool SameTriple(const TMidiEventData& e, const TEventData& t) {
    return !OwnsBlock(e) && e.Event.Status == t.Status && e.Event.Data1 == t.Data1 &&
           e.Event.Data2 == t.Data2;
}

void WriteTriple(TMidiEventData& e, const TEventData& t) {
    e.Event.Status = t.Status;
    e.Event.Data1 = t.Data1;
    e.Event.Data2 = t.Data2;
}

uint8_t* CopyBlock(const uint8_t* bytes, size_t size) {
    uint8_t* block = NewEventBlock(size);
    if (size) std::memcpy(block, bytes, size);
    return block;
}

TEventData ChannelEvent(uint8_t status, uint8_t data1, uint8_t data2) {
    TEventData e{};
    e.Status = status;
    e.Data1 = data1;
    e.Data2 = data2;
    return e;
}

// ---- Reading ----------------------------------------------------------------------------------

[[noreturn]] void RunsPastChunk() {
    throw EMidiTrackStream("Track event runs past the end of its chunk");
}
[[noreturn]] void TooLong() {
    throw EMidiTrackStream("Track event too long for its record");
}

// Every read of a chunk goes through this cursor; nothing reads past End.
struct TChunkCursor {
    const uint8_t* P;
    const uint8_t* End;

    uint8_t Byte() {
        if (P == End) RunsPastChunk();
        return *P++;
    }
    // A delta time: any number of bytes, kept in 32 bits.
    uint32_t Delta() {
        if (P != End && *P < 0x80) return *P++;
        uint32_t v = 0;
        uint8_t b;
        do {
            b = Byte();
            v = (v << 7) | (b & 0x7F);
        } while (b & 0x80);
        return v;
    }
    // A data length: saturates above 32 bits so that an absurd length fails instead of wrapping.
    uint64_t Length() {
        uint64_t v = 0;
        uint8_t b;
        do {
            b = Byte();
            v = std::min<uint64_t>((v << 7) | (b & 0x7F), uint64_t(1) << 32);
        } while (b & 0x80);
        return v;
    }
    const uint8_t* Take(uint64_t n) {
        if (n > uint64_t(End - P)) RunsPastChunk();
        const uint8_t* at = P;
        P += n;
        return at;
    }
};

// Adds packed patch keys that are not yet in a list; large lists get a hash index so that a
// track full of distinct patches stays linear.
class TKeyAdder {
public:
    explicit TKeyAdder(TPatchKeyList& list) : List(list) {}
    void Add(uint32_t key) {
        if (key == Last) return;
        Last = key;
        if (!Indexed) {
            if (std::find(List.begin(), List.end(), key) != List.end()) return;
            if (List.size() < 64) {
                List.push_back(key);
                return;
            }
            Index.insert(List.begin(), List.end());
            Indexed = true;
        }
        if (Index.insert(key).second) List.push_back(key);
    }

private:
    TPatchKeyList& List;
    std::unordered_set<uint32_t> Index;
    bool Indexed = false;
    uint32_t Last = 0xFFFFFFFF;
};

bool KeptInScanMode(uint8_t type) {
    switch (type) {
    case MetaTrackName:
    case MetaMarker:
    case MetaDeviceName:
    case MetaPort:
    case MetaEndOfTrack:
    case MetaTempo:
    case MetaTimeSignature:
    case MetaKeySignature:
    case MetaSequencerSpecific:
        return true;
    default:
        return false;
    }
}

template <size_t N> bool Matches(const uint8_t* d, const std::array<uint8_t, N>& bytes) {
    return std::memcmp(d, bytes.data(), N) == 0;
}

// The synth mode a SysEx (its bytes after F0) switches to; 0 for any other message.
uint8_t SysExSynthMode(const uint8_t* d, uint64_t n) {
    if (n == 5 && d[0] == 0x7E && Matches(d + 2, SysExGMOnBody)) return SynthModeGM;
    if (n == 10 && d[0] == 0x41 && Matches(d + 2, SysExGSResetBody)) return SynthModeGS;
    if (n == 10 && d[0] == 0x41 && Matches(d + 2, SysExSC88ModeHead)) return SynthModeSC88;
    if (n == 8 && d[0] == 0x43 && Matches(d + 2, SysExXGOnBody)) return SynthModeXG;
    if (n == 5 && d[0] == 0x7E && Matches(d + 2, SysExGM2OnBody)) return SynthModeGM2;
    if (n == 10 && Matches(d, SysExQVBody)) return SynthModeQV;
    if (n >= 4 && Matches(d, SysExMT32Head)) return SynthModeMT32;
    return 0;
}

// A GS or XG message that sets up one part of the synthesizer.
bool IsPartSysEx(const uint8_t* d, uint64_t n) {
    if (n == 11)
        return d[0] == 0x41 && d[2] == 0x42 && d[3] == 0x12 && d[4] == 0x40 && (d[5] >> 4) == 1 && d[6] == 0;
    if (n == 8) return d[0] == 0x43 && d[2] == 0x4C && d[3] == 0x08 && d[5] >= 1 && d[5] <= 3;
    if (n == 51) return d[0] == 0x43 && d[2] == 0x4C && d[3] == 0x00 && d[4] == 0x29 && d[5] == 0x08;
    return false;
}

// One read of a chunk: parses, analyses and stores every event in a single sweep.
class TTrackReader {
public:
    TTrackReader(TMidiTrackStream& track, TPatchKeyList& instruments, TPatchKeyList& kits,
                 TChannelFirstPatches& channels, uint32_t startTime, bool scanMode)
        : T(track), Instruments(instruments), Kits(kits), Channels(channels), StartTime(startTime),
          ScanMode(scanMode), StopAtEnd(!IgnoreEndofTrack.load()) {}

    // Stores at most capacity records at out, in the track's reserved room, committing it as the
    // records come; Filled counts those stored so far, also when the chunk turns out to be broken.
    void Read(const uint8_t* begin, const uint8_t* end, TMidiEventData* out, int64_t capacity);
    // Takes bytes from the load's budget, if there is one.
    void Charge(int64_t bytes);
    // The chunk's bytes from here on, when they are a copy of ours (page-aligned), are given back
    // as the reader leaves them behind: a song read from a file is not held twice.
    uint8_t* ReleaseFrom = nullptr;

    bool EndSeen = false;
    uint32_t EndTime = 0;
    int64_t Filled = 0;
    int64_t Charged = 0; // room for records taken from the budget

private:
    int64_t MoreRoom(int64_t count, int64_t capacity);
    void ReleaseBehind(const uint8_t* at);

    // The facts every channel message touches, in registers for the whole chunk.
    struct TChannelFacts {
        bool FirstChannel, HasNotes, SeveralChannels;
        uint8_t ChannelOfFirst;
        uint16_t NoteChannels; // channels whose note-on is already in the table
    };
    uint64_t ReadChannelMessage(TChunkCursor& c, uint8_t& status, uint8_t& running, uint32_t time,
                                TChannelFacts& facts);
    uint8_t* ReadSysEx(TChunkCursor& c, uint16_t& len, int64_t& blockBytes);
    uint8_t* ReadMeta(TChunkCursor& c, uint16_t& len, int64_t& blockBytes);
    void AnalyseMeta(TMidiEventData* e, uint8_t type, const uint8_t* d, uint64_t n);
    void AnalyseSysEx(const uint8_t* d, uint64_t n);
    void AnalyseController(TChannelFirstPatch& cp, uint8_t number, uint8_t value, uint32_t time);
    void AnalyseProgram(TChannelFirstPatch& cp, uint8_t channel, uint8_t program);

    TMidiTrackStream& T;
    TKeyAdder Instruments, Kits;
    TChannelFirstPatches& Channels;
    uint32_t StartTime;
    bool ScanMode;
    bool StopAtEnd;
    bool FirstProgram = true, FirstMSB = true, FirstLSB = true;
    int LoopMarkers = 0;
    uint32_t LoopTime = 0;
};

void TTrackReader::Read(const uint8_t* begin, const uint8_t* end, TMidiEventData* out, int64_t capacity) {
    TChunkCursor c{begin, end};
    uint32_t time = StartTime;
    uint8_t running = 0;
    int64_t count = 0;
    int64_t room = std::min<int64_t>(T.Size() / RecordSize, capacity);
    int64_t blockBytes = 0; // charged in batches
    TChannelFacts facts{true, T.HasNotes, T.SeveralChannels, T.FirstChannel, 0};

    try {
        while (c.P < c.End) {
            // Times stop at the 32-bit maximum rather than wrap: every search in a track relies
            // on its times never going back.
            const uint32_t delta = c.Delta();
            time = delta > UINT32_MAX - time ? UINT32_MAX : time + delta;
            const uint8_t b = c.Byte();
            uint8_t status = b;
            // The record is built in two words, Time, Len and Status, then the 8 bytes from Data1
            // on (the data bytes or the block pointer): a record built on the stack and copied
            // stalls on store forwarding.
            uint64_t payload = 0;
            uint16_t len = 0;
            uint8_t* block = nullptr;
            if (b < StatusSysEx)
                payload = ReadChannelMessage(c, status, running, time, facts);
            else if (IsSysExStatus(status))
                block = ReadSysEx(c, len, blockBytes);
            else if (status == StatusMeta)
                block = ReadMeta(c, len, blockBytes);
            // Any other system status is an event of that status alone.
            if (count >= room || blockBytes >= BudgetBatch) {
                try {
                    if (count >= room) {
                        room = MoreRoom(count, capacity);
                        ReleaseBehind(c.P);
                    }
                    Charge(blockBytes);
                    blockBytes = 0;
                } catch (...) {
                    if (block) FreeEventBlock(block);
                    throw;
                }
            }
            auto* e = reinterpret_cast<uint8_t*>(out + count);
            if (block) payload = reinterpret_cast<uintptr_t>(block);
            const uint64_t head = time | uint64_t(len) << 32 | uint64_t(status) << 48;
            std::memcpy(e, &head, 8);
            std::memcpy(e + 7, &payload, 8);
            ++count;
            if (status == StatusMeta) {
                if (len) AnalyseMeta(out + count - 1, block[0], block + 1, len - 1u);
                if (EndSeen && StopAtEnd) break;
            }
        }
    } catch (...) {
        Filled = count;
        throw;
    }
    Filled = count;
    Charge(blockBytes);
    T.HasNotes = facts.HasNotes;
    T.SeveralChannels = facts.SeveralChannels;
    T.FirstChannel = facts.ChannelOfFirst;
    EndTime = time;
}

// status: the byte read, or the running status it stands for. Answers the record's data bytes
// (none in scan mode).
uint64_t TTrackReader::ReadChannelMessage(TChunkCursor& c, uint8_t& status, uint8_t& running, uint32_t time,
                                          TChannelFacts& facts) {
    // Second data byte by the status's high nibble; status 0 (a data byte before any status)
    // has none.
    static constexpr bool TwoDataBytes[16] = {false, false, false, false, false, false, false, false,
                                              true,  true,  true,  true,  false, false, true,  false};
    uint8_t d1 = status, d2 = 0;
    if (IsStatusByte(status)) {
        d1 = c.Byte();
        running = status;
    } else {
        status = running;
    }
    if (TwoDataBytes[status >> 4]) d2 = c.Byte();
    const uint8_t ch = StatusChannel(status);
    if (ch != facts.ChannelOfFirst || facts.FirstChannel) {
        if (facts.FirstChannel) {
            facts.FirstChannel = false;
            facts.ChannelOfFirst = ch;
            T.NoChannelEvent = false;
        } else {
            facts.SeveralChannels = true;
        }
    }
    const bool analyse = !ScanMode;
    if (StatusKind(status) == StatusNoteOn) {
        facts.HasNotes = true;
        if (analyse && !(facts.NoteChannels & (1u << ch))) {
            facts.NoteChannels |= uint16_t(1u << ch);
            TChannelFirstPatch& cp = Channels[ch];
            cp.Notes = 1;
            if (cp.FirstTrack == -1) cp.FirstTrack = static_cast<int16_t>(T.TrackNo);
        }
    } else if (analyse && StatusKind(status) == StatusController) {
        AnalyseController(Channels[ch], d1, d2, time);
    } else if (analyse && StatusKind(status) == StatusProgram) {
        AnalyseProgram(Channels[ch], ch, d1);
    }
    return analyse ? uint64_t(d1 | uint32_t(d2) << 8) : 0;
}

// Answers the copy of the message's bytes (none in scan mode or for an empty one).
uint8_t* TTrackReader::ReadSysEx(TChunkCursor& c, uint16_t& len, int64_t& blockBytes) {
    const uint64_t n = c.Length();
    if (n > 0xFFFF) TooLong();
    const uint8_t* d = c.Take(n);
    uint8_t* block = nullptr;
    if (!ScanMode && n) {
        len = static_cast<uint16_t>(n);
        block = CopyBlock(d, n);
        blockBytes += int64_t(n) + BlockOverhead;
    }
    AnalyseSysEx(d, n);
    return block;
}

// Answers the event's block: its type, then its data (none in scan mode for a type it drops).
uint8_t* TTrackReader::ReadMeta(TChunkCursor& c, uint16_t& len, int64_t& blockBytes) {
    const uint8_t type = c.Byte();
    const uint64_t n = c.Length();
    if (n > 0xFFFE) TooLong();
    const uint8_t* d = c.Take(n);
    if (type == MetaEndOfTrack) EndSeen = true;
    if (ScanMode && !KeptInScanMode(type)) return nullptr;
    blockBytes += int64_t(n) + 1 + BlockOverhead;
    uint8_t* block = NewEventBlock(n + 1);
    block[0] = type;
    if (n) std::memcpy(block + 1, d, n);
    // A text that starts with a zero byte would read as empty everywhere.
    if (IsTextMeta(type) && n >= 2 && block[1] == 0) block[1] = ' ';
    len = static_cast<uint16_t>(n + 1);
    return block;
}

int64_t TTrackReader::MoreRoom(int64_t count, int64_t capacity) {
    if (count >= capacity) throw EMidiTrackStream("Track holds too many events");
    // Committed memory is brought in at once (the platform layer populates it): committing the
    // whole bound of the chunk up front held half its length in records before one was read.
    const int64_t before = T.Size();
    T.SetSize(std::min(capacity, count + RoomStep / RecordSize) * RecordSize);
    Charge(T.Size() - before);
    Charged += T.Size() - before;
    return std::min(T.Size() / RecordSize, capacity);
}

// Every byte before at has been read for good: the events so far own copies of their data.
void TTrackReader::ReleaseBehind(const uint8_t* at) {
    if (!ReleaseFrom) return;
    auto* upTo =
        reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(at) & ~uintptr_t(VirtualPageSize - 1));
    if (upTo <= ReleaseFrom) return;
    VirtualDecommit(ReleaseFrom, size_t(upTo - ReleaseFrom));
    ReleaseFrom = upTo;
}

void TTrackReader::Charge(int64_t bytes) {
    if (bytes <= 0 || !T.LoadBudget) return;
    if (T.LoadBudget->fetch_sub(bytes) - bytes < 0)
        throw EMidiTrackStream("Song too large for the available memory");
}

void TTrackReader::AnalyseController(TChannelFirstPatch& cp, uint8_t number, uint8_t value, uint32_t time) {
    if (IsLoopStartController(number, value)) {
        T.HasLoop = true;
        if (number == CtrlLoopMarker) {
            // A start and an end marker on the same tick mark no loop.
            if (LoopMarkers > 0 && LoopTime == time) T.HasLoop = false;
            LoopTime = time;
            ++LoopMarkers;
        }
    } else if (number == CtrlBankSelectMSB) {
        if (cp.BankMSB == 0xFF) cp.BankMSB = value;
        T.BankMSB = value;
        if (FirstMSB) {
            FirstMSB = false;
            T.FirstBankMSB = value;
        }
    } else if (number == CtrlBankSelectLSB) {
        if (cp.BankLSB == 0xFF) cp.BankLSB = value;
        T.BankLSB = value;
        if (FirstLSB) {
            FirstLSB = false;
            T.FirstBankLSB = value;
        }
    }
}

void TTrackReader::AnalyseProgram(TChannelFirstPatch& cp, uint8_t channel, uint8_t program) {
    T.NoProgram = false;
    if (cp.Program == 0xFF) cp.Program = program;
    if (cp.FirstTrack == -1) cp.FirstTrack = static_cast<int16_t>(T.TrackNo);
    if (FirstProgram) {
        FirstProgram = false;
        T.FirstProgram = program;
    } else if (program != T.FirstProgram) {
        T.SeveralPrograms = true;
    }
    const uint32_t key = uint32_t(program) << 16 | uint32_t(T.BankMSB) << 8 | T.BankLSB;
    (channel == 9 ? Kits : Instruments).Add(key);
}

void TTrackReader::AnalyseSysEx(const uint8_t* d, uint64_t n) {
    if (const uint8_t mode = SysExSynthMode(d, n)) T.SynthMode = mode;
    if (IsPartSysEx(d, n)) T.PartSysEx = true;
}

void TTrackReader::AnalyseMeta(TMidiEventData* e, uint8_t type, const uint8_t* d, uint64_t n) {
    switch (type) {
    case MetaTrackName: {
        T.TrackNameEvent = e;
        const std::string name(reinterpret_cast<const char*>(d), n);
        auto isDigit = [](char ch) { return ch >= '0' && ch <= '9'; };
        if (PosA("PartB", name))
            T.Port = 1;
        else if (PosA("PartC", name))
            T.Port = 2;
        else if (PosA("PartD", name))
            T.Port = 3;
        else if (name.size() >= 3 && name[0] >= 'B' && name[0] <= 'D' && isDigit(name[1]) && isDigit(name[2]))
            T.Port = static_cast<uint8_t>(name[0] - 'A');
        break;
    }
    case MetaMarker:
        if (n == 9 && std::memcmp(d, "loopStart", 9) == 0) T.HasLoop = true;
        break;
    case MetaDeviceName:
        if (n >= 1) T.DeviceName.assign(reinterpret_cast<const char*>(d), n);
        break;
    case MetaPort:
        if (n >= 1 && T.Port == 0) T.Port = d[0];
        break;
    case MetaTempo:
        if (T.TrackNo != 0) T.TempoEvents.push_back(e);
        break;
    case MetaSequencerSpecific:
        if (n == 3 && d[0] == 0 && d[1] == 0 && d[2] == 0x41) T.MSMarker = true;
        break;
    default:
        break;
    }
}

// ---- Writing ----------------------------------------------------------------------------------

// One routine for both passes: with a null Out it only counts bytes.
struct TBodyWriter {
    uint8_t* Out = nullptr;
    uint64_t Length = 0;

    void Byte(uint8_t b) {
        if (Out) Out[Length] = b;
        ++Length;
    }
    void Bytes(const uint8_t* p, size_t n) {
        if (Out && n) std::memcpy(Out + Length, p, n);
        Length += n;
    }
    void Number(uint32_t v) {
        uint8_t buf[MaxVarLenBytes];
        Bytes(buf, EncodeVarLen(v, buf));
    }
};

void WriteBody(const TMidiEventData* events, int count, TBodyWriter& w) {
    uint32_t previous = 0;
    int running = -1;
    for (int i = 0; i < count; ++i) {
        const TMidiEventData& e = events[i];
        const uint8_t status = e.Event.Status;
        // A stray data byte (status 0) or a meta event whose type was not kept cannot be written
        // without desynchronising the file; its time still counts in the next delta.
        if (!IsStatusByte(status) || (status == StatusMeta && e.Len == 0)) continue;
        w.Number(e.Time - previous);
        previous = e.Time;
        if (IsChannelStatus(status)) {
            // A data byte with its top bit set would read as a status after an omitted one.
            if (status != running || IsStatusByte(e.Event.Data1)) w.Byte(status);
            running = status;
            w.Byte(e.Event.Data1);
            if (StatusDataLength(status) == 2) w.Byte(e.Event.Data2);
            continue;
        }
        running = -1;
        if (status == StatusMeta) {
            const uint8_t* block = e.Event.Data();
            w.Byte(StatusMeta);
            w.Byte(block[0]);
            w.Number(e.Len - 1u);
            w.Bytes(block + 1, e.Len - 1u);
        } else if (IsSysExStatus(status)) {
            w.Byte(status);
            w.Number(e.Len);
            if (e.Len) w.Bytes(e.Event.Data(), e.Len);
        } else {
            // Any other system status travels in an escape, the form a file can carry it in.
            w.Byte(StatusEscape);
            w.Byte(0x01);
            w.Byte(status);
        }
    }
}

} // namespace

TMidiTrackStream::TMidiTrackStream(int trackNo, int64_t reserveBytes, int64_t commitBytes)
    : TVirtualMemoryStream(reserveBytes, commitBytes), TrackNo(trackNo) {}

TMidiTrackStream::~TMidiTrackStream() {
    PMidiEventData events = Events();
    for (int i = 0; i < Count; ++i)
        if (OwnsBlock(events[i])) FreeEventBlock(events[i].Event.Data());
}

// ---- Reader -------------------------------------------------------------------------------------

uint32_t TMidiTrackStream::ReadFromSMF(TStream& stream, TPatchKeyList& Instruments, TPatchKeyList& Kits,
                                       TChannelFirstPatches& Channels, uint32_t StartTime, bool ScanMode) {
    // Said with the track's number as the song counts it, from 1.
    const auto endsEarly = [this](const char* where) {
        return EReadError("Stream read error: the file ends " + std::string(where) + " track " +
                          std::to_string(TrackNo + 1));
    };
    uint8_t id[4] = {};
    const int64_t idBytes = stream.Read(id, 4);
    if (idBytes < 4 && stream.Position() >= stream.Size())
        throw endsEarly(idBytes <= 0 ? "before" : "inside");
    if (idBytes != 4 || std::memcmp(id, "MTrk", 4) != 0) throw EMidiTrackStream("Invalid track start ID");
    uint8_t lengthBytes[4];
    if (stream.Read(lengthBytes, 4) != 4) throw endsEarly("inside");
    const uint64_t length = uint64_t(lengthBytes[0]) << 24 | uint64_t(lengthBytes[1]) << 16 |
                            uint64_t(lengthBytes[2]) << 8 | lengthBytes[3];

    // A chunk in memory is parsed where it lies; any other stream is copied first.
    const uint8_t* chunk;
    std::unique_ptr<TVirtualMemoryStream> copy;
    auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream);
    const int64_t position = stream.Position();
    const int64_t available = std::max<int64_t>(stream.Size() - position, 0);
    if (memory) {
        if (length > uint64_t(available)) {
            stream.SetPosition(position + available);
            throw endsEarly("inside");
        }
        chunk = memory->Memory() + position;
        stream.SetPosition(position + int64_t(length));
    } else {
        if (length > uint64_t(available)) throw endsEarly("inside");
        // Our own copy: the reader gives its pages back as it passes them.
        copy = std::make_unique<TVirtualMemoryStream>(int64_t(length) + 1, int64_t(length) + 1);
        stream.ReadBuffer(copy->Memory(), int64_t(length));
        chunk = copy->Memory();
    }

    // One sweep: each event takes at least two bytes, so half the chunk length bounds the count.
    // The bound is only address space; room inside it is committed as records are stored, and
    // what the count does not use is given back afterwards.
    const int64_t capacity = std::min<int64_t>(int64_t(length / 2), INT32_MAX - 1);
    const bool reserveHere = Reserved < capacity * RecordSize;
    if (reserveHere && Size() == 0) GrowReservation(capacity * RecordSize);
    TTrackReader reader(*this, Instruments, Kits, Channels, StartTime, ScanMode);
    if (copy) reader.ReleaseFrom = copy->Memory();
    try {
        reader.Read(chunk, chunk + length, Events(), capacity);
    } catch (...) {
        // Nothing half-built stays behind.
        for (int64_t i = 0; i < reader.Filled; ++i)
            if (OwnsBlock(Events()[i])) FreeEventBlock(Events()[i].Event.Data());
        Count = 0;
        TrackNameEvent = nullptr;
        TempoEvents.clear();
        SetSize(0);
        throw;
    }
    Count = static_cast<int>(reader.Filled);
    const int64_t size = int64_t(Count) * RecordSize;
    SetSize(size);
    if (LoadBudget) *LoadBudget += std::max<int64_t>(reader.Charged - Size(), 0);
    // The room a loaded track keeps for insertions: its events plus 56 to 64 KiB.
    if (reserveHere) TrimReservation((size + 16 * Granule - 1) & ~(2 * Granule - 1));
    if (!reader.EndSeen) AddMetaEvent(reader.EndTime, MetaEndOfTrack, nullptr, 0);
    SetPosition(int64_t(Count) * RecordSize);
    return reader.EndTime;
}

// ---- Writer -------------------------------------------------------------------------------------

void TMidiTrackStream::WriteToSMF(TStream& stream) {
    TBodyWriter measure;
    WriteBody(Events(), Count, measure);
    if (measure.Length > 0xFFFFFFFF) throw EMidiTrackStream("Track too long for a MIDI file");
    const uint64_t length = measure.Length;
    std::unique_ptr<uint8_t[]> body(new uint8_t[length + 8]);
    std::memcpy(body.get(), "MTrk", 4);
    body[4] = uint8_t(length >> 24);
    body[5] = uint8_t(length >> 16);
    body[6] = uint8_t(length >> 8);
    body[7] = uint8_t(length);
    TBodyWriter writer;
    writer.Out = body.get() + 8;
    WriteBody(Events(), Count, writer);
    stream.WriteBuffer(body.get(), int64_t(length) + 8);
    SetPosition(int64_t(Count) * RecordSize);
}

// ---- Editing ------------------------------------------------------------------------------------

int TMidiTrackStream::FindEventIndex(uint32_t time, int mode) const {
    const PMidiEventData begin = Events(), end = Events() + Count;
    auto byTime = [](const TMidiEventData& e, uint32_t t) { return e.Time < t; };
    PMidiEventData at = std::lower_bound(begin, end, time, byTime);
    if (at == end) return -1;
    if (at->Time == time && mode == LastOfTime) {
        at = std::upper_bound(at, end, time, [](uint32_t t, const TMidiEventData& e) { return t < e.Time; }) -
             1;
    }
    return static_cast<int>(at - begin);
}

void TMidiTrackStream::GrowBy(int records) {
    const int64_t need = (int64_t(Count) + records) * RecordSize;
    if (need > Size()) SetSize(need);
}

PMidiEventData TMidiTrackStream::StoreAt(int index, uint32_t time, const TEventData& event, uint16_t length) {
    PMidiEventData at = Events() + index;
    std::memmove(at + 1, at, size_t(Count - index) * RecordSize);
    TMidiEventData e{};
    e.Time = time;
    e.Len = length;
    e.Event = event;
    std::memcpy(at, &e, RecordSize);
    ++Count;
    Modified = true;
    if (TrackNameEvent && TrackNameEvent >= at) ++TrackNameEvent;
    return at;
}

PMidiEventData TMidiTrackStream::InsertEvent(uint32_t time, const TEventData& event, uint16_t length,
                                             bool atEnd, int mode) {
    GrowBy(1);
    if (Count > 0) {
        TMidiEventData& last = Events()[Count - 1];
        // Unsigned, as times are: a track read up to the saturated maximum keeps its end there.
        if (IsEndOfTrack(last) && last.Time < time) last.Time = time;
    }
    int index;
    if (Count == 0) {
        index = 0;
    } else if (atEnd) {
        index = Count;
    } else {
        index = FindEventIndex(time, mode);
        if (index < 0) throw EMidiTrackStream("System error inserting event");
        if (index < Count - 1 && Events()[index].Time == time) ++index;
    }
    return StoreAt(index, time, event, length);
}

PMidiEventData TMidiTrackStream::InsertEventAt(int index, const TEventData& event, uint16_t length) {
    if (index < 0 || index > Count) throw EMidiTrackStream("Invalid event no");
    GrowBy(1);
    uint32_t time = 0;
    if (index > 0 && index < Count) {
        time = Events()[index].Time;
    } else if (index == Count && Count > 0) {
        // Nothing is displaced: take the last time, and keep a final End of Track last.
        const TMidiEventData& last = Events()[Count - 1];
        time = last.Time;
        const bool newIsEnd = event.Status == StatusMeta && length != 0 && event.Data()[0] == MetaEndOfTrack;
        if (IsEndOfTrack(last) && !newIsEnd) index = Count - 1;
    }
    return StoreAt(index, time, event, length);
}

PMidiEventData TMidiTrackStream::InsertSysExAt(int index, const uint8_t* bytes, int size) {
    if (!bytes || size < 1) return nullptr;
    if (size - 1 > 0xFFFF) TooLong();
    if (index < 0 || index > Count) throw EMidiTrackStream("Invalid event no");
    TEventData e{};
    e.Status = bytes[0];
    // Only SysEx, escape and meta events own a block; any other status keeps no data.
    if (!IsBlockStatus(e.Status) || size == 1) return InsertEventAt(index, e, 0);
    uint8_t* block = CopyBlock(bytes + 1, size_t(size - 1));
    e.SetData(block);
    try {
        return InsertEventAt(index, e, static_cast<uint16_t>(size - 1));
    } catch (...) {
        FreeEventBlock(block);
        throw;
    }
}

namespace {
uint8_t* MetaBlock(uint8_t metaType, const uint8_t* data, int dataLength) {
    if (dataLength < 0 || (dataLength > 0 && !data)) dataLength = 0;
    if (dataLength > 0xFFFE) TooLong();
    uint8_t* block = NewEventBlock(size_t(dataLength) + 1);
    block[0] = metaType;
    if (dataLength) std::memcpy(block + 1, data, size_t(dataLength));
    return block;
}
} // namespace

void TMidiTrackStream::AddMetaEventAt(int index, uint8_t metaType, const uint8_t* data, int dataLength) {
    if (metaType != MetaEndOfTrack && (index < 0 || index > Count))
        throw EMidiTrackStream("Invalid event no");
    uint8_t* block = MetaBlock(metaType, data, dataLength);
    const auto length = static_cast<uint16_t>(std::max(dataLength, 0) + 1);
    TEventData e{};
    e.Status = StatusMeta;
    e.SetData(block);
    try {
        if (metaType == MetaEndOfTrack)
            InsertEvent(Count ? Events()[Count - 1].Time : 0, e, length, true, FirstOfTime);
        else
            InsertEventAt(index, e, length);
    } catch (...) {
        FreeEventBlock(block);
        throw;
    }
}

PMidiEventData TMidiTrackStream::AddSysExEvent(uint32_t time, const uint8_t* bytes, int size, int mode) {
    if (!bytes || size <= 0) return nullptr;
    TEventData e{};
    const uint8_t* from = bytes;
    int n = size;
    if (bytes[0] == StatusSysEx) {
        e.Status = StatusSysEx;
        ++from;
        --n;
    } else {
        e.Status = StatusEscape;
    }
    if (n > 0xFFFF) TooLong();
    uint8_t* block = n ? CopyBlock(from, size_t(n)) : nullptr;
    e.SetData(block);
    try {
        return InsertEvent(time, e, static_cast<uint16_t>(n), false, mode);
    } catch (...) {
        if (block) FreeEventBlock(block);
        throw;
    }
}

PMidiEventData TMidiTrackStream::AddMetaEvent(uint32_t time, uint8_t metaType, const uint8_t* data,
                                              int dataLength) {
    uint8_t* block = MetaBlock(metaType, data, dataLength);
    TEventData e{};
    e.Status = StatusMeta;
    e.SetData(block);
    try {
        return InsertEvent(time, e, static_cast<uint16_t>(std::max(dataLength, 0) + 1),
                           metaType == MetaEndOfTrack, FirstOfTime);
    } catch (...) {
        FreeEventBlock(block);
        throw;
    }
}

void TMidiTrackStream::DeleteEvent(int index) {
    if (index < 0 || index >= Count) throw EMidiTrackStream("Invalid event no");
    PMidiEventData at = Events() + index;
    if (OwnsBlock(*at)) FreeEventBlock(at->Event.Data());
    if (TrackNameEvent == at)
        TrackNameEvent = nullptr;
    else if (TrackNameEvent && TrackNameEvent > at)
        --TrackNameEvent;
    std::memmove(at, at + 1, size_t(Count - index - 1) * RecordSize);
    --Count;
    Modified = true;
}

// Deletes, in one sweep that keeps the order, the events of first..last (clipped to the track)
// for which isDeleted answers true; isDeleted sees the events in order.
template <class Pred> void TMidiTrackStream::DeleteWhere(int first, int last, Pred&& isDeleted) {
    first = std::max(first, 0);
    last = std::min(last, Count - 1);
    if (first > last) return;
    PMidiEventData events = Events();
    PMidiEventData oldName = TrackNameEvent;
    int kept = first;
    bool any = false;
    for (int i = first; i <= last; ++i) {
        PMidiEventData e = events + i;
        if (isDeleted(*e)) {
            if (OwnsBlock(*e)) FreeEventBlock(e->Event.Data());
            if (e == oldName) TrackNameEvent = nullptr;
            any = true;
            continue;
        }
        if (e == oldName) TrackNameEvent = events + kept;
        if (kept != i) std::memcpy(events + kept, e, RecordSize);
        ++kept;
    }
    if (!any) return;
    const int removed = last + 1 - kept;
    std::memmove(events + kept, events + last + 1, size_t(Count - last - 1) * RecordSize);
    if (oldName && oldName > events + last) TrackNameEvent = oldName - removed;
    Count -= removed;
    Modified = true;
}

void TMidiTrackStream::DeleteTempoEvents() {
    DeleteWhere(0, Count - 1, [](const TMidiEventData& e) {
        return e.Event.Status == StatusMeta && e.Len != 0 && e.Event.Data()[0] == MetaTempo;
    });
    // The collected pointers would now point at other events.
    TempoEvents.clear();
    Modified = true;
}

namespace {
// A tempo record of our own for each given one: three data bytes make a tempo, a shorter one
// moves as it is. Stops at the first failure, the records made so far in added.
void MakeTempoRecords(const std::vector<PMidiEventData>& tempos, std::vector<TMidiEventData>& added) {
    for (size_t j = 0; j < tempos.size(); ++j) {
        const TMidiEventData& from = *tempos[j];
        const int dataLength = from.Len > 0 ? std::min(3, int(from.Len) - 1) : 0;
        TEventData e{};
        e.Status = StatusMeta;
        e.SetData(MetaBlock(MetaTempo, from.Len > 0 ? from.Event.Data() + 1 : nullptr, dataLength));
        added[j].Time = from.Time;
        added[j].Len = static_cast<uint16_t>(dataLength + 1);
        added[j].Event = e;
    }
}

// Each group of equal times is placed as the one-by-one inserts place it: an insertion goes
// after the first event of its time unless that is the last event, and a final End of Track
// moves to a later time first. The plan is made front to back, the records move back to front.
struct TTempoGroup {
    int Lo, Hi;      // old events of the group's time
    int First, Last; // its tempo events
    int Form;        // 0: old first, tempos reversed; 1: first tempo, the others reversed, old; 2: appended
};
struct TTempoPlan {
    std::vector<TTempoGroup> Groups;
    bool EndsWithEnd = false;
    uint32_t EndTime = 0; // of the final End of Track, once it has moved
};

TTempoPlan PlanTempoGroups(const TMidiEventData* events, int n, const std::vector<TMidiEventData>& added) {
    const int k = static_cast<int>(added.size());
    TTempoPlan plan;
    plan.EndsWithEnd = n > 0 && IsEndOfTrack(events[n - 1]);
    bool endMoves = plan.EndsWithEnd;
    uint32_t& endTime = plan.EndTime;
    endTime = plan.EndsWithEnd ? events[n - 1].Time : 0;
    auto timeAt = [&](int i) { return plan.EndsWithEnd && i == n - 1 ? endTime : events[i].Time; };
    for (int j = 0; j < k;) {
        const uint32_t t = added[size_t(j)].Time;
        int last = j + 1;
        while (last < k && added[size_t(last)].Time == t) ++last;
        if (endMoves && endTime < t) endTime = t;
        int lo = 0;
        for (int count = n; count > 0;) {
            const int half = count / 2;
            if (timeAt(lo + half) < t) {
                lo += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        int hi = lo;
        while (hi < n && timeAt(hi) == t) ++hi;
        const int local = hi - lo + (hi < n ? 1 : 0);
        const int form = local >= 2 && lo < hi ? 0 : local >= 1 ? 1 : 2;
        if (form == 2) endMoves = false; // the track no longer ends with its End of Track
        plan.Groups.push_back({lo, hi, j, last, form});
        j = last;
    }
    return plan;
}

// A group's output: old event i as i, tempo j as -1 - j.
void GroupOrder(const TTempoGroup& g, int hi, std::vector<int>& order) {
    order.clear();
    auto tempo = [&](int j) { order.push_back(-1 - j); };
    if (g.Form == 0) {
        order.push_back(g.Lo);
        for (int j = g.Last - 1; j >= g.First; --j) tempo(j);
        for (int i = g.Lo + 1; i < hi; ++i) order.push_back(i);
    } else if (g.Form == 1) {
        tempo(g.First);
        for (int j = g.Last - 1; j > g.First; --j) tempo(j);
        for (int i = g.Lo; i < hi; ++i) order.push_back(i);
    } else {
        for (int j = g.First; j < g.Last; ++j) tempo(j);
    }
}

// Where the track's name and its final End of Track went (-1: the track has none).
struct TPlacedMarks {
    int64_t Name, End;
};

// Moves the n old records and the tempos into the n + k records at events, back to front.
TPlacedMarks PlaceTempoGroups(PMidiEventData events, int n, const TTempoPlan& plan,
                              const std::vector<TMidiEventData>& added, int64_t nameIndex) {
    TPlacedMarks marks{nameIndex, plan.EndsWithEnd ? n - 1 : -1};
    auto moved = [&](int64_t from, int64_t to) {
        if (from == nameIndex) marks.Name = to;
        if (plan.EndsWithEnd && from == n - 1) marks.End = to;
    };
    int w = n + static_cast<int>(added.size()), r = n;
    std::vector<TMidiEventData> old;
    std::vector<int> order;
    for (auto g = plan.Groups.rbegin(); g != plan.Groups.rend(); ++g) {
        const int hi = std::min(g->Hi, r); // an End of Track carried to a later group stays there
        const int tail = r - hi;
        std::memmove(events + (w - tail), events + hi, size_t(tail) * RecordSize);
        for (int i = hi; i < r; ++i) moved(i, i + (w - r));
        w -= tail;
        old.assign(events + g->Lo, events + hi);
        GroupOrder(*g, hi, order);
        w -= static_cast<int>(order.size());
        for (size_t p = 0; p < order.size(); ++p) {
            const int id = order[p];
            const TMidiEventData& e = id >= 0 ? old[size_t(id - g->Lo)] : added[size_t(-1 - id)];
            std::memcpy(events + w + int(p), &e, RecordSize);
            if (id >= 0) moved(id, w + int64_t(p));
        }
        r = g->Lo;
    }
    return marks;
}
} // namespace

void TMidiTrackStream::MergeTempoEvents(const std::vector<PMidiEventData>& tempos) {
    const int n = Count, k = static_cast<int>(tempos.size());
    if (k == 0) return;
    // The new records first, so that a failure leaves the track as it was.
    std::vector<TMidiEventData> added(static_cast<size_t>(k));
    try {
        MakeTempoRecords(tempos, added);
        const int64_t need = (int64_t(n) + k) * RecordSize;
        if (need > Reserved) {
            const int64_t nameIndex = TrackNameEvent ? TrackNameEvent - Events() : -1;
            GrowReservation(std::max(need, 2 * Reserved));
            if (nameIndex >= 0) TrackNameEvent = Events() + nameIndex;
        }
        GrowBy(k);
    } catch (...) {
        for (TMidiEventData& e : added)
            if (e.Len) FreeEventBlock(e.Event.Data());
        throw;
    }

    PMidiEventData events = Events();
    const TTempoPlan plan = PlanTempoGroups(events, n, added);
    const int64_t nameIndex = TrackNameEvent ? TrackNameEvent - events : -1;
    const TPlacedMarks marks = PlaceTempoGroups(events, n, plan, added, nameIndex);
    if (nameIndex >= 0) TrackNameEvent = events + marks.Name;
    if (marks.End >= 0) events[marks.End].Time = plan.EndTime;
    Count = n + k;
    Modified = true;
}

void TMidiTrackStream::SetTrackName(const std::string& name) {
    if (name.size() > 0xFFFE) TooLong();
    uint8_t* block = MetaBlock(MetaTrackName, reinterpret_cast<const uint8_t*>(name.data()),
                               static_cast<int>(name.size()));
    const auto length = static_cast<uint16_t>(name.size() + 1);
    if (TrackNameEvent) {
        if (OwnsBlock(*TrackNameEvent)) FreeEventBlock(TrackNameEvent->Event.Data());
        TrackNameEvent->Event.Status = StatusMeta;
        TrackNameEvent->Event.SetData(block);
        TrackNameEvent->Len = length;
        Modified = true;
        return;
    }
    TEventData e{};
    e.Status = StatusMeta;
    e.SetData(block);
    try {
        TrackNameEvent = InsertEvent(0, e, length, false, FirstOfTime);
    } catch (...) {
        FreeEventBlock(block);
        throw;
    }
}

std::string TMidiTrackStream::GetTrackName() const {
    if (!TrackNameEvent || TrackNameEvent->Len <= 1) return {};
    return std::string(reinterpret_cast<const char*>(TrackNameEvent->Event.Data()) + 1,
                       TrackNameEvent->Len - 1u);
}

void TMidiTrackStream::SetEventBytes(int index, const TEventData& triple) {
    PMidiEventData e = GetEvent(index);
    if (!e) throw EMidiTrackStream("Invalid event no");
    // The new bytes overwrite the block pointer: give the block back first.
    if (OwnsBlock(*e)) {
        FreeEventBlock(e->Event.Data());
        e->Event.SetData(nullptr);
        e->Len = 0;
        if (e == TrackNameEvent) TrackNameEvent = nullptr;
    }
    WriteTriple(*e, triple);
}

void TMidiTrackStream::ReplaceEvents(int first, int last, const TEventData& oldTriple,
                                     const TEventData& newTriple) {
    first = std::max(first, 0);
    last = std::min(last, Count - 1);
    for (int i = first; i <= last; ++i)
        if (SameTriple(Events()[i], oldTriple)) WriteTriple(Events()[i], newTriple);
}

void TMidiTrackStream::DeleteMatchingEvents(int first, int last, const TEventData& triple) {
    DeleteWhere(first, last, [&](const TMidiEventData& e) { return SameTriple(e, triple); });
}

void TMidiTrackStream::DeleteRepeatedValues(int first, int last, const TEventData& templ) {
    const uint8_t kind = StatusKind(templ.Status);
    if (kind < StatusKeyPressure || kind > StatusPitchBend) return;
    const bool compareBoth = kind != StatusProgram && kind != StatusChannelPressure; // data 2 counts too
    const bool perNumber = kind == StatusKeyPressure || kind == StatusController;    // per key or controller
    TEventData previous{};
    DeleteWhere(first, last, [&](const TMidiEventData& e) {
        if (e.Event.Status != templ.Status) return false;
        const TEventData& d = e.Event;
        if (d.Status == previous.Status && d.Data1 == previous.Data1 &&
            (!compareBoth || d.Data2 == previous.Data2))
            return true;
        if (!perNumber || d.Data1 == templ.Data1) previous = d;
        return false;
    });
}

void TMidiTrackStream::InsertBeforeMatches(int first, int last, const TEventData& triple,
                                           const TEventData& newEvent) {
    first = std::max(first, 0);
    last = std::min(last, Count - 1);
    int matches = 0;
    for (int i = first; i <= last; ++i) matches += SameTriple(Events()[i], triple);
    if (matches == 0) return;
    GrowBy(matches);
    // The new event carries no block of its own: one block cannot belong to several events.
    TEventData added = newEvent;
    if (IsBlockStatus(added.Status)) added.SetData(nullptr);
    // Walk from the end, moving every record up by the number of matches still before it.
    PMidiEventData events = Events();
    PMidiEventData oldName = TrackNameEvent;
    std::memmove(events + last + 1 + matches, events + last + 1, size_t(Count - last - 1) * RecordSize);
    if (oldName && oldName > events + last) TrackNameEvent = oldName + matches;
    int shift = matches;
    for (int i = last; i >= first && shift > 0; --i) {
        PMidiEventData from = events + i;
        const bool match = SameTriple(*from, triple);
        std::memmove(from + shift, from, RecordSize);
        if (from == oldName) TrackNameEvent = from + shift;
        if (match) {
            --shift;
            TMidiEventData e{};
            e.Time = from[shift + 1].Time;
            e.Event = added;
            std::memcpy(from + shift, &e, RecordSize);
        }
    }
    Count += matches;
    Modified = true;
}

void TMidiTrackStream::InsertBankSelects(const TChannelFirstPatches& channels, int bankMSBOther,
                                         int bankMSBDrums) {
    int index = Count ? Count - 1 : 0;
    for (int i = 0; i < Count; ++i) {
        const uint8_t s = Events()[i].Event.Status;
        if (!IsBlockStatus(s)) {
            index = i;
            break;
        }
    }
    for (int j = 0; j < 16; ++j) {
        const TChannelFirstPatch& cp = channels[j];
        if (cp.Notes == 0xFF || cp.FirstTrack != TrackNo) continue;
        if (cp.Program == 0xFF) {
            FirstProgram = 0;
            InsertEventAt(index, ChannelEvent(uint8_t(StatusProgram | j), 0, 0), 0);
        }
        if (cp.BankLSB == 0xFF)
            InsertEventAt(index, ChannelEvent(uint8_t(StatusController | j), CtrlBankSelectLSB, 0), 0);
        if (cp.BankMSB == 0xFF) {
            const auto value = static_cast<uint8_t>(j == 9 ? bankMSBDrums : bankMSBOther);
            FirstBankMSB = value;
            InsertEventAt(index, ChannelEvent(uint8_t(StatusController | j), CtrlBankSelectMSB, value), 0);
        }
    }
}

void TMidiTrackStream::InsertMissingBankSelects(const TChannelFirstPatches& channels) {
    InsertBankSelects(channels, 1, 1);
}

void TMidiTrackStream::InsertModeBankSelects(uint8_t synthMode, const TChannelFirstPatches& channels) {
    const bool throughSynth = UseBassMidi.load() != 0 && !VSTiActive.load();
    int other = 0, drums = 0;
    switch (synthMode) {
    case SynthModeXG:
        drums = 127;
        break;
    case SynthModeGM2:
        drums = 120;
        other = throughSynth ? 0 : 121;
        break;
    case SynthModeQV:
        if (!throughSynth) {
            drums = 38;
            other = 32;
        }
        break;
    default:
        break;
    }
    InsertBankSelects(channels, other, drums);
}

namespace {
void ReplaceControllerValue(PMidiEventData events, int count, uint8_t channel, uint8_t controller,
                            uint8_t oldValue, uint8_t newValue) {
    const uint8_t status = StatusController | StatusChannel(channel);
    for (int i = 0; i < count; ++i) {
        TEventData& d = events[i].Event;
        if (d.Status == status && d.Data1 == controller && d.Data2 == oldValue) d.Data2 = newValue;
    }
}
} // namespace

void TMidiTrackStream::ReplaceBankMSB(uint8_t channel, uint8_t oldValue, uint8_t newValue) {
    ReplaceControllerValue(Events(), Count, channel, CtrlBankSelectMSB, oldValue, newValue);
    FirstBankMSB = newValue;
}

void TMidiTrackStream::ReplaceBankLSB(uint8_t channel, uint8_t oldValue, uint8_t newValue) {
    ReplaceControllerValue(Events(), Count, channel, CtrlBankSelectLSB, oldValue, newValue);
    FirstBankLSB = newValue;
}

void TMidiTrackStream::ReplaceProgram(uint8_t channel, uint8_t oldProgram, uint8_t newProgram) {
    const uint8_t status = StatusProgram | StatusChannel(channel);
    for (int i = 0; i < Count; ++i) {
        TEventData& d = Events()[i].Event;
        if (d.Status == status && d.Data1 == oldProgram) d.Data1 = newProgram;
    }
    FirstProgram = newProgram;
}
