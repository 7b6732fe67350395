// What the output ports do with a SysEx besides sending it: the master-volume filter, the MT-32
// master-volume notice, GS and XG part messages turned into bank and program changes, and the
// form check of SysEx that comes from outside.
// The GS tone-number message of 11 bytes carries the bank alone (its byte 9 is the checksum); only
// the 12-byte form carries the program too. SysEx from outside reaches a device only whole (F0 ...
// F7, one data byte at least, no status byte inside); MIDI input's chunks of a long SysEx are
// joined first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "playback/cmpMidiOutput.h"

ORVANEL_EXCEPTION(ESysExOutput, Exception);

// While UseSysExVol is on the main window applies master volume and balance itself, so these
// messages (counted from F0) never reach the output.
bool IsFilteredMasterVolume(const uint8_t* bytes, size_t n);

// A write to the MT-32 system area (address 10 00 xx) whose data covers the master volume at
// offset 0x16.
bool ReachesMT32MasterVolume(const uint8_t* bytes, size_t n);

// The channel (0 to 15) of GS part p (0 to 15): part 0 is channel 10, 1 to 9 are channels 1 to 9,
// A to F channels 11 to 16.
uint8_t GSPartChannel(uint8_t part);

// The SysEx check of the output ports (TSysExCheck): the filter, then the part messages, each
// interpreted message sent through the port on port 0 with a WM_SYSEX_STATE notice.
int CheckSysEx(TMidiOutputPort& port, TPhysicalOutputPort& physical, std::vector<uint8_t>& bytes);

// One or more complete messages: F0, at least one data byte below 0x80, F7, nothing between
// them and nothing after the last.
bool IsWellFormedSysEx(const uint8_t* bytes, size_t n);

// SysEx from MIDI input or the network: sent like OutputSysex (bytes with their F0, port 0) only
// when well formed; false when refused. MIDI input hands a SysEx longer than its 512-byte buffers
// over in chunks, none of them well formed alone: join them before this call.
bool OutputExternalSysex(TMidiOutputPort& port, const uint8_t* bytes, size_t n);
