/*
 * Builds the numbered program and drum-kit texts for patch lists and decides when a channel counts
 * as a drum channel. Names come from the built-in table, from instrument definitions in two ini
 * files or from the loaded SoundFonts, each by its own routine. Program numbers come in counted
 * from 0; programBase shifts only the number shown, not the lookup. The items ProgramComboItems
 * makes have the layout MakeGMPatchNames expects, three digits and then a blank. The drum rules
 * work purely on their arguments.
 */
#include "core/PatchNames.h"

#include <cstdio>

#include "playback/Dynamic_Bassmidi.h"
#include "playback/cmpMidiOutput.h"
#include "playback/unitBassOutput.h"
#include "sequence/MemIniFile.h"

// The position is the program number, so the order must hold. An entry short would still compile
// but leave a null pointer at the end, which ProgramComboItems would then append to a string.
const std::array<const char*, 128> GMProgramNames = {
    "Acoustic Grand Piano",
    "Bright Acoustic Piano",
    "Electric Grand Piano",
    "Honky-tonk Piano",
    "Electric Piano 1",
    "Electric Piano 2",
    "Harpsichord",
    "Clavi",
    "Celesta",
    "Glockenspiel",
    "Music Box",
    "Vibraphone",
    "Marimba",
    "Xylophone",
    "Tubular Bells",
    "Dulcimer",
    "Drawbar Organ",
    "Percussive Organ",
    "Rock Organ",
    "Church Organ",
    "Reed Organ",
    "Accordion",
    "Harmonica",
    "Tango Accordion",
    "Acoustic Guitar (nylon)",
    "Acoustic Guitar (steel)",
    "Electric Guitar (jazz)",
    "Electric Guitar (clean)",
    "Electric Guitar (muted)",
    "Overdriven Guitar",
    "Distortion Guitar",
    "Guitar harmonics",
    "Acoustic Bass",
    "Electric Bass (finger)",
    "Electric Bass (pick)",
    "Fretless Bass",
    "Slap Bass 1",
    "Slap Bass 2",
    "Synth Bass 1",
    "Synth Bass 2",
    "Violin",
    "Viola",
    "Cello",
    "Contrabass",
    "Tremolo Strings",
    "Pizzicato Strings",
    "Orchestral Harp",
    "Timpani",
    "String Ensemble 1",
    "String Ensemble 2",
    "SynthStrings 1",
    "SynthStrings 2",
    "Choir Aahs",
    "Voice Oohs",
    "Synth Voice",
    "Orchestra Hit",
    "Trumpet",
    "Trombone",
    "Tuba",
    "Muted Trumpet",
    "French Horn",
    "Brass Section",
    "SynthBrass 1",
    "SynthBrass 2",
    "Soprano Sax",
    "Alto Sax",
    "Tenor Sax",
    "Baritone Sax",
    "Oboe",
    "English Horn",
    "Bassoon",
    "Clarinet",
    "Piccolo",
    "Flute",
    "Recorder",
    "Pan Flute",
    "Blown Bottle",
    "Shakuhachi",
    "Whistle",
    "Ocarina",
    "Lead 1 (square)",
    "Lead 2 (sawtooth)",
    "Lead 3 (calliope)",
    "Lead 4 (chiff)",
    "Lead 5 (charang)",
    "Lead 6 (voice)",
    "Lead 7 (fifths)",
    "Lead 8 (bass + lead)",
    "Pad 1 (new age)",
    "Pad 2 (warm)",
    "Pad 3 (polysynth)",
    "Pad 4 (choir)",
    "Pad 5 (bowed)",
    "Pad 6 (metallic)",
    "Pad 7 (halo)",
    "Pad 8 (sweep)",
    "FX 1 (rain)",
    "FX 2 (soundtrack)",
    "FX 3 (crystal)",
    "FX 4 (atmosphere)",
    "FX 5 (brightness)",
    "FX 6 (goblins)",
    "FX 7 (echoes)",
    "FX 8 (sci-fi)",
    "Sitar",
    "Banjo",
    "Shamisen",
    "Koto",
    "Kalimba",
    "Bag pipe",
    "Fiddle",
    "Shanai",
    "Tinkle Bell",
    "Agogo",
    "Steel Drums",
    "Woodblock",
    "Taiko Drum",
    "Melodic Tom",
    "Synth Drum",
    "Reverse Cymbal",
    "Guitar Fret Noise",
    "Breath Noise",
    "Seashore",
    "Bird Tweet",
    "Telephone Ring",
    "Helicopter",
    "Applause",
    "Gunshot",
};

