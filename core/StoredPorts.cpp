/*
 * Finds a MIDI port again in a freshly read device list, where its number may have moved.
 * FindStoredPort takes the stored number and name and lets the name decide; StoredPortText and
 * StoredPortName write and read the text that ties that name to its number. The lookups keep no
 * state and use the list the caller hands in.
 */
#include "core/StoredPorts.h"

#include <algorithm>
#include <charconv>

#include "platform/winmm/MidiIn.h"
#include "platform/winmm/MidiOut.h"

std::vector<std::string> MidiOutPortNames() {
    return GetMidiOutBackend()->DeviceNames();
}

std::vector<std::string> MidiInPortNames() {
    return GetMidiInBackend()->DeviceNames();
}

std::optional<int32_t> FindStoredPort(int32_t number, const std::string& name,
                                      const std::vector<std::string>& names) {
    if (number < 0) return number;
    const bool inList = static_cast<size_t>(number) < names.size();
    if (name.empty()) return inList ? std::optional<int32_t>(number) : std::nullopt;
    // Tried before the search, which stops at the first match: with A, B, B in the list, a stored
    // 2 and B stays 2 instead of becoming 1.
    if (inList && names[static_cast<size_t>(number)] == name) return number;
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return static_cast<int32_t>(it - names.begin());
}

std::string PortNameAt(const std::vector<std::string>& names, int32_t number) {
    return number >= 0 && static_cast<size_t>(number) < names.size() ? names[static_cast<size_t>(number)]
                                                                     : std::string();
}

std::string StoredPortText(int32_t number, const std::string& name) {
    return name.empty() ? std::string() : std::to_string(number) + ":" + name;
}

std::string StoredPortName(const std::string& text, int32_t number) {
    // The first colon ends the number, so a name may hold colons itself: "2:Synth:1" gives
    // "Synth:1".
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0) return {};
    int32_t stored = 0;
    const char* end = text.data() + colon;
    const auto [at, ec] = std::from_chars(text.data(), end, stored);
    if (ec != std::errc() || at != end || stored != number) return {};
    return text.substr(colon + 1);
}
