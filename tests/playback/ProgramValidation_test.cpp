#include "playback/ProgramValidation.h"

#include "sequence/MemIniFile.h"
#include "tests/playback/EngineFixture.h"

namespace {

using Calls = std::vector<TEngineCall>;

constexpr HSOUNDFONT Font = 500, SlotFont = 501;

struct ProgramValidation : EngineTest {
    void SetFonts(std::initializer_list<BASS_MIDI_FONTEX> entries) {
        std::lock_guard lock(BassFontsLock);
        BassFonts = {};
        size_t i = 0;
        for (auto& e : entries) BassFonts[i++] = e;
    }
    // The synthesizer renders a GS song with the fallback on.
    void OpenSynth() {
        Open(1);
        Port.SetUseInstrumentDefinition(true);
        Port.SetMidiMode(mmGS);
    }
    TNotice State(uint8_t ch, uint8_t program, uint8_t msb, uint8_t lsb) {
        return {WM_PROGRAM_STATE, WPARAM(ch) << 16 | program, LPARAM(msb) << 16 | lsb};
    }
};

TEST_F(ProgramValidation, MissingMelodicBankFallsBackToBank0BeforeTheProgram) {
    SetFonts({{0, -1, -1, -1, 0, 0}, {Font, -1, -1, -1, 0, 0}});
    Log.AddPreset(Font, 0, 4);
    OpenSynth();
    Send(0xB2, 0, 8);
    Log.Clear();
    Send(0xC2, 4, 0);
    EXPECT_EQ(Log.Calls(), (Calls{Events(0x10000, {0xB2, 0, 0}), Event(2, MIDI_EVENT_PROGRAM, 4)}));
    EXPECT_EQ(Notices(), (std::vector<TNotice>{State(2, 4, 0, 0)}));
    EXPECT_EQ(Physical().ControllerShadow[2][0], 0);

    Log.Clear(); // a bank the font has: nothing to correct
    Log.AddPreset(Font, 8, 4);
    Send(0xB2, 0, 8);
    Send(0xC2, 4, 0);
    EXPECT_EQ(Log.Calls().size(), 2u);
    EXPECT_TRUE(Notices().empty());
}

TEST_F(ProgramValidation, MissingDrumKitFallsToTheNearestLowerKit) {
    SetFonts({{Font, -1, -1, -1, 0, 0}});
    Log.AddPreset(Font, 128, 0);
    Log.AddPreset(Font, 128, 25);
    Log.AddPreset(Font, 128, 40);
    OpenSynth();
    struct TCase {
        uint8_t Program, Expected;
    };
    for (TCase c : std::vector<TCase>{{60, 0}, {30, 25}, {26, 25}, {24, 0}, {40, 40}}) {
        Log.Clear();
        Send(0xC9, c.Program, 0);
        ASSERT_FALSE(Log.Calls().empty());
        EXPECT_EQ(Log.Calls().back(), Event(9, MIDI_EVENT_PROGRAM, c.Expected)) << int(c.Program);
    }
    Notices();
    Port.SetMidiMode(mmXG); // XG channel 10: corrected, but no notice
    Send(0xB9, 0, 127);
    Log.Clear();
    Send(0xC9, 30, 0);
    EXPECT_EQ(Log.Calls(), (Calls{Events(0x10000, {0xB9, 0, 0}), Event(9, MIDI_EVENT_PROGRAM, 25)}));
    EXPECT_TRUE(Notices().empty());
}

// A slot mapped to bank 128 holds drum kits at its own bank 0.
TEST_F(ProgramValidation, DrumKitsOfASlotMappedToBank128AreFound) {
    SetFonts({{0, -1, -1, -1, 0, 0}, {SlotFont, -1, -1, -1, 128, 0}});
    Log.AddPreset(SlotFont, 0, 30);
    EXPECT_TRUE(IsSoundFontPresetAvailable(30, 0, 0, 128));
    EXPECT_FALSE(IsSoundFontPresetAvailable(30, 0, 0, 0)); // not a melodic bank 0 sound
    OpenSynth();
    Send(0xC9, 30, 0);
    EXPECT_EQ(Log.Calls(), (Calls{Event(9, MIDI_EVENT_PROGRAM, 30)}));
}

TEST_F(ProgramValidation, PresetLookUpOrderAndBankLSBChoice) {
    SetFonts({{0, -1, -1, -1, 0, 0}, {Font, -1, -1, -1, 2, 0}, {SlotFont, -1, -1, -1, 0, 3}});
    Log.AddPreset(Font, 3, 10);     // bank 5 at destination 2
    Log.AddPreset(SlotFont, 5, 10); // only for LSB 3
    EXPECT_TRUE(IsSoundFontPresetAvailable(10, 5, 0, 0));
    EXPECT_FALSE(IsSoundFontPresetAvailable(10, 1, 0, 0)); // below the destination bank
    EXPECT_EQ(Log.Queries(), (std::vector<std::tuple<DWORD, int, int>>{{Font, 3, 10}, {SlotFont, 1, 10}}));
    UseBankLSB = true; // the song font and the slots of that LSB only
    EXPECT_TRUE(IsSoundFontPresetAvailable(10, 5, 3, 0));
    EXPECT_FALSE(IsSoundFontPresetAvailable(10, 5, 4, 0));
}

TEST_F(ProgramValidation, OffWithoutTheSwitchOnOtherPortsAndForNonPrograms) {
    SetFonts({{Font, -1, -1, -1, 0, 0}});
    Open(1); // fallback off, bank LSB off
    Send(0xB2, 0, 8);
    Send(0xC2, 4, 0);
    Port.SetUseInstrumentDefinition(true);
    MultiPortActive = true;
    Send(0xC2, 4, 0, 1); // a program change on port 1 is never tested
    EXPECT_TRUE(Log.Queries().empty());
    EXPECT_TRUE(Notices().empty());
}

// Instrument definitions: one melodic and one drum instrument in three bank-select methods.
struct InstrumentDefinition : ProgramValidation {
    TMemIniFile Definitions{""};
    TMemIniFile PatchNames{""};

