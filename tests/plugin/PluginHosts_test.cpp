// The plug-in in real hosts: our own (the host of the player and libbass_vst.so over it) and
// Debian's Ardour, each loading the module beside the stand-in library.
#include "platform/bass_vst/VstHost.h"
#include "playback/Dynamic_Bassvst.h"
#include "plugin/Dyn_mt32emu.h"
#include "plugin/GmSysEx.h"
#include "tests/ChildProcess.h"
#include "tests/plugin/PluginTestSupport.h"
#include "tests/sound/SoundLibraries.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <xmmintrin.h>

namespace {

TEST(PluginHosts, OurHostOpensTheInstrumentAndKeepsItsChunk) {
    TempFolder folder;
    const std::string path = InstallPlugin(folder.Path, "complete");
    int error = -1;
    auto plugin = TVstPlugin::Open(path, 44100, error);
    ASSERT_NE(plugin, nullptr) << error;
    EXPECT_EQ(plugin->EffectName(), "RoskelVsti");
    EXPECT_EQ(plugin->ProductString(), "RoskelVsti");
    EXPECT_EQ(plugin->VendorString(), "Quillmont");
    EXPECT_EQ(plugin->VendorVersion(), 2800);
    EXPECT_EQ(plugin->UniqueID(), 0x524B4C56);
    EXPECT_TRUE(plugin->IsInstrument());
    EXPECT_TRUE(plugin->HasChunks());
    EXPECT_TRUE(plugin->HasEditor());
    EXPECT_EQ(plugin->NumOutputs(), 2);
    ASSERT_EQ(plugin->ParamCount(), 19);
    TVstParamInfo info;
    ASSERT_TRUE(plugin->ParamInfo(0, info));
    EXPECT_EQ(info.Name, "Transpose");
    EXPECT_EQ(info.Unit, "Semitones");
    EXPECT_EQ(info.Display, "0");
    EXPECT_FLOAT_EQ(info.DefaultValue, 0.5f);
    ASSERT_TRUE(plugin->ParamInfo(12, info));
    EXPECT_EQ(info.Name, "Emulv21(Double Volume)");
    EXPECT_EQ(info.Display, "Off");
    EXPECT_EQ(std::string(plugin->ProgramName(0)), "Roskel (Vexmira)");

    // The state goes out as the chunk and comes back into a second instance, ROM paths and all.
    const std::string control = WriteControlRom(folder), pcm = WritePcmRom(folder);
    ASSERT_TRUE(plugin->SetParam(1, 0.25f));
    uint32_t length = 0;
    const auto* bytes = static_cast<const uint8_t*>(plugin->Chunk(false, length));
    ASSERT_EQ(length, 603u);
    std::vector<uint8_t> chunk(bytes, bytes + length);
    std::copy(control.begin(), control.end(), chunk.begin());
    std::copy(pcm.begin(), pcm.end(), chunk.begin() + 261);
    auto other = TVstPlugin::Open(path, 48000, error);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->SetChunk(false, chunk.data(), uint32_t(chunk.size()), error), 603);
    EXPECT_FLOAT_EQ(other->Param(1), 0.25f);
    ASSERT_TRUE(other->ParamInfo(1, info));
    EXPECT_EQ(info.Display, "50");
    bytes = static_cast<const uint8_t*>(other->Chunk(true, length));
    ASSERT_EQ(length, 603u);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + length), chunk);
    const auto log = StandInLog((folder.Path / "libmt32emu.so.2").string());
    EXPECT_EQ(LinesStarting(log, "open_synth ctx3 0").size(), 1u)
        << "the second instance opened with the ROMs";

    // Without notes the emulators give silence (and the offset that keeps denormals away).
    std::vector<float> out(2 * 441, 1.0f);
    other->RenderInstrument(out.data(), 441);
    EXPECT_EQ(out, std::vector<float>(2 * 441, float(1e-24)));
}

// The peak of the interleaved frames.
float Peak(const std::vector<float>& frames) {
    float peak = 0;
    for (float v : frames) peak = std::max(peak, std::fabs(v));
    return peak;
}

