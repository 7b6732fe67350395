/*
 * Drives two mt32emu emulators as one VST instrument, from the host's parameters, chunks and
 * events to mixed stereo audio. Create builds the plug-in, loads the shared library and makes both
 * synths. Parameter changes go through a table of steps to both emulators, while events are
 * stamped with sample times and queued for the next render. The mode resets share the channels out
 * between Synth1 and Synth2, and Render sums the two, with Synth2 on a thread of its own when
 * multithreading is on. Work on the emulators happens under the synth lock, and a pair of
 * generation counters tells whether that thread still holds Synth2.
 */
#include "plugin/uPlugin.h"

#include "plugin/DAudioEffect.h"
#include "plugin/GmSysEx.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <sys/stat.h>
#include <thread>

using namespace vst2;

// Each row gives name, minimum, maximum, default and unit. A row's position is the parameter's
// index, so the order must agree with the Param constants, with the Steps table in
// ParameterChanged and with the places in the saved chunk: a row moved here would make old
// projects load values into the wrong parameters.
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

// The instance pointer is the one CreateSynths gave to mt32emu_create_context, so the cast back is
// exact.
APlugin* Of(void* instance) {
    return static_cast<APlugin*>(instance);
}
// The report handlers: version 1; Synth1 reports its display, ROM errors and resets, Synth2 only
// its reconfiguration.
mt32emu_report_handler_version HandlerVersion(mt32emu_report_handler_i) {
    // The library asks for the version to learn which entries the table has; it must match the v1
    // struct that Handler fills.
    return MT32EMU_REPORT_HANDLER_VERSION_1;
}
// The table starts zeroed, so the reports a synth does not handle stay null instead of holding
// stray pointers. The lambdas capture nothing, which lets them convert to the plain C function
// pointers the library needs.
mt32emu_report_handler_i_v1 Handler(bool first) {
    mt32emu_report_handler_i_v1 table{};
    table.getVersionID = HandlerVersion;
    if (first) {
        table.onErrorControlROM = [](void* p) { Of(p)->OnErrorControlROM(); };
        table.onErrorPCMROM = [](void* p) { Of(p)->OnErrorPCMROM(); };
        table.showLCDMessage = [](void* p, const char* text) { Of(p)->ShowLCDMessage(text); };
        // A reset or reconfiguration may be reported on either the host's or the render thread.
        // StartRenderThread copes with both: it returns at once on the render thread and makes no
        // second thread when one exists.
        table.onDeviceReset = [](void* p) { Of(p)->StartRenderThread(); };
    }
    table.onDeviceReconfig = [](void* p) { Of(p)->StartRenderThread(); };
    return table;
}
// The contexts are given the addresses of these two tables, so they are static and outlive every
// synth.
const mt32emu_report_handler_i_v1 ReportHandler1 = Handler(true);
const mt32emu_report_handler_i_v1 ReportHandler2 = Handler(false);

mt32emu_boolean Bool(bool value) {
    return value ? MT32EMU_BOOL_TRUE : MT32EMU_BOOL_FALSE;
}

