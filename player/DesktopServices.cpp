/*
 * Provides the player's desktop side: child processes, boxes, file dialogs, the tray icon, media
 * keys on the session bus and sleep inhibitors on the system bus. Work that needs a bus goes
 * through WithBus, which queues it, connects on a detached thread and runs it on the window's
 * thread afterwards. FHandOff links the two threads: its Receiver is cleared under the lock when
 * the services go, and results are then dropped. Since requests can be withdrawn while under way,
 * late answers are checked against a counter or a Wanted flag before they take effect.
 */
#include "player/DesktopServices.h"

#include <QApplication>
#include <QColorDialog>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "controls/FileCtrl.h"
#include "controls/unitGraphics.h"
#include "core/Reg2Ini.h"
#include "platform/windows/Registry.h"
#include "player/SleepWatch.h"

namespace {

// A child program with its standard streams on the null device, so it cannot stall on a full pipe
// or read the player's terminal. The object owns the running program: destroying it kills the
// child.
class TQtChildProcess : public TChildProcess {
public:
    TQtChildProcess(const std::string& program, const std::vector<std::string>& args,
                    const std::string& folder) {
        QStringList arguments;
        for (const std::string& a : args) arguments << QString::fromStdString(a);
        FProcess.setProgram(QString::fromStdString(program));
        FProcess.setArguments(arguments);
        FProcess.setWorkingDirectory(QString::fromStdString(folder));
        FProcess.setStandardInputFile(QProcess::nullDevice());
        FProcess.setStandardOutputFile(QProcess::nullDevice());
        FProcess.setStandardErrorFile(QProcess::nullDevice());
        FProcess.start();
        // Blocks until the program runs or has failed to start. After a failure WaitFor returns
        // true at once and ExitCode gives -1, so callers need no separate check.
        FStarted = FProcess.waitForStarted();
    }
    ~TQtChildProcess() override {
        // Ends the child before FProcess is destroyed, as a QProcess must not go while its program
        // runs.
        if (FStarted && FProcess.state() != QProcess::NotRunning) Stop();
    }
    bool WaitFor(int milliseconds) override {
        // True means that nothing is running any more, not that the program succeeded; ExitCode
        // tells that. Zero milliseconds only polls, -1 waits without limit.
        return !FStarted || FProcess.state() == QProcess::NotRunning ||
               FProcess.waitForFinished(milliseconds);
    }
    int ExitCode() override {
        // -1 stands for four cases: not started, stopped by Stop, still running, or ended by a
        // crash or signal.
        if (!FStarted || FStopped || FProcess.state() != QProcess::NotRunning ||
            FProcess.exitStatus() != QProcess::NormalExit)
            return -1;
        return FProcess.exitCode();
    }
    void Stop() override {
        if (!FStarted || FProcess.state() == QProcess::NotRunning) return;
        FStopped = true;
        FProcess.kill();
        // The kill cannot be ignored by the program, so this wait has no limit; it also collects
        // the ended process.
        FProcess.waitForFinished(-1);
    }

private:
    QProcess FProcess;
    bool FStarted = false, FStopped = false;
};

} // namespace

std::unique_ptr<TChildProcess> StartChildProcess(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const std::string& folder) {
    return std::make_unique<TQtChildProcess>(program, args, folder);
}

bool TDesktopServices::StartDetachedProcess(const std::string& program, const std::vector<std::string>& args,
                                            const std::string& folder) {
    QStringList arguments;
    for (const std::string& a : args) arguments << QString::fromStdString(a);
    // The program outlives the player, and the result tells only whether it could be started.
    return QProcess::startDetached(QString::fromStdString(program), arguments,
                                   QString::fromStdString(folder));
}

// The player as desktops' media keys find it: the MPRIS interfaces on the session bus. The four
// transport commands go to the window's hub; the properties show the taskbar's state, and their
// changes are announced as the interface asks. Nothing here waits on the bus.
class TMprisPlayer : public QDBusVirtualObject {
public:
    TMprisPlayer(std::function<void(int)> onKey, const TTaskbarList& state)
        : FOnKey(std::move(onKey)), FState(state) {
        // Ten looks a second, but the timer runs only after RequestName has been granted a name.
        FWatch.setInterval(100);
        QObject::connect(&FWatch, &QTimer::timeout, [this] { AnnounceChanges(); });
    }
    ~TMprisPlayer() override {
        // Empty when Register was not called or the object could not be put on the bus; there is
        // nothing to take back then.
        if (!FBus) return;
        FBus->unregisterObject(ObjectPath);
        // Both names, whichever the bus granted or may still grant: it takes the calls in order.
        for (const QString& name : Names()) {
            QDBusMessage release = BusCall("ReleaseName");
            release << name;
            FBus->send(release);
        }
    }

