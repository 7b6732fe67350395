// What the editor window shows, computed by APlugin::EditorIdle without a widget: the window
// copies each field into its control when it differs.
#pragma once

#include <cstdint>
#include <string>

// Windows colour values (0x00BBGGRR: red in the low byte).
inline constexpr uint32_t RhythmGreen = 0x208020, RomsRed = 0x2222DD, LightOn = 0x00FF00, LightOff = 0;

struct TEditorChannelLabel {
    std::string Mark;    // "•" while the part sounds, else a blank
    std::string Caption; // "<channel>. <patch>"
    int Left = 15;       // 15 for one-digit channels, 9 for two
    bool Enabled = true;
    bool Green = false; // else the system's menu-text colour
};

struct TEditorView {
    uint32_t PanelColour = 0, TextColour = 0xE0E0E0;
    int TransposePosition = 12; // 0 to 24
    std::string TransposeText = "Transpose: 0";
    int Gain = 100, ReverbGain = 100;
    int Reverse = 2, NiceMix = 2, NicePan = 2; // 0 unchecked, 1 checked, 2 grayed (auto)
    bool DualSynth = true, ReactToResets = true;
    uint32_t Light = LightOff;
    std::string Lcd;
    std::string Mode = "Mode: MT-32";
    TEditorChannelLabel Channels[16]; // lblCh1 to lblCh9, then lblch10 to lblch16
    std::string Process, Voices, Roms;
    uint32_t RomsColour = RomsRed;
};

// The display's code 1 (a glyph of the unit) shown as 127, among the first 11 characters.
std::string ConvertLcdGlyphs(std::string text);
// A display message without its leading and trailing blanks and control bytes.
std::string Trimmed(const std::string& text);
