// The single-instance hand-off: another start of the player hands over one file.
// While a hand-off runs ProcessMessages and PumpMessages dispatch nothing; only the pump beside
// work on a thread does, with Busy set, so the next hand-off of a burst waits for the whole add.
// "/tray" beside a running player asks first.
#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "core/MainUtilities.h"
#include "core/SingleInstance.h"
#include "platform/windows/MMTimer.h"
#include "player/MainForm.h"
#include "player/ModuleConverter.h"
#include "player/ui_MainForm.h"

bool HandOffActive = false;
bool OtherInstanceWindow = false;

namespace {

// A sender has this long to send its record; a sender's own wait is longer, so a silent peer
// never makes a real one give up.
constexpr int PeerTimeoutMs = 1000;
// More senders at once than a burst of files opened together. Beyond them a newcomer takes the
// place of the one that has waited longest: a real start sends its record at once, so peers that
// only hold connections open never keep it out.
constexpr size_t MaxPeers = 64;

// Why a handed path that added nothing is no song, for the one box about it; empty where the
// list's own reading says it (a folder, a playlist or an archive that held no song).
std::string HandOffRefusal(const std::string& path) {
    const std::string unable = "Unable to open " + MessagePath(path) + "\r\n";
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec == std::errc::filename_too_long) return {};
    if (!std::filesystem::exists(status)) return unable + (ec ? ec.message() : std::strerror(ENOENT));
    const std::string ext = LowerExtension(path);
    if (!std::filesystem::is_regular_file(status) || IsModuleFile(path) || ext == ".mpl" || ext == ".zip")
        return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unable + std::strerror(errno);
    ::close(fd);
    // A song the list had no room for is said by the list.
    return IsMidiFile(path) ? std::string() : unable + "It is not a MIDI file.";
}

} // namespace

// One sender being read: its socket is watched by the event loop, never waited on.
class TOrvanelfmMain::THandOffReader : public QObject {
public:
    THandOffReader(TOrvanelfmMain& form, int fd)
        : QObject(&form), Form(form), Peer(fd), Notifier(fd, QSocketNotifier::Read) {
        connect(&Notifier, &QSocketNotifier::activated, this, [this] { Read(); });
        Deadline.setSingleShot(true);
        connect(&Deadline, &QTimer::timeout, this, [this] { Finish(false); });
        Deadline.start(PeerTimeoutMs);
    }

    void Read() {
        switch (Peer.ReadAvailable()) {
        case THandOffPeer::TState::Reading:
            return;
        case THandOffPeer::TState::Malformed:
            Finish(false);
            return;
        case THandOffPeer::TState::Complete:
            Finish(Peer.Id == HandOffId && !Peer.Path.empty());
            return;
        }
    }

    // Every sender is answered: 1 takes its file (the sender is released before the file loads).
    void Finish(bool take) {
        Notifier.setEnabled(false);
        Deadline.stop();
        if (Peer.Reply(take ? 1 : 0) && take) Form.FHandOffs.push_back(Peer.Path);
        Form.FHandOffReaders.erase(this);
        deleteLater();
        if (take) Form.TakeHandOffs();
    }

    TOrvanelfmMain& Form;
    THandOffPeer Peer;
    QSocketNotifier Notifier;
    QTimer Deadline;
};

void TOrvanelfmMain::ListenForHandOffs(TSingleInstance& instance) {
    FInstance = &instance;
    if (!instance.Problem().empty()) StartUpBox(instance.Problem(), TBoxKind::Warning);
    if (instance.ListenHandle() < 0) return;
    FHandOffListener = new QSocketNotifier(instance.ListenHandle(), QSocketNotifier::Read, this);
    connect(FHandOffListener, &QSocketNotifier::activated, this, [this] {
        for (int fd; (fd = FInstance->AcceptPeer()) >= 0;) {
            auto* reader = new THandOffReader(*this, fd);
            if (FHandOffReaders.size() >= MaxPeers)
                (*std::min_element(FHandOffReaders.begin(), FHandOffReaders.end(), [](auto* a, auto* b) {
                    return a->Deadline.remainingTime() < b->Deadline.remainingTime();
                }))->Finish(false);
            FHandOffReaders.insert(reader);
            reader->Read(); // a record may be there already
        }
    });
    // A hand-off that arrives while a long operation pumps the message loop waits behind it.
    FHandOffRetry.setInterval(50);
    FHandOffRetry.setSingleShot(true);
    connect(&FHandOffRetry, &QTimer::timeout, this, [this] { TakeHandOffs(); });
}

// Senders still being read are refused, so they start players of their own.
void TOrvanelfmMain::StopHandOffs() {
    delete FHandOffListener;
    FHandOffListener = nullptr;
    for (THandOffReader* reader : std::set(FHandOffReaders)) reader->Finish(false);
    if (FInstance) FInstance->Release();
}

void TOrvanelfmMain::TakeHandOffs() {
    if (Ending) return;
    if (Busy || HandOffActive) {
        FHandOffRetry.start();
        return;
    }
    while (!FHandOffs.empty()) {
        std::string path = FHandOffs.front();
        FHandOffs.pop_front();
        CopyDataMessage(path);
    }
}

void TOrvanelfmMain::CopyDataMessage(const std::string& path) {
    HandOffActive = true;
    struct TClear {
        ~TClear() { HandOffActive = false; }
    } clear;
    uint32_t now = timeGetTime();
    // A burst (several files opened at once) replaces the list only with its first file; a path
    // that adds nothing leaves the list as it was.
    const bool replace = now - LastHandOffTime > LoadFileDelay;
    // A path that is no song is said here, once, and the list never sees it.
    const std::string why = HandOffRefusal(path);
    if (!why.empty()) StartUpBox(why, TBoxKind::Warning);
    const int added = why.empty() ? AddFiles(TAddSender::Form, {path}, replace) : 0;
    const bool emptied = added > 0 && replace;
    RescanDurations();
    if (emptied && Shown && isVisible()) {
        // The new list plays from its first item, once the hand-off is over: the song's load
        // (its SysEx file's send among it) then keeps the window answering and hears a close.
        QTimer::singleShot(0, this, [this] {
            if (Ending) return;
            NextSong(TNextSender::Other);
            if (Engine.MidiData1.Active() && !Engine.Orvanel1.Play()) StartPlayer();
        });
    }
    LastHandOffTime = timeGetTime();
}

void TOrvanelfmMain::ProcessMessages() {
    if (HandOffActive) return;
    QCoreApplication::processEvents();
}

// Busy is set while work runs beside the loop: commands wait, and so does the next hand-off of a
// burst, so the window may answer even while a hand-off adds a long list.
void TOrvanelfmMain::ProcessMessagesBesideWork() {
    QCoreApplication::processEvents();
}