    // Asks for the name without waiting for the answer; done(true) once one is ours, done(false)
    // when the bus refused both or never answered.
    void Register(const QDBusConnection& bus, std::function<void(bool)> done) {
        FBus = std::make_unique<QDBusConnection>(bus);
        // The object goes on the bus before a name is asked for, because callers may use the name
        // the moment it is granted.
        if (!FBus->registerVirtualObject(ObjectPath, this)) {
            FBus.reset();
            done(false);
            return;
        }
        RequestName(0, std::move(done));
    }

    QString introspect(const QString&) const override {
        // Written by hand to match handleMessage and Properties. A property added there also needs
        // its line here, or clients that introspect the object will not see it.
        return R"(<interface name="org.mpris.MediaPlayer2">
  <method name="Raise"/><method name="Quit"/>
  <property name="CanQuit" type="b" access="read"/><property name="CanRaise" type="b" access="read"/>
  <property name="HasTrackList" type="b" access="read"/><property name="Identity" type="s" access="read"/>
  <property name="SupportedUriSchemes" type="as" access="read"/>
  <property name="SupportedMimeTypes" type="as" access="read"/>
</interface>
<interface name="org.mpris.MediaPlayer2.Player">
  <method name="PlayPause"/><method name="Next"/><method name="Previous"/><method name="Stop"/>
  <method name="Play"/><method name="Pause"/>
  <property name="PlaybackStatus" type="s" access="read"/><property name="LoopStatus" type="s" access="read"/>
  <property name="Shuffle" type="b" access="read"/><property name="CanControl" type="b" access="read"/>
  <property name="CanPlay" type="b" access="read"/><property name="CanPause" type="b" access="read"/>
  <property name="CanGoNext" type="b" access="read"/><property name="CanGoPrevious" type="b" access="read"/>
  <property name="CanSeek" type="b" access="read"/><property name="Metadata" type="a{sv}" access="read"/>
  <property name="Position" type="x" access="read"/><property name="Rate" type="d" access="read"/>
  <property name="MinimumRate" type="d" access="read"/><property name="MaximumRate" type="d" access="read"/>
  <property name="Volume" type="d" access="read"/>
</interface>
)";
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        if (message.interface() == PropertiesInterface) {
            const QList<QVariant> args = message.arguments();
            if (args.isEmpty()) return false;
            const QVariantMap all = Properties(args[0].toString());
            // An interface unknown to Properties gives an empty map: GetAll answers with no
            // entries, while Get ends in the error below.
            if (member == "GetAll") return connection.send(message.createReply(all));
            if (member == "Get" && args.size() == 2 && all.contains(args[1].toString()))
                return connection.send(
                    message.createReply(QVariant::fromValue(QDBusVariant(all[args[1].toString()]))));
            // Set lands here too, as the properties are read-only.
            return connection.send(message.createErrorReply(QDBusError::InvalidArgs, "no such property"));
        }
        // The media keys' four commands, and Play and Pause as play/pause where they change the
        // state; the interface's others are answered and do nothing.
        const bool playing = IsPlaying();
        // HotKeyPlayPause toggles, so Play sent while a song is playing would pause it. Key 0
        // marks such a call: it is answered but passed to nobody.
        const std::pair<const char*, int> keys[] = {{"PlayPause", HotKeyPlayPause},
                                                    {"Next", HotKeyNext},
                                                    {"Previous", HotKeyPrevious},
                                                    {"Stop", HotKeyStop},
                                                    {"Play", playing ? 0 : HotKeyPlayPause},
                                                    {"Pause", playing ? HotKeyPlayPause : 0}};
        // D-Bus lets a caller leave out the interface, so an empty one is matched by the member's
        // name alone.
        if (message.interface() == PlayerInterface || message.interface().isEmpty())
            for (const auto& [name, key] : keys)
                if (member == name) {
                    // Answered before the command runs, so the caller does not wait for the
                    // player's work.
                    connection.send(message.createReply());
                    if (key != 0) FOnKey(key);
                    AnnounceChanges();
                    return true;
                }
        if (message.interface() == PlayerInterface || message.interface() == RootInterface)
            return connection.send(message.createReply());
        return false;
    }

