// The song in memory: loads every supported file by its content into tracks, derives the song
// facts, writes the song back as a Standard MIDI File and makes new tracks.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"
#include "sequence/unitMidiTrackStream.h"

ORVANEL_EXCEPTION(EMidiData, Exception);

// A song's standard image larger than this is no MIDI file: zipped songs are refused above it.
inline constexpr uint64_t MaxSongImageBytes = uint64_t(64) << 20;

class TRiffStream;

// What a load needs from its surroundings and cannot own. The player fills MidiDataHooks once at
// start-up; every TMidiData copies it when created, and tests replace their own copy.
struct TMidiDataHooks {
    std::function<void()> ProcessMessages; // pumps the main thread's message loop once
    std::function<bool()> IsMainThread;
    std::function<uint64_t()> AvailablePhysicalMemory; // bytes
    std::function<std::string()> MainWindowCaption;
    std::function<std::chrono::system_clock::time_point()> Now;
    std::function<int64_t()> MemoryMappingsLeft; // -1 when unknown
};

// Defaults: no pumping, the thread that started the program is the main thread, the system's
// available memory, an empty caption, the system clock, the system's mapping limit.
extern TMidiDataHooks MidiDataHooks;

class TMidiData {
public:
    TMidiData();
    ~TMidiData();
    TMidiData(const TMidiData&) = delete;
    TMidiData& operator=(const TMidiData&) = delete;

    // Published properties.
    bool Active() const { return FActive; }
    // False clears the song; True loads FileName, or starts a new song when it is empty.
    void SetActive(bool value);
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& value) { FFileName = value; }
    int SMPTE() const { return GetSMPTE(); }
    int PPQN() const { return GetPPQN(); }
    void SetPPQN(int value);

    int GetSMPTE() const;
    // Ticks per quarter note; for an SMPTE division, ticks per second halved.
    int GetPPQN() const;
    int GetTrackCount() const { return static_cast<int>(Tracks.size()); }
    int GetFormat() const { return Word(0); }
    // Here, not behind a call: the sequencer's timer asks for the tempo track at every tick.
    TMidiTrackStream* GetTrack(int index) const {
        return index < 0 || index >= GetTrackCount() ? nullptr : Tracks[size_t(index)].get();
    }

    void Clear();
    void Open();
    void New();
    void ReadHeader(TStream& stream);
    void ReadTracks(TStream& stream);
    void WriteHeader(TStream& stream);
    // The old file is replaced only once the whole song is written.
    void SaveToFile(const std::string& fileName);
    void SaveToStream(TStream& stream);
    // True when track 0 had to be created first.
    bool AddTrack(int trackNo);
    bool IsModified() const;
    void ClearModified();

    std::vector<std::unique_ptr<TMidiTrackStream>> Tracks;
    // Format, track count and division, big-endian as stored in the file.
    std::array<uint8_t, 6> Header{};
    std::unique_ptr<uint8_t[]> HeaderExtra; // MThd bytes after the first six
    int64_t HeaderExtraSize = 0;
    bool HeaderModified = false;

    // Banks embedded in a RIFF MIDI file. In scan mode a found SoundFont only sets its size to 1:
    // test the data, not the size.
    std::unique_ptr<uint8_t[]> SoundFontData;
    int64_t SoundFontSize = 0;
    std::unique_ptr<uint8_t[]> DLSData;
    int64_t DLSSize = 0;

    std::string ContentType;           // ".mid", ".mus", ".xmi", ".mds", ".rmi", ".miz" or empty
    std::string FileExt;               // extension of FileName before loading
    uint8_t SynthMode = SynthModeNone; // one of the SynthMode constants (unitMidiVocabulary)
    uint8_t HighestPort = 0;
    bool MSChannelMarker = false;
    bool HasLoop = false;
    bool MultiPort = false;
    bool PartSysEx = false;
    bool ScanMode = false;
    TPatchKeyList UsedInstruments;
    TPatchKeyList UsedKits;
    TChannelFirstPatches ChannelFirstPatches{};

    TMidiDataHooks Hooks;

private:
    int Word(int index) const { return Header[size_t(index) * 2] << 8 | Header[size_t(index) * 2 + 1]; }
    void SetWord(int index, int value);
    // The load's steps.
    void StartLoad();
    std::unique_ptr<TStream> OpenSource(TRiffStream*& riff);
    std::unique_ptr<TMemoryStream> ConvertedImage();
    void Convert(TMemoryStream& image);
    void PumpLongLoad(std::chrono::system_clock::time_point start);
    void ReadWithinBudget(TStream& source);
    void ReadEmbeddedBank(TRiffStream& riff);
    struct TReadState;
    int ReadTracksInParallel(TStream& stream, TReadState& state);
    void AddReadTrack(std::unique_ptr<TMidiTrackStream> track, TReadState& state);
    void MoveTempoEventsToTrack0(TMidiTrackStream& track);
    void AddDefaultEvents(TMidiTrackStream& track);

    bool FActive = false;
    std::string FFileName;
    std::atomic<int64_t>* FLoadBudget = nullptr; // while Open reads the tracks
};
