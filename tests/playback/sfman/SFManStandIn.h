// A stand-in for the sound card's SoundFont manager library: scripted answers, and a log of every
// call in the order it came. Tests reach the script through SFManStandIn() in the loaded library.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/sfman/SFMan.h"

struct TSFManStandIn {
    // Results of the query function for the main, second and extended tables.
    SFMANRESULT MainTableResult = 0;
    SFMANRESULT SecondTableResult = 0;
    SFMANRESULT ExtendedTableResult = 0;

    std::vector<std::string> Devices;
    SFMANRESULT CountResult = 0;
    std::map<uint32_t, SFMANRESULT> CapsResults; // by device; 0 when not given
    std::map<uint16_t, SFMANRESULT> OpenResults;
    SFMANRESULT CloseResult = 0;
    SFMANRESULT LoadResult = 0;
    SFMANRESULT ClearResult = 0;
    SFMANRESULT ExtendedLoadResult = 0;
    // What the bank query answers, one after another; 0xFFFF once they are used up.
    std::vector<uint16_t> BankAnswers;
    // Preset names by (bank, preset); others are empty and written as just the terminator.
    std::map<std::pair<uint16_t, uint16_t>, std::string> Presets;
    SFMANRESULT PresetResult = 0;

    uint64_t NextBankHandle = 100;
    std::vector<std::string> Calls; // e.g. "open 1", "load 3 /x.sf2", "xload 0 /x.sf2 -> 100", "xunload 100"
};

extern "C" TSFManStandIn* SFManStandIn();