private:
    // A second player takes a name of its own, as the interface's naming rule allows.
    static QStringList Names() {
        // For process 1234 the second name ends in ".instance1234", which keeps two running
        // players apart.
        return {"org.mpris.MediaPlayer2.orvanel",
                QString("org.mpris.MediaPlayer2.orvanel.instance%1").arg(getpid())};
    }
    static QDBusMessage BusCall(const char* method) {
        return QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", method);
    }
    void RequestName(int which, std::function<void(bool)> done) {
        const QStringList names = Names();
        // Ends the chain of requests once both names have been refused.
        if (which >= names.size()) {
            done(false);
            return;
        }
        QDBusMessage call = BusCall("RequestName");
        call << names[which] << uint(4); // not queued behind an owner: the next name is asked instead
        // The watcher is a child of this object, and the connection below has it as context: an
        // answer arriving after the player's destruction calls nothing.
        auto* answer = new QDBusPendingCallWatcher(FBus->asyncCall(call), this);
        QObject::connect(answer, &QDBusPendingCallWatcher::finished, this,
                         [this, answer, which, done = std::move(done)]() mutable {
                             QDBusPendingReply<uint> reply = *answer;
                             // Deleted later, because the watcher is still emitting the signal
                             // that runs this code.
                             answer->deleteLater();
                             // An error or timeout comes from the bus itself, so the second name
                             // is not tried.
                             if (!reply.isValid()) return done(false);
                             // By the D-Bus standard, 1 means the name is now ours and 4 that it
                             // already was. Reply 3, a name owned by another, leads to the next
                             // name.
                             if (reply.value() != 1 && reply.value() != 4)
                                 return RequestName(which + 1, std::move(done));
                             // Taken before the watch starts, so that the first tick announces
                             // only what changed since and not the whole set.
                             FAnnounced = Properties(PlayerInterface);
                             FWatch.start();
                             done(true);
                         });
    }

    QVariantMap Properties(const QString& interface) const {
        if (interface == RootInterface)
            return {{"CanQuit", false},
                    {"CanRaise", false},
                    {"HasTrackList", false},
                    {"Identity", "Orvanel"},
                    {"SupportedUriSchemes", QStringList()},
                    {"SupportedMimeTypes", QStringList()}};
        if (interface == PlayerInterface) {
            const char* status = Status();
            QVariantMap metadata{{"mpris:trackid", QVariant::fromValue(QDBusObjectPath(
                                                       "/org/mpris/MediaPlayer2/TrackList/NoTrack"))}};
            if (!FState.Title.empty()) metadata["xesam:title"] = QString::fromStdString(FState.Title);
            // MPRIS counts the position in microseconds: 1500 ms is given as 1500000. The equal
            // minimum and maximum rate tell clients that the speed cannot be changed.
            return {{"PlaybackStatus", status},
                    {"LoopStatus", FState.RepeatOne ? "Track" : "None"},
                    {"Shuffle", FState.Shuffle},
                    {"CanControl", true},
                    {"CanPlay", true},
                    {"CanPause", true},
                    {"CanGoNext", true},
                    {"CanGoPrevious", true},
                    {"CanSeek", false},
                    {"Metadata", metadata},
                    {"Position", qlonglong(FState.PositionMs * 1000)},
                    {"Rate", 1.0},
                    {"MinimumRate", 1.0},
                    {"MaximumRate", 1.0},
                    {"Volume", FState.Volume}};
        }
        return {};
    }

    // Read from the number of the taskbar button's picture. Renumbering those pictures changes the
    // reported status and also what the Play and Pause calls do.
    bool IsPlaying() const { return FState.ThumbBitmap == 8; }
    const char* Status() const {
        // Playing is tested first and wins over a paused progress bar; whatever is neither counts
        // as stopped.
        return IsPlaying() ? "Playing" : FState.Progress == TTaskbarList::Paused ? "Paused" : "Stopped";
    }

    // The properties that changed since they were last announced, in one signal.
    void AnnounceChanges() {
        const QVariantMap now = Properties(PlayerInterface);
        QVariantMap changed;
        // A key not announced before yields an invalid value and so counts as changed. Metadata is
        // compared as a whole, so a new title sends the entire map.
        for (auto it = now.begin(); it != now.end(); ++it)
            // The position moves on by itself: readers ask for it, it is never announced.
            if (it.key() != "Position" && FAnnounced.value(it.key()) != it.value())
                changed[it.key()] = it.value();
        if (changed.isEmpty()) return;
        FAnnounced = now;
        QDBusMessage signal =
            QDBusMessage::createSignal(ObjectPath, PropertiesInterface, "PropertiesChanged");
        // The signal's three arguments are the interface, the changed properties with their
        // values, and the names of those changed without a value, of which there are none here.
        signal.setArguments({QString(PlayerInterface), changed, QStringList()});
        FBus->send(signal);
    }

    static constexpr const char* ObjectPath = "/org/mpris/MediaPlayer2";
    static constexpr const char* RootInterface = "org.mpris.MediaPlayer2";
    static constexpr const char* PlayerInterface = "org.mpris.MediaPlayer2.Player";
    static constexpr const char* PropertiesInterface = "org.freedesktop.DBus.Properties";
    std::function<void(int)> FOnKey;
    // A reference, so the taskbar state must outlive the player; reads get its current values
    // without any copying.
    const TTaskbarList& FState;
    std::unique_ptr<QDBusConnection> FBus; // once the object is on it
    QTimer FWatch; // the state is the taskbar's, written without notice: looked at often
    QVariantMap FAnnounced;
};

