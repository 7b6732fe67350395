#include "sequence/ConvEngine.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "sequence/IFFTrees.h"
#include "sequence/cmpRiffStream.h"
#include "sequence/unitMidiVocabulary.h"

namespace {
// Reads one block of the file in place; nothing is read past its end.
class TBlockStream : public TCustomMemoryStream {
public:
    explicit TBlockStream(std::span<const uint8_t> block) {
        SetPointer(const_cast<uint8_t*>(block.data()), static_cast<int64_t>(block.size()));
    }
    int64_t Write(const void*, int64_t) override { return 0; }
};

// Flags in the top byte of a MIDS event word.
constexpr uint8_t MidsLongFlag = 0x80;     // parameters follow the word
constexpr uint8_t MidsCallbackFlag = 0x40; // the player wants a callback when it plays

template <typename T> bool ParseDecimal(const std::string& text, T& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;
    auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last && first != last;
}

void PutByte(TStream& stream, uint8_t b) {
    stream.WriteBuffer(&b, 1);
}

void PutBE(TStream& stream, uint32_t value, int bytes) {
    uint8_t buf[4];
    for (int i = 0; i < bytes; ++i) buf[i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
    stream.WriteBuffer(buf, bytes);
}

// The part of a chunk's body that lies inside the data, or nothing when it starts past the end.
bool BodyInside(std::span<const uint8_t> data, const TChunk& chunk, std::span<const uint8_t>& body) {
    const int64_t size = static_cast<int64_t>(data.size());
    if (chunk.DataOffs < 0 || chunk.DataOffs > size) return false;
    int64_t end = std::min(size, chunk.DataOffs + std::max<int64_t>(chunk.Size, 0));
    body = data.subspan(static_cast<size_t>(chunk.DataOffs), static_cast<size_t>(end - chunk.DataOffs));
    return true;
}

// What a track record holds: 65535 SysEx bytes, or a meta type and 65534 data bytes.
bool FitsTrackRecord(const Command& c) {
    if (IsSysExStatus(c.Status)) return c.Data.size() <= 0xFFFF;
    if (c.Status != StatusMeta) return true;
    const size_t n = c.Data1 >= 0x01 && c.Data1 <= 0x07 ? c.Text.size() : c.Data.size();
    return n <= 0xFFFE;
}

int ParseBody(const std::string& mode, std::span<const uint8_t> data, const TChunk& chunk, IFFNodes& nodes) {
    return ParseIFF(mode, data.data(), data.size(), chunk.DataOffs, chunk.Size, nodes);
}

bool WhollyInside(std::span<const uint8_t> data, const TChunk& chunk) {
    return chunk.DataOffs >= 0 && chunk.Size >= 0 && chunk.DataOffs + chunk.Size <= int64_t(data.size());
}

// The chunk with its body cut to its parent's: a size that runs past the parent would read the
// next chunk of the parent's parent as its own.
TChunk Within(const TChunk& chunk, const TChunk& parent) {
    TChunk cut = chunk;
    const int64_t end = parent.DataOffs + std::max<int64_t>(parent.Size, 0);
    cut.Size = std::clamp<int64_t>(end - chunk.DataOffs, 0, std::max<int64_t>(chunk.Size, 0));
    return cut;
}
} // namespace

// ---- TKeyValue --------------------------------------------------------------------------------

void TKeyValue::Clear() {
    FKeys.clear();
    FValues.clear();
}

bool TKeyValue::Find(const std::string& key, int& index) const {
    for (size_t i = 0; i < FKeys.size(); ++i)
        if (SameText(FKeys[i], key)) {
            index = static_cast<int>(i);
            return true;
        }
    return false;
}

void TKeyValue::Add(const std::string& key, const std::string& value) {
    FKeys.push_back(key);
    FValues.push_back(value);
}

void TKeyValue::SetValue(int index, const std::string& value) {
    FValues[index] = value;
}

// ---- Engine and properties ----------------------------------------------------------------------

TConvEngine::TConvEngine() : Properties(std::make_unique<TKeyValue>()) {}
TConvEngine::~TConvEngine() = default;

namespace {
// The value is parsed as Wide (the width the stored text may use) and cut to T.
template <typename Wide, typename T>
bool GetIntProperty(const TKeyValue& properties, const std::string& key, T& value) {
    int index;
    Wide v;
    if (!properties.Find(key, index) || !ParseDecimal(properties.GetValue(index), v)) return false;
    value = static_cast<T>(v);
    return true;
}
} // namespace

bool TConvEngine::GetDWordProperty(const std::string& key, uint32_t& value) const {
    return GetIntProperty<int64_t>(*Properties, key, value);
}

bool TConvEngine::GetWordProperty(const std::string& key, uint16_t& value) const {
    return GetIntProperty<int32_t>(*Properties, key, value);
}

bool TConvEngine::GetByteProperty(const std::string& key, uint8_t& value) const {
    return GetIntProperty<int32_t>(*Properties, key, value);
}

void TConvEngine::SetIntProperty(const std::string& key, int64_t value) {
    int index;
    if (Properties->Find(key, index))
        Properties->SetValue(index, std::to_string(value));
    else
        Properties->Add(key, std::to_string(value));
}

// ---- Editing ------------------------------------------------------------------------------------

bool TConvEngine::InsertCommand(int track, int index, uint8_t status, uint8_t channel) {
    int dummy;
    if (!Properties->Find("InitTempo", dummy)) return false;
    if (track < 0 || track >= int(Tracks.size())) return false;
    std::vector<Command>& commands = Tracks[track].Commands;
    if (index < 0 || index > int(commands.size())) return false;
    Command c;
    c.Status = status < StatusSysEx ? uint8_t(status | channel) : status;
    c.RunningStatus = status < StatusSysEx && index > 0 && commands[index - 1].Status == c.Status;
    commands.insert(commands.begin() + index, std::move(c));
    return true;
}

bool TConvEngine::DeleteCommand(int track, int index, bool keepTime) {
    if (track < 0 || track >= int(Tracks.size())) return false;
    std::vector<Command>& commands = Tracks[track].Commands;
    if (index < 0 || index >= int(commands.size())) return false;
    uint32_t delta = commands[index].Delta;
    commands.erase(commands.begin() + index);
    if (keepTime && index < int(commands.size())) commands[index].Delta += delta;
    return true;
}

// ---- Variable-length numbers --------------------------------------------------------------------

uint32_t TConvEngine::ReadVarLen(TStream& stream, TVarLenRead& result) {
    uint32_t value = 0;
    for (int i = 0;; ++i) {
        uint8_t b;
        if (stream.Read(&b, 1) != 1) {
            result = TVarLenRead::StreamEnded;
            return value;
        }
        if (i == 9) {
            result = TVarLenRead::TooLong;
            return value;
        }
        value = (value << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            result = TVarLenRead::Complete;
            return value;
        }
    }
}

void TConvEngine::WriteVarLen(TStream& stream, uint32_t value) {
    uint8_t buf[MaxVarLenBytes];
    stream.WriteBuffer(buf, int64_t(EncodeVarLen(value, buf)));
}

// ---- XMI timing ---------------------------------------------------------------------------------

namespace {
bool IsTempoMeta(const Command& c) {
    return c.Status == StatusMeta && c.Data1 == MetaTempo;
}

// Writes one track's commands with note-offs in place of the durations of its note-ons.
class TNoteOffPlacer {
public:
    explicit TNoteOffPlacer(size_t commands) { Out.reserve(commands * 2); }

