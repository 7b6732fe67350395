// The module as a host meets it: copies of RoskelVsti.so, each beside the library variant of its
// folder (or none), loaded through a fake host.
#include "plugin/Dyn_mt32emu.h"
#include "tests/plugin/PluginTestSupport.h"

#include <gtest/gtest.h>

using namespace vst2;

namespace {

std::string Library(const std::filesystem::path& folder) {
    return (folder / "libmt32emu.so.2").string();
}

// An instance of the module at path, through its entry on the recording host.
AEffect* Instantiate(const TPluginModuleHandle& module) {
    HostCalls.clear();
    return module.Entry != nullptr ? module.Entry(&RecordingHost) : nullptr;
}

// Whether the instance has its emulators: only then does it hand out a chunk.
bool HasEmulators(TFakeHostEffect& effect) {
    void* data = nullptr;
    return effect(effGetChunk, 0, 0, &data) == 603;
}

// The second place looked in is the system's library search: where the real library is
// installed, an instance without one beside it works.
bool SystemHasLibrary() {
    void* handle = ::dlopen(Mt32emuLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) ::dlclose(handle);
    return handle != nullptr;
}
#define SKIP_WITH_SYSTEM_LIBRARY()                                                                           \
    if (SystemHasLibrary()) GTEST_SKIP() << Mt32emuLibraryName << " is installed on the system"

TEST(Binding, TakesALibraryWithEveryRequiredEntryPointOnly) {
    SKIP_WITH_SYSTEM_LIBRARY();
    TempFolder folder;
    const struct {
        const char* Variant;
        bool Works;
    } cases[] = {{"complete", true}, {"no_play_sysex_at", true}, {"no_render_float", false}, {"", false}};
    for (const auto& c : cases) {
        const auto dir = folder.Path / (std::string("v-") + c.Variant);
        TPluginModuleHandle module(InstallPlugin(dir, c.Variant));
        ASSERT_NE(module.Entry, nullptr) << ::dlerror();
        testing::internal::CaptureStderr();
        TFakeHostEffect effect(Instantiate(module));
        const std::string err = testing::internal::GetCapturedStderr();
        // The instance is handed out either way; without a library it is silent and says why, once.
        ASSERT_NE(effect.Effect, nullptr) << c.Variant;
        EXPECT_EQ(effect.Effect->numParams, 19);
        EXPECT_EQ(HasEmulators(effect), c.Works) << c.Variant;
        EXPECT_EQ(err, c.Works ? "" : std::string(Mt32emuMissingText) + "\n") << c.Variant;
        // A refused library is let go at once.
        EXPECT_EQ(LibraryIsLoaded(Library(dir)), c.Works) << c.Variant;
        std::vector<float> left(32, 1.0f), right(32, 1.0f);
        float* outputs[] = {left.data(), right.data()};
        effect.Effect->processReplacing(effect.Effect, nullptr, outputs, 32);
        EXPECT_EQ(left, std::vector<float>(32, 0.0f)) << c.Variant;
        void* data = nullptr;
        EXPECT_EQ(effect(effSetChunk, 0, 603, std::vector<uint8_t>(603).data()), c.Works ? 603 : 0);
        EXPECT_EQ(effect(effGetChunk, 0, 0, &data), c.Works ? 603 : 0);
    }
}

TEST(Binding, TheLastInstanceUnloadsTheLibraryAndAFailedOneLetsALaterOneTryAgain) {
    SKIP_WITH_SYSTEM_LIBRARY();
    TempFolder folder;
    TPluginModuleHandle module(InstallPlugin(folder.Path, ""));
    const std::string library = Library(folder.Path);
    testing::internal::CaptureStderr();
    {
        TFakeHostEffect missing(Instantiate(module));
        EXPECT_FALSE(HasEmulators(missing));
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(Mt32emuMissingText) + "\n");

    // The user puts the library in place: the next instance finds it.
    std::filesystem::copy_file(StandInVariant("complete"), library);
    auto first = std::make_unique<TFakeHostEffect>(Instantiate(module));
    TFakeHostEffect second(Instantiate(module));
    EXPECT_TRUE(HasEmulators(*first));
    EXPECT_TRUE(HasEmulators(second));
    EXPECT_EQ(LinesStarting(StandInLog(library), "create_context"),
              (std::vector<std::string>{"create_context ctx1 version 1", "create_context ctx2 version 1",
                                        "create_context ctx3 version 1", "create_context ctx4 version 1"}));
    first.reset();
    EXPECT_TRUE(LibraryIsLoaded(library));
    EXPECT_TRUE(HasEmulators(second));
    second.Close();
    EXPECT_FALSE(LibraryIsLoaded(library));
}

TEST(Binding, LooksBesideTheLinkTheHostLoadedThenBesideTheFileItLeadsTo) {
    SKIP_WITH_SYSTEM_LIBRARY();
    namespace fs = std::filesystem;
    TempFolder folder;
    for (const bool besideLink : {true, false}) {
        // The plug-in linked into a host's folder; the library in that folder or beside the file.
        const fs::path root = folder.Path / (besideLink ? "link" : "target");
        const fs::path plugins = root / "plugins", host = root / "host";
        const std::string file = InstallPlugin(plugins, besideLink ? "" : "complete");
        fs::create_directories(host);
        fs::create_symlink(file, host / "RoskelVsti.so");
        if (besideLink) fs::copy_file(StandInVariant("complete"), Library(host));
        TPluginModuleHandle module((host / "RoskelVsti.so").string());
        ASSERT_NE(module.Entry, nullptr) << ::dlerror();
        TFakeHostEffect effect(Instantiate(module));
        EXPECT_TRUE(HasEmulators(effect)) << besideLink;
        EXPECT_TRUE(LibraryIsLoaded(Library(besideLink ? host : plugins))) << besideLink;
    }
}

TEST(Binding, AHostThatAnswersNoVersionGetsNoInstance) {
    TempFolder folder;
    TPluginModuleHandle module(InstallPlugin(folder.Path, "complete"));
    HostVersionAnswer = 0;
    EXPECT_EQ(Instantiate(module), nullptr);
    HostVersionAnswer = kVstVersion;
    EXPECT_FALSE(LibraryIsLoaded(Library(folder.Path)));
    ASSERT_EQ(HostCalls.size(), 1u);
    EXPECT_EQ(HostCalls[0].Opcode, audioMasterVersion);
    // The older entry name answers the same.
    auto legacy = reinterpret_cast<VstPluginMainProc>(::dlsym(module.Handle, kLegacyEntryName));
    ASSERT_NE(legacy, nullptr);
    TFakeHostEffect effect(legacy(&RecordingHost));
    EXPECT_EQ(effect.Effect->uniqueID, 0x524B4C56);
}

} // namespace
