// What the editor window and its ROM dialog ask of the plug-in, on the host's GUI thread. Each
// call into the emulators holds RenderLock, so none meets a render.
#include "plugin/RomSetup.h"
#include "plugin/SysExFile.h"
#include "plugin/uPlugin.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {
// The length is compared first, so the bytes are read only when data holds exactly as many as the
// pattern. A message that is longer or shorter by one byte never matches.
bool IsMessage(const uint8_t* data, size_t size, std::initializer_list<uint8_t> bytes) {
    return size == bytes.size() && std::equal(bytes.begin(), bytes.end(), data);
}
// The error_code overload makes a missing or unreadable path answer false instead of throwing into
// the host's GUI call.
bool IsRegularFile(const std::string& path) {
    std::error_code error;
    return !path.empty() && std::filesystem::is_regular_file(path, error);
}
} // namespace

// Only raises flags under LcdLock. That lock is released before ReturnToMainDisplay takes the
// synth lock, so the two are not held together here.
void APlugin::ClearLcd(bool mainDisplay) {
    {
        std::lock_guard lock(LcdLock);
        LcdClearPending = true;
        LcdSingleMessage = false;
    }
    if (mainDisplay) ReturnToMainDisplay();
}

void APlugin::ReturnToMainDisplay() {
    // With no live instance the library's function variables may be null, so the count is tested
    // before any call through them.
    if (InstanceCount.load() < 1 || Synth1 == nullptr) return;
    TSynthLock lock(*this);
    mt32emu_set_main_display_mode(Synth1);
    if (Synth2 != nullptr) mt32emu_set_main_display_mode(Synth2);
}

// Answers 16 entries, or an empty list while the emulators are not ready. Channels and patch names
// are copied under the lock, and the texts are built after it is released, which keeps the render
// waiting only for the queries.
std::vector<std::string> APlugin::ChannelMenuTexts() {
    std::vector<std::string> texts;
    if (!SynthsReady()) return texts;
    uint8_t channels1[9], channels2[9];
    std::string names1[9], names2[9];
    {
        TSynthLock lock(*this);
        PartChannels(Synth1, channels1);
        PartChannels(Synth2, channels2);
        for (uint8_t part = 0; part < 9; ++part) {
            names1[part] = PatchNameOf(Synth1, part);
            names2[part] = PatchNameOf(Synth2, part);
        }
    }
    const int32_t rhythm = RhythmChannel;
    for (uint8_t channel = 0; channel < 16; ++channel) {
        std::string name = "---";
        // The first part listening on the channel gives the name, and Synth2 is consulted only
        // when no part of Synth1 matches. A part whose channel lies outside 0 to 15 appears
        // nowhere.
        const auto* in1 = std::find(channels1, channels1 + 9, channel);
        const auto* in2 = std::find(channels2, channels2 + 9, channel);
        if (in1 != channels1 + 9)
            name = names1[in1 - channels1];
        else if (in2 != channels2 + 9)
            name = names2[in2 - channels2];
        std::string text = std::to_string(channel + 1) + " - " + name;
        // Channels are 0-based here and 1-based in the text. Channel 9 is always marked, and a
        // RhythmChannel of 0 means no further one: a value of 10 marks both "10" and "11".
        if (channel == 9 || (rhythm != 0 && channel == rhythm)) text += " (Drum)";
        texts.push_back(text);
    }
    return texts;
}

void APlugin::EditorReset(bool gm) {
    if (!SynthsReady()) return;
    ClearLcd();
    {
        TSynthLock lock(*this);
        if (gm)
            ResetGMMode(1);
        else
            ResetMT32Mode();
    }
    // Kept and told to the host, not applied again.
    setParameterAutomated(ParamReset, SetParameterValue(ParamReset, gm ? 1.0f : 0.0f, false));
}

// Note-on and note-off both add the current transposition to key 60, so -12 plays and releases key
// 48.
void APlugin::TestNote(bool on, int32_t channel) {
    if (!SynthsReady()) return;
    const int32_t key = 60 + Rounded(ParamTranspose);
    if (on)
        NoteOn(channel, key, 100);
    else
        NoteOff(channel, key, 0);
}