    void Add(Command c) { Out.push_back(std::move(c)); }
    void NoteOff(uint8_t channel, uint8_t key, uint32_t delta) {
        Command c;
        c.Delta = delta;
        c.Status = uint8_t(StatusNoteOff | channel);
        c.Data1 = key;
        c.RunningStatus = !Out.empty() && Out.back().Status == c.Status;
        Out.push_back(std::move(c));
    }
    void Sound(uint8_t channel, uint8_t key, uint32_t duration) {
        Pending.push_back({channel, key, duration});
    }
    // The longest a sounding note has still to go.
    uint32_t LongestLeft(uint32_t atLeast) const {
        for (const TPending& p : Pending) atLeast = std::max(atLeast, p.Left);
        return atLeast;
    }
    // Places the note-offs that fall due within delta ticks and answers the ticks left after the
    // last of them; the notes still sounding are that much nearer their end.
    uint32_t Place(uint32_t delta) {
        while (delta != 0) {
            bool due = false;
            uint32_t m = 0;
            for (const TPending& p : Pending)
                if (p.Left <= delta && (!due || p.Left < m)) {
                    m = p.Left;
                    due = true;
                }
            if (!due) {
                for (TPending& p : Pending) p.Left -= delta;
                break;
            }
            bool first = true;
            for (auto it = Pending.begin(); it != Pending.end();) {
                if (it->Left == m) {
                    NoteOff(it->Channel, it->Key, first ? m : 0);
                    first = false;
                    it = Pending.erase(it);
                } else {
                    it->Left -= m;
                    ++it;
                }
            }
            delta -= m;
        }
        return delta;
    }

