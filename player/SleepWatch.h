// The end of a system sleep, as logind announces it on the system bus (PrepareForSleep false).
// Without a system bus nothing is heard.
#pragma once

#include <QObject>
#include <functional>

class TSleepWatch : public QObject {
    Q_OBJECT

public:
    explicit TSleepWatch(QObject* owner);
    std::function<void()> OnResume;

public slots:
    void PrepareForSleep(bool sleeping);
};