// Handles one complete message and takes no lock itself; SendSysEx holds it. Recognised resets and
// rhythm-part messages are consumed here, and the rest reaches both emulators.
void APlugin::SendSysExPiece(const uint8_t* data, size_t size) {
    const bool react = Rounded(ParamReactToResets) > 0;
    // Sub mode 0 goes back to MT-32 mode, and the others select a GM sub mode. The peak is cleared
    // even when reacting to resets is turned off, and the message is still consumed then.
    auto reset = [this, react](int subMode) {
        PeakPartials = 0;
        if (!react) return;
        if (subMode == 0)
            ResetMT32Mode();
        else
            ResetGMMode(uint8_t(subMode));
    };
    if (IsMessage(data, size, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7})) return reset(1);
    if (IsMessage(data, size, {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7})) return reset(4);
    if (IsMessage(data, size, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}) ||
        IsMessage(data, size, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7F, 0x00, 0x01, 0xF7}))
        return reset(2);
    if (IsMessage(data, size, {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7})) return reset(3);
    if (IsMessage(data, size, {0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7})) return reset(0);
    // The size test comes first because bytes 6 to 10 are read directly. data[6] is compared with
    // itself in the pattern, so six bytes are fixed and the seventh needs only a high nibble of 1.
    if (size == 11 && IsMessage(data, 7, {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, data[6]}) &&
        (data[6] & 0xF0) == 0x10 && data[7] == 0x15 && data[10] == 0xF7) {
        const int32_t x = data[6] & 0x0F;
        // The low nibble counts parts, not channels: 0 gives channel 9, 1 to 9 give 0 to 8, and 10
        // to 15 stay as they are. So 0x10 means channel 9, 0x13 channel 2 and 0x1A channel 10.
        const int32_t channel = x == 0 ? 9 : x <= 9 ? x - 1 : x;
        // A zero value clears the rhythm channel only if it names the one now set; for another
        // channel it changes nothing.
        if (data[8] != 0)
            SetRhythmChannel(channel);
        else if (RhythmChannel != 0 && RhythmChannel == channel)
            SetRhythmChannel(0);
        return;
    }
    // Unlike the resets above, this one does not return: the state is cleared and the emulators
    // still get the message.
    if (IsMessage(data, size, {0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F, 0x01, 0xF7})) {
        PeakPartials = 0;
        GMSubMode = 0;
    }
    for (mt32emu_context synth : {Synth1, Synth2})
        if (synth != nullptr) mt32emu_parse_stream(synth, data, uint32_t(size));
}

// One lock spans the whole walk, so no render falls between the pieces of a dump.
void APlugin::SendSysEx(const uint8_t* data, size_t size) {
    if (!SynthsReady()) return;
    TSynthLock lock(*this);
    WalkSysEx(data, size, [this](const uint8_t* piece, size_t count) { SendSysExPiece(piece, count); });
}

TRomSetup APlugin::RomSetupFromParameters() {
    TRomSetup setup;
    setup.ControlRom = ControlRomPath;
    setup.PcmRom = PcmRomPath;
    setup.DelayMode = Rounded(ParamMidiDelayMode);
    // The parameter holds the emulator's DAC mode and the dialog an item number; ApplyRomSetup
    // converts back with DacModeOfItem.
    setup.DacItem = DacItemOfMode(Rounded(ParamDacInputMode));
    setup.ReverbMode = Rounded(ParamReverbMode);
    setup.ReverbTime = Rounded(ParamReverbTime);
    setup.ReverbLevel = Rounded(ParamReverbLevel);
    setup.Partials = Rounded(ParamMaxPartials);
    setup.Float = GetParameterValue(ParamUseFloat) > 0;
    setup.DoubleVolume = GetParameterValue(ParamDoubleVolume) > 0;
    setup.NiceAmpRamp = GetParameterValue(ParamNiceAmpRamp) > 0;
    setup.Multithreaded = GetParameterValue(ParamMultithreaded) > 0;
    return setup;
}

