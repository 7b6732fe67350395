// A font of the MIDI stream: its metadata and preset table read from the file's RIFF structure
// (SF2, SF3, DLS), without FluidSynth and without sample data, so that presets can be looked up
// from any thread without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/bass/include/bassmidi.h"

struct TSoundFont {
    HSOUNDFONT Handle = 0;
    DWORD Flags = 0;
    std::string Path;            // what FluidSynth loads: the file, or the memory font's pseudo name
    std::vector<uint8_t> Memory; // a memory font's copy
    std::string Name, Copyright, Comment;
    DWORD SampleSize = 0;
    DWORD SampleType = BASS_MIDI_SAMPLE_PCM;
    std::map<int, std::string> Presets; // bank * 128 + program -> name; bank 128 holds drum kits
    std::atomic<float> Volume{1.0f};
    std::atomic<int> Engines{0}; // engines it is loaded in: its samples are then in memory
    std::atomic<bool> Freed{false};
    uint64_t Identity = 0; // of the bytes (memory font) or the file, for a refusal remembered

    bool HasPreset(int bank, int program) const { return Presets.count(bank * 128 + program) != 0; }
};

// Reads the structure of a RIFF font. Answers BASS_OK, BASS_ERROR_FORMAT (packed "sfpk", SFZ, not a
// font, damaged) or BASS_ERROR_FILEOPEN.
int ReadSoundFont(const uint8_t* data, size_t length, TSoundFont& font);

// Fonts FluidSynth refused to load, by identity, so that the same bytes or file (a song's bank
// at every replay) are refused at once the next time (BassMidi.cpp).
void RememberRefusedFont(const TSoundFont& font);