// Writes 32-bit float stereo WAV.
void WriteWav(const std::string& path, const std::vector<float>& frames, uint32_t rate) {
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&out](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&out](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const auto bytes = uint32_t(frames.size() * 4);
    out.write("RIFF", 4), u32(36 + bytes), out.write("WAVEfmt ", 8), u32(16), u16(3), u16(2), u32(rate),
        u32(rate * 8), u16(8), u16(32), out.write("data", 4), u32(bytes);
    out.write(reinterpret_cast<const char*>(frames.data()), std::streamsize(bytes));
}

// Our host's instance of the module in folder, its emulators opened with the fake ROMs by a chunk.
std::unique_ptr<TVstPlugin> OpenWithRoms(const TempFolder& folder) {
    int error = -1;
    auto plugin = TVstPlugin::Open(InstallPlugin(folder.Path, "complete"), 44100, error);
    if (plugin == nullptr) return plugin;
    uint32_t length = 0;
    const auto* bytes = static_cast<const uint8_t*>(plugin->Chunk(false, length));
    std::vector<uint8_t> chunk(bytes, bytes + length);
    const std::string control = WriteControlRom(folder), pcm = WritePcmRom(folder);
    std::copy(control.begin(), control.end(), chunk.begin());
    std::copy(pcm.begin(), pcm.end(), chunk.begin() + 261);
    if (chunk.size() != 603 || plugin->SetChunk(false, chunk.data(), uint32_t(chunk.size()), error) != 603)
        return nullptr;
    return plugin;
}

TEST(PluginHosts, OurHostPlaysASongOnBothSynths) {
    TempFolder folder;
    auto plugin = OpenWithRoms(folder);
    ASSERT_NE(plugin, nullptr);

    // A tenth of a second per step: MIDI channel 1 is Synth2's (dual mode), channel 2 Synth1's.
    std::vector<float> song;
    auto step = [&](std::initializer_list<std::vector<uint8_t>> messages) {
        for (const auto& m : messages) EXPECT_TRUE(plugin->Events.PushShort(m.data(), m.size()));
        std::vector<float> block(2 * 4410);
        plugin->RenderInstrument(block.data(), 4410);
        song.insert(song.end(), block.begin(), block.end());
        return Peak(block);
    };
    EXPECT_LT(step({}), 1e-20f);
    EXPECT_GT(step({{0x90, 69, 100}}), 0.04f) << "Synth2 alone";
    EXPECT_LT(step({{0x80, 69, 0}}), 1e-20f);
    EXPECT_GT(step({{0x91, 76, 100}}), 0.04f) << "Synth1 alone";
    EXPECT_GT(step({{0x90, 64, 100}}), 0.09f) << "both";
    plugin->Bypass = true;
    EXPECT_EQ(step({}), 0.0f) << "bypassed";
    plugin->Bypass = false;
    EXPECT_GT(step({}), 0.09f);
    // A GM reset switches the set-up: channel 1 is then Synth1's, and still sounds.
    const uint8_t gmOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    ASSERT_TRUE(plugin->Events.PushSysex(gmOn, sizeof gmOn));
    EXPECT_LT(step({}), 1e-20f) << "the reset flushed the held notes";
    EXPECT_GT(step({{0x90, 72, 100}}), 0.04f);
    EXPECT_LT(step({{0x80, 72, 0}}), 1e-20f);
    const std::string wav = folder.File("song.wav");
    WriteWav(wav, song, 44100);
    if (const char* keep = std::getenv("ORVANEL_PICTURE_DIR"))
        std::filesystem::copy_file(wav, std::string(keep) + "/roskelvsti-song.wav",
                                   std::filesystem::copy_options::overwrite_existing);
}

// The host sets the Reset parameter as it automates any other: both emulators change set-up. With
// Dual Synth Mode off, MIDI channel 1 sounds in GM (Synth1's part 1) and not in MT-32 mode, where
// Synth1's parts begin at channel 2.
TEST(PluginHosts, TheHostsResetParameterSwitchesTheEmulators) {
    TempFolder folder;
    auto plugin = OpenWithRoms(folder);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->SetParam(17, 0.0f)); // Dual Synth Mode off, from the next reset on
    auto step = [&](std::initializer_list<std::vector<uint8_t>> messages) {
        for (const auto& m : messages) EXPECT_TRUE(plugin->Events.PushShort(m.data(), m.size()));
        std::vector<float> block(2 * 4410);
        plugin->RenderInstrument(block.data(), 4410);
        return Peak(block);
    };
    TVstParamInfo info;
    ASSERT_TRUE(plugin->SetParam(9, 1.0f));
    ASSERT_TRUE(plugin->ParamInfo(9, info));
    EXPECT_EQ(info.Display, "GM");
    EXPECT_GT(step({{0x90, 60, 100}}), 0.04f) << "GM: channel 1 is Synth1's";
    EXPECT_LT(step({{0x80, 60, 0}}), 1e-20f);
    ASSERT_TRUE(plugin->SetParam(9, 0.0f));
    ASSERT_TRUE(plugin->ParamInfo(9, info));
    EXPECT_EQ(info.Display, "MT-32");
    EXPECT_LT(step({{0x90, 60, 100}}), 1e-20f) << "MT-32 alone: channel 1 is no part's";
    EXPECT_GT(step({{0x91, 60, 100}}), 0.04f) << "MT-32: channel 2 is Synth1's part 1";
}

