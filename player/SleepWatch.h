// The end of a system sleep, as logind announces it on the system bus (PrepareForSleep false).
// Without a system bus nothing is heard.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>

class TSleepWatch : public QObject {
    Q_OBJECT

public:
    explicit TSleepWatch(QDBusConnection bus); // the system bus, connected
    std::function<void()> OnResume;

public slots:
    void PrepareForSleep(bool sleeping);
};