namespace {

// Whether the daemon at a D-Bus address lets a client in, asked without libdbus, which waits up to
// 25 s on one that does not: the socket's connect and the daemon's first answer to the
// authentication, waited for at most `patience`. Only unix sockets are asked; for any other
// address Qt's own connection finds out.
enum class TBusAnswer { Answers, Silent, Absent, Unknown };

// D-Bus addresses write special bytes as % and two hex digits: "/tmp/a%20b" becomes "/tmp/a b". A
// % without two such digits after it is kept as it stands.
std::string Unescaped(const std::string& value) {
    std::string text;
    for (size_t i = 0; i < value.size(); ++i)
        if (value[i] == '%' && i + 2 < value.size() && std::isxdigit(uint8_t(value[i + 1])) &&
            std::isxdigit(uint8_t(value[i + 2]))) {
            text += char(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            text += value[i];
        }
    return text;
}

TBusAnswer AskBus(const std::string& address, std::chrono::milliseconds patience) {
    // The first of the address's alternatives, as "unix:path=..." or "unix:abstract=...".
    const std::string first = address.substr(0, address.find(';'));
    if (first.rfind("unix:", 0) != 0) return TBusAnswer::Unknown;
    // Zeroed, which ends a path with a null byte and supplies the leading one of an abstract name.
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    socklen_t length = 0;
    // Starts behind "unix:" and walks the comma-separated pairs. In "unix:path=/run/bus,guid=ab"
    // the first pair gives the path and the second is skipped.
    for (size_t at = 5; at < first.size();) {
        const size_t end = std::min(first.find(',', at), first.size());
        const std::string pair = first.substr(at, end - at);
        at = end + 1;
        const bool abstract = pair.rfind("abstract=", 0) == 0;
        if (!abstract && pair.rfind("path=", 0) != 0) continue;
        const std::string path = Unescaped(pair.substr(pair.find('=') + 1));
        // Leaves room for a leading and a closing null byte. With Linux's 108-byte field the
        // longest accepted name has 106 bytes.
        if (path.size() + 2 > sizeof where.sun_path) return TBusAnswer::Unknown;
        std::memcpy(where.sun_path + (abstract ? 1 : 0), path.data(), path.size());
        // The length must be exact for an abstract name, since each byte counted belongs to it.
        // The path "/run/bus" gives 2 + 8 = 10 on Linux; the same text as an abstract name gives
        // 11.
        length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
    }
    if (length == 0) return TBusAnswer::Unknown;
    // Non-blocking, so that connect reports a full backlog at once instead of waiting;
    // close-on-exec keeps the socket out of programs the player starts.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return TBusAnswer::Unknown;
    // Closes the socket on each of the returns below.
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closing{fd};
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), length) != 0)
        // A full backlog: the daemon takes no one in now.
        return errno == EAGAIN ? TBusAnswer::Silent : TBusAnswer::Absent;
    // The protocol begins with a single null byte. It is built separately because a literal
    // starting with one would be read as empty.
    std::string hello = std::string(1, '\0') + "AUTH EXTERNAL ";
    // The user id is sent as the hex codes of its decimal digits: 1000 becomes "31303030".
    for (char c : std::to_string(::getuid())) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", unsigned(uint8_t(c)));
        hello += hex;
    }
    hello += "\r\n";
    // MSG_NOSIGNAL turns a connection closed by the daemon into an error result; otherwise SIGPIPE
    // could end the player.
    if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != ssize_t(hello.size()))
        return TBusAnswer::Absent;
    pollfd answer{fd, POLLIN, 0};
    // No answer within the patience and a failed poll both count as silent.
    if (::poll(&answer, 1, int(patience.count())) <= 0) return TBusAnswer::Silent;
    char line[64];
    // Whatever bytes arrive show that the daemon is at work, even a rejection. Zero bytes mean it
    // closed the connection.
    return ::recv(fd, line, sizeof line, 0) > 0 ? TBusAnswer::Answers : TBusAnswer::Absent;
}

// The addresses libdbus takes for the two buses; empty where it would find none of its own.
std::string SessionBusAddress() {
    // A variable that is set but empty is treated as not set.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string socket = runtime ? std::string(runtime) + "/bus" : std::string();
    // With the runtime folder /run/user/1000 this gives "unix:path=/run/user/1000/bus", provided
    // the socket's file exists.
    return !socket.empty() && ::access(socket.c_str(), F_OK) == 0 ? "unix:path=" + socket : std::string();
}

