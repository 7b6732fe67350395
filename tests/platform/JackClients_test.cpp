#include "platform/libnotices/JackClients.h"

#include <regex.h>

#include <gtest/gtest.h>

namespace {

// As the JACK server matches a port name against the pattern of jack_get_ports.
bool Matches(const std::string& pattern, const std::string& port) {
    regex_t re;
    if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return false;
    const bool found = regexec(&re, port.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    return found;
}

} // namespace

// A client's name may hold any character; its pattern takes that client's ports and no other's.
TEST(JackClientPorts, APatternTakesItsOwnClientsPortsOnly) {
    const struct {
        const char* Client;
        const char* Other; // a port of another client that a careless pattern takes too
    } cases[] = {
        {"system", "system2"}, {"a.b", "aXb"}, {"synth (1)", "synth 1"},
        {"c+", "ccc"},         {"[01]", "0"},  {"left|right", "right"},
        {"a{2}", "aa"},        {"a*", ""},     {"a?b", "b"},
    };
    for (const auto& c : cases) {
        const std::string pattern = ClientPortsPattern(c.Client);
        EXPECT_TRUE(Matches(pattern, std::string(c.Client) + ":out_1")) << c.Client;
        EXPECT_FALSE(Matches(pattern, std::string(c.Other) + ":out_1")) << c.Client;
        EXPECT_FALSE(Matches(pattern, std::string("x") + c.Client + ":out_1")) << c.Client;
    }
}
