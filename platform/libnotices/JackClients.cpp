#include "platform/libnotices/JackClients.h"

#include <string_view>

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
