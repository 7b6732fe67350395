/*
 * Converts bar positions to mixer levels, SysEx messages and engine values, and mixer levels back
 * to a volume and balance. The two mixer functions undo each other up to integer rounding, unless
 * the volume is 0, where the balance is lost. The SysEx builders clamp their position first; the
 * engine conversions do not, so their callers keep the range.
 */
#include "core/VolumeLogic.h"

#include <algorithm>
#include <cmath>

#include "playback/unitBassOutput.h"

// With half 100, left 50 and right 100 give volume 100 and balance 50; the way back lowers the
// left to 50 again.
bool MixerToVolumeBalance(int32_t left, int32_t right, int32_t half, int32_t& balance, int32_t& volume) {
    volume = std::max(left, right);
    // 64 bits: mixer ranges reach 65535 and more, times the half range.
    balance = volume == 0 ? 0 : int32_t((int64_t(right) - left) * half / volume);
    return volume != 0;
}

void VolumeBalanceToMixer(int32_t balance, int32_t volume, int32_t half, int32_t& left, int32_t& right) {
    if (half == 0) {
        left = right = volume;
        return;
    }
    if (balance < 0) {
        left = volume;
        right = int32_t((int64_t(balance) + half) * volume / half);
    } else {
        right = volume;
        left = int32_t((int64_t(half) - balance) * volume / half);
    }
}

namespace {

int32_t SysExPosition(int32_t position) {
    return std::clamp(position, 0, SysExBarMax);
}

// F0 41 10 <model> 12 <address> <data> <checksum> F7
TSysExBytes RolandDT1(uint8_t model, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t data) {
    // The checksum covers the three address bytes and the data byte, which start at index 5.
    TSysExBytes m = {0xF0, 0x41, 0x10, model, 0x12, a0, a1, a2, data};
    m.push_back(RolandChecksum(m.data() + 5, 4));
    m.push_back(0xF7);
    return m;
}

} // namespace

TSysExBytes GMMasterVolume(int32_t position) {
    int32_t v = SysExBarMax - SysExPosition(position);
    // Seven bits a byte, low half first: position 0 sends 7F 7F.
    return {0xF0, 0x7F, 0x7F, 0x04, 0x01, uint8_t(v & 0x7F), uint8_t(v >> 7), 0xF7};
}

TSysExBytes MT32MasterVolume(int32_t position) {
    // The upper seven bits are scaled to 0..100: position 8191 leaves 8192, then 64, then 50.39,
    // sent as 50.
    int32_t v = SysExBarMax - SysExPosition(position);
    // Rounded half to even, as the MT-32 volume of 0..100 has always been computed.
    return RolandDT1(0x16, 0x10, 0x00, 0x16, uint8_t(std::nearbyint((v >> 7) / 1.27)));
}

TSysExBytes GMMasterBalance(int32_t position) {
    int32_t p = SysExPosition(position);
    return {0xF0, 0x7F, 0x7F, 0x04, 0x02, uint8_t(p & 0x7F), uint8_t(p >> 7), 0xF7};
}

TSysExBytes GSMasterPan(int32_t position) {
    return RolandDT1(0x42, 0x40, 0x00, 0x06, uint8_t(SysExPosition(position) >> 7));
}

float StreamVolume(int32_t position) {
    return float((100 - position) * 0.01);
}

float StreamPan(int32_t position) {
    return float(position * 0.02);
}

// Position 0 gives +15, 50 gives 0 and 100 gives -15.
float EqGain(int32_t position) {
    return float((100 - position) * 0.3 - 15);
}
