// The editor's idle refresh: the emulators' live state and the parameters as a view model.
#include "plugin/EditorView.h"
#include "plugin/uPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

std::string ConvertLcdGlyphs(std::string text) {
    for (size_t i = 0; i < std::min<size_t>(text.size(), 11); ++i)
        if (text[i] == '\x01') text[i] = '\x7F';
    return text;
}

std::string APlugin::PatchNameOf(mt32emu_context synth, uint8_t part) {
    const char* name = synth != nullptr ? mt32emu_get_patch_name(synth, part) : nullptr;
    return name != nullptr && *name != '\0' ? std::string(name) : std::string("---");
}

namespace {
// The MIDI channel (0-based) each of Synth2's labels stands for: 9, then 11 to 16.
constexpr int32_t Synth2LabelChannels[7] = {8, 10, 11, 12, 13, 14, 15};
const char* const PartMark = "\u2022";
} // namespace

bool APlugin::EditorIdle(TEditorView& view) {
    if (InstanceCount.load() < 1 || Synth1 == nullptr || Synth2 == nullptr) return false;
    if (PanelColour.load() == TextColour.load()) {
        TextColour = 0xE0E0E0;
        PanelColour = 0;
    }
    view.PanelColour = PanelColour;
    view.TextColour = TextColour;

    view.TransposePosition = int(std::lround(getParameter(ParamTranspose) * 24.0f));
    view.TransposeText = "Transpose: " + std::to_string(view.TransposePosition - 12);
    view.Gain = Rounded(ParamOutputGain);
    view.ReverbGain = Rounded(ParamReverbOutputGain);
    view.Reverse = Rounded(ParamReverseStereo);
    view.NiceMix = Rounded(ParamNicePartialMixing);
    view.NicePan = Rounded(ParamNicePanning);
    view.DualSynth = Rounded(ParamDualSynthMode) > 0;
    view.ReactToResets = Rounded(ParamReactToResets) > 0;

    // Everything of the emulators' in one hold, read only.
    char lcd1[21] = {}, lcd2[21] = {};
    uint8_t memory1[18] = {}, channels2[9] = {}, states[16] = {};
    uint32_t parts1 = 0, parts2 = 0;
    int32_t active = 0;
    std::string names1[9], names2[9];
    int renderer = 0;
    {
        TSynthLock lock(*this);
        const bool light1 = mt32emu_get_display_state(Synth1, lcd1, MT32EMU_BOOL_FALSE) != 0;
        const bool light2 = mt32emu_get_display_state(Synth2, lcd2, MT32EMU_BOOL_FALSE) != 0;
        view.Light = light1 || light2 ? LightOn : LightOff;
        mt32emu_read_memory(Synth1, 0x40004, sizeof memory1, memory1);
        PartChannels(Synth2, channels2);
        parts1 = mt32emu_get_part_states(Synth1);
        parts2 = mt32emu_get_part_states(Synth2);
        for (mt32emu_context synth : {Synth1, Synth2}) {
            std::memset(states, 0, sizeof states);
            mt32emu_get_partial_states(synth, states);
            for (uint8_t byte : states)
                for (int shift = 0; shift < 8; shift += 2) active += (byte >> shift & 3) != 0 ? 1 : 0;
        }
        for (uint8_t part = 0; part < 9; ++part) {
            names1[part] = PatchNameOf(Synth1, part);
            names2[part] = PatchNameOf(Synth2, part);
        }
        renderer = int(mt32emu_get_selected_renderer_type(Synth1));
    }
    lcd1[20] = lcd2[20] = '\0';
    const std::string text1 = lcd1, text2 = lcd2;
    if (text2.size() >= 10 && text2[1] == '|' && text2[9] == '|' && text1.size() >= 1 && text1[0] == '1' &&
        (text1.size() < 2 || text1[1] != '|'))
        view.Lcd = text2;
    else
        view.Lcd = ConvertLcdGlyphs(text1);

    const uint8_t* channels1 = memory1 + 9;
    const bool gm =
        std::equal(std::begin(GmPartialReserveSignature), std::end(GmPartialReserveSignature), memory1) &&
        channels1[0] == 0;
    view.Mode = gm ? "Mode: GM" : "Mode: MT-32";
    const bool mapsDiffer = !std::equal(channels1, channels1 + 9, channels2);

    for (int part = 0; part < 9; ++part) {
        TEditorChannelLabel& label = view.Channels[part];
        const uint8_t c = channels1[part];
        label.Mark = (parts1 >> part & 1) != 0 ? PartMark : " ";
        label.Left = c < 9 ? 15 : 9;
        label.Enabled = c < 16;
        label.Caption = std::to_string(c + 1) + ". " + names1[part];
        label.Green = part == 8;
    }
    const int32_t rhythm = RhythmChannel;
    for (int part = 0; part < 7; ++part) {
        TEditorChannelLabel& label = view.Channels[9 + part];
        const uint8_t c = channels2[part];
        const int32_t channel = Synth2LabelChannels[part];
        const bool isRhythm = rhythm == channel;
        label.Mark = (parts2 >> part & 1) != 0 || ((parts2 >> 8 & 1) != 0 && isRhythm) ? PartMark : " ";
        label.Left = c < 9 ? 15 : 9;
        label.Enabled = mapsDiffer && (c < 16 || isRhythm);
        if (isRhythm)
            label.Caption =
                (part == 0 ? std::string("  9. ") : std::to_string(channel + 1) + ". ") + names2[8];
        else
            label.Caption = std::to_string(c + 1) + ". " + names2[part];
        label.Green = isRhythm;
    }

    char line[96];
    std::snprintf(line, sizeof line, "VST: %d bit - Roskel: %d bit - Sample Rate: %d Hz ", int(HostBitDepth),
                  (renderer + 1) * 16, int(std::lround(getSampleRate())));
    view.Process = line;

    ActivePartials = active;
    if (active > PeakPartials.load()) PeakPartials = active;
    std::snprintf(line, sizeof line, "Partials: %.3d/%.3d ", int(ActivePartials), int(PeakPartials));
    view.Voices = line;

    const int32_t roms = RomsLoaded;
    view.RomsColour = roms > 1 ? view.TextColour : RomsRed;
    view.Roms = "Loaded ROM: " + std::to_string(roms);
    return true;
}
