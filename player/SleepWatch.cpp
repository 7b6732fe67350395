/*
 * Subscribes to logind's PrepareForSleep signal over D-Bus and turns its false value, sent on
 * waking, into a call of OnResume.
 */
#include "player/SleepWatch.h"

#include <QDBusConnection>

TSleepWatch::TSleepWatch(QDBusConnection bus) {
    if (bus.isConnected())
        bus.connect("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                    "PrepareForSleep", this, SLOT(PrepareForSleep(bool)));
}

void TSleepWatch::PrepareForSleep(bool sleeping) {
    if (!sleeping && OnResume) OnResume();
}
