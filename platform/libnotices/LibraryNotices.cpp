#include "platform/libnotices/LibraryNotices.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pthread.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The owner of the calling thread's messages. A key of the thread library rather than a
// thread_local: this code lives in libraries that are opened at run time, whose dynamic TLS blocks
// the leak checker of the sanitizer builds misreads at exit.
pthread_key_t OwnerKey() {
    static const pthread_key_t key = [] {
        pthread_key_t k;
        pthread_key_create(&k, nullptr);
        return k;
    }();
    return key;
}
TNoticeMemory ProcessMemory;

// FNV-1a of the text without its digits.
uint64_t KindOf(const char* library, const char* text) {
    uint64_t h = 14695981039346656037ull;
    for (const char* s : {library, text})
        for (const char* p = s; *p; ++p) {
            if (*p >= '0' && *p <= '9') continue;
            h = (h ^ uint8_t(*p)) * 1099511628211ull;
        }
    return h ? h : 1;
}

// ALSA speaks while PortAudio and RtMidi probe devices that are not there or busy; a device the
// user chose and that fails is reported by the layer that opens it.
void AlsaHandler(const char*, int, const char*, int, const char*, ...) {}

// JACK's client library speaks of its link to the server: a missing server (the normal case on a
// desktop without JACK), and a server that went (each client's socket, then the clean-up at the
// next open; under load, the gone server's semaphores and the graph's wake-ups). The player says what that
// means for the user once, in its own words, so those lines are dropped; other errors are said once each.
bool AboutTheServerLink(const char* text) {
    static const char* const phrases[] = {"server socket",
                                          "connect to server",
                                          "server is not running",
                                          "JackShm",
                                          "Init not done",
                                          "jack_client_open",
                                          "read socket",
                                          "write socket",
                                          "CheckRes",
                                          "ClientChannel",
                                          "server was closed",
                                          "Cleanup client",
                                          "Could not read result",
                                          "already deallocated",
                                          "RefNum error"};
    for (const char* p : phrases)
        if (strcasestr(text, p)) return true;
    return false;
}
void JackError(const char* text) {
    if (text && !AboutTheServerLink(text)) LibraryNotice("JACK", 1, text);
}
void JackInfo(const char*) {}

} // namespace

void RouteAlsaAndJackMessages() {
    // Set again at every call: PortAudio's JACK host puts in its own error function while it starts.
    snd_lib_error_set_handler(AlsaHandler);
    jack_set_error_function(JackError);
    jack_set_info_function(JackInfo);
}

bool TNoticeMemory::First(uint64_t kind) {
    if (Silent) return false;
    for (auto& slot : Kinds) {
        uint64_t seen = slot.load(std::memory_order_acquire);
        while (seen == 0) {
            if (slot.compare_exchange_weak(seen, kind, std::memory_order_acq_rel)) return true;
        }
        if (seen == kind) return false;
    }
    return false;
}

void LibraryNotice(const char* library, int level, const char* text) {
    if (!text || level > 2) return;
    auto* owner = static_cast<TNoticeMemory*>(pthread_getspecific(OwnerKey()));
    if (!owner) owner = &ProcessMemory;
    if (!owner->First(KindOf(library, text))) return;
    std::fprintf(stderr, "%s %s: %s\n", library, level <= 1 ? "error" : "warning", text);
}

TNoticeScope::TNoticeScope(TNoticeMemory* memory)
    : Previous(static_cast<TNoticeMemory*>(pthread_getspecific(OwnerKey()))) {
    pthread_setspecific(OwnerKey(), memory);
}

TNoticeScope::~TNoticeScope() {
    pthread_setspecific(OwnerKey(), Previous);
}
