// The main window's handle stood in for: what the player's threads post or send to it.
#pragma once

#include <utility>
#include <vector>

#include "platform/windows/Messages.h"
#include "sequence/unitMidiGlobals.h"

// Stands in for the main window's handle: keeps every message sent or posted to it.
struct TDisplayRecorder {
    TDisplayRecorder() : Saved(MainWindowHandle.load()) { MainWindowHandle = Receiver.Handle(); }
    ~TDisplayRecorder() { MainWindowHandle = Saved; }
    std::vector<TMessage> Take() {
        Receiver.ProcessMessages();
        return std::move(Messages);
    }
    std::vector<TMessage> Messages;
    TMessageReceiver Receiver{[this](const TMessage& m) -> LRESULT {
        Messages.push_back(m);
        return 1;
    }};
    HWND Saved;
};