    void OpenDevice(int method) {
        Definitions.SetStrings({
            "[Synth]",
            "BankSelMethod=" + std::to_string(method),
            "Patch[0]=GM",
            "Patch[640]=Bank5",
            "Patch[5]=Bank5",
            "[Kits]",
            "BankSelMethod=" + std::to_string(method),
            "Patch[0]=Kits",
            "[KitsStar]",
            "Patch[*]=Kits",
        });
        PatchNames.SetStrings({"[GM]", "0=Piano", "4=Rhodes", "[Bank5]", "4=Rhodes 2", "[Kits]", "0=Standard",
                               "8=Room", "16=Power", "30=---"});
        Open(0);
        Port.SetInstrumentDefinition("Synth", "Kits", &PatchNames, &Definitions);
        Port.SetUseInstrumentDefinition(true);
    }
    std::vector<Bytes> Shorts() {
        auto m = DeviceMessages();
        Loop->Clear();
        return m;
    }
};

TEST_F(InstrumentDefinition, MelodicBankByEachMethod) {
    struct TCase {
        int Method;
        uint8_t Msb, Lsb;
        std::vector<Bytes> Sent; // before the program
        bool Notice;
        uint8_t NoticeMsb;
    };
    const std::vector<TCase> cases = {
        {.Method = 0, .Msb = 5, .Lsb = 0, .Sent = {}, .Notice = false, .NoticeMsb = 0}, // Patch[640] has it
        {.Method = 0,
         .Msb = 5,
         .Lsb = 2,
         .Sent = {{0xB0, 0, 5}, {0xB0, 32, 0}},
         .Notice = true,
         .NoticeMsb = 5}, // 642 does not; 640 does: MSB stays
        {.Method = 0,
         .Msb = 7,
         .Lsb = 0,
         .Sent = {{0xB0, 0, 0}},
         .Notice = true,
         .NoticeMsb = 0}, // neither 896 nor 896 with LSB 0
        {.Method = 1, .Msb = 5, .Lsb = 0, .Sent = {}, .Notice = false, .NoticeMsb = 0}, // Patch[5]
        {.Method = 1,
         .Msb = 5,
         .Lsb = 3,
         .Sent = {{0xB0, 32, 0}},
         .Notice = true,
         .NoticeMsb = 5}, // found, but method 1 wants LSB 0
        {.Method = 2, .Msb = 9, .Lsb = 5, .Sent = {}, .Notice = false, .NoticeMsb = 0}, // LSB 5 names Bank5
        {.Method = 2,
         .Msb = 9,
         .Lsb = 7,
         .Sent = {{0xB0, 0, 0}, {0xB0, 32, 0}},
         .Notice = true,
         .NoticeMsb = 0},
    };
    for (const TCase& c : cases) {
        OpenDevice(c.Method);
        Send(0xB0, 0, c.Msb);
        Send(0xB0, 32, c.Lsb);
        Shorts();
        Notices();
        Send(0xC0, 4, 0);
        std::vector<Bytes> expected = c.Sent;
        expected.push_back({0xC0, 4});
        EXPECT_EQ(Shorts(), expected) << c.Method << " " << int(c.Msb) << " " << int(c.Lsb);
        EXPECT_EQ(Notices(),
                  c.Notice ? std::vector<TNotice>{State(0, 4, c.NoticeMsb, 0)} : std::vector<TNotice>{})
            << c.Method << " " << int(c.Msb) << " " << int(c.Lsb);
        Port.SetActive(false);
    }
}

TEST_F(InstrumentDefinition, DrumKitsAndTheDrumBankFallback) {
    OpenDevice(1);
    Send(0xC9, 16, 0); // a kit the table has
    Send(0xC9, 30, 0); // "---": the nearest lower kit
    Send(0xC9, 60, 0);
    Send(0xC9, 10, 0);
    EXPECT_EQ(Shorts(), (std::vector<Bytes>{{0xC9, 16}, {0xC9, 16}, {0xC9, 0}, {0xC9, 8}}));
    Notices();

    // No table for the bank: Patch[*] of the drum instrument, and bank 0 (127 in XG), sent
    // whenever it differs from what the channel has.
    Port.SetInstrumentDefinition("Synth", "KitsStar", &PatchNames, &Definitions);
    Port.SetMidiMode(mmXG);
    Send(0xB9, 0, 0);
    Shorts();
    Send(0xC9, 8, 0);
    EXPECT_EQ(Shorts(), (std::vector<Bytes>{{0xB9, 0, 127}, {0xC9, 8}}));
    EXPECT_EQ(Notices(), (std::vector<TNotice>{State(9, 8, 127, 0)}));
    Send(0xC9, 8, 0); // now the shadow holds 127: nothing to send again
    EXPECT_EQ(Shorts(), (std::vector<Bytes>{{0xC9, 8}}));
}

TEST_F(InstrumentDefinition, SongBankInTheSoundFontManagerTurnsTheCheckOff) {
    OpenDevice(1);
    SFManSongBankLoaded = true;
    Send(0xB0, 0, 9);
    Shorts();
    Send(0xC0, 4, 0);
    EXPECT_EQ(Shorts(), (std::vector<Bytes>{{0xC0, 4}}));
    EXPECT_TRUE(Notices().empty());
}

} // namespace
