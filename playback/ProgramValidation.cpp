/*
 * Rewrites an outgoing program change so that it names a sound the instrument has.
 * CheckProgramChange picks what to test against: the loaded SoundFonts while the built-in
 * synthesizer renders, otherwise the instrument definition. Both paths start from the channel's
 * bank select shadow, send a corrected bank select at once and put the resulting program in
 * msg[1]; a correction is then normally stored in the shadow and posted to the main window. The
 * bank select has to go out first, because a MIDI device applies it at the next program change.
 */
#include "playback/ProgramValidation.h"

#include <string>

#include "platform/windows/Messages.h"
#include "playback/BassFonts.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/EngineBackends.h"
#include "sequence/MemIniFile.h"
#include "sequence/unitMidiGlobals.h"

namespace {

constexpr uint8_t Channel10 = 9;

bool HasPreset(const BASS_MIDI_FONTEX& entry, int program, int bank, int drumOffset) {
    // The drum offset counts before the destination bank: a slot mapped to bank 128 holds kits.
    const int fontBank = bank + drumOffset - entry.dbank;
    // With dbank 0, a kit of bank 0 is looked up as font bank 0 + 128 - 0 = 128; with dbank 128 it
    // becomes 0. A melodic bank 0 against dbank 128 gives -128, so a slot holding kits never
    // answers for melodic sounds there.
    if (entry.font == 0 || fontBank < 0) return false;
    auto getPreset = BASS_MIDI_FontGetPreset.Load();
    // The pointer is read once, so the null test and the call use the same value; without the
    // function, no preset counts as present.
    return getPreset && getPreset(entry.font, program, fontBank) != nullptr;
}

// The bank select of a correction: a raw event on the synthesizer stream, port 0.
void SendSynthBankSelect(uint8_t ch, uint8_t value) {
    SynthStreamOutput.RestoreController(ch, 0, value);
}

void SendController(TMidiOutputPort& port, uint8_t ch, uint8_t controller, uint8_t value) {
    const uint8_t msg[3] = {uint8_t(0xB0 | ch), controller, value};
    port.SendRaw(msg, 0);
}

void PostProgramState(uint8_t ch, uint8_t program, uint8_t msb, uint8_t lsb) {
    // Posted, not sent, so the output path does not wait for the window to handle it.
    PostMessage(MainWindowHandle.load(), WM_PROGRAM_STATE, WPARAM(ch) << 16 | program,
                LPARAM(msb) << 16 | lsb);
}

void CheckAgainstSoundFonts(TPhysicalOutputPort& physical, uint8_t* msg) {
    const uint8_t ch = msg[0] & 0x0F;
    const uint8_t mode = physical.MidiMode;
    const bool fixSfzHere = FixSfz.load() && ch == Channel10;
    uint8_t program = msg[1];
    uint8_t msb = physical.ControllerShadow[ch][0];
    uint8_t lsb = UseBankLSB.load() ? physical.ControllerShadow[ch][32] : 0;
    bool changed = false;

    // A part counts as drums by its flag (except in GM2) or by its bank MSB, 127 in XG and 120 in
    // GM2. FixSfz on channel 10 sets aside the flag alone; the MSB tests still hold.
    const bool drum = (physical.DrumChannels[ch] && !fixSfzHere && mode != mmGM2) ||
                      (mode == mmXG && msb == 127) || (mode == mmGM2 && msb == 120);
    if (drum) {
        // In XG and GM2 the MSB that marks a drum part is no bank of the font, so kits are looked
        // up in bank 0 there.
        const int bank = mode == mmGM || mode == mmXG || mode == mmGM2 ? 0 : msb;
        if (!IsSoundFontPresetAvailable(program, bank, lsb, 128)) {
            msb = 0;
            changed = true;
            // The search starts at the program itself, because the failed test may have used
            // another bank than 0. With kits 0 and 25 in bank 0, program 26 becomes 25; 56 and
            // above go straight to 0. Kit 0 is taken without a test, which ends the loop.
            int kit = program >= 56 ? 0 : program;
            while (kit > 0 && !IsSoundFontPresetAvailable(kit, 0, lsb, 128)) --kit;
            program = uint8_t(kit);
            SendSynthBankSelect(ch, 0);
        }
    } else if (!fixSfzHere && !IsSoundFontPresetAvailable(program, msb, lsb, 0)) {
        // A melodic sound keeps its program; only the bank falls back.
        msb = 0;
        changed = true;
        SendSynthBankSelect(ch, 0);
    }
    msg[1] = program;
    // On channel 10 in XG and GM2 the shadow keeps its MSB: the test above needs 127 or 120 there
    // to recognise the next program change as a kit.
    if (!changed || fixSfzHere || (ch == Channel10 && (mode == mmXG || mode == mmGM2))) return;
    physical.ControllerShadow[ch][0] = msb;
    physical.ControllerShadow[ch][32] = lsb;
    PostProgramState(ch, program, msb, lsb);
}

// "N" stands for a missing key, "---" for a missing patch name.
class TDefinition {
public:
    TDefinition(const TPhysicalOutputPort& physical, const std::string& instrument)
        : FDefinitions(*physical.DefinitionFile), FPatchNames(physical.PatchNameFile),
          FInstrument(instrument), Method(FDefinitions.ReadInteger(instrument, "BankSelMethod", 0)) {}