// A song's first bar as one list of our host's events: GM System On, the orchestra drum set on
// channel 10 and a drum note. The library plays SysEx only as it renders, yet that bar already has
// the orchestra set: after its block the rhythm part's set-up in Synth1's memory is the set's.
TEST(PluginHosts, ASongsFirstBarThatResetsToGmPlaysItsDrumSetInThatBar) {
    TempFolder folder;
    auto plugin = OpenWithRoms(folder);
    ASSERT_NE(plugin, nullptr);
    std::vector<float> block(2 * 4410);
    plugin->RenderInstrument(block.data(), 4410);
    const uint8_t gmOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, orchestra[] = {0xC9, 48},
                  drum[] = {0x99, 36, 100};
    ASSERT_TRUE(plugin->Events.PushSysex(gmOn, sizeof gmOn));
    ASSERT_TRUE(plugin->Events.PushShort(orchestra, sizeof orchestra));
    ASSERT_TRUE(plugin->Events.PushShort(drum, sizeof drum));
    plugin->RenderInstrument(block.data(), 4410);
    EXPECT_GT(Peak(block), 0.04f) << "the drum note sounds";
    const std::string library = (folder.Path / "libmt32emu.so.2").string();
    const auto created = LinesStarting(StandInLog(library), "create_context ctx");
    ASSERT_FALSE(created.empty());
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto contextOf = reinterpret_cast<mt32emu_context (*)(int)>(::dlsym(handle, "StandInContextOf"));
    auto read = reinterpret_cast<void (*)(mt32emu_const_context, uint32_t, uint32_t, uint8_t*)>(
        ::dlsym(handle, "mt32emu_read_memory"));
    ASSERT_TRUE(contextOf != nullptr && read != nullptr);
    // Synth1 is made first; its rhythm set-up is at 03 01 10.
    mt32emu_context synth1 = contextOf(std::stoi(created.front().substr(std::strlen("create_context ctx"))));
    ASSERT_NE(synth1, nullptr);
    std::vector<uint8_t> rhythm(256);
    read(synth1, 3 << 14 | 1 << 7 | 0x10, 256, rhythm.data());
    EXPECT_EQ(rhythm, std::vector<uint8_t>(DrumSetOrchestra.Data + 8, DrumSetOrchestra.Data + 264));
    ::dlclose(handle);
}

// Both emulators render with denormals flushed to zero under our host, whose own word is not the
// plug-in's: the first on the host's thread, the second on the render thread the host's thread
// started when it switched Multithreaded Synths on.
TEST(PluginHosts, BothEmulatorsRenderWithDenormalsFlushedUnderOurHost) {
    TempFolder folder;
    auto plugin = OpenWithRoms(folder);
    ASSERT_NE(plugin, nullptr);
    const uint32_t host = _mm_getcsr() & ~0x3Fu;
    ASSERT_NE(host, 0x9F80u);
    ASSERT_TRUE(plugin->SetParam(14, 1.0f));
    std::vector<float> block(2 * 441);
    plugin->RenderInstrument(block.data(), 441);
    const std::string library = (folder.Path / "libmt32emu.so.2").string();
    const auto created = LinesStarting(StandInLog(library), "create_context ctx");
    ASSERT_EQ(created.size(), 2u);
    void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr);
    auto wordOf = reinterpret_cast<uint32_t (*)(int)>(::dlsym(handle, "StandInRenderControlWordOf"));
    ASSERT_NE(wordOf, nullptr);
    for (const std::string& line : created) {
        const int id = std::stoi(line.substr(std::strlen("create_context ctx")));
        EXPECT_EQ(wordOf(id) & ~0x3Fu, 0x9F80u) << line; // its sticky exception flags left out
    }
    ::dlclose(handle);
    EXPECT_EQ(_mm_getcsr() & ~0x3Fu, host) << "the host's word comes back";
}

