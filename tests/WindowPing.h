// The window manager's question whether a window still answers, as the journeys and the
// benchmarks ask it of the real program.
#pragma once

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace journey {

// The window manager's question whether a window still answers (_NET_WM_PING): the toolkit
// answers it from the window's event loop, so a window whose loop does not run stays silent.
// The answers come to the root window, where a window manager would hear them.
class TWindowPing {
public:
    explicit TWindowPing(const std::string& display) {
        FConnection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(FConnection)) return;
        FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
        // The toolkit sends its answer for either of these (its versions differ), never both.
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(FConnection, FRoot, XCB_CW_EVENT_MASK, &mask);
        FProtocols = Atom("WM_PROTOCOLS");
        FPing = Atom("_NET_WM_PING");
    }
    ~TWindowPing() { xcb_disconnect(FConnection); }
    TWindowPing(const TWindowPing&) = delete;
    TWindowPing& operator=(const TWindowPing&) = delete;

    // Asks once; true when the window answered within the limit.
    bool Answers(const std::string& window, std::chrono::milliseconds limit) {
        if (!FPing) return false;
        const auto id = uint32_t(std::stoul(window));
        xcb_client_message_event_t ask{};
        ask.response_type = XCB_CLIENT_MESSAGE;
        ask.format = 32;
        ask.window = id;
        ask.type = FProtocols;
        ask.data.data32[0] = FPing;
        ask.data.data32[1] = ++FSerial; // the time field, which the answer carries back
        ask.data.data32[2] = id;
        xcb_send_event(FConnection, 0, id, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ask));
        xcb_flush(FConnection);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(FConnection)) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(event);
                const bool answer = (event->response_type & 0x7F) == XCB_CLIENT_MESSAGE &&
                                    m->window == FRoot && m->data.data32[0] == FPing &&
                                    m->data.data32[1] == FSerial;
                free(event);
                if (answer) return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || xcb_connection_has_error(FConnection)) return false;
            pollfd p{xcb_get_file_descriptor(FConnection), POLLIN, 0};
            poll(&p, 1, int(std::min<int64_t>(left.count(), 100)));
        }
    }

private:
    xcb_atom_t Atom(const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            FConnection, xcb_intern_atom(FConnection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : 0;
        free(reply);
        return atom;
    }
    xcb_connection_t* FConnection = nullptr;
    xcb_window_t FRoot = 0;
    xcb_atom_t FProtocols = 0, FPing = 0;
    uint32_t FSerial = 0;
};

} // namespace journey