    std::string Table(const std::string& bank) const {
        return FDefinitions.ReadString(FInstrument, "Patch[" + bank + "]", "N");
    }
    // The instrument's BankSelMethod decides which bank bytes form the key: MSB 1 and LSB 2 give
    // "130" for method 0, "1" for method 1 and "2" for method 2.
    std::string BankKey(uint8_t msb, uint8_t lsb) const {
        switch (Method) {
        case 0:
            return std::to_string(msb * 128 + lsb);
        case 1:
            return std::to_string(msb);
        case 2:
            return std::to_string(lsb);
        default:
            return "";
        }
    }
    bool Holds(const std::string& table, int program) const {
        // Without a patch name file nothing is held, so each lookup ends in the fallback.
        if (table == "N" || !FPatchNames) return false;
        return FPatchNames->ReadString40(table, std::to_string(program), "---") != "---";
    }

private:
    // Must stay declared before Method, whose initializer reads through this reference; members
    // are initialized in declaration order.
    const TMemIniFile& FDefinitions;
    const TMemIniFile* FPatchNames;
    std::string FInstrument;

public:
    const int Method;
};

void CheckAgainstDefinition(TMidiOutputPort& port, TPhysicalOutputPort& physical, uint8_t* msg) {
    const uint8_t ch = msg[0] & 0x0F;
    const uint8_t shadowMsb = physical.ControllerShadow[ch][0], shadowLsb = physical.ControllerShadow[ch][32];
    uint8_t program = msg[1], msb = shadowMsb, lsb = shadowLsb;
    bool changed = false;

    if (physical.DrumChannels[ch]) {
        if (FixSfz.load() && ch == Channel10) return;
        TDefinition def(physical, physical.DrumInstrumentName);
        std::string table = def.Table(def.BankKey(msb, lsb));
        if (table == "N") {
            // No table for this bank: the "*" table takes over, and the bank moves to the one the
            // current mode uses for drums.
            table = def.Table("*");
            changed = true;
            const uint8_t mode = physical.MidiMode;
            msb = mode == mmXG ? 127 : mode == mmGM2 ? 120 : mode == mmQV ? 38 : 0;
            lsb = 0;
            // Sent whenever it differs, so that the device, the shadow and the display agree.
            if (msb != shadowMsb) SendController(port, ch, 0, msb);
            if (shadowLsb != 0) SendController(port, ch, 32, 0);
        }
        if (!def.Holds(table, program)) {
            changed = true;
            // The program itself has just failed in this same table, so the search begins one
            // below it. Program 0 gives -1, which is brought back to 0.
            int kit = program >= 56 ? 0 : program - 1;
            while (kit > 0 && !def.Holds(table, kit)) --kit;
            program = uint8_t(kit < 0 ? 0 : kit);
        }
    } else {
        TDefinition def(physical, physical.InstrumentName);
        // The instrument's "*" table also vouches for a program, whatever bank is selected; the
        // bank then stays.
        if (def.Holds(def.Table(def.BankKey(msb, lsb)), program) || def.Holds(def.Table("*"), program)) {
            // Under method 1 the LSB takes no part in the key, so a leftover one is cleared.
            if (def.Method == 1 && lsb != 0) {
                lsb = 0;
                SendController(port, ch, 32, 0);
                changed = true;
            }
        } else {
            changed = true;
            // Method 0 first tries the same MSB with LSB 0: MSB 8 and LSB 3 fail as key 1027, then
            // 1024 is tried. If that holds the program, MSB 8 stays; otherwise, and for the other
            // methods, the MSB becomes 0.
            if (def.Method != 0 || !def.Holds(def.Table(std::to_string(msb * 128)), program)) msb = 0;
            SendController(port, ch, 0, msb);
            if (lsb != 0) {
                lsb = 0;
                SendController(port, ch, 32, 0);
            }
        }
    }
    msg[1] = program;
    if (!changed) return;
    physical.ControllerShadow[ch][0] = msb;
    physical.ControllerShadow[ch][32] = lsb;
    PostProgramState(ch, program, msb, lsb);
}

} // namespace

bool IsSoundFontPresetAvailable(int program, int bank, int bankLSB, int drumOffset) {
    std::array<BASS_MIDI_FONTEX, 11> fonts;
    {
        // The table is copied under the lock, so the preset queries below run without holding it.
        std::lock_guard lock(BassFontsLock);
        fonts = BassFonts;
    }
    if (HasPreset(fonts[0], program, bank, drumOffset)) return true;
    for (size_t i = 1; i < fonts.size(); ++i) {
        // Only the slots after the first are tied to a bank LSB, and only while UseBankLSB is on;
        // slot 0 was tested above for any LSB.
        if (UseBankLSB.load() && fonts[i].dbanklsb != bankLSB) continue;
        if (HasPreset(fonts[i], program, bank, drumOffset)) return true;
    }
    return false;
}

void CheckProgramChange(TMidiOutputPort& port, TPhysicalOutputPort& physical, uint8_t* msg) {
    const bool synthRenders = UseBassMidi.load() != 0 && !VSTiActive.load();
    // A loaded VST instrument takes the synthesizer's place, so the SoundFonts are not consulted
    // while one is active.
    if (synthRenders) {
        if (physical.UseInstrumentDefinition || UseBankLSB.load()) CheckAgainstSoundFonts(physical, msg);
    } else if (physical.UseInstrumentDefinition && !SFManSongBankLoaded.load() && physical.DefinitionFile) {
        CheckAgainstDefinition(port, physical, msg);
    }
}