std::string SystemBusAddress() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address && *address ? address : "unix:path=/var/run/dbus/system_bus_socket";
}

// Spent on the window's thread by the constructor, so it bounds the delay at start; the threads of
// WithBus wait a second per try instead.
constexpr auto BusPatience = std::chrono::milliseconds(500);

} // namespace

TDesktopServices::TDesktopServices()
    : FHandOff(std::make_shared<TBusHandOff>()), FCalls(std::make_unique<QObject>()) {
    // A plain pointer to FCalls, which doubles as the context of timers and answers: deleting
    // FCalls cancels them.
    FHandOff->Receiver = FCalls.get();
    // Qt's own users of the session bus (the desktop's accessibility first, as the window is made)
    // connect on the window's thread. A daemon that does not answer now is hidden from them for
    // this run; the media keys connect to it once it answers.
    const std::string session = SessionBusAddress();
    // Only a silent daemon is hidden. One that is absent or cannot be asked this way is left for
    // Qt to find out about.
    if (!session.empty() && AskBus(session, BusPatience) == TBusAnswer::Silent) {
        FSessionBus.Late = session;
        // Must be read before the setenv below, since it decides whether WithBus later restores
        // the variable or removes it.
        FSessionBus.LateFromEnvironment = std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr;
        // The message below has said it, so the one-second timer in WithBus stays quiet.
        FSessionBus.SaidSlow = true;
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1); // refused by libdbus at once
        std::fprintf(stderr, "Orvanel: the D-Bus session bus does not answer; the media keys come when it "
                             "does, the desktop's accessibility is left out for this run.\n");
    }
}

TDesktopServices::~TDesktopServices() {
    // With the lock held, a bus thread has either posted its result already or will see the null
    // Receiver. A result posted but not yet run is dropped together with FCalls.
    std::lock_guard lock(FHandOff->Lock);
    FHandOff->Receiver = nullptr;
}

namespace {

QMessageBox::Icon BoxIcon(TBoxKind kind) {
    switch (kind) {
    case TBoxKind::Warning:
        return QMessageBox::Warning;
    case TBoxKind::Error:
        return QMessageBox::Critical;
    case TBoxKind::Question:
        return QMessageBox::Question;
    case TBoxKind::Information:
        break;
    }
    return QMessageBox::Information;
}

} // namespace

void TDesktopServices::MessageBox(const std::string& text, TBoxKind kind) {
    // A modal box would wait forever with nobody there, so the text goes to stderr.
    if (FUnattended) {
        std::fprintf(stderr, "Orvanel: %s\n", text.c_str());
        return;
    }
    QMessageBox box(BoxIcon(kind), "Orvanel", QString::fromStdString(text), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText); // a file's name is never markup
    box.exec();
}

TBoxAnswer TDesktopServices::QuestionBox(const std::string& text, const std::string& caption, TBoxKind kind,
                                         TBoxButtons buttons) {
    if (FUnattended) {
        std::fprintf(stderr, "Orvanel: %s: %s (not asked: nobody is there to answer)\n", caption.c_str(),
                     text.c_str());
        // Unattended, a question is answered with the refusing choice and never with yes.
        return buttons == TBoxButtons::YesNo ? TBoxAnswer::No : TBoxAnswer::Cancel;
    }
    QMessageBox::StandardButtons shown = QMessageBox::Yes | QMessageBox::No;
    if (buttons == TBoxButtons::YesNoCancel) shown |= QMessageBox::Cancel;
    // Replaces the set built above instead of adding to it.
    if (buttons == TBoxButtons::OkCancel) shown = QMessageBox::Ok | QMessageBox::Cancel;
    QMessageBox box(BoxIcon(kind), QString::fromStdString(caption), QString::fromStdString(text), shown,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    // Closing the box or pressing Escape thereby counts as the refusing answer of the set shown.
    box.setEscapeButton(buttons == TBoxButtons::YesNo ? QMessageBox::No : QMessageBox::Cancel);
    switch (box.exec()) {
    case QMessageBox::Ok:
    case QMessageBox::Yes:
        // Ok and Yes share one answer, so callers test for Yes with each set of buttons.
        return TBoxAnswer::Yes;
    case QMessageBox::No:
        return TBoxAnswer::No;
    default:
        return buttons == TBoxButtons::YesNo ? TBoxAnswer::No : TBoxAnswer::Cancel;
    }
}

// Turns "Wave|*.wav;*.wave|All (*.*)|*.*" into "Wave (*.wav *.wave);;All (*)". Texts and patterns
// alternate between the bars; a last text without patterns is dropped.
std::string QtFileFilter(const std::string& filter) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        size_t bar = filter.find('|', start);
        parts.push_back(filter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    std::string qt;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string text = parts[i], patterns = parts[i + 1];
        // A text that shows its patterns already gets them once, as Qt reads them.
        const std::string shown = " (" + patterns + ")";
        // Compared before the semicolons are replaced, while the patterns still read as they do in
        // the text. A text made up of nothing but its patterns is left whole.
        if (text.size() > shown.size() && text.compare(text.size() - shown.size(), shown.size(), shown) == 0)
            text.resize(text.size() - shown.size());
        for (char& ch : patterns)
            if (ch == ';') ch = ' ';
        if (patterns == "*.*") patterns = "*"; // every file, with or without an extension
        qt += (qt.empty() ? "" : ";;") + text + " (" + patterns + ")";
    }
    return qt;
}