    std::vector<Command> Out;

private:
    struct TPending {
        uint8_t Channel;
        uint8_t Key;
        uint32_t Left; // ticks until its note-off
    };
    std::vector<TPending> Pending;
};
} // namespace

void TConvEngine::ConvertXMITiming() {
    if (DataType != "xmi") return;
    uint32_t base;
    if (!GetDWordProperty("InitTempo", base)) base = 500000;
    for (Chunk& track : Tracks) PlaceXMINoteOffs(track);
    RescaleXMIDeltas(base);
    AddBaseTempo(base);
    DataType = "mid";
}

void TConvEngine::PlaceXMINoteOffs(Chunk& track) {
    // The track is rebuilt into a new list rather than edited in place: inserting every note-off
    // into the old one would move the whole tail of the track each time.
    std::vector<Command> in = std::move(track.Commands);
    TNoteOffPlacer placer(in.size());
    uint32_t carried = 0; // the time of XMI note-offs, which are dropped
    for (size_t i = 0; i < in.size(); ++i) {
        Command& c = in[i];
        // The delta of a dropped note-off goes to the next command and is counted off the
        // sounding notes once, there; counting it here too would end those notes early.
        if (StatusKind(c.Status) == StatusNoteOff) {
            carried += c.Delta;
            continue;
        }
        uint32_t delta = c.Delta + carried;
        carried = 0;
        // The End of Track waits for the notes still sounding at it.
        if (i + 1 == in.size() && c.Status == StatusMeta && c.Data1 == MetaEndOfTrack)
            delta = placer.LongestLeft(delta);
        c.Delta = placer.Place(delta);
        const bool noteOn = StatusKind(c.Status) == StatusNoteOn;
        const uint32_t duration = c.Length;
        const uint8_t channel = StatusChannel(c.Status), key = c.Data1;
        if (noteOn && duration != 0) {
            placer.Sound(channel, key, duration);
            c.Length = 0;
        }
        placer.Add(std::move(c));
        if (noteOn && duration == 0) placer.NoteOff(channel, key, 0);
    }
    // Notes still pending in a track without a final End of Track are dropped.
    track.Commands = std::move(placer.Out);
}

void TConvEngine::RescaleXMIDeltas(uint32_t base) {
    // Deltas are kept at XMI's fixed tick rate: each is scaled by the base tempo over the tempo
    // in force, and a tempo meta's own delta by the tempo before it. The tempo carries from
    // track to track.
    uint32_t current = base;
    for (Chunk& track : Tracks) {
        for (Command& c : track.Commands) {
            if (c.Delta != 0) {
                if (current == 0) throw EConvEngine("Invalid tempo in XMI sequence");
                double scaled = double(uint64_t(c.Delta) * base) / double(current);
                scaled = std::nearbyint(scaled); // the default rounding mode: halves to even
                c.Delta = scaled >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(scaled);
            }
            if (IsTempoMeta(c)) current = c.Value;
        }
    }
}

void TConvEngine::AddBaseTempo(uint32_t base) {
    // The scaled deltas assume the base tempo from the start, and a Standard MIDI File without a
    // tempo plays at 500000: give the first track the base tempo at tick 0 unless it has one there.
    if (Tracks.empty() || base == 0) return;
    std::vector<Command>& first = Tracks[0].Commands;
    for (const Command& c : first) {
        if (c.Delta != 0) break;
        if (IsTempoMeta(c)) return;
    }
    Command tempo;
    tempo.Status = StatusMeta;
    tempo.Data1 = MetaTempo;
    tempo.Length = 3;
    tempo.Value = base;
    first.insert(first.begin(), std::move(tempo));
}

// ---- SMF writer ---------------------------------------------------------------------------------

void TConvEngine::SaveSMF(TStream& stream) {
    const int64_t start = stream.Position();
    uint16_t format;
    if (!GetWordProperty("MIDIType", format)) format = 1;
    stream.WriteBuffer("MThd", 4);
    PutBE(stream, 6, 4);
    PutBE(stream, format, 2);
    PutBE(stream, static_cast<uint16_t>(Tracks.size()), 2);
    uint16_t division;
    if (!GetWordProperty("Division", division)) return;
    uint8_t smpte;
    if (!GetByteProperty("SMPTE", smpte)) smpte = 0;
    if (smpte & 0x80) {
        PutByte(stream, smpte);
        PutByte(stream, static_cast<uint8_t>(division));
    } else {
        PutBE(stream, division, 2);
    }
    uint32_t written = 0;
    for (Chunk& track : Tracks) {
        TMemoryStream events;
        WriteTrack(events, track);
        stream.WriteBuffer("MTrk", 4);
        PutBE(stream, static_cast<uint32_t>(events.Size()), 4);
        stream.WriteBuffer(events.Memory(), events.Size());
        ++written;
    }
    const int64_t end = stream.Position();
    stream.SetPosition(start + 10);
    PutBE(stream, static_cast<uint16_t>(written), 2);
    stream.SetPosition(end);
}

namespace {

// The track reader takes a system-common status without data bytes, as a file can carry it only
// inside an escape; so it goes there, with its data.
void WriteSystemCommonEscape(TStream& stream, const Command& c) {
    const bool position = c.Status == StatusSongPosition;
    const uint8_t escape[3] = {c.Status, position ? uint8_t((c.Value >> 7) & 0x7F) : c.Data1,
                               uint8_t(c.Value & 0x7F)};
    const uint32_t n = position ? 3 : 2;
    PutByte(stream, StatusEscape);
    TConvEngine::WriteVarLen(stream, n);
    stream.WriteBuffer(escape, n);
}

void WriteLengthAndBytes(TStream& stream, const void* data, size_t size) {
    TConvEngine::WriteVarLen(stream, static_cast<uint32_t>(size));
    stream.WriteBuffer(data, static_cast<int64_t>(size));
}

void WriteMetaData(TStream& stream, const Command& c) {
    PutByte(stream, c.Data1);
    switch (c.Data1) {
    case 0x00:
        PutByte(stream, 2);
        PutBE(stream, c.Value & 0xFFFF, 2);
        break;
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:
        WriteLengthAndBytes(stream, c.Text.data(), c.Text.size());
        break;
    case MetaChannelPrefix:
    case MetaPort:
        PutByte(stream, 1);
        PutByte(stream, static_cast<uint8_t>(c.Value));
        break;
    case MetaTempo:
        PutByte(stream, 3);
        PutBE(stream, c.Value & 0xFFFFFF, 3);
        break;
    default:
        WriteLengthAndBytes(stream, c.Data.data(), c.Data.size());
        break;
    }
}

// What follows the status byte; 0xF4 to 0xF6 and 0xF8 to 0xFE carry nothing.
void WriteEventData(TStream& stream, const Command& c) {
    const uint8_t s = c.Status;
    if (s < StatusProgram) {
        PutByte(stream, c.Data1);
        PutByte(stream, c.Data2);
    } else if (s < StatusPitchBend) {
        PutByte(stream, c.Data1);
    } else if (s < StatusSysEx) {
        PutByte(stream, c.Value & 0x7F);
        PutByte(stream, (c.Value >> 7) & 0x7F);
    } else if (IsSysExStatus(s)) {
        WriteLengthAndBytes(stream, c.Data.data(), c.Data.size());
    } else if (s == StatusMeta) {
        WriteMetaData(stream, c);
    }
}

} // namespace

void TConvEngine::WriteTrack(TStream& stream, Chunk& track) {
    const Command* previous = nullptr;
    uint32_t carried = 0;
    for (Command& c : track.Commands) {
        // A status below 0x80 would be written as a lone data byte that every later event is
        // then read against: such a command is dropped and its time goes to the next one.
        // So is an event whose data would not fit a track record when the song is read back.
        if (!IsStatusByte(c.Status) || !FitsTrackRecord(c)) {
            carried += c.Delta;
            continue;
        }
        WriteVarLen(stream, c.Delta + carried);
        carried = 0;
        if (IsSystemCommonWithData(c.Status)) {
            WriteSystemCommonEscape(stream, c);
            c.RunningStatus = false;
            previous = &c;
            continue;
        }
        if (c.RunningStatus && previous != nullptr && previous->Status == c.Status &&
            IsChannelStatus(c.Status)) {
            // the status byte is left out
        } else {
            c.RunningStatus = false;
            PutByte(stream, c.Status);
        }
        previous = &c;
        WriteEventData(stream, c);
    }
}

// ---- Readers ------------------------------------------------------------------------------------

bool TConvEngine::LoadFromFile(const std::string& fileName) {
    InputType.clear();
    std::string base =
        fileName.substr(fileName.find_last_of('/') == std::string::npos ? 0 : fileName.find_last_of('/') + 1);
    std::string ext;
    if (size_t dot = base.find_last_of('.'); dot != std::string::npos) ext = base.substr(dot);
    for (char& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    if (ext == ".xmi") {
        InputType = "xmi";
        DataType = "xmi";
    } else if (ext == ".mids" || ext == ".mds") {
        InputType = "mids";
        DataType = "mid";
    }
    TMemoryStream file;
    try {
        file.LoadFromFile(fileName);
    } catch (const Exception&) {
        return false;
    }
    std::span<const uint8_t> data(file.Memory(), static_cast<size_t>(file.Size()));
    if (InputType.empty()) DetectType(data);
    if (InputType == "xmi") {
        Properties->Clear();
        Loaded = ReadXMI(data);
    } else if (InputType == "mids") {
        Properties->Clear();
        Loaded = ReadMIDS(data);
    }
    return Loaded;
}

void TConvEngine::DetectType(std::span<const uint8_t> data) {
    if (IsXMI(data)) {
        InputType = "xmi";
        DataType = "xmi";
    } else if (IsMIDS(data)) {
        InputType = "mids";
        DataType = "mid";
    }
}

bool TConvEngine::IsXMI(std::span<const uint8_t> data) {
    IFFNodes top;
    ParseIFF("IFF", data.data(), data.size(), 0, int64_t(data.size()), top);
    return CountNodes(top, "CAT ", "XMID") > 0 || CountNodes(top, "FORM", "XMID") > 0;
}

bool TConvEngine::IsMIDS(std::span<const uint8_t> data) {
    IFFNodes top;
    ParseIFF("RIFF", data.data(), data.size(), 0, int64_t(data.size()), top);
    return CountNodes(top, "RIFF", "MIDS") > 0;
}

bool TConvEngine::ReadXMI(std::span<const uint8_t> data) {
    IFFNodes top, sequences;
    ParseIFF("IFF", data.data(), data.size(), 0, int64_t(data.size()), top);
    IFFNodes cats;
    if (FindNodes(top, cats, "CAT ", "XMID") == 0) {
        if (FindNodes(top, sequences, "FORM", "XMID") == 0) return false;
    } else if (top[0].Name == "FORM" && top[0].Sub == "XDIR") {
        IFFNodes dir, infos;
        ParseBody("IFF", data, top[0], dir);
        uint32_t count = 0;
        if (FindNodes(dir, infos, "INFO", "") > 0) {
            const TChunk info = Within(infos[0], top[0]);
            if (info.Size >= 2 && WhollyInside(data, info))
                count = data[info.DataOffs] | data[info.DataOffs + 1] << 8;
        }
        IFFNodes inner;
        ParseBody("IFF", data, cats[0], inner);
        FindNodes(inner, sequences, "FORM", "XMID");
        if (count != 0 && sequences.size() > count) sequences.resize(count);
        for (TChunk& sequence : sequences) sequence = Within(sequence, cats[0]);
    }

    struct TEventBlock {
        bool Present;
        TChunk Chunk;
    };
    std::vector<TEventBlock> blocks;
    for (const TChunk& sequence : sequences) {
        IFFNodes parts, events;
        ParseBody("IFF", data, sequence, parts);
        if (FindNodes(parts, events, "EVNT", "") > 0)
            blocks.push_back({true, Within(events[0], sequence)});
        else
            blocks.push_back({false, {}});
    }

    SetIntProperty("InitTempo", 1000000);
    SetIntProperty("SMPTE", 0);
    SetIntProperty("Division", 120);
    Tracks.clear();
    for (const TEventBlock& block : blocks) {
        std::span<const uint8_t> body;
        if (block.Present && !BodyInside(data, block.Chunk, body)) continue;
        Tracks.emplace_back();
        if (block.Present) ReadXMIEvents(body, Tracks.back());
    }
    SetIntProperty("MIDIType", 2);
    return true;
}

uint32_t TConvEngine::ReadXMIInterval(TStream& stream, int& status) {
    uint8_t b;
    uint32_t sum = 0;
    if (stream.Read(&b, 1) != 1) {
        status = 2;
        return 0;
    }
    for (;;) {
        if (b == 0x7F) {
            sum += 127;
            if (stream.Read(&b, 1) != 1) {
                status = 2;
                return sum;
            }
            continue;
        }
        status = 0;
        if (b < 0x80)
            sum += b;
        else
            stream.Seek(-1, soCurrent); // the status byte of the event
        return sum;
    }
}

namespace {
using TVarLenRead = TConvEngine::TVarLenRead;

// A data byte with bit 7 set is taken as 127, so it never reads as a status later.
bool XmiDataByte(TBlockStream& s, uint8_t& b) {
    uint8_t v;
    if (s.Read(&v, 1) != 1) return false;
    b = v & 0x80 ? 127 : v;
    return true;
}

// The length, then the data of a SysEx or meta: no more than the block holds, however long it
// claims to be. False when the block ends inside the length.
bool XmiPayload(TBlockStream& s, Command& c) {
    TVarLenRead length;
    c.Length = TConvEngine::ReadVarLen(s, length);
    if (length == TVarLenRead::StreamEnded) return false;
    if (length == TVarLenRead::TooLong) c.Length = 0;
    int64_t n = std::min<int64_t>(c.Length, s.Size() - s.Position());
    c.Data.resize(static_cast<size_t>(n));
    s.Read(c.Data.data(), n);
    c.Length = static_cast<uint32_t>(n);
    return true;
}

// A meta event's data where the command keeps it: numbers in Value, texts in Text, the fixed
// sizes cut or padded to their length.
void ShapeMeta(Command& c) {
    switch (c.Data1) {
    case MetaSequenceNumber:
    case MetaChannelPrefix:
    case MetaPort:
    case MetaTempo:
        for (uint8_t b : c.Data) c.Value = c.Value * 256 + b;
        c.Data.clear();
        break;
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x07:
        c.Text.assign(c.Data.begin(), c.Data.end());
        c.Data.clear();
        break;
    case MetaSmpteOffset:
        c.Data.resize(5);
        c.Length = 5;
        break;
    case MetaTimeSignature:
        c.Data.resize(4);
        c.Length = 4;
        break;
    case MetaKeySignature:
        c.Data.resize(2);
        c.Length = 2;
        break;
    default:
        break;
    }
}

bool ReadXmiSystemEvent(TBlockStream& s, Command& c, uint8_t st) {
    if (st == StatusSysEx) return XmiPayload(s, c);
    if (st == StatusTimeCode || st == StatusSongSelect) return XmiDataByte(s, c.Data1);
    if (st == StatusSongPosition) {
        const bool whole = XmiDataByte(s, c.Data1) && XmiDataByte(s, c.Data2);
        c.Value = c.Data1 * 128u + c.Data2;
        return whole;
    }
    if (st == StatusMeta) {
        if (!XmiDataByte(s, c.Data1) || !XmiPayload(s, c)) return false;
        ShapeMeta(c);
    }
    return true;
}

// The bytes after the status; false when the block ends inside them. A note-on carries its
// duration.
bool ReadXmiEventData(TBlockStream& s, Command& c, uint8_t st) {
    switch (st >> 4) {
    case 0x9: {
        if (!XmiDataByte(s, c.Data1) || !XmiDataByte(s, c.Data2)) return false;
        TVarLenRead length;
        c.Length = TConvEngine::ReadVarLen(s, length);
        if (length == TVarLenRead::TooLong) c.Length = 0;
        return length != TVarLenRead::StreamEnded;
    }
    case 0xA:
    case 0xB:
        return XmiDataByte(s, c.Data1) && XmiDataByte(s, c.Data2);
    case 0xC:
    case 0xD:
        return XmiDataByte(s, c.Data1);
    case 0xE: {
        const bool whole = XmiDataByte(s, c.Data1) && XmiDataByte(s, c.Data2);
        c.Value = c.Data2 * 128u + c.Data1;
        return whole;
    }
    case 0xF:
        return ReadXmiSystemEvent(s, c, st);
    default:
        return true; // 0x00 to 0x8F: nothing follows
    }
}
} // namespace

void TConvEngine::ReadXMIEvents(std::span<const uint8_t> block, Chunk& track) {
    TBlockStream s(block);
    std::vector<Command>& commands = track.Commands;
    for (;;) {
        int status;
        uint32_t interval = ReadXMIInterval(s, status);
        if (status == 2) break;
        uint8_t st;
        if (s.Read(&st, 1) != 1) break;
        commands.emplace_back();
        Command& c = commands.back();
        c.Delta = interval;
        c.Status = st;
        // An event cut off by the end of the block is not kept, and the block ends with it.
        if (!ReadXmiEventData(s, c, st)) {
            commands.pop_back();
            break;
        }
    }
}

bool TConvEngine::ReadMIDS(std::span<const uint8_t> data) {
    IFFNodes top, forms;
    ParseIFF("RIFF", data.data(), data.size(), 0, int64_t(data.size()), top);
    if (FindNodes(top, forms, "RIFF", "MIDS") == 0) return false;
    IFFNodes inner, found;
    ParseBody("RIFF", data, forms[0], inner);
    if (FindNodes(inner, found, "fmt ", "") == 0) return false;
    const TChunk fmt = found[0];
    if (fmt.Size < 8 || !WhollyInside(data, fmt) || Within(fmt, forms[0]).Size != fmt.Size) return false;
    const uint32_t timeFormat = LoadLE32(&data[fmt.DataOffs]);
    const uint32_t flags = fmt.Size == 12 ? LoadLE32(&data[fmt.DataOffs + 8]) : 0;
    SetIntProperty("InitTempo", 500000);
    SetIntProperty("SMPTE", 0);
    SetIntProperty("Division", timeFormat);
    if (FindNodes(inner, found, "data", "") == 0) return false;
    std::span<const uint8_t> body;
    if (!BodyInside(data, Within(found[0], forms[0]), body)) return false;
    Tracks.assign(1, Chunk{});
    ReadMIDSBlocks(body, Tracks[0], flags);
    SetIntProperty("MIDIType", 0);
    return true;
}

void TConvEngine::ReadMIDSBlocks(std::span<const uint8_t> block, Chunk& track, uint32_t flags) {
    const int64_t size = static_cast<int64_t>(block.size());
    int64_t pos = 4; // the block count: blocks are read until the data ends
    auto field = [&](int64_t end, uint32_t& value) {
        if (pos + 4 > end) return false;
        value = LoadLE32(&block[static_cast<size_t>(pos)]);
        pos += 4;
        return true;
    };
    // A block's end is where its byte count says, cut to the data; a count that is no multiple
    // of 4 leaves its last bytes unread, and the next block starts after them.
    uint32_t startTick, count;
    while (field(size, startTick) && field(size, count)) {
        const int64_t end = std::min(size, pos + int64_t(count));
        uint32_t delta, streamId, word;
        while (field(end, delta)) {
            if (flags == 0 && !field(end, streamId)) break;
            track.Commands.emplace_back(); // a command left without an event word has status 0
            Command& c = track.Commands.back();
            c.Delta = delta;
            if (!field(end, word)) break;
            // The callback flag asks the player to be told when the event plays; the event
            // itself is whole.
            const uint8_t kind = static_cast<uint8_t>(word >> 24) & ~MidsCallbackFlag;
            if (kind == 0) {
                c.Status = static_cast<uint8_t>(word);
                auto dataBits = [&](int shift) {
                    uint8_t b = static_cast<uint8_t>(word >> shift);
                    return b & 0x80 ? uint8_t(127) : b;
                };
                if ((c.Status >= StatusNoteOff && c.Status < StatusProgram) ||
                    StatusKind(c.Status) == StatusPitchBend) {
                    c.Data1 = dataBits(8);
                    c.Data2 = dataBits(16);
                } else if (c.Status >= StatusProgram && c.Status < StatusPitchBend) {
                    c.Data1 = dataBits(8);
                }
                if (StatusKind(c.Status) == StatusPitchBend) c.Value = c.Data2 * 128u + c.Data1;
            } else if (kind == 1) {
                c.Status = StatusMeta;
                c.Data1 = MetaTempo;
                c.Length = 3;
                c.Value = word & 0xFFFFFF;
                c.Data = {uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)};
            } else if (kind & MidsLongFlag) {
                // A long event's parameters follow it, padded to whole words: skipped so that
                // they are not read as events.
                pos = std::min(end, pos + ((int64_t(word & 0xFFFFFF) + 3) & ~int64_t(3)));
            }
            // Events of other kinds keep status 0, which the writer drops with its time kept.
        }
        pos = end;
    }
}
