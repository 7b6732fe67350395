#include "platform/libnotices/JackClients.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/libnotices/LibraryNotices.h"

jack_client_t* OpenJackClient(const std::string& server, const char* name) {
    RouteAlsaAndJackMessages();
    jack_status_t status;
    return jack_client_open(name, jack_options_t(JackNoStartServer | JackServerName), &status,
                            server.c_str());
}

// Built by appending: GCC 12 at -O3 warns falsely (-Wrestrict) on "^" + text.
std::string ClientPortsPattern(const std::string& client) {
    std::string pattern = "^";
    for (char c : client) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    pattern += ':';
    return pattern;
}

std::string DefaultJackServer() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name && *name ? name : "default";
}

namespace {

struct TServerLink;

// One kept client's life, kept with its server's record: libjack may still call its shut-down notice.
struct TKeptClient {
    TServerLink* Link;
    jack_client_t* Client;
    std::atomic<bool> Lost{false};
};

// What is kept for one server, for the life of the process (the opener thread may outlive any
// caller).
struct TServerLink {
    std::mutex Lock;
    std::condition_variable Opened;
    std::vector<std::unique_ptr<TKeptClient>> Kept; // the live one last
    bool Opening = false;
    bool Slow = false; // the open has outlasted a caller's patience: no one waits for it again
    std::atomic<uint64_t> Losses{0};

    bool Listening() const { return !Kept.empty() && !Kept.back()->Lost; }
};

TServerLink& LinkOf(const std::string& server) {
    static std::mutex lock;
    static auto* links = new std::map<std::string, TServerLink*>;
    std::lock_guard guard(lock);
    TServerLink*& link = (*links)[server];
    if (!link) link = new TServerLink;
    return *link;
}

// libjack hands a notice's record to its notice thread through its own state, which no race
// checker sees: the record is made and read under this lock.
std::mutex NoticeLock;

// On libjack's notice thread.
void OnShutdown(void* arg) {
    std::lock_guard guard(NoticeLock);
    auto* kept = static_cast<TKeptClient*>(arg);
    kept->Lost = true;
    kept->Link->Losses.fetch_add(1, std::memory_order_acq_rel);
}

// On a thread of its own. A loaded server that runs refuses an open now and then: once more.
void OpenKept(TServerLink& link, const std::string& server) {
    jack_client_t* client = nullptr;
    for (int attempt = 0; attempt < 2 && !client; ++attempt) client = OpenJackClient(server, "Orvanel watch");
    std::lock_guard guard(link.Lock);
    if (client) {
        std::lock_guard notices(NoticeLock);
        link.Kept.push_back(std::unique_ptr<TKeptClient>(new TKeptClient{&link, client}));
        jack_on_shutdown(client, OnShutdown, link.Kept.back().get());
    }
    link.Opening = false;
    link.Slow = false;
    link.Opened.notify_all();
}

} // namespace

bool AskJackServer(const std::string& server, const std::function<void(jack_client_t*)>& ask,
                   std::chrono::milliseconds patience) {
    TServerLink& link = LinkOf(server);
    std::unique_lock lock(link.Lock);
    if (!link.Listening() && !link.Opening) {
        link.Opening = true;
        std::thread([&link, server] { OpenKept(link, server); }).detach();
    }
    const auto wait = link.Slow ? std::chrono::milliseconds(0) : patience;
    if (!link.Opened.wait_for(lock, wait, [&] { return !link.Opening; })) {
        if (!link.Slow)
            std::fprintf(stderr,
                         "JACK: the server \"%s\" does not answer; its ports are left out until it does.\n",
                         server.c_str());
        link.Slow = true;
        return false;
    }
    if (!link.Listening()) return false;
    ask(link.Kept.back()->Client);
    return true;
}

uint64_t JackServerLosses(const std::string& server) {
    return LinkOf(server).Losses.load(std::memory_order_acquire);
}

bool JackServerOpening(const std::string& server) {
    TServerLink& link = LinkOf(server);
    std::lock_guard lock(link.Lock);
    return link.Opening;
}

bool JackServerWatched(const std::string& server) {
    TServerLink& link = LinkOf(server);
    std::lock_guard lock(link.Lock);
    return link.Listening();
}