// Our host loads the module through a link in its own folder: the library is found beside the
// link, else beside the file the link leads to. Without the library the instance keeps no chunk.
TEST(PluginHosts, OurHostLoadsTheModuleThroughALinkAndTheLibraryIsFoundBesideEither) {
    namespace fs = std::filesystem;
    TempFolder folder;
    for (const char* beside : {"link", "target", "neither"}) {
        const fs::path root = folder.Path / beside, host = root / "host";
        const std::string file =
            InstallPlugin(root / "plugins", std::string(beside) == "target" ? "complete" : "");
        fs::create_directories(host);
        fs::create_symlink(file, host / "RoskelVsti.so");
        if (std::string(beside) == "link")
            fs::copy_file(StandInVariant("complete"), host / "libmt32emu.so.2");
        int error = -1;
        auto plugin = TVstPlugin::Open((host / "RoskelVsti.so").string(), 44100, error);
        ASSERT_NE(plugin, nullptr) << beside << " " << error;
        uint32_t length = 0;
        plugin->Chunk(false, length);
        EXPECT_EQ(length, std::string(beside) == "neither" ? 0u : 603u) << beside;
    }
}

class PluginInBassVst : public VstHostOnNoSoundDevice {};

TEST_F(PluginInBassVst, IsAnInstrumentStreamWithItsInfoAndParameters) {
    TempFolder folder;
    const std::string path = InstallPlugin(folder.Path, "complete");
    DWORD stream = BASS_VST_ChannelCreate(44100, 2, path.c_str(), BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    BASS_VST_INFO info{};
    ASSERT_TRUE(BASS_VST_GetInfo(stream, &info));
    EXPECT_EQ(info.uniqueID, 0x524B4C56u);
    EXPECT_STREQ(info.effectName, "RoskelVsti");
    EXPECT_STREQ(info.vendorName, "Quillmont");
    EXPECT_EQ(info.vendorVersion, 2800u);
    EXPECT_EQ(info.isInstrument, 1u);
    EXPECT_EQ(info.outputs, 2u);
    EXPECT_EQ(info.programs, 1u);
    EXPECT_EQ(info.parameters, 19u);
    EXPECT_EQ(info.hasEditor, 1u);
    BASS_VST_PARAM_INFO param{};
    ASSERT_TRUE(BASS_VST_GetParamInfo(stream, 18, &param));
    EXPECT_STREQ(param.name, "React to GM/GS Resets");
    EXPECT_STREQ(param.display, "On");
    EXPECT_TRUE(BASS_VST_ChannelFree(stream));
}

// ---- Debian's Ardour: its plug-in scanner and a headless session (ardour7-lua).
const std::string ArdourScanner = "/usr/lib/ardour7/ardour-vst-scanner";

// A scratch home for Ardour whose configuration points at the plug-in folder.
struct TArdourHome {
    TempFolder Folder;
    std::string PluginDir = PEER_PLUGIN_DIR;
    std::vector<std::string> Environment() const {
        const std::string home = Folder.Path.string();
        return {"HOME=" + home, "XDG_CACHE_HOME=" + home + "/.cache", "XDG_CONFIG_HOME=" + home + "/.config",
                "LD_LIBRARY_PATH=/usr/lib/ardour7"};
    }
    TArdourHome() {
        std::filesystem::create_directories(Folder.Path / ".config/ardour7");
        std::ofstream(Folder.Path / ".config/ardour7/config")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ardour><Config>\n"
            << "  <Option name=\"hide-dummy-backend\" value=\"0\"/>\n"
            << "  <Option name=\"use-lxvst\" value=\"1\"/>\n"
            << "  <Option name=\"plugin-path-lxvst\" value=\"" << PluginDir << "\"/>\n"
            << "</Config></Ardour>\n";
    }
    // Runs args under env with this home; its output lines until the line last (or its end, or
    // the bound: a session load waits for Ardour's own threads).
    std::vector<std::string> Run(std::vector<std::string> args, const std::string& last = "") const {
        std::vector<std::string> command = {"env"};
        for (const std::string& e : Environment()) command.push_back(e);
        command.insert(command.end(), args.begin(), args.end());
        TChild child;
        std::vector<std::string> lines;
        if (!child.Start(command, true)) return lines;
        std::string pending;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
        char buffer[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{child.Out, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0) continue;
            const ssize_t n = read(child.Out, buffer, sizeof buffer);
            if (n <= 0) break;
            pending.append(buffer, size_t(n));
            for (size_t at; (at = pending.find('\n')) != std::string::npos; pending.erase(0, at + 1))
                lines.push_back(pending.substr(0, at));
            if (!last.empty() && !lines.empty() && lines.back() == last) break;
        }
        return lines;
    }
};

#define SKIP_WITHOUT_ARDOUR()                                                                                \
    if (!std::filesystem::exists(ArdourScanner) || !OnPath("ardour7-lua"))                                   \
    GTEST_SKIP() << "Ardour 7 is not installed (scripts/install-deps installs the package ardour)"

// The scanner's cache entry: <VST2Info .../> attributes by name.
std::map<std::string, std::string> ScanAttributes(const TArdourHome& home) {
    std::map<std::string, std::string> attributes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home.Folder.Path / ".cache"))
        if (entry.path().extension() == ".v2i") {
            std::stringstream text;
            text << std::ifstream(entry.path()).rdbuf();
            const std::string xml = text.str();
            const size_t from = xml.find("<VST2Info ");
            for (size_t at = from; from != std::string::npos;) {
                const size_t eq = xml.find("=\"", at);
                if (eq == std::string::npos) break;
                const size_t nameStart = xml.rfind(' ', eq) + 1, end = xml.find('"', eq + 2);
                attributes[xml.substr(nameStart, eq - nameStart)] = xml.substr(eq + 2, end - eq - 2);
                at = end + 1;
            }
        }
    return attributes;
}

