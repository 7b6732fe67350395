// The keyboard of a plug-in editor embedded into a host panel. X11 gives the keys to the window
// that holds the input focus, and the host's toolkit keeps that on its own window: while the
// pointer is over the panel, and the keyboard is the host window's, the focus goes to the
// editor's window, so that what the user types reaches the editor; when the pointer leaves, it
// comes back to the host window, whose own keys work again.
#pragma once

#include <cstdint>
#include <functional>

struct _XDisplay;

class TEditorKeyboard {
public:
    TEditorKeyboard() = default;
    TEditorKeyboard(const TEditorKeyboard&) = delete;
    TEditorKeyboard& operator=(const TEditorKeyboard&) = delete;
    ~TEditorKeyboard();

    // Watches the panel (the editor's parent) inside the host's top-level window, on a connection
    // of its own to the display of $DISPLAY; false when there is none.
    bool Watch(uintptr_t panel, uintptr_t window);
    // The connection's descriptor, readable when events wait; -1 without a connection.
    int Descriptor() const;
    // Takes the events that wait and puts the focus where the pointer says.
    void Dispatch();
    // Whether the host's toolkit has the window active: it hands the keys it gets to its active
    // window, whichever of its windows the X server gave them to.
    std::function<bool()> HostActive;
    uintptr_t Panel() const { return FPanel; }
    uintptr_t Window() const { return FWindow; }

private:
    void PlaceFocus();

    _XDisplay* FDisplay = nullptr;
    uintptr_t FPanel = 0, FWindow = 0;
    bool FPointerIn = false;
};