// Answers an error text, or an empty string on success and also when the emulators are not ready.
// The order matters: close, choose ROMs and the settings read at opening, open, then apply the
// rest and reset.
std::string APlugin::ApplyRomSetup(const TRomSetup& setup, bool gm, std::string& overlay) {
    overlay.clear();
    PeakPartials = 0;
    // The chunk keeps 260 bytes of each: a longer path would come back cut, naming another file.
    if (setup.ControlRom.size() > RomPathLimit || setup.PcmRom.size() > RomPathLimit)
        return RomPathTooLongText;
    if (!SynthsReady()) return {};
    TSynthLock lock(*this);
    mt32emu_close_synth(Synth1);
    mt32emu_close_synth(Synth2);
    const float rate = getSampleRate();
    const mt32emu_analog_output_mode mode = AnalogModeFor(rate);
    mt32emu_set_analog_output_mode(Synth1, mode);
    mt32emu_set_analog_output_mode(Synth2, mode);

    ControlRomPath = setup.ControlRom;
    PcmRomPath = setup.PcmRom;
    auto addRom = [](mt32emu_context synth, const std::string& file) {
        // A path that is no regular file yields 0, which the count below treats as nothing added,
        // like the library's negative error codes.
        return IsRegularFile(file) ? int(mt32emu_add_rom_file(synth, file.c_str())) : 0;
    };
    const int c = addRom(Synth1, ControlRomPath);
    const int p = addRom(Synth1, PcmRomPath);
    addRom(Synth2, ControlRomPath);
    addRom(Synth2, PcmRomPath);
    // Counts distinct kinds of ROM: codes 1 and 2 give 2, while 1 and 1, two control ROMs, give 1.
    RomsLoaded = (c > 0 ? 1 : 0) + (p > 0 && p != c ? 1 : 0);

    // The partial count and renderer type take effect when a synth is opened, so they are set
    // while both are closed.
    SetParameterValue(ParamMaxPartials, float(setup.Partials), true);
    SetParameterValue(ParamUseFloat, setup.Float ? 1.0f : 0.0f, true);
    SetParameterValue(ParamDoubleVolume, setup.DoubleVolume ? 1.0f : 0.0f, true);
    SetParameterValue(ParamNiceAmpRamp, setup.NiceAmpRamp ? 1.0f : 0.0f, true);
    SetParameterValue(ParamMultithreaded, setup.Multithreaded ? 1.0f : 0.0f, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

    mt32emu_rom_info info{};
    mt32emu_get_rom_info(Synth1, &info);
    // Assigned, not only set: a switch away from the MT-32's PCM ROM gives the SFX set back.
    PcmIsMt32 = info.pcm_rom_id != nullptr && std::strcmp(info.pcm_rom_id, "pcm_mt32") == 0;
    overlay = RomOverlayText(info);

    mt32emu_open_synth(Synth1);
    mt32emu_open_synth(Synth2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The ratio uses the rounded rate: 48000 gives about 0.667 and 32000 gives 1.
    EmulatorRate = int32_t(std::nearbyint(double(rate)));
    TimeRatio = 32000.0 / double(EmulatorRate);

    SetParameterValue(ParamMidiDelayMode, float(setup.DelayMode), true);
    SetParameterValue(ParamDacInputMode, float(DacModeOfItem(setup.DacItem)), true);
    // Kept without applying (the override and the level's write below do that), but told to the
    // host like every other change.
    setParameterAutomated(ParamReverbMode,
                          SetParameterValue(ParamReverbMode, float(setup.ReverbMode), false));
    setParameterAutomated(ParamReverbTime,
                          SetParameterValue(ParamReverbTime, float(setup.ReverbTime), false));
    // Mode 0 leaves reverb to the incoming SysEx; a higher one makes the emulators ignore reverb
    // changes from it.
    const bool overridden = setup.ReverbMode > 0;
    mt32emu_set_reverb_overridden(Synth1, overridden ? MT32EMU_BOOL_TRUE : MT32EMU_BOOL_FALSE);
    mt32emu_set_reverb_overridden(Synth2, overridden ? MT32EMU_BOOL_TRUE : MT32EMU_BOOL_FALSE);
    SetParameterValue(ParamReverbLevel, float(setup.ReverbLevel), true);
    // A freshly opened emulator has the library's gains and stereo order, not ours.
    for (int32_t index : {ParamOutputGain, ParamReverbOutputGain, ParamReverseStereo})
        ParameterChanged(index);

    if (gm)
        ResetGMMode(1);
    else
        ResetMT32Mode();
    // The reset keeps the editor's mode as parameter 9; the host hears of it too.
    setParameterAutomated(ParamReset, getParameter(ParamReset));
    return {};
}
