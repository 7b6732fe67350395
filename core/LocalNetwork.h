// What the player takes of the machine's networks.
#pragma once

#include <string>

// The broadcast address of the first IPv4 network that is up (loopback aside), else
// "192.168.0.255": the default remote host of network MIDI.
std::string DefaultNetRemoteHost();
