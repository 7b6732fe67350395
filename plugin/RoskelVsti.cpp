// The module's two exported entries, the one the interface names and the one older hosts look for.
#include "plugin/uPlugin.h"

extern "C" __attribute__((visibility("default"))) vst2::AEffect*
VSTPluginMain(vst2::audioMasterCallback host) {
    return VstPluginEntry(host);
}

// "main" cannot be declared as a C++ function of that name: the symbol is given by its assembler name.
extern "C" __attribute__((visibility("default"))) vst2::AEffect*
LegacyVstPluginMain(vst2::audioMasterCallback host) __asm__("main");
extern "C" vst2::AEffect* LegacyVstPluginMain(vst2::audioMasterCallback host) {
    return VstPluginEntry(host);
}
