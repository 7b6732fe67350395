// The editor's idle refresh: the emulators' live state and the parameters as a view model.
#include "plugin/EditorView.h"
#include "plugin/GmSysEx.h"
#include "plugin/uPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Works on its own copy of the text and stops at the shorter of 11 characters or the text's end,
// so an empty text comes back empty. A code 1 at index 11 or beyond is left alone.
std::string ConvertLcdGlyphs(std::string text) {
    for (size_t i = 0; i < std::min<size_t>(text.size(), 11); ++i)
        if (text[i] == '\x01') text[i] = '\x7F';
    return text;
}

// The bytes are compared unsigned: as signed characters those from 0x80 up would be negative and
// count as blanks. A text of blanks alone ends with begin equal to end and gives an empty string.
std::string Trimmed(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && uint8_t(text[begin]) <= ' ') ++begin;
    while (end > begin && uint8_t(text[end - 1]) <= ' ') --end;
    return text.substr(begin, end - begin);
}

// A missing synth, a null name and an empty name all give "---", so a caption always has something
// after its number.
std::string APlugin::PatchNameOf(mt32emu_context synth, uint8_t part) {
    const char* name = synth != nullptr ? mt32emu_get_patch_name(synth, part) : nullptr;
    return name != nullptr && *name != '\0' ? std::string(name) : std::string("---");
}

namespace {
// The MIDI channel (0-based) each of Synth2's labels stands for: 9, then 11 to 16.
constexpr int32_t Synth2LabelChannels[7] = {8, 10, 11, 12, 13, 14, 15};
// Stored as UTF-8; the window must decode it as such and not as Latin-1, unlike the display's
// text.
const char* const PartMark = "\u2022";
const char* const NoRomText = "no ROM";
} // namespace

// Everything of the emulators' the refresh shows, read in one hold.
struct APlugin::TSynthSnapshot {
    // Twenty characters and a terminator for each display.
    char Lcd1[21] = {}, Lcd2[21] = {};
    bool Light = false;
    uint8_t Memory1[18] = {}; // from 0x40004: the partial reserve, then the parts' channels
    uint8_t Channels2[9] = {};
    // One bit per part: bits 0 to 7 the melodic parts, bit 8 the rhythm part.
    uint32_t Parts1 = 0, Parts2 = 0;
    int32_t Active = 0; // partials sounding in both
    std::string Names1[9], Names2[9];
    int Renderer = 0;
    bool Open1 = false, Open2 = false;
};

namespace {
// The second display shows the first's message while it carries a part's level bar.
std::string ShownLcdText(const std::string& text1, const std::string& text2) {
    // The second text wins when it has bars at indexes 1 and 9, while the first begins with '1'
    // without a bar after it. So "1 2 3 4 5 R" gives way to a second text such as "2|Strings|",
    // but "1|Strings|" stays. The size tests come first so that no index passes the end of a short
    // text.
    if (text2.size() >= 10 && text2[1] == '|' && text2[9] == '|' && text1.size() >= 1 && text1[0] == '1' &&
        (text1.size() < 2 || text1[1] != '|'))
        return text2;
    return ConvertLcdGlyphs(text1);
}

void FillSynth1Labels(TEditorView& view, const uint8_t* channels1, uint32_t parts1,
                      const std::string* names1) {
    for (int part = 0; part < 9; ++part) {
        TEditorChannelLabel& label = view.Channels[part];
        const uint8_t c = channels1[part];
        // A blank and not an empty text, so the mark's label keeps some content.
        label.Mark = (parts1 >> part & 1) != 0 ? PartMark : " ";
        // Channels count from 0 here: c = 8 reads "9." and starts at 15, c = 9 reads "10." and
        // starts further left at 9 to make room for the second digit.
        label.Left = c < 9 ? 15 : 9;
        // A value of 16 or more means the part listens to no channel; its label is grayed but
        // still gets a caption.
        label.Enabled = c < 16;
        label.Caption = std::to_string(c + 1) + ". " + names1[part];
        label.Green = part == 8;
    }
}

// Synth2's labels stand for fixed channels; the one that is the rhythm channel shows its
// rhythm part.
void FillSynth2Labels(TEditorView& view, const uint8_t* channels2, uint32_t parts2, const std::string* names2,
                      bool mapsDiffer, int32_t rhythm) {
    for (int part = 0; part < 7; ++part) {
        TEditorChannelLabel& label = view.Channels[9 + part];
        const uint8_t c = channels2[part];
        // A fixed channel, independent of c, the channel the part is really set to. Both count
        // from 0, as does the rhythm channel they are compared with.
        const int32_t channel = Synth2LabelChannels[part];
        const bool isRhythm = rhythm == channel;
        // The rhythm label lights for its own melodic part or for bit 8. With rhythm = 10 the
        // label of part 1 matches; with rhythm = 9 none does, since 9 is not in the table.
        label.Mark = (parts2 >> part & 1) != 0 || ((parts2 >> 8 & 1) != 0 && isRhythm) ? PartMark : " ";
        label.Left = c < 9 ? 15 : 9;
        // With equal maps both emulators play the same channels, so this whole row is grayed.
        label.Enabled = mapsDiffer && (c < 16 || isRhythm);
        // The rhythm label takes its number from the fixed channel and its name from entry 8, the
        // rhythm part's; rhythm = 10 gives "11. " and that name.
        if (isRhythm)
            label.Caption =
                (part == 0 ? std::string("  9. ") : std::to_string(channel + 1) + ". ") + names2[8];
        else
            label.Caption = std::to_string(c + 1) + ". " + names2[part];
        label.Green = isRhythm;
    }
}
} // namespace

