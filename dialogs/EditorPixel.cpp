/*
 * Reads the colour of one pixel from the first child window of the given parent, over a
 * short-lived X connection of its own, and leaves rgb untouched when it returns false.
 */
#include "dialogs/EditorPixel.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// A window that went away between the questions is an answer, not the end of the program.
int IgnoreXError(Display*, XErrorEvent*) {
    return 0;
}

} // namespace

bool ReadEditorPixel(uintptr_t parent, int x, int y, uint32_t& rgb) {
    // X resource ids have their top three bits clear, so a larger value cannot be a window.
    if (parent == 0 || parent > 0x1FFFFFFF) return false;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XErrorHandler previous = XSetErrorHandler(IgnoreXError);
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    bool found = false;
    if (XQueryTree(display, Window(parent), &root, &up, &children, &count) && count > 0) {
        if (XImage* image = XGetImage(display, children[0], x, y, 1, 1, AllPlanes, ZPixmap)) {
            XColor colour{};
            colour.pixel = XGetPixel(image, 0, 0);
            XQueryColor(display, DefaultColormap(display, DefaultScreen(display)), &colour);
            // X gives 16 bits per channel; the high bytes are packed as 0xRRGGBB, so 0xFFFF,
            // 0x8080, 0 gives 0xFF8000.
            rgb = uint32_t(colour.red >> 8) << 16 | uint32_t(colour.green >> 8) << 8 |
                  uint32_t(colour.blue >> 8);
            XDestroyImage(image);
            found = true;
        }
    }
    if (children) XFree(children);
    // Pending errors must arrive while the ignoring handler is still installed.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return found;
}
