/*
 * Saves a plug-in's state to a settings file and loads it back. The writer prefers the plug-in's
 * opaque chunk and falls back to the parameter values of every program, both behind a header of
 * big-endian fields. The reader tells the forms apart by their leading fields, checks the plug-in
 * ID and passes the state on. LoadVstSettingsFile wraps the reader and turns its results and
 * exceptions into a bool and a warning for the user.
 */
#include "dialogs/DVstFxStore.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/rtl/AtomicFile.h"
#include "playback/Dynamic_Bassvst.h"
#include "playback/unitWindowServices.h"

// Copies the bytes, so the result does not depend on the library's buffer. An empty result tells
// WriteVstSettingsFile to save parameter values instead.
std::vector<uint8_t> TBassVstFxPlugin::Chunk() {
    DWORD length = 0;
    const void* bytes = BASS_VST_GetChunk(Handle, FALSE, &length);
    if (bytes == nullptr || length == 0) return {};
    const auto* b = static_cast<const uint8_t*>(bytes);
    return {b, b + length};
}

int32_t TBassVstFxPlugin::ProgramCount() {
    // A negative answer becomes 0, so the casts to uint32_t in the reader and writer cannot turn
    // -1 into 4294967295.
    return std::max(0, BASS_VST_GetProgramCount(Handle));
}

int32_t TBassVstFxPlugin::ParamCount() {
    return std::max(0, BASS_VST_GetParamCount(Handle));
}

std::string TBassVstFxPlugin::ProgramName(int32_t program) {
    const char* name = BASS_VST_GetProgramName(Handle, program);
    return name ? name : "";
}

std::vector<float> TBassVstFxPlugin::ProgramParams(int32_t program) {
    DWORD length = 0;
    const float* values = BASS_VST_GetProgramParam(Handle, program, &length);
    if (values == nullptr) return {};
    return {values, values + length};
}

void TBassVstFxPlugin::SetChunk(const std::vector<uint8_t>& chunk) {
    BASS_VST_SetChunk(Handle, FALSE, chunk.data(), DWORD(chunk.size()));
}

void TBassVstFxPlugin::SetProgramParams(int32_t program, const std::vector<float>& values) {
    BASS_VST_SetProgramParam(Handle, program, values.data(), DWORD(values.size()));
}

namespace {

// Six head fields of 4 bytes, the 4-byte program count and 128 zero bytes: 24 + 4 + 128 = 156.
constexpr size_t BankHeaderSize = 156;
// Six head fields, the 4-byte parameter count and a 28-byte name: 24 + 4 + 28 = 56.
constexpr size_t ProgramHeaderSize = 56;

void PutBig(std::string& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(char(uint8_t(value >> shift)));
}

// Does no range check: the caller makes sure that offset + 3 lies inside bytes.
uint32_t BigAt(const std::vector<uint8_t>& bytes, size_t offset) {
    return uint32_t(bytes[offset]) << 24 | uint32_t(bytes[offset + 1]) << 16 |
           uint32_t(bytes[offset + 2]) << 8 | bytes[offset + 3];
}

// The common head of a bank or a program record: magic, byte size, kind, version, ID, plug-in
// version.
void PutHead(std::string& out, uint32_t byteSize, uint32_t kind, uint32_t version,
             const BASS_VST_INFO& info) {
    PutBig(out, cMagic);
    // Counts the bytes after this field, so it is the record's whole length less 8.
    PutBig(out, byteSize);
    PutBig(out, kind);
    PutBig(out, version);
    PutBig(out, info.uniqueID);
    PutBig(out, info.effectVersion);
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    std::error_code ec;
    uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) throw EFOpenError("Cannot open file \"" + path + "\". " + ec.message());
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (size > MaxVstSettingsFileSize) throw EVstFxStore("Settings file too large");
    std::ifstream f(path, std::ios::binary);
    if (!f) throw EFOpenError("Cannot open file \"" + path + "\".");
    std::vector<uint8_t> bytes(size);
    f.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
    // Catches a file that became shorter after its size was taken.
    if (size_t(f.gcount()) != size) throw EReadError("Stream read error");
    return bytes;
}

std::string SlotText(int slot) {
    return std::to_string(slot + 1);
}

} // namespace

void WriteVstSettingsFile(TVstFxPlugin& plugin, const BASS_VST_INFO& info, const std::string& path) {
    std::string out;
    const int32_t programs = plugin.ProgramCount();
    std::vector<uint8_t> chunk = plugin.Chunk();
    if (!chunk.empty()) {
        // The chunk starts at 156 + 4 = 160, less the 8 bytes not counted: a 100-byte chunk gives
        // 252 in a file of 260 bytes.
        PutHead(out, uint32_t(chunk.size() + 152), chunkBankMagic, 2, info);
        PutBig(out, uint32_t(programs));
        out.append(128, '\0');
        PutBig(out, uint32_t(chunk.size()));
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    } else {
        if (programs == 0) throw EVstFxStore("The plug-in has no programs and no chunk to save");
        const uint32_t params = uint32_t(plugin.ParamCount());
        // Two programs of three parameters give 2 * 56 + 2 * 3 * 4 + 148 = 284, in a file of 292
        // bytes.
        PutHead(out, uint32_t(programs) * 56 + uint32_t(programs) * params * 4 + 148, bankMagic, 1, info);
        PutBig(out, uint32_t(programs));
        out.append(128, '\0');
        for (int32_t p = 0; p < programs; ++p) {
            std::vector<float> values = plugin.ProgramParams(p);
            // Every program holds the count its header says; a plug-in that gives fewer has
            // no state for the rest to save.
            if (values.size() < params) throw EVstFxStore("The plug-in gives too few parameter values");
            PutHead(out, params * 4 + 48, fMagic, 1, info);
            PutBig(out, params);
            char name[28] = {};
            std::string text = plugin.ProgramName(p);
            // At most 27 bytes are copied into the zeroed field, so a longer name is cut and a
            // terminating zero remains.
            std::memcpy(name, text.data(), std::min<size_t>(text.size(), 27));
            out.append(name, sizeof name);
            for (uint32_t i = 0; i < params; ++i) {
                uint32_t bits;
                // Stores the float's bit pattern, not a converted number: 1.0 is 0x3F800000 and
                // goes out as 3F 80 00 00.
                std::memcpy(&bits, &values[i], 4);
                PutBig(out, bits);
            }
        }
    }
    // Reached only when the whole file has been built in memory; an exception above leaves an
    // existing file at path untouched.
    WriteFileAtomically(path, out);
}

