// The plain routines among the windows' services.
#include "playback/unitWindowServices.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "playback/unitBassOutput.h"
#include "sequence/unitMidiGlobals.h"

// Reaches the installed main form, VST window host and window-freeing callback through global
// pointers, and reads file versions. The main form must be set before its services are asked for,
// or an exception is raised; a missing host or freeing callback makes the call do nothing. Effect
// queries read the shared slot records, while version text comes from scanning the file's bytes.
TMainFormServices& Services() {
    if (!MainFormServices) throw EWindowServices("Main form services are not set");
    return *MainFormServices;
}

void FreeVstWindows() {
    if (FreeVstWindowsProc) FreeVstWindowsProc();
}

void VstWindowKey(int slot) {
    if (VstWindowHost == nullptr || UseBassMidi == 0) return;
    auto exists = [](const std::string& path) {
        // The error code keeps a failed file check from throwing; the path then counts as missing.
        std::error_code ec;
        return !path.empty() && std::filesystem::is_regular_file(ProgramFolderPath(path), ec);
    };
    if (slot < 0) {
        // Showing comes first because it may create the window, so frmVSTi is read only afterwards
        // and may still be null.
        VstWindowHost->Instrument1Click(false);
        if (TVSTiWindow* window = frmVSTi;
            window && VSTiInfo.channelHandle == 0 && exists(window->PluginEdit()))
            window->btnPlayClick();
    } else if (slot < 8) {
        VstWindowHost->Effect4Click(slot, false);
        if (TVSTWindow* window = frmVST[size_t(slot)];
            window && VSTInfo[size_t(slot)].dspHandle == 0 && exists(window->PluginEdit()))
            window->Button2Click();
    }
}

bool IsEffectChannelUsed(uint32_t association) {
    for (int slot = 0; slot < 8; ++slot)
        if (DWORD(VSTHandles[slot]) != 0 && VSTPluginUserFx[slot] == association) return true;
    return false;
}

bool NoReverbChorusEffectSlot() {
    return !IsEffectChannelUsed(91) && !IsEffectChannelUsed(93);
}

uint32_t ByteSwap32(uint32_t value) {
    return SwapBytes32(value);
}

namespace {

// The fixed part of a version record: its signature, then the structure version, then the file
// version as two 32-bit words (a.b, c.d), each with the higher number in its high half.
constexpr uint32_t FixedFileInfoSignature = 0xFEEF04BD;
// Caps the buffer at 64 MiB; a record beyond that is not found.
constexpr size_t MaxVersionScan = 64u << 20;

bool ReadFileVersion(const std::string& fileName, uint16_t (&v)[4]) {
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(fileName, ec);
    std::ifstream f(fileName, std::ios::binary);
    // Must precede the allocation, since a failed file_size returns the largest possible value.
    if (ec || !f) return false;
    std::vector<char> bytes(std::min<uintmax_t>(size, MaxVersionScan));
    f.read(bytes.data(), std::streamsize(bytes.size()));
    size_t n = size_t(f.gcount());
    // The record is 32-bit aligned inside its resource.
    for (size_t i = 0; i + 16 <= n; i += 4) {
        uint32_t words[4];
        std::memcpy(words, &bytes[i], sizeof words);
        if (words[0] != FixedFileInfoSignature) continue;
        // High half first: 0x00020005 gives 2, then 5.
        v[0] = uint16_t(words[2] >> 16);
        v[1] = uint16_t(words[2]);
        v[2] = uint16_t(words[3] >> 16);
        v[3] = uint16_t(words[3]);
        return true;
    }
    return false;
}

} // namespace

std::string GetFileVersionText(const std::string& fileName, bool shortForm) {
    uint16_t v[4];
    // On failure v stays unset, so it must not be read.
    if (!ReadFileVersion(fileName, v)) return "";
    std::string ab = std::to_string(v[0]) + "." + std::to_string(v[1]);
    if (!shortForm) return ab + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
    return v[2] == 0 ? ab + " " : ab + "." + std::to_string(v[2]);
}