bool APlugin::EditorIdle(TEditorView& view) {
    // False leaves the view untouched, and the caller must then not apply it.
    if (InstanceCount.load() < 1 || Synth1 == nullptr || Synth2 == nullptr) return false;
    // Text in the panel's own colour could not be read, so equal colours fall back to light gray
    // on black.
    if (PanelColour.load() == TextColour.load()) {
        TextColour = 0xE0E0E0;
        PanelColour = 0;
    }
    view.PanelColour = PanelColour;
    view.TextColour = TextColour;
    FillParameterView(view);

    TSynthSnapshot snapshot;
    ReadSynthSnapshot(snapshot);
    view.Light = snapshot.Light ? LightOn : LightOff;
    // Ends both texts whatever the library wrote, before they are turned into strings.
    snapshot.Lcd1[20] = snapshot.Lcd2[20] = '\0';
    view.Lcd = ShownLcdText(snapshot.Lcd1, snapshot.Lcd2);

    uint8_t* channels1 = snapshot.Memory1 + 9;
    // Must run before the maps are compared and the labels filled: it writes the channels of a
    // closed emulator into the snapshot, and channels1 points into that same snapshot.
    const bool gm = ShownPartChannels(snapshot);
    view.Mode = gm ? "Mode: GM" : "Mode: MT-32";
    const bool mapsDiffer = !std::equal(channels1, channels1 + 9, snapshot.Channels2);
    FillSynth1Labels(view, channels1, snapshot.Parts1, snapshot.Names1);
    FillSynth2Labels(view, snapshot.Channels2, snapshot.Parts2, snapshot.Names2, mapsDiffer, RhythmChannel);
    FillStatusLines(view, snapshot);
    return true;
}

void APlugin::FillParameterView(TEditorView& view) {
    // The parameter's 0 to 1 becomes 0 to 24 with 12 as the middle: 0.75 gives position 18 and the
    // text "Transpose: 6".
    view.TransposePosition = int(std::lround(getParameter(ParamTranspose) * 24.0f));
    view.TransposeText = "Transpose: " + std::to_string(view.TransposePosition - 12);
    view.Gain = Rounded(ParamOutputGain);
    view.ReverbGain = Rounded(ParamReverbOutputGain);
    view.Reverse = Rounded(ParamReverseStereo);
    view.NiceMix = Rounded(ParamNicePartialMixing);
    view.NicePan = Rounded(ParamNicePanning);
    view.DualSynth = Rounded(ParamDualSynthMode) > 0;
    view.ReactToResets = Rounded(ParamReactToResets) > 0;
}

