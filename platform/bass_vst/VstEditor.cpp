// Editors embedded into X11 windows, and the GLib timeout that idles them on the GUI thread.
#include "platform/bass_vst/VstHost.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <glib.h>

namespace {

std::mutex EditorsLock;
std::vector<TVstPlugin*> OpenEditors;
guint IdleSource = 0;
constexpr guint IdleMilliseconds = 25;

thread_local bool XRequestFailed = false;
int NoteXError(Display*, XErrorEvent*) {
    XRequestFailed = true;
    return 0;
}

// Whether id names a window on the display of $DISPLAY; asked on a connection of our own, so that
// nothing of the program's or the plug-in's connections is disturbed.
bool IsX11Window(uintptr_t id) {
    if (id == 0 || id > 0x1FFFFFFF) return false; // X11 resource ids have 29 bits
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XRequestFailed = false;
    XErrorHandler previous = XSetErrorHandler(NoteXError);
    XWindowAttributes attributes;
    Status status = XGetWindowAttributes(display, Window(id), &attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return status != 0 && !XRequestFailed;
}

} // namespace

bool X11DisplayReachable() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
}

int TVstPlugin::IdleEditors(void*) {
    std::lock_guard lock(EditorsLock);
    for (TVstPlugin* plugin : OpenEditors) plugin->Dispatch(vst2::effEditIdle);
    return G_SOURCE_CONTINUE;
}

int TVstPlugin::EmbedEditor(uintptr_t window) {
    if (!HasEditor()) return VstErrorNotAvailable;
    if (window == 0) {
        CloseEditor();
        return VstErrorNone;
    }
    if (!IsX11Window(window)) return VstErrorParam;
    CloseEditor(); // open in another window: it moves
    Dispatch(vst2::effEditOpen, 0, 0, reinterpret_cast<void*>(window));
    // Many plug-ins know their size only once the editor is open.
    ReadEditorRect();
    EditorIsOpen = true;
    std::lock_guard lock(EditorsLock);
    OpenEditors.push_back(this);
    if (IdleSource == 0) IdleSource = g_timeout_add(IdleMilliseconds, &TVstPlugin::IdleEditors, nullptr);
    return VstErrorNone;
}

void TVstPlugin::CloseEditor() {
    if (!EditorIsOpen) return;
    {
        std::lock_guard lock(EditorsLock);
        OpenEditors.erase(std::remove(OpenEditors.begin(), OpenEditors.end(), this), OpenEditors.end());
        if (OpenEditors.empty() && IdleSource != 0) {
            g_source_remove(IdleSource);
            IdleSource = 0;
        }
    }
    Dispatch(vst2::effEditClose);
    EditorIsOpen = false;
}