namespace {

void SetUpFileDialog(QFileDialog& dialog, const TFileDialogOptions& options) {
    ShowFileColumnsWhole(dialog);
    dialog.setWindowTitle(QString::fromStdString(options.Title));
    dialog.setNameFilter(QString::fromStdString(QtFileFilter(options.Filter)));
    dialog.setDefaultSuffix(QString::fromStdString(options.DefaultExt));
    // The folder is set before the file, so that a bare file name is taken as lying in it.
    if (!options.InitialDir.empty()) dialog.setDirectory(QString::fromStdString(options.InitialDir));
    if (!options.FileName.empty()) dialog.selectFile(QString::fromStdString(options.FileName));
    const QStringList filters = dialog.nameFilters();
    if (options.FilterIndex >= 1 && options.FilterIndex <= filters.size())
        dialog.selectNameFilter(filters[options.FilterIndex - 1]);
}

void TakeChosenFilter(const QFileDialog& dialog, const TFileDialogOptions& options) {
    // A null pointer means the caller does not want the index. It counts from 1, and a filter not
    // found gives 0.
    if (options.ChosenFilter)
        *options.ChosenFilter = int(dialog.nameFilters().indexOf(dialog.selectedNameFilter())) + 1;
}

} // namespace

std::vector<std::string> TDesktopServices::OpenFileDialog(const TFileDialogOptions& options) {
    QFileDialog dialog(QApplication::activeWindow());
    SetUpFileDialog(dialog, options);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(options.Multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    std::vector<std::string> files;
    if (dialog.exec() == QDialog::Accepted)
        for (const QString& file : dialog.selectedFiles())
            files.push_back(QFile::encodeName(file).toStdString());
    // Reported after a cancel as well, unlike in SaveFileDialog, which returns before this step.
    TakeChosenFilter(dialog, options);
    return files;
}

std::string TDesktopServices::SaveFileDialog(const TFileDialogOptions& options) {
    QFileDialog dialog(QApplication::activeWindow());
    SetUpFileDialog(dialog, options);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    TakeChosenFilter(dialog, options);
    return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

std::string TDesktopServices::BrowseForFolder(const std::string& title, const std::string& start,
                                              bool exportOptions) {
    if (exportOptions) {
        std::string folder;
        // The leading :: calls the free function; without it the name would mean this method. A
        // cancel gives an empty string on both paths.
        return ::BrowseForFolder(title, "", start, folder, true) ? folder : std::string();
    }
    return QFile::encodeName(
               QFileDialog::getExistingDirectory(QApplication::activeWindow(), QString::fromStdString(title),
                                                 QFile::decodeName(QByteArray::fromStdString(start))))
        .toStdString();
}

std::optional<uint32_t> TDesktopServices::ColorDialog(uint32_t initial) {
    QColor chosen = QColorDialog::getColor(ColorToQColor(TColor(initial)), QApplication::activeWindow());
    if (!chosen.isValid()) return std::nullopt;
    // Red takes the lowest byte: red 255, green 128 and blue 0 give 255 + 128 * 256 = 33023.
    return uint32_t(chosen.red()) | uint32_t(chosen.green()) << 8 | uint32_t(chosen.blue()) << 16;
}

void TDesktopServices::SetTrayHandlers(std::function<void(TTrayClick)> onClick, QMenu* menu) {
    FTrayClick = std::move(onClick);
    FTrayMenu = menu;
    // The handlers may be set before or after the icon exists, as ShowTrayIcon uses the stored
    // menu too. The icon does not own the menu, which must outlive it.
    if (FTray) FTray->setContextMenu(FTrayMenu);
}

TRegistryStore& TDesktopServices::RegistryStore() {
    return TRegistryStore::CurrentUser();
}

std::string TDesktopServices::SoundLibraryFolder() {
    return ProgramFolder;
}

void TDesktopServices::ShowTrayIcon(const std::string& tip) {
    // Built at the first call or after RemoveTrayIcon; further calls change only the tip.
    if (!FTray) {
        QIcon icon = QApplication::windowIcon();
        if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_MediaPlay);
        FTray = std::make_unique<QSystemTrayIcon>(icon);
        FTray->setContextMenu(FTrayMenu);
        QObject::connect(FTray.get(), &QSystemTrayIcon::activated,
                         [this](QSystemTrayIcon::ActivationReason why) {
                             // Looked up at the click, so a handler replaced later takes effect
                             // without a new connection.
                             if (!FTrayClick) return;
                             if (why == QSystemTrayIcon::Trigger) FTrayClick(TTrayClick::Left);
                             if (why == QSystemTrayIcon::Context) FTrayClick(TTrayClick::Right);
                         });
    }
    FTray->setToolTip(QString::fromStdString(tip));
    FTray->show();
}

bool TDesktopServices::TrayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void TDesktopServices::RemoveTrayIcon() {
    FTray.reset();
}

// A bus is connected on a thread of its own, once its daemon answers (asked again each second
// while it is silent): the window never waits on it. What needs the bus waits for the connection
// and runs on the window's thread; a bus still silent after a second is said once. The thread is
// left to end by itself; its answer goes nowhere once these services have gone.
void TDesktopServices::WithBus(TBus& bus, std::function<void()> then) {
    // Once the outcome is known the call runs at once, inside the caller. It runs for an absent
    // bus too, so it has to check the state itself.
    if (bus.State != TBus::Connecting && bus.State != TBus::NotAsked) return then();
    // Queued before the test below, so that a second request joins the first one's wait without
    // starting another thread.
    bus.Waiting.push_back(std::move(then));
    if (bus.State == TBus::Connecting) return;
    bus.State = TBus::Connecting;
    const bool session = &bus == &FSessionBus;
    const std::string address = session ? bus.Late : SystemBusAddress();
    // The thread holds its own share of the hand-off, which keeps the lock alive after the
    // services. It carries the reference to the bus along but does not touch it; only the posted
    // call does.
    std::thread([session, address, late = !bus.Late.empty(), handOff = FHandOff, &bus] {
        auto gone = [&] {
            std::lock_guard lock(handOff->Lock);
            return !handOff->Receiver;
        };
        // The address is empty for a session bus that was not silent at start and has none of its
        // own to ask; Qt's connection then decides.
        TBusAnswer answer = address.empty() ? TBusAnswer::Unknown : AskBus(address, std::chrono::seconds(1));
        while (answer == TBusAnswer::Silent && !gone()) answer = AskBus(address, std::chrono::seconds(1));
        std::shared_ptr<QDBusConnection> connection;
        // Connecting may block, so it happens without the lock; otherwise the destructor would
        // have to wait for it. A late session bus is opened by its saved address, because the
        // environment now says "disabled:".
        if (answer != TBusAnswer::Absent && !gone())
            connection = std::make_shared<QDBusConnection>(
                late      ? QDBusConnection::connectToBus(QString::fromStdString(address), "Orvanel")
                : session ? QDBusConnection::sessionBus()
                          : QDBusConnection::systemBus());
        std::lock_guard lock(handOff->Lock);
        // Checked again under the lock, which is kept until the call is posted, so the receiver
        // cannot go in between.
        if (!handOff->Receiver) return;
        QMetaObject::invokeMethod(
            handOff->Receiver,
            [connection, &bus] {
                bus.State = connection && connection->isConnected() ? TBus::Connected : TBus::Absent;
                // Programs started from now on find the bus again.
                if (!bus.Late.empty() && bus.State == TBus::Connected) {
                    // Undoes the constructor's change: a variable that was set gets its old value,
                    // one that was not is removed.
                    if (bus.LateFromEnvironment)
                        setenv("DBUS_SESSION_BUS_ADDRESS", bus.Late.c_str(), 1);
                    else
                        unsetenv("DBUS_SESSION_BUS_ADDRESS");
                }
                // Stored before the waiting calls run, since they use bus.Connection directly.
                if (bus.State == TBus::Connected)
                    bus.Connection = std::make_unique<QDBusConnection>(*connection);
                // The list is emptied first, so a waiting call that comes back to WithBus cannot
                // alter the list being walked.
                for (auto& waiting : std::exchange(bus.Waiting, {})) waiting();
            },
            Qt::QueuedConnection);
    }).detach();
    QTimer::singleShot(1000, FCalls.get(), [&bus, session] {
        if (bus.State != TBus::Connecting || bus.SaidSlow) return;
        bus.SaidSlow = true;
        std::fprintf(
            stderr, "Orvanel: the D-Bus %s bus does not answer; %s\n", session ? "session" : "system",
            session ? "the media keys come when it does." : "keeping the system awake waits for it.");
    });
}

bool TDesktopServices::RegisterMediaKeys(std::function<void(int)> onKey) {
    // A player from an earlier call is destroyed here and gives its names back.
    FMpris = std::make_unique<TMprisPlayer>(std::move(onKey), FTaskbar);
    // Each registration and each withdrawal raises the counter, so an answer carrying an older
    // number is known to be out of date.
    const uint64_t asked = ++FMediaKeysAsked;
    WithBus(FSessionBus, [this, asked] {
        if (asked != FMediaKeysAsked) return; // withdrawn meanwhile
        auto registered = [this, asked](bool ok) {
            if (ok || asked != FMediaKeysAsked) return;
            // This destroys the player that is calling, so its methods must return right after
            // done(false) without touching their members.
            FMpris.reset();
            // Said once a run: without a session bus there is nothing to hear the keys from.
            static bool said = false;
            if (!said)
                std::fprintf(stderr, "Orvanel: no D-Bus session bus: the media keys are not available\n");
            said = true;
        };
        if (FSessionBus.State != TBus::Connected) return registered(false);
        FMpris->Register(*FSessionBus.Connection, registered);
    });
    // True only says that the request is under way; a failure shows up later, as the message
    // above.
    return true;
}

void TDesktopServices::UnregisterMediaKeys() {
    // Makes a registration still waiting for the bus or for its name out of date.
    ++FMediaKeysAsked;
    FMpris.reset();
}

void TDesktopServices::WatchSleep(std::function<void()> resumed) {
    FResumed = std::move(resumed);
    // One watch serves the whole run: a later callback just replaces FResumed, and an empty one
    // silences the notice.
    if (!FResumed || FSleepWatch) return;
    WithBus(FSystemBus, [this] {
        // Two calls made before the bus is connected both wait; the second finds the watch in
        // place.
        if (FSleepWatch || FSystemBus.State != TBus::Connected) return;
        FSleepWatch = std::make_unique<TSleepWatch>(*FSystemBus.Connection);
        FSleepWatch->OnResume = [this] {
            if (FResumed) FResumed();
        };
    });
}

// An inhibitor of logind, asked for without waiting: a logind slow to answer never holds the
// window, nor the song that asked. An answer that comes once the request is withdrawn is let go;
// one refusal (no system bus, no logind) and the request is not made again this run.
void TDesktopServices::Keep(TInhibitor& inhibitor, bool on, const char* what, const char* why) {
    // Noted first, as answers under way read it. With on, off and on again before the answer, the
    // last call stops at the Asked test below and the first answer is kept.
    inhibitor.Wanted = on;
    if (!on) {
        inhibitor.Held.reset(); // closing the inhibitor's descriptor withdraws it
        return;
    }
    if (inhibitor.Held || inhibitor.Refused || inhibitor.Asked) return;
    inhibitor.Asked = true;
    WithBus(FSystemBus, [this, &inhibitor, what, why] {
        // The wait for the bus is over; the flag is set again only if a request really goes to
        // logind.
        inhibitor.Asked = false;
        if (FSystemBus.State != TBus::Connected) {
            inhibitor.Refused = true;
            return;
        }
        if (!inhibitor.Wanted || inhibitor.Held) return;
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit");
        // Inhibit takes what is held off, by whom, why and the mode. Its answer is a descriptor,
        // and the inhibitor lasts as long as that is open.
        call << QString(what) << QString("Orvanel") << QString(why) << QString("block");
        inhibitor.Asked = true;
        auto* answer = new QDBusPendingCallWatcher(FSystemBus.Connection->asyncCall(call), FCalls.get());
        QObject::connect(answer, &QDBusPendingCallWatcher::finished, FCalls.get(), [&inhibitor, answer] {
            QDBusPendingReply<QDBusUnixFileDescriptor> reply = *answer;
            answer->deleteLater();
            inhibitor.Asked = false;
            inhibitor.Refused = !reply.isValid();
            // If the request was withdrawn meanwhile, the descriptor is not kept and closes with
            // the reply, which ends the inhibitor.
            if (reply.isValid() && inhibitor.Wanted)
                inhibitor.Held = std::make_unique<QDBusUnixFileDescriptor>(reply.value());
        });
    });
}

void TDesktopServices::KeepAwake(bool awake) {
    // Holds off what the system does when idle, but not a suspend the user asks for. It has an
    // inhibitor of its own, so the end of a song does not release the one for recording.
    Keep(FAwake, awake, "idle", "A song is playing");
}

void TDesktopServices::KeepRecordingAwake(bool awake) {
    // Blocks the suspend itself, as a recording would be interrupted by it.
    Keep(FRecordingAwake, awake, "sleep", "Recording to a file");
}

bool TDesktopServices::OpenDocument(const std::string& path) {
    // Going through a local file's address escapes characters such as # in the name, which a plain
    // address would take for a separator.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(path.c_str())));
}
