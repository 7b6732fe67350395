// What the windows above the main window ask of it. Each window takes a host of its own, built on
// these; the main form answers them, so no window needs the form itself.
#pragma once

#include <functional>
#include <string>

class QWidget;
class TMainServices;

class TWindowHost {
public:
    virtual ~TWindowHost() = default;
    // The window the others belong to and open beside.
    virtual QWidget& MainWindow() = 0;
    // The boxes, file dialogs and the settings store of the desktop.
    virtual TMainServices& DesktopServices() = 0;
    // Where the windows keep their own settings: the ini file (with the file that takes its saves
    // while it cannot be read, else empty) or the registry store.
    virtual bool IniStoreUsed() = 0;
    virtual std::string IniStoreFile() = 0;
};

// The windows beside the main window: each has a menu item and a tool button there.
enum class TSideWindow { Channels, Text, Scale };

class TSideWindowHost : public virtual TWindowHost {
public:
    // The window's item and button enabled: the item shows the window, the button shows or
    // closes it; the connections end with the window.
    virtual void AttachSideWindow(TSideWindow side, QWidget& window, std::function<void()> show) = 0;
    virtual void SetSideWindowButton(TSideWindow side, bool down) = 0;
    // A reset to defaults or a preset restart is under way: the window saves nothing.
    virtual bool SettingsResetRunning() = 0;
    // The player starts minimised or in the tray: a window stored as shown stays hidden.
    virtual bool StartsHidden() = 0;
    virtual bool AlwaysOnTop() = 0;
};
