// Turns an XMI or MIDS file into the bytes of a Standard MIDI File: the song as tracks of
// commands with a small property list, the XMI timing rewrite and the SMF writer.
// XMI: a dropped note-off's delta goes to the next command and is counted off the sounding notes
// once, there; the End of Track waits for the notes still sounding at it; a song without a tempo
// takes 500000 microseconds a quarter as its base tempo. A system-common status goes into an escape
// with its data.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

ORVANEL_EXCEPTION(EConvEngine, Exception);

// One event. Fields the status does not use stay 0 or empty.
struct Command {
    uint32_t Delta = 0; // ticks since the previous command of the track
    uint8_t Status = 0; // with its channel; 0xF0 SysEx, 0xFF meta
    uint8_t Data1 = 0;  // a meta event's type
    uint8_t Data2 = 0;
    // Pitch bend (Data2 * 128 + Data1), song position (Data1 * 128 + Data2), and the numbers of
    // metas 0x00 (sequence number), 0x20, 0x21 (channel, port) and 0x51 (tempo, us per quarter).
    uint32_t Value = 0;
    uint32_t Length = 0;        // declared length of the data; on an XMI note-on, its duration in ticks
    std::vector<uint8_t> Data;  // SysEx bytes after 0xF0, or a meta's bytes not in Value or Text
    std::string Text;           // text metas 0x01 to 0x07
    bool RunningStatus = false; // the writer may leave out the status byte
};

struct Chunk {
    std::vector<Command> Commands; // in time order
};

// Keys and values as two parallel lists; keys compare without case, the first match wins.
class TKeyValue {
public:
    virtual ~TKeyValue() = default;
    void Clear();
    bool Find(const std::string& key, int& index) const;
    const std::string& GetValue(int index) const { return FValues[index]; }
    void Add(const std::string& key, const std::string& value);
    virtual void SetValue(int index, const std::string& value);
    int Count() const { return static_cast<int>(FKeys.size()); }

private:
    std::vector<std::string> FKeys;
    std::vector<std::string> FValues;
};

class TConvEngine {
public:
    TConvEngine();
    ~TConvEngine();
    TConvEngine(const TConvEngine&) = delete;
    TConvEngine& operator=(const TConvEngine&) = delete;
    TConvEngine(TConvEngine&&) = default;
    TConvEngine& operator=(TConvEngine&&) = default;

    // Reads an XMI or MIDS file; the result is the new Loaded. An unreadable file answers False
    // and leaves the engine as it was.
    bool LoadFromFile(const std::string& fileName);
    // Only for XMI data: durations become note-offs and deltas are rescaled by the tempo in
    // force; then DataType is "mid". Raises Exception "Invalid tempo in XMI sequence" when a tempo
    // of 0 would divide a delta.
    void ConvertXMITiming();
    // Writes the Standard MIDI File at the stream's position (which counts as its byte 0) and
    // leaves the stream at its end.
    void SaveSMF(TStream& stream);

    bool GetDWordProperty(const std::string& key, uint32_t& value) const;
    bool GetWordProperty(const std::string& key, uint16_t& value) const;
    bool GetByteProperty(const std::string& key, uint8_t& value) const;
    void SetIntProperty(const std::string& key, int64_t value);

    // Inserts an empty command (status OR channel below 0xF0) before index; does nothing without
    // an "InitTempo" property, or when track or index is out of range. True when inserted.
    bool InsertCommand(int track, int index, uint8_t status, uint8_t channel);
    // Removes a command; with keepTime its delta goes to the command that takes its place.
    // False, changing nothing, for a track or index out of range.
    bool DeleteCommand(int track, int index, bool keepTime);

    // What ReadVarLen met: TooLong is a number longer than nine bytes (the tenth byte is consumed,
    // not added); StreamEnded, an end before or inside the number (the value so far is returned).
    enum class TVarLenRead { Complete, TooLong, StreamEnded };
    static uint32_t ReadVarLen(TStream& stream, TVarLenRead& result);
    static void WriteVarLen(TStream& stream, uint32_t value);

    // The file readers. The spans are the whole file's bytes, or one block of it.
    void DetectType(std::span<const uint8_t> data);
    static bool IsXMI(std::span<const uint8_t> data);
    static bool IsMIDS(std::span<const uint8_t> data);
    bool ReadXMI(std::span<const uint8_t> data);
    bool ReadMIDS(std::span<const uint8_t> data);
    void ReadXMIEvents(std::span<const uint8_t> block, Chunk& track);
    void ReadMIDSBlocks(std::span<const uint8_t> block, Chunk& track, uint32_t flags);
    // The XMI delay before an event; status 2 when the stream ends in it (or before it).
    static uint32_t ReadXMIInterval(TStream& stream, int& status);

    bool Loaded = false;
    std::string InputType; // "xmi", "mids" or empty
    std::string DataType;  // "xmi" while the commands carry XMI timing, "mid" after
    std::vector<Chunk> Tracks;
    std::unique_ptr<TKeyValue> Properties;

private:
    // The three steps of ConvertXMITiming.
    void PlaceXMINoteOffs(Chunk& track);
    void RescaleXMIDeltas(uint32_t base);
    void AddBaseTempo(uint32_t base);
    void WriteTrack(TStream& stream, Chunk& track);
};