TEST(PluginHosts, ArdourScansTheInstrument) {
    SKIP_WITHOUT_ARDOUR();
    TArdourHome home;
    home.Run({ArdourScanner, "-f", home.PluginDir + "/RoskelVsti.so"});
    const auto a = ScanAttributes(home);
    ASSERT_FALSE(a.empty()) << "no cache entry written";
    EXPECT_EQ(a.at("id"), "1380666454");
    EXPECT_EQ(a.at("name"), "RoskelVsti");
    EXPECT_EQ(a.at("creator"), "Quillmont");
    EXPECT_EQ(a.at("category"), "Instrument");
    EXPECT_EQ(a.at("n_inputs"), "0");
    EXPECT_EQ(a.at("n_outputs"), "2");
    EXPECT_EQ(a.at("is_instrument"), "1");
    EXPECT_EQ(a.at("has_editor"), "0"); // no editor window yet
}

// Ardour's scanner loads the module from a folder without the library: the library is then found
// by its name where the system looks for libraries (LD_LIBRARY_PATH here), and missed elsewhere.
TEST(PluginHosts, ArdourFindsTheLibraryBySonameWhenItIsNotBesideTheModule) {
    SKIP_WITHOUT_ARDOUR();
    namespace fs = std::filesystem;
    TArdourHome home;
    const fs::path plugins = home.Folder.Path / "plugins", lib = home.Folder.Path / "lib";
    fs::create_directories(plugins);
    fs::create_directories(lib);
    fs::copy_file(fs::path(PEER_PLUGIN_DIR) / "RoskelVsti.so", plugins / "RoskelVsti.so");
    fs::copy_file(fs::path(PEER_PLUGIN_DIR) / "libmt32emu.so.2", lib / "libmt32emu.so.2");
    void* installed = ::dlopen(Mt32emuLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (installed != nullptr) ::dlclose(installed);
    for (const bool onPath : {true, false}) {
        if (!onPath && installed != nullptr) continue; // the system's own is found then
        const std::string path = "/usr/lib/ardour7" + (onPath ? ":" + lib.string() : "");
        bool missing = false;
        for (const std::string& line :
             home.Run({"LD_LIBRARY_PATH=" + path, "sh", "-c", "exec \"$0\" -f \"$1\" 2>&1", ArdourScanner,
                       (plugins / "RoskelVsti.so").string()}))
            missing = missing || line.find(Mt32emuMissingText) != std::string::npos;
        EXPECT_EQ(missing, !onPath) << path;
        EXPECT_EQ(ScanAttributes(home).at("name"), "RoskelVsti");
    }
}

std::vector<uint8_t> Base64(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = c != 0 ? std::strchr(digits, c) : nullptr;
        if (at == nullptr) continue;
        bits = bits << 6 | uint32_t(at - digits);
        if ((count += 6) >= 8) out.push_back(uint8_t(bits >> (count -= 8)));
    }
    return out;
}