void APlugin::ReadSynthSnapshot(TSynthSnapshot& s) {
    // Held to the end of the method, so the values belong to one moment and the names are copied
    // into strings before the emulators can change.
    TSynthLock lock(*this);
    s.Open1 = mt32emu_is_open(Synth1) == MT32EMU_BOOL_TRUE;
    s.Open2 = mt32emu_is_open(Synth2) == MT32EMU_BOOL_TRUE;
    // Two separate calls on purpose: joined in one || expression, a lit first display would skip
    // the second call and leave Lcd2 empty.
    const bool light1 = mt32emu_get_display_state(Synth1, s.Lcd1, MT32EMU_BOOL_FALSE) != 0;
    const bool light2 = mt32emu_get_display_state(Synth2, s.Lcd2, MT32EMU_BOOL_FALSE) != 0;
    s.Light = light1 || light2;
    mt32emu_read_memory(Synth1, 0x40004, sizeof s.Memory1, s.Memory1);
    PartChannels(Synth2, s.Channels2);
    s.Parts1 = mt32emu_get_part_states(Synth1);
    s.Parts2 = mt32emu_get_part_states(Synth2);
    // Two bits per partial, four partials to a byte: room for 64.
    uint8_t states[16] = {};
    for (mt32emu_context synth : {Synth1, Synth2}) {
        // Cleared for each emulator, so bytes the second one does not write cannot count the first
        // one's partials again.
        std::memset(states, 0, sizeof states);
        mt32emu_get_partial_states(synth, states);
        // Any state but 0 counts as sounding. The byte 0x09 holds the pairs 1, 2, 0, 0 from the
        // low end and adds 2.
        for (uint8_t byte : states)
            for (int shift = 0; shift < 8; shift += 2) s.Active += (byte >> shift & 3) != 0 ? 1 : 0;
    }
    for (uint8_t part = 0; part < 9; ++part) {
        s.Names1[part] = s.Open1 ? PatchNameOf(Synth1, part) : NoRomText;
        s.Names2[part] = s.Open2 ? PatchNameOf(Synth2, part) : NoRomText;
    }
    s.Renderer = int(mt32emu_get_selected_renderer_type(Synth1));
}

// A closed emulator (no ROMs) has no memory to read: it shows the parts' channels of the set-up
// that its opening resets it to, in the stored mode. Answers whether Synth1 is in GM mode.
bool APlugin::ShownPartChannels(TSynthSnapshot& s) {
    uint8_t* channels1 = s.Memory1 + 9;
    // GM mode is not stored in the emulator; it is recognised by the partial reserve and by the
    // first part being on channel 0.
    bool gm =
        std::equal(std::begin(GmPartialReserveSignature), std::end(GmPartialReserveSignature), s.Memory1) &&
        channels1[0] == 0;
    const bool storedGm = Rounded(ParamReset) >= 1;
    // Comes before Synth2's block, which may copy these channels.
    if (!s.Open1) {
        gm = storedGm;
        std::memcpy(channels1, storedGm ? GmPartChannels : Mt32PartChannels, 9);
    }
    if (!s.Open2) {
        // The channel bytes start 8 bytes into the message.
        const uint8_t* dualMap = (storedGm ? AssignSynth2ChannelsGMSysEx : AssignSynth2ChannelsMT32SysEx) + 8;
        // Outside dual mode Synth2 gets Synth1's map, so the two compare equal and its labels are
        // grayed.
        std::memcpy(s.Channels2, Rounded(ParamDualSynthMode) == 1 ? dualMap : channels1, 9);
    }
    return gm;
}

void APlugin::FillStatusLines(TEditorView& view, const TSynthSnapshot& s) {
    char line[96];
    // The renderer type is 0 for 16-bit integer and 1 for float, which gives 16 and 32 bits.
    std::snprintf(line, sizeof line, "VST: %d bit - Roskel: %d bit - Sample Rate: %d Hz ", int(HostBitDepth),
                  (s.Renderer + 1) * 16, int(std::lround(getSampleRate())));
    view.Process = line;

    ActivePartials = s.Active;
    // The peak only rises here; with 7 sounding and a peak of 32 the line reads "Partials:
    // 007/032".
    if (s.Active > PeakPartials.load()) PeakPartials = s.Active;
    std::snprintf(line, sizeof line, "Partials: %.3d/%.3d ", int(ActivePartials), int(PeakPartials));
    view.Voices = line;

    const int32_t roms = RomsLoaded;
    // Both ROMs, control and PCM, are needed: a count of 0 or 1 shows in red. The view's text
    // colour must be set by now.
    view.RomsColour = roms > 1 ? view.TextColour : RomsRed;
    view.Roms = "Loaded ROM: " + std::to_string(roms);
}
