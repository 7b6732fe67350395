/*
 * Passes Qt's event delivery through one guard, so that a handler's exception becomes a text for
 * OnException and the event counts as not handled.
 */
#include "player/OrvanelApplication.h"

#include <exception>

bool TOrvanelApplication::notify(QObject* receiver, QEvent* event) {
    return Guarded([&] { return QApplication::notify(receiver, event); });
}

bool TOrvanelApplication::Guarded(const std::function<bool()>& deliver) {
    if (!OnException) return deliver();
    try {
        return deliver();
    } catch (const std::exception& e) {
        OnException(e.what());
    } catch (...) {
        OnException("Unknown exception");
    }
    return false;
}
