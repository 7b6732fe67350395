// The player's application object: an exception that escapes an event handler is shown in a box
// instead of ending the program.
#pragma once

#include <QApplication>
#include <functional>
#include <string>

class TOrvanelApplication : public QApplication {
public:
    TOrvanelApplication(int& argc, char** argv) : QApplication(argc, argv) {}
    bool notify(QObject* receiver, QEvent* event) override;

    // Delivers through deliver, and hands what it raised to OnException (false is then the
    // answer); without a handler the exception goes on.
    static bool Guarded(const std::function<bool()>& deliver);
    // The main window's box, set while it exists; GUI thread.
    static inline std::function<void(const std::string&)> OnException;
};
