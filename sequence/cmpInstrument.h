// Instrument and patch descriptions of instrument definitions, with the patch categories.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum TPatchType {
    ptSynthPad,
    ptAcousticPiano,
    ptBrass,
    ptElectricPiano,
    ptMusicalEffect,
    ptWoodwind,
    ptStrings,
    ptBass,
    ptSynthComp,
    ptSynthLead,
    ptKeyboard,
    ptPlucked,
    ptOrgan,
    ptPercussion,
    ptChoir,
    ptSoundEffects,
    ptDrums,
};

// Display name of each patch type, in the order of the enumeration.
extern const std::array<const char*, ptDrums + 1> PatchTypeNames;

class TPatch {
public:
    int BankNo = 0;
    int PatchNo = 0;
    std::string PatchName;
    std::string Comment;
    int DefaultChannel = 0;
    int MandatoryChannel = 0;
    int DefaultVolume = 0;
    TPatchType PatchType = ptSynthPad;
};

class TInstrument {
public:
    std::string InstrumentName;
    std::array<uint8_t, 9> BankChangeRec{}; // kept and stored whole
    std::vector<std::unique_ptr<TPatch>> Patches;
};
