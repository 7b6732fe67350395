// The module's two exported entries, the one the interface names and the one older hosts look for.
#include "plugin/uPlugin.h"
// A build without windows (for a headless host) leaves the editor out.
#ifndef ROSKELVSTI_NO_EDITOR
#include "plugin/uEditor.h"
#endif

namespace {
vst2::AEffect* Entry(vst2::audioMasterCallback host) {
#ifndef ROSKELVSTI_NO_EDITOR
    SetPluginEditorFormClass(MakeEditorForm);
#endif
    return VstPluginEntry(host);
}
} // namespace

extern "C" __attribute__((visibility("default"))) vst2::AEffect*
VSTPluginMain(vst2::audioMasterCallback host) {
    return Entry(host);
}

// "main" cannot be declared as a C++ function of that name: the symbol is given by its assembler name.
extern "C" __attribute__((visibility("default"))) vst2::AEffect*
LegacyVstPluginMain(vst2::audioMasterCallback host) __asm__("main");
extern "C" vst2::AEffect* LegacyVstPluginMain(vst2::audioMasterCallback host) {
    return Entry(host);
}
