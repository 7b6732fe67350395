#include "plugin/uPlugin.h"

#include "plugin/DAudioEffect.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

using namespace vst2;

const TPluginParameter PluginParameters[PluginParameterCount] = {
    {"Transpose", -12, 12, 0, "Semitones"},
    {"Output Gain", 0, 200, 100, "%"},
    {"Reverb Output Gain", 0, 200, 100, "%"},
    {"Reverse Stereo", 0, 2, 2, ""},
    {"Midi Delay Mode", 0, 3, 0, ""},
    {"DAC Input Mode", 0, 3, 0, ""},
    {"Reverb Mode", 0, 4, 0, ""},
    {"Reverb Time", 0, 7, 5, ""},
    {"Reverb Level", 0, 7, 3, ""},
    {"Reset", 0, 1, 0, ""},
    {"Max. Partials", 8, 64, 32, ""},
    {"Use 32 bit Float", 0, 1, 0, ""},
    {"Emulv21(Double Volume)", 0, 1, 0, ""},
    {"Nice Amp Ramp", 0, 1, 1, ""},
    {"Multithreaded Synths", 0, 1, 0, ""},
    {"Nice Partial Mixing", 0, 2, 2, ""},
    {"Nice Panning", 0, 2, 2, ""},
    {"Dual Synth Mode", 0, 1, 1, ""},
    {"React to GM/GS Resets", 0, 1, 1, ""},
};

