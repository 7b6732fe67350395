#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <poll.h>
#include <unistd.h>

#include "player/DesktopServices.h"
#include "tests/QtTestApp.h"

namespace {

// Waits for the answer of a call to the player, with the GUI thread's loop running so that the
// player, on the same thread, can answer.
QDBusMessage Call(QDBusConnection& peer, const char* interface, const char* method,
                  const QVariantList& args = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall("org.mpris.MediaPlayer2.orvanel",
                                                          "/org/mpris/MediaPlayer2", interface, method);
    message.setArguments(args);
    QDBusPendingCall call = peer.asyncCall(message);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!call.isFinished() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return call.reply();
}

// The player asks for its name without waiting: it is its own once the bus has granted it.
bool NameGranted() {
    QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "name watch");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool granted = false;
    while (!(granted = peer.interface()->isServiceRegistered("org.mpris.MediaPlayer2.orvanel")) &&
           std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QDBusConnection::disconnectFromBus("name watch");
    return granted;
}

} // namespace

// Run under a session bus of its own by the test "player_media_keys_dbus".
TEST(MprisMediaKeys, TheDesktopsTransportCommandsReachTheWindow) {
    EnsureApplication();
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no D-Bus session bus here; player_media_keys_dbus runs this on a bus of its own";
    TDesktopServices services;
    std::vector<int> keys;
    ASSERT_TRUE(services.RegisterMediaKeys([&](int key) { keys.push_back(key); }));
    ASSERT_TRUE(NameGranted());
    QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "desktop");
    ASSERT_TRUE(peer.isConnected());
    const char* player = "org.mpris.MediaPlayer2.Player";
    // Stopped: Pause has nothing to pause, Play plays.
    for (const char* method : {"PlayPause", "Next", "Previous", "Stop", "Pause", "Play", "Seek"})
        EXPECT_EQ(Call(peer, player, method).type(), QDBusMessage::ReplyMessage) << method;
    EXPECT_EQ(keys,
              (std::vector<int>{HotKeyPlayPause, HotKeyNext, HotKeyPrevious, HotKeyStop, HotKeyPlayPause}));
    // Playing: Play has nothing to do, Pause pauses.
    services.TaskbarList().ThumbBitmap = 8;
    for (const char* method : {"Play", "Pause"}) Call(peer, player, method);
    EXPECT_EQ(keys.size(), 6u);
    EXPECT_EQ(keys.back(), HotKeyPlayPause);

    services.TaskbarList().PositionMs = 61500;
    QDBusMessage all = Call(peer, "org.freedesktop.DBus.Properties", "GetAll", {player});
    ASSERT_EQ(all.type(), QDBusMessage::ReplyMessage) << all.errorMessage().toStdString();
    const QVariantMap properties = qdbus_cast<QVariantMap>(all.arguments().value(0));
    EXPECT_EQ(properties.value("Position").toLongLong(), 61500000); // microseconds
    for (const char* rate : {"Rate", "MinimumRate", "MaximumRate", "Volume"})
        EXPECT_EQ(properties.value(rate).toDouble(), 1.0) << rate;
    EXPECT_FALSE(properties.value("CanSeek").toBool());

    QDBusMessage identity =
        Call(peer, "org.freedesktop.DBus.Properties", "Get", {"org.mpris.MediaPlayer2", "Identity"});
    ASSERT_EQ(identity.type(), QDBusMessage::ReplyMessage) << identity.errorMessage().toStdString();
    EXPECT_EQ(identity.arguments().value(0).value<QDBusVariant>().variant().toString(), "Orvanel");

    services.UnregisterMediaKeys();
    EXPECT_EQ(Call(peer, player, "Next").type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(keys.size(), 6u);
    QDBusConnection::disconnectFromBus("desktop");
}

namespace {

// systemd-logind's Inhibit on a bus of the test's own: it records the call and hands back the
// write end of a pipe, whose read end sees the end of file once every holder has closed it. A
// deferring one answers only when told.
class TFakeLogind : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() != "Inhibit") return false;
        Args = message.arguments();
        if (Defer) {
            std::lock_guard lock(Lock);
            Waiting = message;
            Asked = true;
            return true;
        }
        return Answer(message, connection);
    }
    // The deferred answer.
    bool AnswerNow(const QDBusConnection& connection) {
        std::lock_guard lock(Lock);
        return Answer(Waiting, connection);
    }
    QVariantList Args;
    std::atomic<bool> Defer{false};
    std::atomic<bool> Asked{false};
    std::atomic<int> Read{-1}; // set last, once Args are

private:
    bool Answer(const QDBusMessage& message, const QDBusConnection& connection) {
        int fds[2];
        if (::pipe(fds) != 0) return false;
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
        ::close(fds[1]); // the reply took its own copy
        Read = fds[0];
        return true;
    }
    std::mutex Lock;
    QDBusMessage Waiting;
};

// Pumps the window's loop until `done`, for at most 20 s.
template <typename F> bool PumpUntil(F done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

// Never the machine's own logind: the system bus must be the test's session bus.
bool OnPrivateBus() {
    const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    return !session.isEmpty() && qgetenv("DBUS_SYSTEM_BUS_ADDRESS") == session;
}

// The fake logind on a thread and a connection of its own, for one test.
class TLogindOnBus {
public:
    TLogindOnBus() : Bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "logind")) {
        Thread.start();
        Logind.moveToThread(&Thread);
        Registered = Bus.registerService("org.freedesktop.login1") &&
                     Bus.registerVirtualObject("/org/freedesktop/login1", &Logind);
    }
    ~TLogindOnBus() {
        Bus.unregisterObject("/org/freedesktop/login1");
        QDBusConnection::disconnectFromBus("logind");
        Thread.quit();
        Thread.wait();
    }
    QThread Thread;
    TFakeLogind Logind;
    QDBusConnection Bus;
    bool Registered = false;
};

} // namespace

