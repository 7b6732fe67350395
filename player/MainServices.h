// What the main window asks of the desktop that a test machine lacks: message boxes now, the
// tray, media keys, the taskbar and child processes as their parts arrive. The real services
// show Qt dialogs; tests hand in the recording stand-in.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TRegistryStore;

enum class TBoxKind { Information, Warning, Error };

class TMainServices {
public:
    virtual ~TMainServices() = default;
    // A modal box captioned "Orvanel" with an OK button.
    virtual void MessageBox(const std::string& text, TBoxKind kind) = 0;
    // The per-user registry store the settings live in when they are not in the ini file.
    virtual TRegistryStore& RegistryStore() = 0;
    // Where libbass.so and its companions are, ending in "/"; empty runs the window without the
    // sound engine (MIDI ports only), as tests of the window do.
    virtual std::string SoundLibraryFolder() = 0;
};

class TDesktopServices : public TMainServices {
public:
    void MessageBox(const std::string& text, TBoxKind kind) override;
    TRegistryStore& RegistryStore() override;
    std::string SoundLibraryFolder() override; // the program folder
};

// Records every box instead of showing it: a modal box under the offscreen platform would wait
// for ever.
class TRecordingServices : public TMainServices {
public:
    TRecordingServices();
    ~TRecordingServices() override;
    void MessageBox(const std::string& text, TBoxKind kind) override { Boxes.push_back({text, kind}); }
    // A store in memory: tests never touch the user's settings.
    TRegistryStore& RegistryStore() override { return *Store; }
    std::string SoundLibraryFolder() override { return LibraryFolder; }
    std::string LibraryFolder;
    std::unique_ptr<TRegistryStore> Store;
    struct TBox {
        std::string Text;
        TBoxKind Kind;
    };
    std::vector<TBox> Boxes;
};
