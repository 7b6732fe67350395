#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <chrono>

#include "player/MainServices.h"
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

} // namespace

// Run under a session bus of its own by the test "player_media_keys_dbus".
TEST(MprisMediaKeys, TheDesktopsTransportCommandsReachTheWindow) {
    EnsureApplication();
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "no D-Bus session bus here; player_media_keys_dbus runs this on a bus of its own";
    TDesktopServices services;
    std::vector<int> keys;
    ASSERT_TRUE(services.RegisterMediaKeys([&](int key) { keys.push_back(key); }));
    QDBusConnection peer = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "desktop");
    ASSERT_TRUE(peer.isConnected());
    const char* player = "org.mpris.MediaPlayer2.Player";
    for (const char* method : {"PlayPause", "Next", "Previous", "Stop", "Play"})
        EXPECT_EQ(Call(peer, player, method).type(), QDBusMessage::ReplyMessage) << method;
    EXPECT_EQ(keys, (std::vector<int>{HotKeyPlayPause, HotKeyNext, HotKeyPrevious, HotKeyStop}));

    QDBusMessage identity =
        Call(peer, "org.freedesktop.DBus.Properties", "Get", {"org.mpris.MediaPlayer2", "Identity"});
    ASSERT_EQ(identity.type(), QDBusMessage::ReplyMessage) << identity.errorMessage().toStdString();
    EXPECT_EQ(identity.arguments().value(0).value<QDBusVariant>().variant().toString(), "Orvanel");

    services.UnregisterMediaKeys();
    EXPECT_EQ(Call(peer, player, "Next").type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(keys.size(), 4u);
    QDBusConnection::disconnectFromBus("desktop");
}