namespace {

// The precision pads with zeros to three digits, 5 giving "005"; a longer number is not cut.
std::string Number(int n) {
    char text[16];
    std::snprintf(text, sizeof text, "%.3d", n);
    return text;
}

} // namespace

std::vector<std::string> ProgramComboItems(int programBase) {
    std::vector<std::string> items;
    for (int i = 0; i < 128; ++i) items.push_back(Number(i + programBase) + " " + GMProgramNames[size_t(i)]);
    return items;
}

std::vector<std::string> MakeGMPatchNames(const std::vector<std::string>& comboItems, int programBase) {
    // The item's own number goes, its blank stays.
    std::vector<std::string> names;
    // Entries past 128 are ignored, and a shorter list gives a shorter result.
    for (size_t i = 0; i < comboItems.size() && i < 128; ++i) {
        // The first three characters are taken to be the old number: with base 1, "000 Acoustic
        // Grand Piano" becomes "001 Acoustic Grand Piano". An item of three characters or fewer
        // keeps just its new number.
        std::string rest = comboItems[i].size() > 3 ? comboItems[i].substr(3) : std::string();
        names.push_back((Number(int(i) + programBase) + rest).substr(0, 36));
    }
    return names;
}

std::vector<std::string> MakeDrumKitNames(int programBase) {
    std::vector<std::string> kits;
    for (int i = 0; i < 128; ++i) kits.push_back(Number(i + programBase) + " --- ");
    const std::pair<int, const char*> known[] = {
        {0, " Drums GM Standard"},    {8, " Drums GS Room"},       {16, " Drums GS Power"},
        {24, " Drums GS Electronic"}, {25, " Drums GS Analog"},    {32, " Drums GS Jazz"},
        {40, " Drums GS Brush"},      {48, " Drums GS Orchestra"}, {56, " Drums GS SFX"},
        {127, " Drums CM-64/32"},
    };
    // The table's programs index the list without the base, so with base 1 program 8 reads "009
    // Drums GS Room". The names bring their own leading blank.
    for (auto [program, name] : known) kits[size_t(program)] = Number(program + programBase) + name;
    return kits;
}

std::string PatchEntryText(int number, const std::string& name) {
    return Number(number) + " " + name;
}

std::string CustomPatchEntry(const TCustomIniFile& definitions, const TCustomIniFile& patchNames,
                             const std::string& instrument, int program, int msb, int lsb, int programBase) {
    std::string key;
    // Method 0, also the default when the key is absent, joins both bank bytes: MSB 1 and LSB 2
    // ask for "Patch[130]". Methods 1 and 2 use the MSB or the LSB alone.
    switch (definitions.ReadInteger(instrument, "BankSelMethod", 0)) {
    case 0:
        key = "Patch[" + std::to_string(msb * 128 + lsb) + "]";
        break;
    case 1:
        key = "Patch[" + std::to_string(msb) + "]";
        break;
    case 2:
        key = "Patch[" + std::to_string(lsb) + "]";
        break;
    default:
        break; // no key: only "Patch[*]" can name the list
    }
    std::string list = key.empty() ? "N" : definitions.ReadString(instrument, key, "N");
    // "N" marks a missing list, so a bank without its own key, or whose key holds "N", falls back
    // to the entry for all banks.
    if (list == "N") list = definitions.ReadString(instrument, "Patch[*]", "N");
    if (list == "N") return Number(program + programBase) + " ---";
    // The list name found above is the section to read here, and its key is the program without
    // the base: with base 1, program 0 is shown as "001" but read from key "0".
    return PatchEntryText(program + programBase,
                          patchNames.ReadString40(list, std::to_string(program), "---"));
}