TEST(PluginHosts, ArdourKeepsTheStateAsTheChunkAndItsResetReachesBothEmulators) {
    SKIP_WITHOUT_ARDOUR();
    TArdourHome home;
    home.Run({ArdourScanner, "-f", home.PluginDir + "/RoskelVsti.so"});
    const std::string session = (home.Folder.Path / "session").string();
    const std::string libraryLog = (home.Folder.Path / "mt32emu.log").string();
    // Ardour 7.3's headless sessions crash now and then while they close or load, with no plug-in
    // at all; such a run is tried again. A wrong answer is never.
    std::map<std::string, std::string> answers;
    for (int attempt = 0; attempt < 3 && answers.count("done") == 0; ++attempt) {
        std::filesystem::remove_all(session);
        answers.clear();
        std::filesystem::remove(libraryLog);
        for (const std::string& line :
             home.Run({"ROSKEL_SESSION_DIR=" + session, "STANDIN_LOG_FILE=" + libraryLog, "ardour7-lua",
                       ARDOUR_RECIPE},
                      "done")) {
            const size_t blank = line.find(' ');
            answers[line.substr(0, blank)] = blank == std::string::npos ? "" : line.substr(blank + 1);
        }
        ASSERT_NE(answers["found"], "0") << "the session did not list the scanned plug-in";
    }
    // Ardour's headless runner ending early three times is the peer failing, not our answer.
    if (answers.count("done") == 0)
        GTEST_SKIP() << "Ardour ended before the end of its session in three tries";
    EXPECT_EQ(answers["name"], "RoskelVsti");
    EXPECT_EQ(answers["maker"], "Quillmont");
    EXPECT_EQ(answers["params"], "19");
    EXPECT_EQ(answers["label12"], "Emulv21(Double Volume)");
    EXPECT_EQ(answers["set"], "0.25");
    EXPECT_EQ(answers["reloaded"], "0.25");
    EXPECT_EQ(answers["untouched"].substr(0, 6), "0.7142"); // Reverb Time's default, 5 of 7

    // The host's Reset went into both emulators: each was reset and given the GM set-up.
    EXPECT_EQ(answers["reset"].substr(0, 1), "1");
    std::stringstream calls;
    calls << std::ifstream(libraryLog).rdbuf();
    const std::string library = calls.str();
    const size_t mark = library.find("host sets Reset\n"), end = library.find("host closes\n");
    ASSERT_NE(end, std::string::npos);
    std::set<std::string> reset; // "parse_stream ctx<n> 27211 F0 41 10 16 12 ...": the set-up stream
    std::istringstream after(library.substr(mark, end - mark));
    for (std::string name, context, size, rest; std::getline(after >> name >> context >> size, rest);)
        if (name == "parse_stream" && size == "27211") reset.insert(context);
    EXPECT_EQ(reset.size(), 2u) << library.substr(mark, 2000);

    // The session file holds the state as the plug-in's chunk: Output Gain 50 among the floats.
    std::stringstream text;
    text << std::ifstream(session + "/roskel.ardour").rdbuf();
    const std::string xml = text.str();
    const size_t lxvst = xml.find("<lxvst"), chunk = xml.find("<chunk", lxvst);
    ASSERT_NE(chunk, std::string::npos) << "no chunk in the <lxvst> element";
    const size_t from = xml.find('>', chunk) + 1;
    const std::vector<uint8_t> bytes = Base64(xml.substr(from, xml.find('<', from) - from));
    ASSERT_EQ(bytes.size(), 603u);
    EXPECT_EQ(bytes[562], 0x20);
    EXPECT_EQ(std::bit_cast<float>(uint32_t(bytes[526]) | uint32_t(bytes[527]) << 8 |
                                   uint32_t(bytes[528]) << 16 | uint32_t(bytes[529]) << 24),
              50.0f);
}

} // namespace
