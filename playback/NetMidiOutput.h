// The network copy of the output ports' SysEx: one UDP datagram to the network MIDI peer, sent on
// whatever thread sends the SysEx (the timer thread included), so a plain socket of our own.
// Sent with MSG_DONTWAIT (a datagram the socket cannot take at once is dropped); broadcast allowed,
// as the default peer is a subnet's broadcast address; the peer is resolved on the main thread; the
// 2048-byte limit counts the port prefix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/rtl/SysUtils.h"

ORVANEL_EXCEPTION(ENetMidiOutput, Exception);

// The peer from the settings (a host name or address, and a UDP port); installs the copy into the
// output ports. False, with the copy removed, when the host cannot be resolved or no socket can be
// made. Main thread.
bool SetNetMidiPeer(const std::string& host, uint16_t port);
// No peer: network MIDI is off. Main thread.
void ClearNetMidiPeer();

// The copy (TNetSysExSend): the bytes, with the port meta event FF 21 01 pp in front when the
// synthesizer stream renders a port above 0, as one datagram below 2048 bytes. Never waits: a
// datagram the socket cannot take at once is dropped.
void NetSendSysEx(const uint8_t* bytes, size_t n, int port);

// A channel message as the 3-byte datagram of network MIDI, on the same socket; any thread.
// Nothing while there is no peer; a datagram the socket cannot take at once is dropped.
void NetSendShort(uint8_t status, uint8_t data1, uint8_t data2);
// Whether a peer is set (SetNetMidiPeer succeeded and ClearNetMidiPeer has not run since).
bool NetMidiPeerSet();