// A ROM path the emulator may open: a FIFO or a device would block the host's thread.
bool RegularFile(const std::string& path) {
    // stat follows symbolic links, so a link to an ordinary file passes. An empty path is refused
    // before the file system is asked.
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Writes the float's bits lowest byte first, whatever the machine's own order: 1.0 is 0x3F800000
// and becomes 00 00 80 3F. The caller must have sized the buffer for offset + 4 bytes.
void PutFloat(std::vector<uint8_t>& out, size_t offset, float value) {
    const uint32_t bits = std::bit_cast<uint32_t>(value);
    for (size_t i = 0; i < 4; ++i) out[offset + i] = uint8_t(bits >> (8 * i));
}

// The reverse of that byte order. It reads four bytes unchecked, so the caller compares the length
// first.
uint32_t GetWord(const uint8_t* in) {
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

// These four tables are indexed by the rounded parameter value; getParameterDisplay keeps the
// index inside them.
const char* const OffOnAuto[] = {"Off", "On", "Auto"};
const char* const DelayModes[] = {"No Delay", "Delay Short", "Delay All", "Auto"};
// Values 0 and 1 share a text because ApplyDacInputMode turns 1 into 0.
const char* const DacModes[] = {"High quality", "High quality", "Generation 1", "Generation 2"};
const char* const ReverbModes[] = {"Default", "Room", "Hall", "Plate", "Tap Delay"};

} // namespace

// ---- Creation --------------------------------------------------------------------------------------

APlugin::APlugin(audioMasterCallback audioMaster) : TVstTemplate(audioMaster, 1, PluginParameterCount) {
    ChunkStream.reserve(ChunkSize);
    // Two floats per frame, left and right interleaved, for one part of RenderChunkFrames. Render
    // never asks an emulator for more than that, so the buffers need no resizing on the audio
    // thread.
    Buffer1.assign(2 * size_t(RenderChunkFrames), 0.0f);
    Buffer2.assign(2 * size_t(RenderChunkFrames), 0.0f);
    FLcdText.reserve(4 * LcdTextLimit);
    // -1 means the song has set no bend range on the channel; PlayShortEvent then has nothing to
    // send again after a program change.
    std::fill(std::begin(BendRange), std::end(BendRange), int8_t(-1));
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

namespace {
// Has to be set before Create runs, which hands it to Initialize.
TVstEditorFormClass EditorFormClass;
} // namespace

void SetPluginEditorFormClass(TVstEditorFormClass formClass) {
    EditorFormClass = std::move(formClass);
}

// The change handlers are in place before BindLibrary makes the synths. They capture the bare
// plug-in pointer, so they must not be called once the plug-in is deleted.
APlugin* APlugin::Create(audioMasterCallback audioMaster) {
    auto* plugin = new APlugin(audioMaster);
    plugin->Initialize(EditorFormClass);
    plugin->OnKnobMode = [](TVstEditorForm*, int32_t) {};
    plugin->OnSampleRateChange = [plugin](AudioEffect*, float rate) { plugin->SampleRateChanged(rate); };
    plugin->OnParameterChange = [plugin](int32_t index, float) { plugin->ParameterChanged(index); };
    plugin->BindLibrary();
    return plugin;
}

// Tries the candidate paths in order and stops at the first that loads. Without a library the
// plug-in still exists, but it has no synths, so Render gives silence and the destructor has
// nothing to release.
void APlugin::BindLibrary() {
    {
        // Loading and counting form one step under this lock. The destructor counts down and
        // unloads under the same lock, so one instance cannot unload the library between another's
        // load and its count.
        std::lock_guard lock(LibraryLoadLock);
        for (const std::string& path : Mt32emuLibraryCandidates())
            if ((FHoldsLibrary = LoadMt32emuLibrary(path))) break;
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
    // Runs after the load lock is released; CreateSynths takes the synth lock itself.
    CreateSynths();
}

// The order matters: the render thread ends first because it renders Synth2, then each context is
// emptied, closed and freed, and only then may the library be unloaded, since freeing a context
// calls into it.
APlugin::~APlugin() {
    // No library was bound, so no context was made and this instance was never counted.
    if (!FHoldsLibrary) return;
    {
        std::lock_guard lock(RenderLock);
        StopRenderThread();
        // Let what is queued go before the emulators close, as a real unit would.
        for (mt32emu_context* synth : {&Synth1, &Synth2}) {
            // A context is null when the library could not create it.
            if (*synth == nullptr) continue;
            mt32emu_flush_midi_queue(*synth);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            mt32emu_close_synth(*synth);
            mt32emu_free_context(*synth);
            *synth = nullptr;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(LibraryLoadLock);
    // fetch_sub answers the count from before the subtraction, so 1 marks the last holder. With
    // two instances the first to go sees 2 and leaves the library loaded, the second sees 1 and
    // unloads it.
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

// Makes both emulators anew and returns the clock values to their starting state. The render
// thread is stopped before the old contexts are freed, because it reads the Synth2 pointer on each
// pass.
void APlugin::CreateSynths() {
    TSynthLock lock(*this);
    StopRenderThread();
    if (Synth1 != nullptr) mt32emu_free_context(Synth1);
    if (Synth2 != nullptr) mt32emu_free_context(Synth2);
    // Both are null while the new ones are made, so a failed creation leaves a null that the
    // checks elsewhere recognise and not a freed pointer.
    Synth1 = Synth2 = nullptr;
    // The this pointer comes back as the first argument of each report handler.
    Synth1 = mt32emu_create_context(mt32emu_report_handler_i{&ReportHandler1}, this);
    Synth2 = mt32emu_create_context(mt32emu_report_handler_i{&ReportHandler2}, this);
    RomsLoaded = 0;
    // Without ROMs both stay closed.
    if (Synth1 != nullptr) mt32emu_open_synth(Synth1);
    if (Synth2 != nullptr) mt32emu_open_synth(Synth2);
    // Starting values for the emulators' own 32000 Hz clock, where one host frame is one sample.
    // SampleRateChanged puts the host's rate in their place.
    EmulatorRate = 32000;
    TimeRatio = 1.0;
    TestChannel = 1;
    ParameterChanged(ParamTranspose);
    MidiProgramsChanged = true;
}

// The host's way in. A missing callback, or one that answers 0 when asked for its version, gets
// null, which tells the host that nothing was loaded.
AEffect* VstPluginEntry(audioMasterCallback audioMaster) {
    if (audioMaster == nullptr || audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
        return nullptr;
    // The caller is on the far side of a C interface, so no C++ exception may pass through it; a
    // failed construction becomes null too.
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

// Hosts automate with fractions, so stepped settings are read through this: 1.6 counts as 2. In
// the default rounding mode a half goes to the even neighbour, so 2.5 also gives 2.
int32_t APlugin::Rounded(int32_t index) {
    return int32_t(std::nearbyint(GetParameterValue(index)));
}

// Stepped parameters answer a word for their rounded value. Plain numbers and indices outside the
// table are left to the template.
void APlugin::getParameterDisplay(int32_t index, char* text) {
    if (index < 0 || index >= PluginParameterCount) return TVstTemplate::getParameterDisplay(index, text);
    const int32_t r = Rounded(index);
    switch (index) {
    case ParamReverseStereo:
    case ParamNicePartialMixing:
    case ParamNicePanning:
    case ParamReactToResets:
        // Whatever is neither 0 nor 1 reads as "Auto", which keeps the index inside the table. The
        // reaction to resets shares this case, though its range ends at 1.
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

// Judges by Synth1's memory and not by the Reset parameter, so a General MIDI set-up counts
// however it got there. A reset that is still queued does not show here yet.
bool APlugin::GmModeRecognised() {
    if (InstanceCount.load() < 1 || Synth1 == nullptr) return false;
    TSynthLock lock(*this);
    uint8_t memory[18] = {};
    // One read covers the partial reserve and, from offset 9, the parts' channels: 0x40004 + 9 is
    // the 0x4000D that PartChannels reads. The first part must be on channel 0, besides the
    // matching reserve.
    mt32emu_read_memory(Synth1, 0x40004, sizeof memory, memory);
    return std::equal(std::begin(GmPartialReserveSignature), std::end(GmPartialReserveSignature), memory) &&
           memory[9] == 0;
}

// The mode must be 1 to 4, which both callers see to, as the byte sent is one lower. Hall (2) with
// time 5 and level 3 gives 10 00 01 01 05 03.
void APlugin::WriteFixedReverb(int32_t mode) {
    // System area 10 00 01: reverb mode, time, level. Override on keeps the song's own away.
    const uint8_t data[6] = {0x10,
                             0x00,
                             0x01,
                             uint8_t(mode - 1),
                             uint8_t(std::clamp(Rounded(ParamReverbTime), 0, 7)),
                             uint8_t(std::clamp(Rounded(ParamReverbLevel), 0, 7))};
    for (mt32emu_context synth : {Synth1, Synth2}) {
        // While overridden, the emulator ignores reverb messages, this one included. So the
        // override is lifted for the write and set again after it.
        mt32emu_set_reverb_overridden(synth, MT32EMU_BOOL_FALSE);
        // The write acts at once instead of going through the MIDI queue, so it must not meet a
        // render; ParameterChanged holds the synth lock around it. 16 is 0x10, the device number
        // the SysEx messages below carry too.
        mt32emu_write_sysex(synth, 16, data, sizeof data);
        mt32emu_set_reverb_overridden(synth, MT32EMU_BOOL_TRUE);
    }
}

// Brings the emulators in line with a parameter's present value. The host's changes arrive here,
// and SampleRateChanged and ResetMode call it to apply a setting again without changing it, so
// each step must bear being repeated.
void APlugin::ParameterChanged(int32_t index) {
    // What a change does, by parameter; null: the setting is read where it is used (17, 18).
    static constexpr std::array<void (APlugin::*)(float, int32_t), PluginParameterCount> Steps = {
        &APlugin::ApplyTranspose,
        &APlugin::ApplyOutputGain,
        &APlugin::ApplyReverbOutputGain,
        &APlugin::ApplyReverseStereo,
        &APlugin::ApplyMidiDelayMode,
        &APlugin::ApplyDacInputMode,
        &APlugin::ApplyReverbMode,
        &APlugin::ApplyReverbTimeOrLevel,
        &APlugin::ApplyReverbTimeOrLevel,
        &APlugin::ApplyReset,
        &APlugin::ApplyMaxPartials,
        &APlugin::ApplyUseFloat,
        &APlugin::ApplyDoubleVolume,
        &APlugin::ApplyNiceAmpRamp,
        &APlugin::ApplyMultithreaded,
        &APlugin::ApplyNicePartialMixing,
        &APlugin::ApplyNicePanning,
        nullptr,
        nullptr};
    if (index < 0 || index >= PluginParameterCount || Steps[size_t(index)] == nullptr || !SynthsReady())
        return;
    // The lock nests: SampleRateChanged and ResetMode already hold it when they call this.
    TSynthLock lock(*this);
    // Steps get both forms: the gains use the exact value, the switches the rounded one.
    const float v = GetParameterValue(index);
    (this->*Steps[size_t(index)])(v, int32_t(std::nearbyint(v)));
}

// All Notes Off on every channel; the new transposition applies to later notes.
void APlugin::ApplyTranspose(float, int32_t) {
    // Controller 123 with value 0. Without it a held note would hang, because note-offs are
    // transposed as well: key 60 started at transpose 0 sounds as 60, but after a change to +2 its
    // note-off goes to 62.
    for (mt32emu_context s : {Synth1, Synth2})
        for (uint32_t channel = 0; channel < 16; ++channel) mt32emu_play_msg(s, 0xB0 | channel | 123 << 8);
}

void APlugin::ApplyOutputGain(float v, int32_t) {
    // Percent to factor: 100 gives 1.0 and 200 gives 2.0.
    for (mt32emu_context s : {Synth1, Synth2}) mt32emu_set_output_gain(s, v * 0.01f);
}

void APlugin::ApplyReverbOutputGain(float v, int32_t) {
    for (mt32emu_context s : {Synth1, Synth2}) mt32emu_set_reverb_output_gain(s, v * 0.01f);
}

// "Auto" leaves the emulators unreversed: the pan of the events is turned instead.
void APlugin::ApplyReverseStereo(float, int32_t r) {
    for (mt32emu_context s : {Synth1, Synth2}) mt32emu_set_reversed_stereo_enabled(s, Bool(r == 1));
}

void APlugin::ApplyMidiDelayMode(float, int32_t r) {
    // 0 to 2 are the library's own modes. "Auto" (3) takes 1, the short delay, while the Reset
    // parameter says MT-32, and 0, no delay, under GM.
    const int32_t mode = r == 3 ? (Rounded(ParamReset) <= 0 ? 1 : 0) : std::clamp(r, 0, 2);
    for (mt32emu_context s : {Synth1, Synth2}) mt32emu_set_midi_delay_mode(s, mt32emu_midi_delay_mode(mode));
}

void APlugin::ApplyDacInputMode(float, int32_t r) {
    // 1 is folded into 0; 2 and 3 pass through as the two generations.
    const int32_t mode = r == 1 ? 0 : std::clamp(r, 0, 3);
    for (mt32emu_context s : {Synth1, Synth2}) mt32emu_set_dac_input_mode(s, mt32emu_dac_input_mode(mode));
}

void APlugin::ApplyReverbMode(float, int32_t r) {
    if (r > 0) return WriteFixedReverb(std::min(r, 4));
    // "Default": reverb mode 0, time 5, level 3, and the song's own reverb messages apply.
    const uint8_t data[6] = {0x10, 0x00, 0x01, 0x00, 0x05, 0x03};
    for (mt32emu_context s : {Synth1, Synth2}) {
        mt32emu_set_reverb_overridden(s, MT32EMU_BOOL_FALSE);
        mt32emu_write_sysex(s, 16, data, sizeof data);
    }
}

void APlugin::ApplyReverbTimeOrLevel(float, int32_t) {
    // Under "Default" the override is off and time and level stay with the song, so nothing is
    // sent. Synth1 answers for both, as the override is switched on the two together. One message
    // carries mode, time and level, hence one step for both parameters.
    if (mt32emu_is_reverb_overridden(Synth1) == MT32EMU_BOOL_TRUE)
        WriteFixedReverb(std::clamp(Rounded(ParamReverbMode), 1, 4));
}

void APlugin::ApplyReset(float, int32_t r) {
    // A GM reset asked for by parameter uses sub-mode 1, plain GM, in which SetRhythmChannel
    // declines to move the drums.
    if (r < 1)
        ResetMT32Mode();
    else
        ResetGMMode(1);
    EditorReloadPending = true;
}

// The emulator takes a new partial count when it is next opened, so a change made while it plays
// is heard only after SampleRateChanged has reopened it.
void APlugin::ApplyMaxPartials(float, int32_t r) {
    const auto count = mt32emu_bit32u(std::clamp(r, 8, 64));
    for (mt32emu_context s : {Synth1, Synth2}) mt32emu_set_partial_count(s, count);
}

void APlugin::ApplyUseFloat(float, int32_t r) {
    // The renderer type also waits for the next opening.
    for (mt32emu_context s : {Synth1, Synth2})
        mt32emu_select_renderer_type(s, mt32emu_renderer_type(r >= 1 ? 1 : 0));
}

void APlugin::ApplyDoubleVolume(float, int32_t r) {
    // Not an emulator setting: Render multiplies the mixed samples by it, on top of the output
    // gain.
    GainFactor = r < 1 ? 1.0f : 2.0f;
}

void APlugin::ApplyNiceAmpRamp(float, int32_t r) {
    for (mt32emu_context s : {Synth1, Synth2}) mt32emu_set_nice_amp_ramp_enabled(s, Bool(r >= 1));
}

void APlugin::ApplyMultithreaded(float, int32_t r) {
    // The flag is set before the call, because ApplyMultithreading and StartRenderThread decide by
    // it.
    Multithreading = r == 1;
    ApplyMultithreading();
}

// "Auto" follows the set-up: on in General MIDI, off for the MT-32's own.
void APlugin::ApplyNicePartialMixing(float, int32_t r) {
    // Under "Auto" this asks for the set-up now in memory, which suits a change by the user.
    // During a reset the memory is still the old one, so ResetMode goes through SetNiceOptions
    // instead.
    const bool on = r == 1 || (r == 2 && GmModeRecognised());
    for (mt32emu_context s : {Synth1, Synth2}) mt32emu_set_nice_partial_mixing_enabled(s, Bool(on));
}

void APlugin::ApplyNicePanning(float, int32_t r) {
    const bool on = r == 1 || (r == 2 && GmModeRecognised());
    for (mt32emu_context s : {Synth1, Synth2}) mt32emu_set_nice_panning_enabled(s, Bool(on));
}

// The three rates the analog modes run at natively take their mode; any other takes the best
// mode with the emulators resampling to it. Called under the synth lock.
mt32emu_analog_output_mode APlugin::AnalogModeFor(float rate) {
    // 0 switches the library's resampling off, so the analog mode alone sets the output rate. A
    // rate left from an earlier call would otherwise still apply to the native modes.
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
        // For a rate such as 44100 no mode fits exactly, so both emulators also convert to it.
        mode = mt32emu_get_best_analog_output_mode(double(rate));
        mt32emu_set_stereo_output_samplerate(Synth1, double(rate));
        mt32emu_set_stereo_output_samplerate(Synth2, double(rate));
    }
    return mode;
}

// Closes both emulators, applies what only an opening takes in, opens them and then restores
// everything else. setChunk ends with it as well, which is how newly added ROM files come into use
// even when the rate is the same.
void APlugin::SampleRateChanged(float rate) {
    if (!SynthsReady()) return;
    // The rate settings are immediate calls too: none may meet a render.
    TSynthLock lock(*this);
    const mt32emu_analog_output_mode mode = AnalogModeFor(rate);
    mt32emu_close_synth(Synth1);
    mt32emu_close_synth(Synth2);
    // Settings that take effect at the next opening. Re-applied, not reported: nothing changed.
    for (int32_t index : {ParamMaxPartials, ParamUseFloat, ParamDoubleVolume, ParamNiceAmpRamp})
        ParameterChanged(index);
    // The analog mode belongs between closing and opening, because it fixes the rate the emulator
    // opens with.
    for (mt32emu_context synth : {Synth1, Synth2}) {
        mt32emu_set_analog_output_mode(synth, mode);
        mt32emu_open_synth(synth);
    }
    EmulatorRate = int32_t(std::nearbyint(double(rate)));
    // Turns host frames into samples of the 32000 Hz clock on which events are stamped. At 48000
    // Hz an offset of 480 frames becomes 320; at 44100 Hz 441 frames become 320.
    TimeRatio = 32000.0 / double(EmulatorRate);
    for (int32_t index :
         {ParamOutputGain, ParamReverbOutputGain, ParamReverseStereo, ParamMidiDelayMode, ParamDacInputMode})
        ParameterChanged(index);
    // Must come before the reverb level is applied below, whose step writes the fixed reverb only
    // when it finds the override on. That one step carries mode and time as well, so they are not
    // listed.
    const bool overridden = Rounded(ParamReverbMode) > 0;
    mt32emu_set_reverb_overridden(Synth1, Bool(overridden));
    mt32emu_set_reverb_overridden(Synth2, Bool(overridden));
    for (int32_t index : {ParamReverbLevel, ParamNicePartialMixing, ParamNicePanning})
        ParameterChanged(index);
    // Opening returned the emulators' memory to its defaults, so the set-up of the current mode
    // has to be sent again.
    if (Rounded(ParamReset) < 1)
        ResetMT32Mode();
    else
        ResetGMMode(1);
    // Velocity 0 makes this a note-off, so nothing sounds.
    NoteOn(2, 64, 0);
    PeakPartials = 0;
}

// ---- Chunk -----------------------------------------------------------------------------------------

int32_t APlugin::getChunk(void** data, bool /*isPreset*/) {
    // The chunk holds two path fields, the floats of parameters 0 to 8, the test channel, a blank
    // and the floats from parameter 9 on. The host gets a pointer into ChunkStream, which stays
    // the plug-in's and is good only until the next getChunk or setChunk.
    if (InstanceCount.load() < 1 || Synth1 == nullptr) return 0;
    // The zero fill also ends the paths: each copy stops one byte short of its field, so a NUL is
    // left even after a path that had to be cut.
    ChunkStream.assign(ChunkSize, 0);
    std::memcpy(ChunkStream.data(), ControlRomPath.data(),
                std::min(ControlRomPath.size(), ChunkPathSize - 1));
    std::memcpy(ChunkStream.data() + ChunkPathSize, PcmRomPath.data(),
                std::min(PcmRomPath.size(), ChunkPathSize - 1));
    // Values are saved as they are, unrounded, so a gain of 87.5 survives saving and loading.
    for (int32_t i = 0; i <= ParamReverbLevel; ++i)
        PutFloat(ChunkStream, ChunkParamsOffset + 4 * size_t(i), GetParameterValue(i));
    const auto channel = uint32_t(TestChannel);
    for (size_t i = 0; i < 4; ++i) ChunkStream[ChunkTestChannelOffset + i] = uint8_t(channel >> (8 * i));
    ChunkStream[ChunkBlankOffset] = 0x20;
    // The Reset parameter lies at the start of this block and parameter i at 4 * (i - 9) bytes
    // from it. Since the block comes last, a chunk that ends early lacks only later parameters.
    for (int32_t i = ParamReset; i < PluginParameterCount; ++i)
        PutFloat(ChunkStream, ChunkLateParamsOffset + 4 * size_t(i - ParamReset), GetParameterValue(i));
    *data = ChunkStream.data();
    return int32_t(ChunkStream.size());
}

// Takes over a saved state in a fixed order: paths and ROMs, then the parameter values, then the
// render thread, and last SampleRateChanged, which reopens the emulators and sends them all of it.
// The answer is the byte count when taken, 0 when refused.
int32_t APlugin::setChunk(void* data, int32_t byteSize, bool /*isPreset*/) {
    // The host's bytes are outside data: a chunk too short to hold every field up to parameter 9
    // changes nothing.
    if (InstanceCount.load() < 1 || Synth1 == nullptr || data == nullptr ||
        byteSize < int32_t(ChunkLateParamsOffset))
        return 0;
    // Held to the end, so that no render falls between new values and emulators that do not follow
    // them yet.
    TSynthLock lock(*this);
    // Works from a copy, so every offset below is measured against a buffer that the plug-in owns.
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
    // Answers the library's code: positive for the kind of ROM accepted, negative for an error. A
    // path that names no ordinary file counts as 0 and is not opened.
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
    // The id is null while no PCM ROM is loaded. SelectDrumSet uses the answer to replace the SFX
    // set.
    PcmIsMt32 = info.pcm_rom_id != nullptr && std::strcmp(info.pcm_rom_id, "pcm_mt32") == 0;
    if (c > 0) ++RomsLoaded;
    // The codes differ by kind, so two files of the same kind count as one ROM. A control ROM and
    // a PCM ROM in swapped fields still count as two.
    if (p > 0 && p != c) ++RomsLoaded;

    // A value that is no number keeps the old one; the others end at their range's bounds.
    auto field = [in, size](size_t offset, float& value) {
        // Refuses a field that runs past the end, and also infinities and NaN; the parameter then
        // keeps what it had.
        if (offset + 4 > size) return false;
        value = std::bit_cast<float>(GetWord(in + offset));
        return std::isfinite(value);
    };
    float value = 0;
    for (int32_t i = 0; i <= ParamReverbLevel; ++i)
        if (field(ChunkParamsOffset + 4 * size_t(i), value)) SetParameterValue(i, value, false);
    // Read as signed and then limited: the bytes FF FF FF FF are -1 and give channel 0, and 200
    // gives 15.
    TestChannel = int32_t(std::clamp<int64_t>(int32_t(GetWord(in + ChunkTestChannelOffset)), 0, 15));
    // The length check at the top ends where this field starts, so it may be absent; the mode then
    // stays as it is.
    if (field(ChunkLateParamsOffset, value)) SetParameterValue(ParamReset, value, false);

    // Missing at the end of older chunks: the values those plug-ins behaved with.
    const float missing[PluginParameterCount] = {0,   0,   0,   0, 0, 0, 0, 0, 0, 0,
                                                 NAN, NAN, NAN, 1, 0, 0, 0, 1, 1};
    // Each value has three sources: the chunk, the table above when the chunk ends before it, or
    // the present value when the table says NAN or the field holds no number.
    for (int32_t i = ParamMaxPartials; i < PluginParameterCount; ++i) {
        const size_t offset = ChunkLateParamsOffset + 4 * size_t(i - ParamReset);
        if (offset + 4 > size)
            value = missing[i];
        else if (!field(offset, value))
            continue;
        // Only the table's NAN gets this far, as field() has already turned away one from the
        // chunk.
        if (std::isnan(value)) continue;
        // The rounded value is tested but the exact one is stored. For the partial count 7.6
        // passes as 8, while 7.4 is dropped. A value out of range is ignored here, not limited as
        // the first nine are.
        const double r = std::nearbyint(double(value));
        const bool valid = i == ParamMaxPartials                                  ? r >= 8 && r <= 64
                           : i == ParamNicePartialMixing || i == ParamNicePanning ? r >= 0 && r <= 2
                                                                                  : r == 0 || r == 1;
        if (!valid) continue;
        SetParameterValue(i, value, false);
        // Kept in step by hand, because ApplyMultithreading looks at this flag and not at the
        // parameter.
        if (i == ParamMultithreaded) Multithreading = r > 0;
    }
    ApplyMultithreading();

    // The values above were only stored. This call brings them to the emulators, together with the
    // ROMs.
    SampleRateChanged(getSampleRate());
    MidiProgramsChanged = true;
    EditorReloadPending = true;
    ProgramsChanged = true;
    return byteSize;
}

// ---- Modes -----------------------------------------------------------------------------------------

void APlugin::SetNiceOptions(bool gmMode) {
    // "Auto" (2) follows the set-up: on for General MIDI, off for the MT-32's own.
    const int32_t mixing = Rounded(ParamNicePartialMixing), panning = Rounded(ParamNicePanning);
    const bool mix = mixing == 1 || (gmMode && mixing == 2), pan = panning == 1 || (gmMode && panning == 2);
    for (mt32emu_context synth : {Synth1, Synth2}) {
        if (synth == nullptr) continue;
        mt32emu_set_nice_partial_mixing_enabled(synth, Bool(mix));
        mt32emu_set_nice_panning_enabled(synth, Bool(pan));
    }
}

void APlugin::ResetMT32Mode() {
    ResetMode(false, 0);
}

void APlugin::ResetGMMode(uint8_t subMode) {
    ResetMode(true, subMode);
}

// The one way into either mode, for the parameter, the rate change and the song's own reset
// messages. Both emulators get the same set-up, then Synth2 gets its own channels, and the
// settings that depend on the mode follow.
void APlugin::ResetMode(bool gm, uint8_t subMode) {
    if (InstanceCount.load() < 1) return;
    TSynthLock lock(*this);
    PeakPartials = 0;
    // The reset returns the parts to their default bend range, so a range remembered from before
    // must not be sent again at the next program change.
    std::fill(std::begin(BendRangeSelected), std::end(BendRangeSelected), false);
    std::fill(std::begin(BendRange), std::end(BendRange), int8_t(-1));
    for (mt32emu_context synth : {Synth1, Synth2}) {
        if (synth == nullptr) continue;
        // Flushing plays out at once what is still queued, so older events act before the reset
        // and cannot disturb the new set-up.
        mt32emu_flush_midi_queue(synth);
        // GM is built on a freshly reset MT-32, so the reset goes first in both modes.
        mt32emu_play_sysex(synth, Mt32ResetSysEx, sizeof Mt32ResetSysEx);
        if (gm) mt32emu_parse_stream(synth, GmSetupStream.Data, GmSetupStream.Size);
    }
    if (Synth2 != nullptr) {
        // Sent after the common set-up, which it partly replaces. Without dual mode Synth2 keeps
        // the same channels as Synth1, and DualActive false keeps queued short messages away from
        // it.
        const bool dual = Rounded(ParamDualSynthMode) == 1;
        if (dual) gm ? AssignSynth2ChannelsGM(Synth2) : AssignSynth2ChannelsMT32(Synth2);
        DualActive = dual;
    }
    // A song can cause the reset too, so the parameter is made to follow. It has to be stored
    // before the delay mode is applied, whose "Auto" reads it.
    StoreParameter(ParamReset, gm ? 1.0f : 0.0f);
    ParameterChanged(ParamMidiDelayMode);
    // The mode is handed over and not read back: the set-up is only queued here, so the emulator's
    // memory may still show the previous one.
    SetNiceOptions(gm);
    GMSubMode = subMode;
    // 0 stands for no second rhythm channel.
    RhythmChannel = 0;
    MidiProgramsChanged = true;
}

void APlugin::SelectDrumSet(mt32emu_context synth, bool orchestra, bool sfx) {
    if (InstanceCount.load() < 1 || Synth1 == nullptr || synth == nullptr) return;
    // With the MT-32's own PCM ROM the SFX set has no sounds: the standard set stands in.
    const bool useSfx = sfx && !PcmIsMt32;
    // Orchestra wins if both are asked for, and the standard set is used when neither is.
    const TSysExResource& set = orchestra ? DrumSetOrchestra : useSfx ? DrumSetSfx : DrumSetStandard;
    {
        TSynthLock lock(*this);
        mt32emu_parse_stream(synth, set.Data, set.Size);
    }
    OrchestraSelected = orchestra;
    // Records the set actually sent, so that getCurrentMidiProgram does not report SFX when the
    // standard set stood in for it.
    SfxSelected = useSfx;
}

// Moves Synth2's rhythm part to another channel, or back to the plain map for 0. It acts only in
// sub-modes 2 to 4, with Synth2 playing and reactions switched on. As 0 means none, channel 0
// cannot itself become the rhythm channel.
void APlugin::SetRhythmChannel(int32_t channel) {
    const uint8_t mode = GMSubMode;
    if (InstanceCount.load() < 1 || Synth2 == nullptr || !DualActive || mode < 2 || mode > 4 ||
        getParameter(ParamReactToResets) == 0.0f)
        return;
    const uint8_t* message = nullptr;
    if (channel == 0) message = AssignSynth2ChannelsGMSysEx;
    for (const TRhythmChannelAssignment& a : RhythmChannelAssignments)
        if (a.Channel == channel) message = a.Message;
    if (message == nullptr) return; // 9 is Synth1's rhythm channel; 1 to 7 are Synth1's parts
    {
        TSynthLock lock(*this);
        mt32emu_play_sysex(Synth2, message, sizeof(TChannelAssignment));
    }
    // Stored only once the message has been sent; after any early return above, the old channel
    // still holds.
    RhythmChannel = channel;
}

void APlugin::AssignSynth2ChannelsGM(mt32emu_context synth) {
    if (synth == nullptr) return;
    TSynthLock lock(*this);
    mt32emu_play_sysex(synth, AssignSynth2ChannelsGMSysEx, sizeof AssignSynth2ChannelsGMSysEx);
}

void APlugin::AssignSynth2ChannelsMT32(mt32emu_context synth) {
    if (synth == nullptr) return;
    TSynthLock lock(*this);
    mt32emu_play_sysex(synth, AssignSynth2ChannelsMT32SysEx, sizeof AssignSynth2ChannelsMT32SysEx);
}

// ---- What the emulators report ---------------------------------------------------------------------

void APlugin::ShowLCDMessage(const char* message) {
    // Called by Synth1 while it works, so the text is kept under LcdLock for the editor to fetch.
    // A null message counts as empty.
    const std::string text = message != nullptr ? message : "";
    std::lock_guard lock(LcdLock);
    if (LcdClearPending) {
        LcdClearPending = false;
        FLcdText.clear();
    }
    // A message with fewer than two characters left after trimming switches to single messages,
    // and nothing here switches back. From then on each text replaces the last instead of joining
    // it.
    if (Trimmed(text).size() < 2) LcdSingleMessage = true;
    if (LcdSingleMessage) {
        FLcdText = text;
    } else {
        // The comparison is with the whole collected text, so a repeat is recognised only while it
        // stands there alone. Otherwise the newest message goes in front.
        if (Trimmed(text) == Trimmed(FLcdText)) return;
        FLcdText = text + "  " + FLcdText + "  ";
    }
    // Past the limit the collection starts over with the newest message.
    if (FLcdText.size() > LcdTextLimit) FLcdText = text;
    LcdMessagePending = true;
}

void APlugin::RomError(const char* prefix) {
    std::lock_guard lock(LcdLock);
    if (LcdClearPending) {
        LcdClearPending = false;
        FLcdText.clear();
    }
    // Goes in front of what is there, so a control ROM error and a PCM ROM error can both be read.
    FLcdText = prefix + FLcdText + "  ";
    LcdMessagePending = true;
}

std::string APlugin::LcdText() {
    std::lock_guard lock(LcdLock);
    // Returns a copy made under the lock, as the emulator may report a new text at any moment.
    return FLcdText;
}

// ---- The render thread -----------------------------------------------------------------------------

namespace {
// Set on the render thread: an emulator callback there must not take RenderLock, which the audio
// thread holds while it waits for this very thread.
thread_local bool OnRenderThread = false;
} // namespace

TRender2ndSynthThread::TRender2ndSynthThread(APlugin* plugin) : Plugin(plugin) {
    // Started in the constructor's body, when the lock and the wake event it uses already exist.
    Thread = std::thread([this] { Execute(); });
}

// Sets the flag under the lock, wakes the thread and joins it. If a render is in hand, the join
// lasts until that has finished.
TRender2ndSynthThread::~TRender2ndSynthThread() {
    {
        std::lock_guard lock(WakeLock);
        Terminated = true;
    }
    Kick();
    Thread.join();
}

// The flag is set under the lock, so a kick that comes before the thread is waiting is not lost.
// Several kicks before it wakes become one.
void TRender2ndSynthThread::Kick() {
    {
        std::lock_guard lock(WakeLock);
        Woken = true;
    }
    WakeEvent.notify_one();
}

void TRender2ndSynthThread::Execute() {
    OnRenderThread = true;
    // Synth2 renders under the audio thread's floating-point set-up, denormals flushed.
    TSseControlWordScope sse;
    // One pass per kick: wake, note the generation, render, answer with that generation. A closing
    // pass renders nothing but answers all the same, so nobody is left waiting for a thread that
    // has ended.
    for (;;) {
        bool terminated;
        {
            std::unique_lock lock(WakeLock);
            WakeEvent.wait(lock, [this] { return Woken || Terminated; });
            Woken = false;
            terminated = Terminated;
        }
        uint32_t generation;
        {
            std::lock_guard lock(Plugin->DoneLock);
            // Noted before the render, so the answer belongs to the block that was asked for.
            generation = Plugin->KickedGeneration;
        }
        if (!terminated && Plugin->Synth2 != nullptr) {
            try {
                // The frame count was stored before the generation was raised under DoneLock, so
                // having read the generation the thread also sees the count that goes with it.
                mt32emu_render_float(Plugin->Synth2, Plugin->Buffer2.data(), Plugin->HandedFrames.load());
            } catch (...) {
                // The block goes without Synth2; the audio thread must not hang on us.
            }
        }
        {
            std::lock_guard lock(Plugin->DoneLock);
            Plugin->DoneGeneration = generation;
        }
        Plugin->DoneEvent.notify_all();
        if (terminated) return;
    }
}

// Equal counters mean nothing is owed: with 7 kicked and 6 done the thread still has Synth2 and
// Buffer2 in use.
bool APlugin::RenderThreadIdle() {
    std::lock_guard lock(DoneLock);
    return DoneGeneration == KickedGeneration;
}

// Bounded, it gives up after RenderThreadWaitMs and answers false, with Synth2 still in the
// thread's hands. Unbounded, it answers true only when the render is done. The condition is
// checked on every wake, so a spurious one does no harm.
bool APlugin::WaitForRenderThread(bool bounded) {
    std::unique_lock lock(DoneLock);
    auto done = [this] { return DoneGeneration == KickedGeneration; };
    if (!bounded) {
        DoneEvent.wait(lock, done);
        return true;
    }
    return DoneEvent.wait_for(lock, std::chrono::milliseconds(RenderThreadWaitMs), done);
}

bool APlugin::RenderThreadRunning() {
    std::lock_guard lock(RenderLock);
    return RenderThread != nullptr;
}

void APlugin::StartRenderThread() {
    if (OnRenderThread) return; // it exists: it is the caller
    TSynthLock lock(*this);
    // Does nothing when a thread exists, so the emulators' reports may call it as often as they
    // like.
    if (RenderThread == nullptr && Synth1 != nullptr && Multithreading)
        RenderThread = std::make_unique<TRender2ndSynthThread>(this);
}

void APlugin::StopRenderThread() {
    TSynthLock lock(*this);
    // Ends and joins the thread here, under the synth lock, so the caller can go on to change or
    // free Synth2.
    RenderThread.reset();
    // The thread answered its last kick as it ended; whatever it had in hand is done.
    std::lock_guard done(DoneLock);
    // Equal counters let the next thread begin as idle.
    DoneGeneration = KickedGeneration;
}

void APlugin::ApplyMultithreading() {
    // Made here, on the host's own thread, so that no thread is started from inside a render.
    if (Multithreading)
        StartRenderThread();
    else
        StopRenderThread();
}

// ---- Rendering -------------------------------------------------------------------------------------

void APlugin::processReplacing(float** /*inputs*/, float** outputs, int32_t frames) {
    if (outputs == nullptr) return;
    TSseControlWordScope sse;
    Render(outputs, frames);
}

void APlugin::processDoubleReplacing(double** /*inputs*/, double** outputs, int32_t frames) {
    if (outputs == nullptr) return;
    TSseControlWordScope sse;
    Render(outputs, frames);
}

// Expects a valid array of two channel pointers: unlike the host's two entries it does not test
// outputs for null before Render reads it.
void APlugin::RenderInto(float** outputs, int32_t frames) {
    TSseControlWordScope sse;
    Render(outputs, frames);
}

namespace {
// The non-zero 2-bit fields: each field's two bits folded into its low bit, then counted.
int32_t CountActivePartials(const uint8_t states[16]) {
    // Sixteen bytes hold 64 fields of two bits. For the byte 10 01 00 11 the folding gives
    // 11011011, the mask leaves 01010001, and three partials count as active. The bit that shifts
    // in from the neighbouring field falls on a masked place.
    int32_t count = 0;
    for (size_t half = 0; half < 2; ++half) {
        uint64_t w;
        std::memcpy(&w, states + 8 * half, sizeof w);
        count += std::popcount((w | w >> 1) & 0x5555555555555555u);
    }
    return count;
}
} // namespace

// The counters for the editor's display are stored relaxed: nothing else is published through them,
// and a full barrier per block would cost the host's audio thread more than the counting.
template <typename T> void APlugin::Render(T** outputs, int32_t frames) {
    HostBitDepth.store(int32_t(8 * sizeof(T)), std::memory_order_relaxed);
    if (frames <= 0 || outputs[0] == nullptr || outputs[1] == nullptr) return;
    // What the host asked beyond its own block size gets silence, never an old sample.
    const int32_t n = std::min(frames, std::max(getBlockSize(), 0));
    std::fill(outputs[0] + n, outputs[0] + frames, T(0));
    std::fill(outputs[1] + n, outputs[1] + frames, T(0));
    std::unique_lock lock(RenderLock);
    ++LockDepth;
    // Both emulators must be open, since either may be rendered below. The host still gets a whole
    // block, of silence.
    if (InstanceCount.load() < 1 || Synth1 == nullptr || Synth2 == nullptr ||
        mt32emu_is_open(Synth1) != MT32EMU_BOOL_TRUE || mt32emu_is_open(Synth2) != MT32EMU_BOOL_TRUE) {
        --LockDepth;
        lock.unlock();
        std::fill(outputs[0], outputs[0] + n, T(0));
        std::fill(outputs[1], outputs[1] + n, T(0));
        return;
    }
    // Read once, so that a change during the block cannot make the volume jump between two parts.
    const float gain = GainFactor.load();
    bool synth2Busy = false;
    for (int32_t done = 0; done < n;) {
        // The block is done in parts no longer than the two buffers hold.
        const int32_t m = std::min(n - done, RenderChunkFrames);
        bool kicked = false, withSynth2 = false;
        if (Multithreading && RenderThread != nullptr) {
            // A thread still late from an earlier block keeps Synth2 and buffer 2: this part
            // goes without them.
            if (RenderThreadIdle()) {
                // The count goes first and the generation after it, then the kick: a thread that
                // sees the new generation must find its frame count ready.
                HandedFrames.store(uint32_t(m));
                {
                    std::lock_guard done2(DoneLock);
                    ++KickedGeneration;
                }
                RenderThread->Kick();
                kicked = true;
            } else {
                synth2Busy = true;
            }
        } else {
            // Without a render thread, Synth2 is rendered here, before Synth1.
            mt32emu_render_float(Synth2, Buffer2.data(), uint32_t(m));
            withSynth2 = true;
        }
        // Runs while the render thread works on Synth2; each emulator fills a buffer of its own.
        mt32emu_render_float(Synth1, Buffer1.data(), uint32_t(m));
        if (kicked) {
            // If the wait runs out, this part is mixed from Synth1 alone and Buffer2 is left
            // alone, since the thread may still be writing it. The next part or block asks
            // RenderThreadIdle before it kicks again.
            withSynth2 = WaitForRenderThread(true);
            synth2Busy = !withSynth2;
        }
        const float* b1 = Buffer1.data();
        const float* b2 = Buffer2.data();
        T* left = outputs[0] + done;
        T* right = outputs[1] + done;
        if (withSynth2) {
            for (int32_t i = 0; i < m; ++i) {
                left[i] = T(double((b1[2 * i] + b2[2 * i]) * gain) + AntiDenormal);
                right[i] = T(double((b1[2 * i + 1] + b2[2 * i + 1]) * gain) + AntiDenormal);
            }
        } else {
            for (int32_t i = 0; i < m; ++i) {
                left[i] = T(double(b1[2 * i] * gain) + AntiDenormal);
                right[i] = T(double(b1[2 * i + 1] * gain) + AntiDenormal);
            }
        }
        done += m;
    }
    uint8_t states[16] = {};
    mt32emu_get_partial_states(Synth1, states);
    int32_t active = CountActivePartials(states);
    // Synth2 may only be asked when its thread is not inside it; otherwise the count covers Synth1
    // alone for this block.
    if (!synth2Busy) {
        std::memset(states, 0, sizeof states);
        mt32emu_get_partial_states(Synth2, states);
        active += CountActivePartials(states);
    }
    ActivePartials.store(active, std::memory_order_relaxed);
    if (active > PeakPartials.load(std::memory_order_relaxed))
        PeakPartials.store(active, std::memory_order_relaxed);
    --LockDepth;
}

// ---- Events ----------------------------------------------------------------------------------------

bool APlugin::setBypass(bool onOff) {
    if (InstanceCount.load() < 1 || Synth1 == nullptr) return true;
    Bypass = onOff;
    // Sends controller 120, All Sound Off, on each channel. Notes already sounding need it,
    // because their note-offs are dropped while bypass is on. Switching it off sends nothing.
    if (onOff)
        for (int32_t channel = 0; channel < 16; ++channel)
            RouteShortMessage(uint32_t(0xB0 | channel) | 120u << 8, channel);
    return true;
}

void APlugin::PartChannels(mt32emu_context synth, uint8_t channels[9]) {
    // 16 is no MIDI channel, so a null synth gives nine entries that match nothing.
    std::memset(channels, 16, 9);
    if (synth != nullptr) mt32emu_read_memory(synth, 0x4000D, 9, channels);
}

// For messages that act at once, outside an event list. The channel goes to Synth1 when one of its
// nine parts listens to it and to Synth2 otherwise, judged by Synth1's memory at this moment.
void APlugin::RouteShortMessage(uint32_t message, int32_t channel) {
    if (!SynthsReady()) return;
    TSynthLock lock(*this);
    uint8_t channels[9];
    PartChannels(Synth1, channels);
    const bool first = std::find(channels, channels + 9, uint8_t(channel)) != channels + 9;
    mt32emu_play_msg(first ? Synth1 : Synth2, message);
}

void APlugin::NoteOn(int32_t channel, int32_t note, int32_t velocity) {
    // A larger note number would spill into the velocity's byte. Packed, channel 2 with note 64
    // and velocity 0 gives 0x004092.
    if (note < 0 || note > 127) return;
    RouteShortMessage(uint32_t(0x90 | (channel & 15)) | uint32_t(note) << 8 | uint32_t(velocity & 0x7F) << 16,
                      channel);
}

void APlugin::NoteOff(int32_t channel, int32_t note, int32_t velocity) {
    if (note < 0 || note > 127) return;
    RouteShortMessage(uint32_t(0x80 | (channel & 15)) | uint32_t(note) << 8 | uint32_t(velocity & 0x7F) << 16,
                      channel);
}

namespace {
// These are compared byte for byte, so a GM message addressed to a device number other than 7F is
// not recognised and goes on to the emulators.
constexpr uint8_t GmSystemOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
constexpr uint8_t Gm2SystemOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x03, 0xF7};
constexpr uint8_t GmSystemOff[] = {0xF0, 0x7E, 0x7F, 0x09, 0x02, 0xF7};
// Its first six bytes also serve as the common beginning that IsGsRhythmPart looks for.
constexpr uint8_t GsReset[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
constexpr uint8_t GsSystemModeSet[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x00, 0x00, 0x7F, 0x00, 0x01, 0xF7};
constexpr uint8_t XgSystemOn[] = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
// Only the beginning of a write to the reset area, so any message starting this way is caught,
// whatever follows.
constexpr uint8_t Mt32ResetArea[] = {0xF0, 0x41, 0x10, 0x16, 0x12, 0x7F};

// The mode resets and the MT-32's own reset, matched whole.
enum class TSysExAction { GmMode, Mt32Mode, Mt32Reset };
struct TKnownSysEx {
    std::span<const uint8_t> Message;
    TSysExAction Action;
    uint8_t SubMode; // of a GM mode reset: 1 GM, 2 GS, 3 XG, 4 GM2
};
constexpr TKnownSysEx KnownSysEx[] = {
    {GmSystemOn, TSysExAction::GmMode, 1},        {Gm2SystemOn, TSysExAction::GmMode, 4},
    {GsReset, TSysExAction::GmMode, 2},           {GsSystemModeSet, TSysExAction::GmMode, 2},
    {XgSystemOn, TSysExAction::GmMode, 3},        {GmSystemOff, TSysExAction::Mt32Mode, 0},
    {Mt32ResetSysEx, TSysExAction::Mt32Reset, 0},
};

// The lengths are compared first, so memcmp never reads beyond either message. Null means the
// message is none of these.
const TKnownSysEx* FindKnownSysEx(const uint8_t* data, int32_t length) {
    for (const TKnownSysEx& known : KnownSysEx)
        if (size_t(length) == known.Message.size() &&
            std::memcmp(data, known.Message.data(), size_t(length)) == 0)
            return &known;
    return nullptr;
}

// The editor's colours: F0 66 7F, then the text's and the panel's words.
bool IsColourSysEx(const uint8_t* data, int32_t length) {
    // The words lie at bytes 3 to 6 and 7 to 10. The twelfth byte is not looked at.
    return length == 12 && data[0] == 0xF0 && data[1] == 0x66 && data[2] == 0x7F;
}

// GS "use for rhythm part" (40 1x 15): x is the block, the part's number in GS order.
bool IsGsRhythmPart(const uint8_t* data, int32_t length) {
    // The length test comes first and makes bytes 6 to 8 readable, here and for the caller. The
    // checksum is not verified.
    return length == 11 && std::memcmp(data, GsReset, 6) == 0 && (data[6] & 0xF0) == 0x10 && data[7] == 0x15;
}
} // namespace

// What one list of events knows as it goes. The library plays what it is given at its next
// render, so its memory shows a reset only after this list: from a reset on, the rest of the
// list follows the set-up the reset makes. Bypass is taken once, as the list begins: switched on
// by the host's other thread half-way, it would drop a note-off whose note-on went through.
struct APlugin::TEventBatch {
    bool Bypass = false;
    int32_t Transpose = 0;
    bool InvertPan = false;
    bool Gm = false;
    uint8_t Synth1Channels[9] = {};
    // The emulators' rendered sample counts when the list began: the events' offsets add to them.
    uint32_t Base1 = 0, Base2 = 0;
    bool React = false;
    // Lets only the first write to the reset area in a list change the set-up.
    bool Mt32ResetSeen = false;

    // The tables say what the parts' channels will be once the queued reset has played; the
    // emulator's memory cannot tell that yet.
    void TakeSetUp(bool gm) {
        Gm = gm;
        std::memcpy(Synth1Channels, gm ? GmPartChannels : Mt32PartChannels, 9);
    }
    bool InSynth1(uint32_t channel) const {
        return std::find(Synth1Channels, Synth1Channels + 9, uint8_t(channel)) != Synth1Channels + 9;
    }
};

int32_t APlugin::processEvents(VstEvents* events) {
    // 0 tells the host that nothing was played. Past the checks the answer is 1, even if single
    // events were skipped.
    if (events == nullptr || !SynthsReady()) return 0;
    // On the audio thread: a render thread that is late gets the bounded wait, never more.
    TSynthLock lock(*this, true);
    if (mt32emu_is_open(Synth1) != MT32EMU_BOOL_TRUE || mt32emu_is_open(Synth2) != MT32EMU_BOOL_TRUE)
        return 0;

    TEventBatch batch = BeginEventBatch();
    for (int32_t e = 0; e < events->numEvents; ++e) {
        const VstEvent* event = EventList(events)[e];
        if (event == nullptr) continue;
        // The offset in the host's frames, on the emulators' 32000 Hz clock.
        const auto at = uint32_t(int64_t(std::nearbyint(double(event->deltaFrames) * TimeRatio)));
        if (event->type == kVstMidiType)
            PlayShortEvent(*reinterpret_cast<const VstMidiEvent*>(event), at, batch);
        else if (event->type == kVstSysExType)
            PlaySysExEvent(*reinterpret_cast<const VstMidiSysexEvent*>(event), at, batch);
    }
    return 1;
}

APlugin::TEventBatch APlugin::BeginEventBatch() {
    // Collects under the caller's lock everything the list needs, so each event is judged by the
    // same settings.
    TEventBatch batch;
    batch.Bypass = Bypass;
    batch.Transpose = Rounded(ParamTranspose);
    batch.InvertPan = Rounded(ParamReverseStereo) == 2;
    // One read serves both the GM test and, from byte 9, the channels, so the two cannot disagree.
    uint8_t memory[18] = {};
    mt32emu_read_memory(Synth1, 0x40004, sizeof memory, memory);
    batch.Gm =
        std::equal(std::begin(GmPartialReserveSignature), std::end(GmPartialReserveSignature), memory) &&
        memory[9] == 0;
    std::memcpy(batch.Synth1Channels, memory + 9, 9);
    // Each emulator keeps its own count, so an event for both gets a separate time for each.
    batch.Base1 = mt32emu_get_internal_rendered_sample_count(Synth1);
    batch.Base2 = mt32emu_get_internal_rendered_sample_count(Synth2);
    batch.React = getParameter(ParamReactToResets) != 0.0f;
    return batch;
}

void APlugin::PlayShortEvent(const VstMidiEvent& midi, uint32_t at, TEventBatch& batch) {
    const uint32_t status = uint8_t(midi.midiData[0]), kind = status & 0xF0, c = status & 0x0F;
    uint32_t d1 = uint8_t(midi.midiData[1]), d2 = uint8_t(midi.midiData[2]);
    const bool note = kind == 0x90 || kind == 0x80;
    // Only notes are dropped. Controllers and program changes still pass, so the sounds are right
    // when bypass ends.
    if (batch.Bypass && note) return;
    // The test for 0 is needed because RhythmChannel is 0 when there is none, and channel 0 would
    // match.
    const bool rhythmChannel = c != 0 && int32_t(c) == RhythmChannel;
    // Drum keys choose instruments, so channel 9 and the second rhythm channel are not transposed.
    // Note-offs move like note-ons, and the ends are limited: 125 at +6 gives 127. In GM, a
    // program change on a drum channel picks a set: 48 orchestra, 56 SFX, any other the standard
    // one.
    if (note && batch.Transpose != 0 && c != 9 && !rhythmChannel)
        d1 = uint32_t(std::clamp(int32_t(d1) + batch.Transpose, 0, 127));
    else if (kind == 0xC0 && (c == 9 || rhythmChannel) && batch.Gm)
        SelectDrumSet(c == 9 ? Synth1 : Synth2, (d1 & 0x7F) == 48, (d1 & 0x7F) == 56);
    else if (kind == 0xB0)
        TrackController(c, d1, d2, batch);
    // Three bytes: whatever the host left in the fourth is not part of the message.
    const uint32_t message = status | d1 << 8 | d2 << 16;
    // Synth1 gets every message, whether or not it has the channel. Synth2 gets only the channels
    // Synth1 does not play, so no note sounds twice.
    mt32emu_play_short_message_at(Synth1, message, batch.Base1 + at);
    const bool first = batch.InSynth1(c);
    if (DualActive && !first) mt32emu_play_short_message_at(Synth2, message, batch.Base2 + at);
    if (kind == 0xC0 && BendRange[c] >= 0 && batch.Gm) ResendBendRange(c, first, at, batch);
}

// Follows the controllers that matter here. The value is a reference because the pan may be turned
// before the message is sent; the other cases only take notes.
void APlugin::TrackController(uint32_t c, uint32_t controller, uint32_t& value, const TEventBatch& batch) {
    switch (controller) {
    case 0:
        if (batch.Gm) FollowDrumBankSelect(c, value);
        break;
    case 10:
        // Mirrors the pan: 0 becomes 127, 64 becomes 63 and 100 becomes 27.
        if (batch.Gm && batch.InvertPan) value = 127 - (value & 0x7F);
        break;
    // The bend range's RPN (0, 0) selected, its data entry kept; any other parameter deselects it.
    case 100:
        BendRangeSelected[c] = value == 0;
        break;
    case 101:
        if (value != 0) BendRangeSelected[c] = false;
        break;
    case 6:
        // After 101 = 0 and 100 = 0, a data entry of 12 is kept as the channel's range of 12
        // semitones. It is kept outside GM too, though it is only sent again under GM.
        if (BendRangeSelected[c]) BendRange[c] = int8_t(value & 0x7F);
        break;
    case 98:
    case 99:
        // 98 and 99 select a non-registered parameter, so a data entry that follows is not a bend
        // range.
        BendRangeSelected[c] = false;
        break;
    default:
        break;
    }
}

// Under XG (bank 127) and GM2 (bank 120) the drum bank makes a channel the rhythm channel, and
// another bank on the rhythm channel gives the plain map back.
void APlugin::FollowDrumBankSelect(uint32_t c, uint32_t bank) {
    const uint8_t mode = GMSubMode;
    // GS does not come this way; it names its rhythm part by SysEx, which TakeGsRhythmPart
    // handles.
    if (mode != 3 && mode != 4) return;
    if (bank == (mode == 3 ? 127u : 120u))
        SetRhythmChannel(int32_t(c));
    else if (c != 0 && int32_t(c) == RhythmChannel)
        SetRhythmChannel(0);
}

// A program change resets the part's bend range: the song's RPN is sent again.
void APlugin::ResendBendRange(uint32_t c, bool first, uint32_t at, const TEventBatch& batch) {
    mt32emu_context owner = first ? Synth1 : Synth2;
    const uint32_t base = first ? batch.Base1 : batch.Base2;
    // One and two samples after the program change, so they play behind it and in this order. For
    // range 12 on channel 0 the messages are 0x0064B0 and 0x0C06B0.
    mt32emu_play_short_message_at(owner, (0xB0 | c) | 100u << 8, base + at + 1);
    mt32emu_play_short_message_at(owner, (0xB0 | c) | 6u << 8 | uint32_t(BendRange[c]) << 16, base + at + 2);
}

void APlugin::PlaySysExEvent(const VstMidiSysexEvent& sysex, uint32_t at, TEventBatch& batch) {
    const int32_t n = sysex.dumpBytes;
    if (sysex.sysexDump == nullptr || n <= 0 || n > MaxSysExBytes) return;
    const auto* data = reinterpret_cast<const uint8_t*>(sysex.sysexDump);
    // A message that was taken must not reach the emulators as well.
    if (TakeKnownSysEx(data, n, batch)) return;
    // Both emulators get the rest, whether or not Synth2 plays at present, so their memories stay
    // alike where the song writes to them.
    mt32emu_parse_stream_at(Synth1, data, uint32_t(n), batch.Base1 + at);
    mt32emu_parse_stream_at(Synth2, data, uint32_t(n), batch.Base2 + at);
    if (!batch.Mt32ResetSeen && n >= 6 && std::memcmp(data, Mt32ResetArea, 6) == 0) {
        batch.Mt32ResetSeen = true;
        FollowSongMt32Reset();
    }
}

// True means the message has been dealt with and goes no further. A mode reset is swallowed even
// when reactions are off, so the current set-up stays.
bool APlugin::TakeKnownSysEx(const uint8_t* data, int32_t n, TEventBatch& batch) {
    if (IsColourSysEx(data, n)) {
        TextColour = GetWord(data + 3);
        PanelColour = GetWord(data + 7);
        return true;
    }
    if (IsGsRhythmPart(data, n)) {
        // Outside GM the message is still taken, only without effect.
        if (batch.Gm) TakeGsRhythmPart(data[6] & 0x0F, data[8] != 0);
        return true;
    }
    const TKnownSysEx* known = FindKnownSysEx(data, n);
    if (known == nullptr) return false;
    switch (known->Action) {
    case TSysExAction::GmMode:
        if (batch.React) {
            // The reset is queued for the next render, so the batch switches to the new channels
            // itself; the list's later events would otherwise be routed by the old ones.
            ResetGMMode(known->SubMode);
            batch.TakeSetUp(true);
        }
        PeakPartials = 0;
        return true;
    case TSysExAction::Mt32Mode:
        if (batch.React) {
            ResetMT32Mode();
            batch.TakeSetUp(false);
        }
        PeakPartials = 0;
        return true;
    case TSysExAction::Mt32Reset:
        PeakPartials = 0;
        GMSubMode = 0;
        batch.TakeSetUp(false);
        // Plays out what is queued before the reset follows, so earlier events of the song keep
        // their place in time order.
        mt32emu_flush_midi_queue(Synth1);
        mt32emu_flush_midi_queue(Synth2);
        return false; // the emulators reset themselves on it too
    }
    return false;
}

// Block 0 is part 10, blocks 1 to 9 parts 1 to 9, the rest as numbered.
void APlugin::TakeGsRhythmPart(int32_t block, bool drums) {
    // Block 1 gives channel 0, block 9 channel 8, block 0 channel 9, and block 10 channel 10.
    const int32_t ch = block == 0 ? 9 : block <= 9 ? block - 1 : block;
    if (drums)
        SetRhythmChannel(ch);
    else if (ch == RhythmChannel && ch != 0)
        SetRhythmChannel(0);
}

// The song resets the MT-32 itself: Synth2 plays nothing more until the next mode reset.
void APlugin::FollowSongMt32Reset() {
    DualActive = false;
    for (mt32emu_context synth : {Synth1, Synth2}) {
        // Only an explicit "On" stays on. "Auto" is off on an MT-32 set-up, and the memory cannot
        // be asked because the reset is still queued.
        mt32emu_set_nice_partial_mixing_enabled(synth, Bool(Rounded(ParamNicePartialMixing) == 1));
        mt32emu_set_nice_panning_enabled(synth, Bool(Rounded(ParamNicePanning) == 1));
    }
}

// ---- MIDI program names ----------------------------------------------------------------------------

bool APlugin::DrumChannel(int32_t channel) const {
    return channel == 9 || (RhythmChannel != 0 && channel == RhythmChannel);
}

namespace {
void Answer(MidiProgramName* name, int32_t program, const std::string& text) {
    name->midiProgram = int8_t(program);
    name->midiBankMsb = name->midiBankLsb = -1; // 255: no bank
    name->parentCategoryIndex = -1;
    name->flags = 0;
    // Gives texts such as "48. Orchestra", cut to the size of the host's field.
    CopyVstText(name->name, std::to_string(program) + ". " + text, sizeof name->name);
}
// Brings names to a common form, because the emulator's are padded with blanks: "Acou Piano1 "
// becomes "acoupiano1". The cast keeps tolower defined for characters above 127.
std::string WithoutBlanks(const char* text) {
    std::string out;
    for (const char* p = text; *p != 0; ++p)
        if (*p != ' ') out += char(std::tolower(uint8_t(*p)));
    return out;
}
// The GM numbers are the ones PlayShortEvent turns into drum sets, so the two must be changed
// together.
const char* DrumSetName(bool gm, int32_t program) {
    if (!gm) return program == 0 ? "MT-32 Drums" : "---";
    return program == 0 ? "Standard" : program == 48 ? "Orchestra" : program == 56 ? "SFX" : "---";
}
} // namespace

int32_t APlugin::getMidiProgramName(int32_t channel, MidiProgramName* name) {
    // The host puts the wanted program into the struct, which is then filled in with the answer.
    // 128 is the number of programs on every channel.
    const int32_t i = name->thisProgramIndex;
    if (i < 0 || i > 127) return 0;
    if (DrumChannel(channel))
        Answer(name, i, DrumSetName(GmModeRecognised(), i));
    else
        Answer(name, i, (Rounded(ParamReset) <= 0 ? Mt32PatchNames : GmPatchNames)[i]);
    return 128;
}

int32_t APlugin::getCurrentMidiProgram(int32_t channel, MidiProgramName* current) {
    if (!SynthsReady()) return 0;
    current->midiBankMsb = current->midiBankLsb = -1;
    current->parentCategoryIndex = -1;
    current->flags = 0;
    const bool gmMode = Rounded(ParamReset) > 0;
    int32_t program = 0;
    if (DrumChannel(channel)) {
        // The MT-32 has a single drum set, so outside GM the answer stays 0.
        if (gmMode) program = OrchestraSelected ? 48 : SfxSelected ? 56 : 0;
    } else {
        // The emulator knows the name of a part's patch but is not asked for a number, so the name
        // is looked up in the mode's table. A channel no part plays keeps "---", and a name that
        // is not found gives program 0.
        std::string patch = "---";
        {
            TSynthLock lock(*this);
            uint8_t channels1[9], channels2[9];
            PartChannels(Synth1, channels1);
            PartChannels(Synth2, channels2);
            auto partOf = [channel](const uint8_t* channels) {
                // 15 stands for no part. Synth1 is searched first, as it also comes first when
                // notes are routed.
                for (uint8_t part = 0; part < 9; ++part)
                    if (channels[part] == channel) return part;
                return uint8_t(15);
            };
            mt32emu_context synth = Synth1;
            uint8_t part = partOf(channels1);
            if (part == 15) synth = Synth2, part = partOf(channels2);
            // The library's text lasts only until its next render: copied at once, under the lock.
            if (part != 15)
                if (const char* text = mt32emu_get_patch_name(synth, part)) patch = text;
        }
        const char* const* table = gmMode ? GmPatchNames : Mt32PatchNames;
        const std::string wanted = WithoutBlanks(patch.c_str());
        for (int32_t i = 0; i < 128; ++i)
            if (WithoutBlanks(table[i]) == wanted) {
                program = i;
                break;
            }
    }
    current->thisProgramIndex = program;
    current->midiProgram = int8_t(program);
    return program;
}

bool APlugin::hasMidiProgramsChanged(int32_t channel) {
    // Asked once per channel: every channel hears of a change once.
    if (MidiProgramsChanged.exchange(false)) ChannelsToTell = 0xFFFF;
    if (channel < 0 || channel > 15) return false;
    const auto bit = uint16_t(1u << channel);
    // Clears the channel's bit and tests the value from before in one atomic step. For channel 3
    // the mask goes from 0xFFFF to 0xFFF7 and the answer is true; asked again, it is false until
    // the next change.
    return (ChannelsToTell.fetch_and(uint16_t(~bit)) & bit) != 0;
}