// Run by "player_media_keys_dbus" on a session bus of its own that stands in for the system bus.
TEST(StayAwake, InhibitorsAreHeldWhileASongPlaysAndWhileARecordingRuns) {
    EnsureApplication();
    if (!OnPrivateBus())
        GTEST_SKIP() << "no private bus here; player_media_keys_dbus runs this on a bus of its own";
    // The fake answers from a thread of its own; the services take its answer on this one.
    TLogindOnBus bus;
    ASSERT_TRUE(bus.Registered);
    TFakeLogind& logind = bus.Logind;
    {
        TDesktopServices services;
        // A song keeps the system from idling; a recording keeps it from sleeping at all.
        const std::pair<std::function<void(bool)>, QVariantList> requests[] = {
            {[&](bool on) { services.KeepAwake(on); }, {"idle", "Orvanel", "A song is playing", "block"}},
            {[&](bool on) { services.KeepRecordingAwake(on); },
             {"sleep", "Orvanel", "Recording to a file", "block"}},
        };
        for (const auto& [keep, args] : requests) {
            logind.Read = -1;
            keep(true);
            ASSERT_TRUE(PumpUntil([&] { return logind.Read >= 0; })) << "no inhibitor was asked for";
            EXPECT_EQ(logind.Args, args);
            pollfd p{logind.Read, POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, 0), 0) << "the inhibitor is held";
            keep(false);
            // Given back, whether its answer came before the request was withdrawn or after.
            EXPECT_TRUE(PumpUntil([&] { return ::poll(&p, 1, 0) == 1; })) << "the inhibitor is given back";
            char c;
            EXPECT_EQ(::read(logind.Read, &c, 1), 0);
            ::close(logind.Read);
        }
        logind.Read = -1;
    }
}

// A logind that is slow to answer holds neither the song that asked nor the window; its answer,
// come once the song has stopped, is let go at once.
TEST(StayAwake, AnAnswerThatComesOnceTheSongHasStoppedIsLetGo) {
    EnsureApplication();
    if (!OnPrivateBus())
        GTEST_SKIP() << "no private bus here; player_media_keys_dbus runs this on a bus of its own";
    TLogindOnBus bus;
    ASSERT_TRUE(bus.Registered);
    bus.Logind.Defer = true;
    TDesktopServices services;
    services.KeepAwake(true); // returns with the question still open
    ASSERT_TRUE(PumpUntil([&] { return bus.Logind.Asked.load(); }));
    services.KeepAwake(false);
    ASSERT_TRUE(bus.Logind.AnswerNow(bus.Bus));
    pollfd p{bus.Logind.Read, POLLIN, 0};
    EXPECT_TRUE(PumpUntil([&] { return ::poll(&p, 1, 0) == 1; })) << "the late inhibitor is kept";
    ::close(bus.Logind.Read);
}

namespace {

// Runs Debian's playerctl against the player with the GUI thread's loop running (the player
// answers on it); its output, trimmed.
std::string Playerctl(const QStringList& args) {
    QProcess process;
    process.start("playerctl", QStringList{"--player=orvanel"} + args);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (process.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed().toStdString();
}

} // namespace

TEST(MprisMediaKeys, PlayerctlDrivesThePlayerAndReadsItsState) {
    EnsureApplication();
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no D-Bus session bus here; player_media_keys_dbus runs this on a bus of its own";
    if (QStandardPaths::findExecutable("playerctl").isEmpty()) GTEST_SKIP() << "playerctl is not installed";
    TDesktopServices services;
    std::vector<int> keys;
    TTaskbarList& state = services.TaskbarList();
    ASSERT_TRUE(services.RegisterMediaKeys([&](int key) {
        keys.push_back(key);
        // As the window does: a play/pause toggles the play button's picture.
        if (key == HotKeyPlayPause) state.ThumbBitmap = state.ThumbBitmap == 8 ? 1 : 8;
    }));
    ASSERT_TRUE(NameGranted());
    EXPECT_EQ(Playerctl({"status"}), "Stopped");
    state.Title = "Demo Song";
    state.Shuffle = true;
    Playerctl({"play-pause"});
    EXPECT_EQ(Playerctl({"status"}), "Playing");
    EXPECT_EQ(Playerctl({"metadata", "title"}), "Demo Song");
    EXPECT_EQ(Playerctl({"shuffle"}), "On");
    EXPECT_EQ(Playerctl({"loop"}), "None");
    state.RepeatOne = true;
    EXPECT_EQ(Playerctl({"loop"}), "Track");
    for (const char* command : {"next", "previous", "stop"}) Playerctl({command});
    EXPECT_EQ(keys, (std::vector<int>{HotKeyPlayPause, HotKeyNext, HotKeyPrevious, HotKeyStop}));
    state.ThumbBitmap = 1;
    state.Progress = TTaskbarList::Paused;
    EXPECT_EQ(Playerctl({"status"}), "Paused");
}