std::string SoundFontPatchName(const std::array<BASS_MIDI_FONTEX, 11>& fonts, int program, int msb, int lsb,
                               bool drums, uint8_t mode, bool useBankLsb) {
    // The function is reached through a pointer, which must be set before the loop calls it.
    if (!BASS_MIDI_FontGetPreset) return {};
    // General MIDI has no banks: its programs (and the drum kits of GM, XG and GM2) come from 0.
    if (drums ? mode == mmGM || mode == mmXG || mode == mmGM2 : mode == mmGM) msb = lsb = 0;
    // The table order is the priority: a font that does not cover the bank or has no name for the
    // preset passes the search on to the next.
    for (size_t i = 0; i < fonts.size(); ++i) {
        const BASS_MIDI_FONTEX& f = fonts[i];
        if (f.font == 0) continue;
        if (useBankLsb && f.dbanklsb != lsb) continue;
        int bank = 0, preset = program;
        if (drums) {
            if (msb - f.dbank + 128 < 0) continue;
            // Drum kits sit from bank 128 in a SoundFont: MSB 0 with dbank 0 asks for 128, or for
            // 127 where IsXGDrumFont holds.
            bank = 128 + msb - f.dbank - (IsXGDrumFont(f.font, mode) ? 1 : 0);
        } else {
            // dbank is the bank the font is mapped to, so MSB 8 with dbank 5 reads the font's bank
            // 3; an MSB below dbank is outside this font.
            if (msb - f.dbank < 0) continue;
            bank = msb - f.dbank;
            if (i > 0 && f.dpreset != -1) {
                if (f.dpreset != program) continue;
                preset = program - f.dpreset;
            }
        }
        if (const char* name = BASS_MIDI_FontGetPreset(f.font, preset, bank)) return name;
    }
    return {};
}

bool ProgramListDrums(TPatchNameSource source, int channel, bool flagged, uint8_t mode, int bank) {
    // The sources differ in what they trust. Hardware knows only channel 10. SoundFont follows the
    // output's flag except in GM2, where bank 120 alone decides. The remaining sources also ignore
    // the flag in mmQV and look for bank 120 or 38 there.
    switch (source) {
    case TPatchNameSource::Hardware:
        return channel == 10;
    case TPatchNameSource::SoundFont:
        return (flagged && mode != mmGM2) || (mode == mmXG && bank == 127) || (mode == mmGM2 && bank == 120);
    default:
        return (flagged && mode != mmGM2 && mode != mmQV) || (mode == mmXG && bank == 127) ||
               (mode == mmGM2 && bank == 120) || (mode == mmQV && (bank == 120 || bank == 38));
    }
}

std::optional<bool> ModeDrumChannel(uint8_t mode, int channel, bool flagged, int bank) {
    // The flag counts only in GS. In GM2 and mmQV the bank alone decides, so channel 10 with bank
    // 0 is no drum channel there. The empty result for other modes is distinct from false, so
    // callers must test for it.
    switch (mode) {
    case mmNone:
    case mmGM:
        return channel == 10;
    case mmGS:
        return flagged;
    case mmXG:
        return channel == 10 || bank == 127;
    case mmGM2:
        return bank == 120;
    case mmQV:
        return bank == 120 || bank == 38;
    default:
        return std::nullopt;
    }
}

std::string DoubleAmpersands(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        // A single "&" in menu text marks the shortcut letter, so "R&B" becomes "R&&B" to show as
        // written. Text already doubled would be doubled again, so apply this once.
        if (c == '&') out += '&';
    }
    return out;
}
