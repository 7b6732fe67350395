// What the player's JACK clients (the sound output, the capture, the MIDI ports) do alike.
#pragma once

#include <jack/jack.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// A client of the named server, with the library's messages routed first; a server that does not
// run is never started for it. Null when there is none.
jack_client_t* OpenJackClient(const std::string& server, const char* name);

// The jack_get_ports pattern of one client's ports: its name matched to the letter, whatever it
// holds.
std::string ClientPortsPattern(const std::string& client);

// The server the environment names (JACK_DEFAULT_SERVER, else "default").
std::string DefaultJackServer();

// Asks a server what needs no ports of our own (its ports, its clients, its rate) through one
// client of ours without ports, "Orvanel watch", kept open while the server runs. A client closed
// soon after its open can leave libjack's own lock taken for good: the close cancels its notice
// thread, which is still taking the other clients' notices then. So the client is opened once, on
// a thread of its own, and never closed; one whose server went is left to libjack, which frees it
// at the next open. `ask` runs with the live client under the kept client's lock. False, without
// asking, when no server runs or it has not let the client in within `patience` (said once; the
// open goes on, no later question waits for it, and its client answers the first question after
// it is in). Any thread.
bool AskJackServer(const std::string& server, const std::function<void(jack_client_t*)>& ask,
                   std::chrono::milliseconds patience = std::chrono::milliseconds(500));

// Whether a kept client's open is still waiting for the server: it runs, but has not let us in.
bool JackServerOpening(const std::string& server);
// How many kept clients of the server have seen it go, so far.
uint64_t JackServerLosses(const std::string& server);
// Whether a kept client of the server listens for its end now.
bool JackServerWatched(const std::string& server);
