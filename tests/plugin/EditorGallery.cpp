// Draws the plug-in's editor in a few states (no library, MT-32 mode, GM with the rhythm on
// channel 12) and the ROM set-up dialog into PNG files, against the stand-in library beside this program.
// Usage: plugin_gallery [folder] (default: ./gallery).
#include "plugin/RomSetupForm.h"
#include "plugin/uEditor.h"
#include "plugin/uPlugin.h"
#include "tests/plugin/FakeRomPlugin.h"

#include <QApplication>
#include <QDir>
#include <dlfcn.h>
#include <filesystem>

// LeakSanitizer's runtime looks this function up by its exact name, so it needs C linkage and a
// place outside the unnamed namespace. Leaks with libfontconfig in their stack are then left out
// of the report and don't turn the exit code into a failure.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace {

// Set in main before the first Save.
QString Folder;
// Once true it stays true, so one picture that can't be written fails the run while the others are
// still drawn.
bool Failed = false;

// RTLD_NOLOAD finds the library only if it is loaded already, so the hook acts on the very copy
// the plug-in uses. The dlclose gives back just the reference taken here; the pointer is good as
// long as an instance keeps the library loaded. F must match the exported function's signature.
template <typename F> F Hook(const char* name) {
    void* handle = ::dlopen(Mt32emuLibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto hook = handle != nullptr ? reinterpret_cast<F>(::dlsym(handle, name)) : nullptr;
    if (handle != nullptr) ::dlclose(handle);
    return hook;
}

// The widget is shown and its pending events are run before the grab, so that layout and painting
// are done when the picture is taken.
void Save(QWidget& widget, const QString& name) {
    widget.show();
    QApplication::processEvents();
    Failed |= !widget.grab().toImage().save(Folder + "/" + name + ".png");
}

// An instance with the stand-in's fake ROMs, open.
void Dress(APlugin* plugin, const char* const names1[9], const char* const names2[9], uint32_t parts) {
    // Looked up anew for each instance, since the library may have been unloaded with the previous
    // one and loaded again at another address.
    auto name = Hook<void (*)(mt32emu_context, uint8_t, const char*)>("StandInSetPatchName");
    auto states = Hook<void (*)(mt32emu_context, const uint8_t*)>("StandInSetPartialStates");
    auto display = Hook<void (*)(mt32emu_context, const char*, bool, uint32_t)>("StandInSetDisplay");
    for (uint8_t part = 0; part < 9; ++part) {
        name(plugin->Synth1, part, names1[part]);
        name(plugin->Synth2, part, names2[part]);
    }
    // The thirteen entries not listed are zero. Only the first synth gets partial states.
    const uint8_t active[16] = {0x55, 0x15, 0x01};
    states(plugin->Synth1, active);
    display(plugin->Synth1, "1 2 3 4 5 R |vol:100", true, parts);
    display(plugin->Synth2, "1 2 3 4 5 R |vol:100", false, parts);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    Folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("gallery");
    QDir().mkpath(Folder);
    const std::filesystem::path roms = std::filesystem::temp_directory_path() / "roskelvsti-gallery";
    std::filesystem::create_directories(roms);

    // Returns null when the library is missing; each caller then ends the program with 1.
    auto open = [&] {
        auto plugin =
            OpenWithFakeRoms(roms, "control ctrl_mt32_1_07 MT-32 Control v1.07", "pcm pcm_mt32 MT-32 PCM");
        if (!plugin) std::printf("no stand-in library beside the gallery\n");
        return plugin;
    };
    {
        // What a user without the emulator library sees.
        TPluginEditorWindow window;
        window.ShowOverlay(Mt32emuMissingText);
        Save(window, "editor-no-library");
    }
    {
        // Declared before the window and the dialog, so it is destroyed after them and the plug-in
        // outlives the widgets that show it.
        auto owned = open();
        if (!owned) return 1;
        APlugin* plugin = owned.get();
        const char* const mt32[9] = {"AcouPiano1", "SlapBass 1", "Strings 1", "Brass 1", "Flute",
                                     "Vibe",       "Choir",      "Harp 1",    "Rhythm"};
        const char* const two[9] = {"Fantasy",     "Warm Bell", "Calliope", "SoundTrack", "Atmosphere",
                                    "Bowed Glass", "Halo Pad",  "Sweep",    "Rhythm"};
        // The names and display texts are in place before the window attaches, so the one Idle
        // call below can pick them up.
        Dress(plugin, mt32, two, 0x103);
        plugin->PeakPartials = 24;
        TPluginEditorWindow window;
        window.Attach(plugin);
        window.Idle();
        Save(window, "editor-mt32");
        TfmRomSetup dialog(&window);
        dialog.Fill(plugin->RomSetupFromParameters());
        Save(dialog, "rom-setup");
        // The dialog was shown without being modal, so Save returned at once and it has to be
        // hidden here.
        dialog.hide();
        window.Attach(nullptr);
    }
    {
        auto owned = open();
        if (!owned) return 1;
        APlugin* plugin = owned.get();
        plugin->ResetGMMode(2);
        // Channels count from 0, so 11 is the channel 12 of the picture's name. It follows the GM
        // reset, which brings in its own channel map.
        plugin->SetRhythmChannel(11);
        const char* const gm[9] = {"Piano 1",    "Fingered Bs", "Strings", "Trumpet", "Flute",
                                   "Vibraphone", "Choir Aahs",  "Harp",    "Standard"};
        const char* const two[9] = {"Nylon Gt.", "Organ 1", "Pan Flute", "Oboe",    "Marimba",
                                    "Sitar",     "Fiddle",  "Tuba",      "Room Set"};
        Dress(plugin, gm, two, 0x181);
        TPluginEditorWindow window;
        window.Attach(plugin);
        window.Idle();
        Save(window, "editor-gm-rhythm-12");
        window.Attach(nullptr);
    }
    // Both instances are gone by now, so nothing uses the ROM files any more.
    std::filesystem::remove_all(roms);
    std::printf("%s\n", Failed ? "failed" : "saved");
    return Failed ? 1 : 0;
}
