#include "playback/SysExOutput.h"

#include <array>

#include "platform/windows/Messages.h"
#include "sequence/unitMidiGlobals.h"

namespace {

constexpr int Any = -1; // any byte (a device id)

// A drop rule of the master-volume filter: bytes 1 to 7 (Any matches anything, and a shorter
// pattern ends with End), and the length it needs.
constexpr int End = -2;
struct TFilterRule {
    bool ExactLength;
    size_t Length;
    std::array<int, 7> Bytes; // bytes 1 to 7
};

constexpr std::array<TFilterRule, 6> MasterVolumeFilter = {{
    {true, 8, {0x7F, Any, 0x04, 0x01, End}},                // universal master volume
    {true, 8, {0x7F, Any, 0x04, 0x02, End}},                // universal master balance
    {false, 8, {0x41, Any, 0x42, 0x12, 0x40, 0x00, 0x04}},  // GS master volume
    {false, 8, {0x41, Any, 0x42, 0x12, 0x40, 0x00, 0x06}},  // GS master pan
    {false, 7, {0x43, Any, 0x4C, 0x00, 0x00, 0x04, End}},   // XG master volume
    {true, 11, {0x41, 0x10, 0x16, 0x12, 0x10, 0x00, 0x16}}, // MT-32 master volume
}};

bool Matches(const uint8_t* bytes, size_t n, std::initializer_list<int> from1) {
    if (n < from1.size() + 1) return false;
    size_t i = 1;
    for (int b : from1) {
        if (b != Any && bytes[i] != b) return false;
        ++i;
    }
    return true;
}

// Values taken into bank selects and program changes must be data bytes: a broken song's SysEx
// must not turn into a status byte on the wire.
bool DataBytes(const uint8_t* bytes, std::initializer_list<size_t> at) {
    for (size_t i : at)
        if (bytes[i] >= 0x80) return false;
    return true;
}

void Notice(WPARAM wParam, LPARAM lParam) {
    PostMessage(MainWindowHandle.load(), WM_SYSEX_STATE, wParam, lParam);
}

// An interpreted part message acts like the song's own message on port 0, shadow included.
void SendInterpreted(TMidiOutputPort& port, uint8_t status, uint8_t d1, uint8_t d2) {
    uint8_t msg[3] = {status, d1, d2};
    port.OutputMidiEvent(msg, 0);
    Notice(WPARAM(msg[1] + 256 * msg[2]), LPARAM(status));
}

} // namespace

bool IsFilteredMasterVolume(const uint8_t* bytes, size_t n) {
    for (const TFilterRule& rule : MasterVolumeFilter) {
        if (rule.ExactLength ? n != rule.Length : n < rule.Length) continue;
        bool all = true;
        for (size_t i = 0; i < rule.Bytes.size() && rule.Bytes[i] != End; ++i)
            if (rule.Bytes[i] != Any && bytes[i + 1] != rule.Bytes[i]) all = false;
        if (all) return true;
    }
    return false;
}

bool ReachesMT32MasterVolume(const uint8_t* bytes, size_t n) {
    // F0 41 10 16 12 10 00 offset data... checksum F7: the data are bytes 8 to n - 3.
    if (n < 11 || !Matches(bytes, n, {0x41, 0x10, 0x16, 0x12, 0x10, 0x00})) return false;
    const size_t first = bytes[7], last = first + (n - 10) - 1;
    return first <= 0x16 && last >= 0x16;
}

uint8_t GSPartChannel(uint8_t part) {
    part &= 0x0F;
    return part == 0 ? 9 : part <= 9 ? uint8_t(part - 1) : part;
}

int CheckSysEx(TMidiOutputPort& port, TPhysicalOutputPort& physical, std::vector<uint8_t>& bytes) {
    const uint8_t* b = bytes.data();
    const size_t n = bytes.size();
    if (UseSysExVol.load()) {
        if (IsFilteredMasterVolume(b, n)) return 0;
        if (ReachesMT32MasterVolume(b, n)) Notice(32, 32);
    }

    if ((n == 11 || n == 12) && Matches(b, n, {0x41, Any, 0x42, 0x12, 0x40}) && (b[6] & 0xF0) == 0x10 &&
        (b[7] == 0x00 || b[7] == 0x15) && DataBytes(b, {8, 9})) {
        const uint8_t ch = GSPartChannel(b[6]);
        if (b[7] == 0x00) { // tone number: bank, then program
            SendInterpreted(port, uint8_t(0xB0 | ch), 0, b[8]);
            physical.ControllerShadow[ch][32] = 0;
            Notice(32, LPARAM(0xB0 | ch));
            // The short form carries the bank alone; its byte 9 is the checksum.
            if (n == 12) SendInterpreted(port, uint8_t(0xC0 | ch), b[9], 0);
            return 2;
        }
        if (physical.MidiMode != mmGS) return 0; // a rhythm part means nothing outside GS
        physical.DrumChannels[ch] = b[8] != 0;
        Notice(WPARAM(-1), LPARAM(-1));
        return 2;
    }
    if (n == 9 && Matches(b, n, {0x43, Any, 0x4C, 0x08}) && b[5] <= 15 && b[6] >= 1 && b[6] <= 3 &&
        DataBytes(b, {7})) {
        const uint8_t ch = b[5];
        if (b[6] == 3)
            SendInterpreted(port, uint8_t(0xC0 | ch), b[7], 0);
        else
            SendInterpreted(port, uint8_t(0xB0 | ch), b[6] == 1 ? 0 : 32, b[7]);
        return 2;
    }
    if (n == 52 && Matches(b, n, {0x43, Any, 0x4C, 0x00, 0x29, 0x08}) && b[7] <= 15 &&
        DataBytes(b, {10, 11, 12})) {
        const uint8_t ch = b[7];
        SendInterpreted(port, uint8_t(0xB0 | ch), 0, b[10]);
        SendInterpreted(port, uint8_t(0xB0 | ch), 32, b[11]);
        SendInterpreted(port, uint8_t(0xC0 | ch), b[12], 0);
        return 2;
    }
    return 1;
}

bool IsWellFormedSysEx(const uint8_t* bytes, size_t n) {
    if (!bytes || n == 0) return false;
    size_t i = 0;
    while (i < n) {
        if (bytes[i] != 0xF0) return false;
        size_t data = 0;
        for (++i; i < n && bytes[i] < 0x80; ++i) ++data;
        if (i == n || bytes[i] != 0xF7 || data == 0) return false;
        ++i;
    }
    return true;
}

bool OutputExternalSysex(TMidiOutputPort& port, const uint8_t* bytes, size_t n) {
    if (!IsWellFormedSysEx(bytes, n)) return false;
    port.OutputSysex(bytes, n, false, 0);
    return true;
}
