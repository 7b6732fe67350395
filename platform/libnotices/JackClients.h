// What the player's JACK clients (the sound output and the capture) do alike.
#pragma once

#include <jack/jack.h>

#include <string>

// A client of the named server, with the library's messages routed first; a server that does not
// run is never started for it. Null when there is none.
jack_client_t* OpenJackClient(const std::string& server, const char* name);

// The jack_get_ports pattern of one client's ports: its name matched to the letter, whatever it
// holds.
std::string ClientPortsPattern(const std::string& client);
