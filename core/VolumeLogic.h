// The arithmetic of the volume, balance and tone bars: the mixer's left and right values as a
// volume and a balance, the master volume and balance SysEx, and the engine's attributes and EQ.
#pragma once

#include <cstdint>
#include <vector>

using TSysExBytes = std::vector<uint8_t>;

// The mixer's left and right values as one volume (the larger) and a balance in -half..half.
// False when both are 0: the balance then means nothing and is 0.
bool MixerToVolumeBalance(int32_t left, int32_t right, int32_t half, int32_t& balance, int32_t& volume);
void VolumeBalanceToMixer(int32_t balance, int32_t volume, int32_t half, int32_t& left, int32_t& right);

// The SysEx bars run 0..16383 with their top at 0, so the volume sent is 16383 - position.
inline constexpr int32_t SysExBarMax = 0x3FFF;
TSysExBytes GMMasterVolume(int32_t position);
TSysExBytes MT32MasterVolume(int32_t position); // 0..100
TSysExBytes GMMasterBalance(int32_t position);
TSysExBytes GSMasterPan(int32_t position);

// The engine bars: 0..100 with +15 dB (or full volume) at the top.
float StreamVolume(int32_t position);
float StreamPan(int32_t position); // -50..50 to -1..1
float EqGain(int32_t position);
