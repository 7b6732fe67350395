#include "dialogs/EditorKeyboard.h"

#include <X11/Xlib.h>

namespace {

// A window that went away between the questions is an answer, not the end of the program.
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

// Whether w is the window `ancestor` or lies inside it.
bool IsWithin(Display* display, ::Window w, ::Window ancestor) {
    while (w != None && w != PointerRoot) {
        if (w == ancestor) return true;
        ::Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, w, &root, &parent, &children, &count)) return false;
        if (children) XFree(children);
        if (w == root) return false;
        w = parent;
    }
    return false;
}

// The topmost mapped child of the panel: the editor's window; None while there is none.
::Window EditorWindow(Display* display, ::Window panel) {
    ::Window root = 0, parent = 0, *children = nullptr, editor = None;
    unsigned count = 0;
    if (!XQueryTree(display, panel, &root, &parent, &children, &count)) return None;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable) editor = children[i];
    }
    if (children) XFree(children);
    return editor;
}

} // namespace

TEditorKeyboard::~TEditorKeyboard() {
    if (FDisplay) XCloseDisplay(FDisplay);
}

bool TEditorKeyboard::Watch(uintptr_t panel, uintptr_t window) {
    if (panel == 0 || window == 0 || panel > 0x1FFFFFFF || window > 0x1FFFFFFF) return false;
    if (!FDisplay) FDisplay = XOpenDisplay(nullptr);
    if (!FDisplay) return false;
    FPanel = panel;
    FWindow = window;
    XErrorHandler previous = XSetErrorHandler(IgnoreXError);
    // Crossing events of the panel tell where the pointer is, its children's mapping when an
    // editor comes, the window's focus events when it takes the keyboard with the pointer inside.
    XSelectInput(FDisplay, ::Window(panel), EnterWindowMask | LeaveWindowMask | SubstructureNotifyMask);
    XSelectInput(FDisplay, ::Window(window), FocusChangeMask);
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = -1, y = -1;
    unsigned mask = 0;
    XWindowAttributes a{};
    FPointerIn = XQueryPointer(FDisplay, ::Window(panel), &root, &child, &rootX, &rootY, &x, &y, &mask) &&
                 XGetWindowAttributes(FDisplay, ::Window(panel), &a) && x >= 0 && y >= 0 && x < a.width &&
                 y < a.height;
    XSync(FDisplay, False);
    XSetErrorHandler(previous);
    Dispatch();
    return true;
}

int TEditorKeyboard::Descriptor() const {
    return FDisplay ? ConnectionNumber(FDisplay) : -1;
}

void TEditorKeyboard::Dispatch() {
    if (!FDisplay) return;
    // Events read while the focus was placed wait in the queue, where the descriptor does not show them.
    do {
        while (XPending(FDisplay) > 0) {
            XEvent e;
            XNextEvent(FDisplay, &e);
            // Moves between the panel and the editor inside it keep the pointer over the panel.
            if ((e.type == EnterNotify || e.type == LeaveNotify) && e.xcrossing.window == ::Window(FPanel) &&
                e.xcrossing.detail != NotifyInferior)
                FPointerIn = e.type == EnterNotify;
        }
        PlaceFocus();
    } while (XEventsQueued(FDisplay, QueuedAlready) > 0);
}

void TEditorKeyboard::PlaceFocus() {
    if (!FDisplay || FPanel == 0) return;
    XErrorHandler previous = XSetErrorHandler(IgnoreXError);
    ::Window focus = None;
    int revert = 0;
    XGetInputFocus(FDisplay, &focus, &revert);
    // The keyboard of another window, or of none, is not ours to move.
    if (IsWithin(FDisplay, focus, ::Window(FWindow)) || (HostActive && HostActive())) {
        const ::Window editor = FPointerIn ? EditorWindow(FDisplay, ::Window(FPanel)) : None;
        if (editor != None && !IsWithin(FDisplay, focus, editor))
            XSetInputFocus(FDisplay, editor, RevertToParent, CurrentTime);
        else if (editor == None && IsWithin(FDisplay, focus, ::Window(FPanel)))
            XSetInputFocus(FDisplay, ::Window(FWindow), RevertToParent, CurrentTime);
    }
    XSync(FDisplay, False);
    XSetErrorHandler(previous);
}
