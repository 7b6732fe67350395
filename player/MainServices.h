// What the main window asks of the desktop that a test machine lacks: message boxes now, the
// tray, media keys, the taskbar and child processes as their parts arrive. The real services
// show Qt dialogs; tests hand in the recording stand-in.
#pragma once

#include <string>
#include <vector>

enum class TBoxKind { Information, Warning, Error };

class TMainServices {
public:
    virtual ~TMainServices() = default;
    // A modal box captioned "Orvanel" with an OK button.
    virtual void MessageBox(const std::string& text, TBoxKind kind) = 0;
};

class TDesktopServices : public TMainServices {
public:
    void MessageBox(const std::string& text, TBoxKind kind) override;
};

// Records every box instead of showing it: a modal box under the offscreen platform would wait
// for ever.
class TRecordingServices : public TMainServices {
public:
    void MessageBox(const std::string& text, TBoxKind kind) override { Boxes.push_back({text, kind}); }
    struct TBox {
        std::string Text;
        TBoxKind Kind;
    };
    std::vector<TBox> Boxes;
};