namespace {

// The report handler both contexts get: version 1, no callback yet.
mt32emu_report_handler_version HandlerVersion(mt32emu_report_handler_i) {
    return MT32EMU_REPORT_HANDLER_VERSION_1;
}
mt32emu_report_handler_i_v1 Handler() {
    mt32emu_report_handler_i_v1 table{};
    table.getVersionID = HandlerVersion;
    return table;
}
const mt32emu_report_handler_i_v1 ReportHandler1 = Handler();
const mt32emu_report_handler_i_v1 ReportHandler2 = Handler();

mt32emu_boolean Bool(bool value) {
    return value ? MT32EMU_BOOL_TRUE : MT32EMU_BOOL_FALSE;
}

// A ROM path the emulator may open: a FIFO or a device would block the host's thread.
bool RegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void PutFloat(std::vector<uint8_t>& out, size_t offset, float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    for (size_t i = 0; i < 4; ++i) out[offset + i] = uint8_t(bits >> (8 * i));
}

uint32_t GetWord(const uint8_t* in) {
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

const char* const OffOnAuto[] = {"Off", "On", "Auto"};
const char* const DelayModes[] = {"No Delay", "Delay Short", "Delay All", "Auto"};
const char* const DacModes[] = {"High quality", "High quality", "Generation 1", "Generation 2"};
const char* const ReverbModes[] = {"Default", "Room", "Hall", "Plate", "Tap Delay"};

} // namespace

// ---- Creation --------------------------------------------------------------------------------------

APlugin::APlugin(audioMasterCallback audioMaster) : TVstTemplate(audioMaster, 1, PluginParameterCount) {
    ChunkStream.reserve(ChunkSize);
    CanDoBits = 0x2800018;
    TemplateFlags = 0x231;
    InputCount = 0;
    OutputCount = 2;
    UniqueIdText = "RKLV";
    EffectName = Product = "RoskelVsti";
    Vendor = "Quillmont";
    VendorVersion = 2800;
    InitialDelay = 0;
}

APlugin* APlugin::Create(audioMasterCallback audioMaster) {
    auto* plugin = new APlugin(audioMaster);
    // The editor form arrives with the editor window; until then no editor is offered.
    plugin->Initialize(nullptr);
    plugin->OnKnobMode = [](TVstEditorForm*, int32_t) {};
    plugin->OnSampleRateChange = [plugin](AudioEffect*, float rate) { plugin->SampleRateChanged(rate); };
    plugin->OnParameterChange = [plugin](int32_t index, float) { plugin->ParameterChanged(index); };
    plugin->BindLibrary();
    return plugin;
}

void APlugin::BindLibrary() {
    {
        std::lock_guard lock(LibraryLoadLock);
        // Beside the plug-in first, then wherever the system keeps libraries.
        FHoldsLibrary = LoadMt32emuLibrary(Mt32emuLibraryPath()) || LoadMt32emuLibrary(Mt32emuLibraryName);
        if (FHoldsLibrary)
            InstanceCount.fetch_add(1);
        else
            UnloadMt32emuLibrary();
    }
    if (!FHoldsLibrary) {
        // No box inside the host's call: the text goes to standard error and to the editor.
        FLibraryError = Mt32emuMissingText;
        std::fprintf(stderr, "%s\n", Mt32emuMissingText);
        return;
    }
    CreateSynths();
}

APlugin::~APlugin() {
    if (!FHoldsLibrary) return;
    {
        std::lock_guard lock(RenderLock);
        if (Synth1 != nullptr) mt32emu_free_context(Synth1);
        if (Synth2 != nullptr) mt32emu_free_context(Synth2);
        Synth1 = Synth2 = nullptr;
    }
    std::lock_guard lock(LibraryLoadLock);
    if (InstanceCount.fetch_sub(1) == 1) UnloadMt32emuLibrary();
}

void APlugin::DefineParameters() {
    for (int32_t i = 0; i < PluginParameterCount; ++i) {
        TVstParameterProperty& p = ParameterProperties[size_t(i)];
        p.Name = PluginParameters[i].Name;
        p.Label = PluginParameters[i].Label;
        p.Minimum = PluginParameters[i].Minimum;
        p.Maximum = PluginParameters[i].Maximum;
        // Defaults are not news to the host: a project that loads the plug-in stays unchanged.
        SetParameterValue(i, PluginParameters[i].Default, false);
    }
}

void APlugin::CreateSynths() {
    std::lock_guard lock(RenderLock);
    if (Synth1 != nullptr) mt32emu_free_context(Synth1);
    if (Synth2 != nullptr) mt32emu_free_context(Synth2);
    Synth1 = mt32emu_create_context(mt32emu_report_handler_i{&ReportHandler1}, this);
    Synth2 = mt32emu_create_context(mt32emu_report_handler_i{&ReportHandler2}, this);
    RomsLoaded = 0;
    // Without ROMs both stay closed.
    if (Synth1 != nullptr) mt32emu_open_synth(Synth1);
    if (Synth2 != nullptr) mt32emu_open_synth(Synth2);
    EmulatorRate = 32000;
    TimeRatio = 1.0;
    TestChannel = 1;
    ParameterChanged(ParamTranspose);
    MidiProgramsChanged = true;
}

AEffect* VstPluginEntry(audioMasterCallback audioMaster) {
    if (audioMaster == nullptr || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    try {
        return APlugin::Create(audioMaster)->getAeffect();
    } catch (...) {
        return nullptr;
    }
}

// ---- Parameters ------------------------------------------------------------------------------------

void APlugin::setProgram(int32_t program) {
    // The one program's values are the state; switching to it sends nothing again.
    if (program >= 0 && program < numPrograms) curProgram = program;
}

int32_t APlugin::Rounded(int32_t index) {
    return int32_t(std::nearbyint(GetParameterValue(index)));
}

void APlugin::getParameterDisplay(int32_t index, char* text) {
    if (index < 0 || index >= PluginParameterCount) return TVstTemplate::getParameterDisplay(index, text);
    const int32_t r = Rounded(index);
    switch (index) {
    case ParamReverseStereo:
    case ParamNicePartialMixing:
    case ParamNicePanning:
    case ParamReactToResets:
        return CopyVstText(text, OffOnAuto[r == 0 ? 0 : r == 1 ? 1 : 2]);
    case ParamUseFloat:
    case ParamDoubleVolume:
    case ParamNiceAmpRamp:
    case ParamMultithreaded:
    case ParamDualSynthMode:
        return CopyVstText(text, OffOnAuto[r == 0 ? 0 : 1]);
    case ParamMidiDelayMode:
        return CopyVstText(text, r >= 0 && r <= 3 ? DelayModes[r] : "");
    case ParamDacInputMode:
        return CopyVstText(text, r >= 0 && r <= 3 ? DacModes[r] : "");
    case ParamReverbMode:
        return CopyVstText(text, r >= 0 && r <= 4 ? ReverbModes[r] : "");
    case ParamReset:
        return CopyVstText(text, r == 0 ? "MT-32" : "GM");
    default:
        return TVstTemplate::getParameterDisplay(index, text);
    }
}

bool APlugin::GmModeRecognised() {
    uint8_t memory[18] = {};
    mt32emu_read_memory(Synth1, 0x40004, sizeof memory, memory);
    return std::equal(std::begin(GmPartialReserveSignature), std::end(GmPartialReserveSignature), memory) &&
           memory[9] == 0;
}

void APlugin::WriteFixedReverb(int32_t mode) {
    // System area 10 00 01: reverb mode, time, level. Override on keeps the song's own away.
    const uint8_t data[6] = {0x10,
                             0x00,
                             0x01,
                             uint8_t(mode - 1),
                             uint8_t(std::clamp(Rounded(ParamReverbTime), 0, 7)),
                             uint8_t(std::clamp(Rounded(ParamReverbLevel), 0, 7))};
    for (mt32emu_context synth : {Synth1, Synth2}) {
        mt32emu_set_reverb_overridden(synth, MT32EMU_BOOL_FALSE);
        mt32emu_write_sysex(synth, 16, data, sizeof data);
        mt32emu_set_reverb_overridden(synth, MT32EMU_BOOL_TRUE);
    }
}

void APlugin::ParameterChanged(int32_t index) {
    if (!SynthsReady()) return;
    const float v = GetParameterValue(index);
    const int32_t r = int32_t(std::nearbyint(v));
    auto both = [this](auto call) {
        call(Synth1);
        call(Synth2);
    };
    switch (index) {
    case ParamTranspose:
        // All Notes Off on every channel; the new transposition applies to later notes.
        both([](mt32emu_context s) {
            for (uint32_t channel = 0; channel < 16; ++channel)
                mt32emu_play_msg(s, 0xB0 | channel | 123 << 8);
        });
        break;
    case ParamOutputGain:
        both([v](mt32emu_context s) { mt32emu_set_output_gain(s, v * 0.01f); });
        break;
    case ParamReverbOutputGain:
        both([v](mt32emu_context s) { mt32emu_set_reverb_output_gain(s, v * 0.01f); });
        break;
    case ParamReverseStereo:
        // "Auto" leaves the emulators unreversed: the pan of the events is turned instead.
        both([r](mt32emu_context s) { mt32emu_set_reversed_stereo_enabled(s, Bool(r == 1)); });
        break;
    case ParamMidiDelayMode: {
        const int32_t mode = r == 3 ? (Rounded(ParamReset) <= 0 ? 1 : 0) : std::clamp(r, 0, 2);
        both([mode](mt32emu_context s) { mt32emu_set_midi_delay_mode(s, mt32emu_midi_delay_mode(mode)); });
        break;
    }
    case ParamDacInputMode: {
        const int32_t mode = r == 1 ? 0 : std::clamp(r, 0, 3);
        both([mode](mt32emu_context s) { mt32emu_set_dac_input_mode(s, mt32emu_dac_input_mode(mode)); });
        break;
    }
    case ParamReverbMode:
        if (r <= 0) {
            // "Default": reverb mode 0, time 5, level 3, and the song's own reverb messages apply.
            const uint8_t data[6] = {0x10, 0x00, 0x01, 0x00, 0x05, 0x03};
            both([&data](mt32emu_context s) {
                mt32emu_set_reverb_overridden(s, MT32EMU_BOOL_FALSE);
                mt32emu_write_sysex(s, 16, data, sizeof data);
            });
        } else {
            WriteFixedReverb(std::min(r, 4));
        }
        break;
    case ParamReverbTime:
    case ParamReverbLevel:
        if (mt32emu_is_reverb_overridden(Synth1) == MT32EMU_BOOL_TRUE)
            WriteFixedReverb(std::clamp(Rounded(ParamReverbMode), 1, 4));
        break;
    case ParamMaxPartials: {
        const auto count = mt32emu_bit32u(std::clamp(r, 8, 64));
        both([count](mt32emu_context s) { mt32emu_set_partial_count(s, count); });
        break;
    }
    case ParamUseFloat:
        both([r](mt32emu_context s) {
            mt32emu_select_renderer_type(s, mt32emu_renderer_type(r >= 1 ? 1 : 0));
        });
        break;
    case ParamDoubleVolume:
        GainFactor = r < 1 ? 1.0f : 2.0f;
        break;
    case ParamNiceAmpRamp:
        both([r](mt32emu_context s) { mt32emu_set_nice_amp_ramp_enabled(s, Bool(r >= 1)); });
        break;
    case ParamMultithreaded: {
        std::lock_guard lock(RenderLock);
        Multithreading = r == 1;
        break;
    }
    case ParamNicePartialMixing:
    case ParamNicePanning: {
        // "Auto" follows the set-up: on in General MIDI, off for the MT-32's own.
        const bool on = r == 1 || (r == 2 && GmModeRecognised());
        if (index == ParamNicePartialMixing)
            both([on](mt32emu_context s) { mt32emu_set_nice_partial_mixing_enabled(s, Bool(on)); });
        else
            both([on](mt32emu_context s) { mt32emu_set_nice_panning_enabled(s, Bool(on)); });
        break;
    }
    default: // the mode reset (9) and the settings read where they are used (17, 18)
        break;
    }
}

void APlugin::SampleRateChanged(float rate) {
    if (!SynthsReady()) return;
    mt32emu_set_stereo_output_samplerate(Synth1, 0.0);
    mt32emu_set_stereo_output_samplerate(Synth2, 0.0);
    const double rounded = std::nearbyint(double(rate));
    mt32emu_analog_output_mode mode;
    if (rounded == 32000)
        mode = MT32EMU_AOM_COARSE;
    else if (rounded == 48000)
        mode = MT32EMU_AOM_ACCURATE;
    else if (rounded == 96000)
        mode = MT32EMU_AOM_OVERSAMPLED;
    else {
        mode = mt32emu_get_best_analog_output_mode(double(rate));
        mt32emu_set_stereo_output_samplerate(Synth1, double(rate));
        mt32emu_set_stereo_output_samplerate(Synth2, double(rate));
    }
    std::lock_guard lock(RenderLock);
    mt32emu_close_synth(Synth1);
    mt32emu_close_synth(Synth2);
    // Settings that take effect at the next opening. Re-applied, not reported: nothing changed.
    for (int32_t index : {ParamMaxPartials, ParamUseFloat, ParamDoubleVolume, ParamNiceAmpRamp})
        ParameterChanged(index);
    for (mt32emu_context synth : {Synth1, Synth2}) {
        mt32emu_set_analog_output_mode(synth, mode);
        mt32emu_open_synth(synth);
    }
    EmulatorRate = int32_t(rounded);
    TimeRatio = 32000.0 / double(EmulatorRate);
    for (int32_t index :
         {ParamOutputGain, ParamReverbOutputGain, ParamReverseStereo, ParamMidiDelayMode, ParamDacInputMode})
        ParameterChanged(index);
    const bool overridden = Rounded(ParamReverbMode) > 0;
    mt32emu_set_reverb_overridden(Synth1, Bool(overridden));
    mt32emu_set_reverb_overridden(Synth2, Bool(overridden));
    for (int32_t index : {ParamReverbLevel, ParamNicePartialMixing, ParamNicePanning})
        ParameterChanged(index);
}

// ---- Chunk -----------------------------------------------------------------------------------------

int32_t APlugin::getChunk(void** data, bool /*isPreset*/) {
    if (InstanceCount.load() < 1 || Synth1 == nullptr) return 0;
    ChunkStream.assign(ChunkSize, 0);
    std::memcpy(ChunkStream.data(), ControlRomPath.data(),
                std::min(ControlRomPath.size(), ChunkPathSize - 1));
    std::memcpy(ChunkStream.data() + ChunkPathSize, PcmRomPath.data(),
                std::min(PcmRomPath.size(), ChunkPathSize - 1));
    for (int32_t i = 0; i <= ParamReverbLevel; ++i)
        PutFloat(ChunkStream, ChunkParamsOffset + 4 * size_t(i), GetParameterValue(i));
    const auto channel = uint32_t(TestChannel);
    for (size_t i = 0; i < 4; ++i) ChunkStream[ChunkTestChannelOffset + i] = uint8_t(channel >> (8 * i));
    ChunkStream[ChunkBlankOffset] = 0x20;
    for (int32_t i = ParamReset; i < PluginParameterCount; ++i)
        PutFloat(ChunkStream, ChunkLateParamsOffset + 4 * size_t(i - ParamReset), GetParameterValue(i));
    *data = ChunkStream.data();
    return int32_t(ChunkStream.size());
}

int32_t APlugin::setChunk(void* data, int32_t byteSize, bool /*isPreset*/) {
    // The host's bytes are outside data: a chunk too short to hold every field up to parameter 9
    // changes nothing.
    if (InstanceCount.load() < 1 || Synth1 == nullptr || data == nullptr ||
        byteSize < int32_t(ChunkLateParamsOffset))
        return 0;
    ChunkStream.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + byteSize);
    const uint8_t* in = ChunkStream.data();
    const size_t size = ChunkStream.size();
    // At most 260 characters: a field without its NUL is cut there.
    auto path = [in](size_t offset) {
        const char* text = reinterpret_cast<const char*>(in + offset);
        return std::string(text, strnlen(text, ChunkPathSize - 1));
    };
    ControlRomPath = path(0);
    PcmRomPath = path(ChunkPathSize);

    RomsLoaded = 0;
    auto addRom = [](mt32emu_context synth, const std::string& file) {
        return RegularFile(file) ? int(mt32emu_add_rom_file(synth, file.c_str())) : 0;
    };
    const int c = addRom(Synth1, ControlRomPath);
    const int p = addRom(Synth1, PcmRomPath);
    if (Synth2 != nullptr) {
        addRom(Synth2, ControlRomPath);
        addRom(Synth2, PcmRomPath);
    }
    mt32emu_rom_info info{};
    mt32emu_get_rom_info(Synth1, &info);
    PcmIsMt32 = info.pcm_rom_id != nullptr && std::strcmp(info.pcm_rom_id, "pcm_mt32") == 0;
    if (c > 0) ++RomsLoaded;
    if (p > 0 && p != c) ++RomsLoaded;

    // A value that is no number keeps the old one; the others end at their range's bounds.
    auto field = [in, size](size_t offset, float& value) {
        if (offset + 4 > size) return false;
        value = std::bit_cast<float>(GetWord(in + offset));
        return std::isfinite(value);
    };
    float value = 0;
    for (int32_t i = 0; i <= ParamReverbLevel; ++i)
        if (field(ChunkParamsOffset + 4 * size_t(i), value)) SetParameterValue(i, value, false);
    TestChannel = int32_t(std::clamp<int64_t>(int32_t(GetWord(in + ChunkTestChannelOffset)), 0, 15));
    if (field(ChunkLateParamsOffset, value)) SetParameterValue(ParamReset, value, false);

    // Missing at the end of older chunks: the values those plug-ins behaved with.
    const float missing[PluginParameterCount] = {0,   0,   0,   0, 0, 0, 0, 0, 0, 0,
                                                 NAN, NAN, NAN, 1, 0, 0, 0, 1, 1};
    for (int32_t i = ParamMaxPartials; i < PluginParameterCount; ++i) {
        const size_t offset = ChunkLateParamsOffset + 4 * size_t(i - ParamReset);
        if (offset + 4 > size)
            value = missing[i];
        else if (!field(offset, value))
            continue;
        if (std::isnan(value)) continue;
        const double r = std::nearbyint(double(value));
        const bool valid = i == ParamMaxPartials                                  ? r >= 8 && r <= 64
                           : i == ParamNicePartialMixing || i == ParamNicePanning ? r >= 0 && r <= 2
                                                                                  : r == 0 || r == 1;
        if (!valid) continue;
        SetParameterValue(i, value, false);
        if (i == ParamMultithreaded) Multithreading = r > 0;
    }

    SampleRateChanged(getSampleRate());
    MidiProgramsChanged = true;
    return byteSize;
}

// ---- Processing ------------------------------------------------------------------------------------

bool APlugin::setBypass(bool onOff) {
    Bypass = onOff;
    return true;
}

void APlugin::processReplacing(float** /*inputs*/, float** outputs, int32_t frames) {
    TSseControlWordScope sse;
    for (int32_t pin = 0; pin < OutputCount && frames > 0; ++pin) std::fill_n(outputs[pin], frames, 0.0f);
}

void APlugin::processDoubleReplacing(double** /*inputs*/, double** outputs, int32_t frames) {
    TSseControlWordScope sse;
    for (int32_t pin = 0; pin < OutputCount && frames > 0; ++pin) std::fill_n(outputs[pin], frames, 0.0);
}
