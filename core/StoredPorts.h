// A MIDI port the settings keep: its number in the device list and, once it has been opened, its
// name. The list holds what runs now (a JACK server that is not up lists no ports), so the number
// alone may name another port, or none, from one start to the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The MIDI ports listed now, by one reading of each list.
std::vector<std::string> MidiOutPortNames();
std::vector<std::string> MidiInPortNames();

// Where the stored port is in the list read now: its number when the port there has its name, else
// the place of its name; an older store without a name trusts the number. The mapper (below 0)
// is always there. None when the port is not listed.
std::optional<int32_t> FindStoredPort(int32_t number, const std::string& name,
                                      const std::vector<std::string>& names);

// The name the list gives the port at number; empty for the mapper or a number past the list.
std::string PortNameAt(const std::vector<std::string>& names, int32_t number);

// The stored text of a port's name: its number, a colon and the name, so that a name left beside a
// number that a program keeping no name has changed since is told from the name of that number.
// Empty without a name.
std::string StoredPortText(int32_t number, const std::string& name);
// The name the text keeps for the port stored as number; empty when it keeps another's, or none.
std::string StoredPortName(const std::string& text, int32_t number);