TVstSettingsResult ReadVstSettingsFile(TVstFxPlugin& plugin, const BASS_VST_INFO& info,
                                       const std::string& path) {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    const size_t size = bytes.size();
    if (size < 4) throw EReadError("Stream read error");
    uint32_t first;
    std::memcpy(&first, bytes.data(), 4); // little-endian, as the machine
    // The headerless form: the plug-in ID in machine byte order, then the chunk up to the end of
    // the file.
    if (first == info.uniqueID) {
        plugin.SetChunk({bytes.begin() + 4, bytes.end()});
        return TVstSettingsResult::Loaded;
    }
    // More than 160 bytes guarantees that the header fields read below exist and that a chunk
    // starting at 160 has at least one byte.
    if (size <= 160) return TVstSettingsResult::WrongPlugin;
    if (BigAt(bytes, 16) != info.uniqueID) return TVstSettingsResult::WrongPlugin;
    const uint32_t kind = BigAt(bytes, 8);
    if (kind == chunkBankMagic) {
        // The length field at 156 is not trusted: the chunk is the rest of the file.
        plugin.SetChunk({bytes.begin() + 160, bytes.end()});
        return TVstSettingsResult::Loaded;
    }
    if (kind != bankMagic) return TVstSettingsResult::Ignored;

    // Every program record and its values must lie inside the file and fit the plug-in.
    const uint32_t programs = BigAt(bytes, 24);
    // Also bounds the vector allocated below by the plug-in's own count instead of a number from
    // the file.
    if (programs > uint32_t(plugin.ProgramCount()))
        throw EVstFxStore("The bank holds more programs than the plug-in");
    const uint32_t params = uint32_t(plugin.ParamCount());
    std::vector<std::vector<float>> values(programs);
    size_t offset = BankHeaderSize;
    for (uint32_t p = 0; p < programs; ++p) {
        // offset starts at 156 in a file of more than 160 bytes and advances only after a check,
        // so this subtraction cannot wrap.
        if (size - offset < ProgramHeaderSize) throw EReadError("Stream read error");
        const uint32_t count = BigAt(bytes, offset + 24);
        offset += ProgramHeaderSize;
        if (count > params) throw EVstFxStore("A program holds more parameters than the plug-in");
        // Dividing the remaining bytes avoids count * 4, which could overflow 32 bits. With 10
        // bytes left, 2 values fit and a count of 3 is refused.
        if ((size - offset) / 4 < count) throw EReadError("Stream read error");
        values[p].resize(count);
        for (uint32_t i = 0; i < count; ++i, offset += 4) {
            uint32_t bits = BigAt(bytes, offset);
            std::memcpy(&values[p][i], &bits, 4);
        }
    }
    // Applied only after all records were read, so a bank that fails a check leaves the plug-in
    // unchanged. Programs beyond the bank's count keep their values.
    for (uint32_t p = 0; p < programs; ++p) plugin.SetProgramParams(int32_t(p), values[p]);
    return TVstSettingsResult::Loaded;
}

// A negative slot means the VSTi plug-in; others count from 0 and are shown from 1, so slot 0
// reads "VST Plugin 1".
std::string VstSaveFailedText(int slot) {
    return slot < 0 ? "Cannot save VSTi Plugin settings!"
                    : "Cannot save VST Plugin " + SlotText(slot) + " settings!";
}

std::string VstLoadFailedText(int slot) {
    return slot < 0 ? "Cannot load VSTi Plugin settings!"
                    : "Cannot load VST Plugin " + SlotText(slot) + " settings!";
}

std::string VstWrongPluginText(int slot, const std::string& path) {
    std::string name = std::filesystem::path(path).filename().string();
    return slot < 0 ? "The settings file " + name + " is not for this VSTi Plugin!"
                    : "The settings file " + name + " is not for VST Plugin " + SlotText(slot) + " !";
}

bool LoadVstSettingsFile(TVstFxPlugin& plugin, const BASS_VST_INFO& info, const std::string& path, int slot,
                         const std::function<void(const std::string&)>& warn) {
    try {
        switch (ReadVstSettingsFile(plugin, info, path)) {
        case TVstSettingsResult::Loaded:
            return true;
        case TVstSettingsResult::WrongPlugin:
            warn(VstWrongPluginText(slot, path));
            return false;
        case TVstSettingsResult::Ignored:
            // A bank of another kind fails without a warning, unlike a wrong plug-in or an
            // exception.
            return false;
        }
    } catch (const std::exception&) {
        warn(VstLoadFailedText(slot));
    }
    return false;
}
