/*
 * Stores settings in one section of an INI file through a TMemIniFile. Numbers, flags and strings
 * pass straight through, while binary data becomes text first: a GUID in braces, or hex digits
 * with a checksum byte at the end. ReadBinaryData and WriteBinaryData choose between the two by
 * asGuid, so a key has to be read with the same choice it was written with.
 */
#include "core/Reg2Ini.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/SysUtils.h"
#include "sequence/unitMidiGlobals.h"

namespace {

// Needs at + 1 to lie inside the text: the callers check the length first. On a bad digit value
// stays as it was.
bool ReadHexByte(const std::string& text, size_t at, uint8_t& value) {
    int hi = HexDigit(text[at]), lo = HexDigit(text[at + 1]);
    if (hi < 0 || lo < 0) return false;
    value = static_cast<uint8_t>(hi << 4 | lo);
    return true;
}

// Text positions of the 16 bytes of a GUID in memory order: the first three fields are shown
// most significant byte first but stored little-endian.
constexpr std::array<size_t, 16> GuidTextPos = {7, 5, 3, 1, 12, 10, 17, 15, 20, 22, 25, 27, 29, 31, 33, 35};

} // namespace

std::string GuidToText(const TGuid& guid) {
    std::string text = "{00000000-0000-0000-0000-000000000000}";
    // Two characters replace two, so the later positions stay valid. Bytes 78 56 34 12 at the
    // start appear as "{12345678-".
    for (size_t i = 0; i < 16; ++i) text.replace(GuidTextPos[i], 2, ByteToHex(guid[i]));
    return text;
}

TGuid TextToGuid(const std::string& text) {
    TGuid guid{};
    // The length is tested first, since the fixed positions below reach up to index 36. Text of
    // any other shape gives the all-zero GUID.
    if (text.size() != 38 || text.front() != '{' || text.back() != '}') return {};
    for (size_t dash : {9, 14, 19, 24})
        if (text[dash] != '-') return {};
    for (size_t i = 0; i < 16; ++i)
        if (!ReadHexByte(text, GuidTextPos[i], guid[i])) return {};
    return guid;
}

std::string BytesToStructText(const uint8_t* bytes, size_t count) {
    std::string text;
    text.reserve(count * 2 + 2);
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) {
        text += ByteToHex(bytes[i]);
        // The sum wraps at 256: bytes 0x90 and 0x80 add up to 0x110, leaving 0x10, so the text is
        // "908010".
        sum = static_cast<uint8_t>(sum + bytes[i]);
    }
    return text + ByteToHex(sum);
}

bool StructTextToBytes(const std::string& text, uint8_t* bytes, size_t count) {
    // An exact length rejects data stored for a structure of another size and keeps the reads
    // below in range.
    if (text.size() != count * 2 + 2) return false;
    // Decoded into a scratch buffer, so the caller's bytes stay untouched unless the digits and
    // the checksum are all right.
    std::string decoded(count + 1, '\0');
    uint8_t sum = 0;
    for (size_t i = 0; i <= count; ++i) {
        uint8_t b;
        if (!ReadHexByte(text, i * 2, b)) return false;
        decoded[i] = static_cast<char>(b);
        if (i < count) sum = static_cast<uint8_t>(sum + b);
    }
    if (static_cast<uint8_t>(decoded[count]) != sum) return false;
    if (count) std::memcpy(bytes, decoded.data(), count);
    return true;
}

TReg2Ini::TReg2Ini(const std::string& section, const std::string& iniPath)
    : Section(section), IniPath(iniPath.empty() ? ProgramFolder + "Orvanel.ini" : iniPath),
      FIni(std::make_unique<TMemIniFile>(IniPath)) {}

TReg2Ini::~TReg2Ini() = default;

bool TReg2Ini::ValueExists(const std::string& key) const {
    return FIni->ValueExists(Section, key);
}

bool TReg2Ini::ReadBool(const std::string& key) const {
    return FIni->ReadInteger(Section, key, 0) != 0;
}

int32_t TReg2Ini::ReadInteger(const std::string& key) const {
    // A missing key reads as 0, like a stored 0; ValueExists tells them apart.
    return FIni->ReadInteger(Section, key, 0);
}

std::string TReg2Ini::ReadString(const std::string& key) const {
    return FIni->ReadString(Section, key, "");
}

void TReg2Ini::WriteBool(const std::string& key, bool value) {
    FIni->WriteBool(Section, key, value);
}

void TReg2Ini::WriteInteger(const std::string& key, int32_t value) {
    FIni->WriteInteger(Section, key, value);
}

void TReg2Ini::WriteString(const std::string& key, const std::string& value) {
    FIni->WriteString(Section, key, value);
}

int32_t TReg2Ini::ReadBinaryData(const std::string& key, void* buffer, int32_t count, bool asGuid) const {
    if (count <= 0 || !buffer || !FIni->ValueExists(Section, key)) return 0;
    if (asGuid) {
        TGuid guid = TextToGuid(ReadString(key));
        // A GUID has 16 bytes: a larger buffer gets only those, and the result says how many were
        // copied.
        int32_t n = std::min<int32_t>(count, 16);
        std::memcpy(buffer, guid.data(), static_cast<size_t>(n));
        return n;
    }
    return StructTextToBytes(ReadString(key), static_cast<uint8_t*>(buffer), static_cast<size_t>(count))
               ? count
               : 0;
}

void TReg2Ini::WriteBinaryData(const std::string& key, const void* buffer, int32_t count, bool asGuid) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    // A null buffer is accepted only with a count of 0. The exception comes before the key is
    // touched.
    if (count < 0 || (count > 0 && !bytes)) throw EReg2Ini("Invalid binary data for '" + key + "'");
    if (asGuid) {
        TGuid guid{};
        // Fewer than 16 bytes leave the rest of the GUID zero, and bytes beyond 16 are ignored.
        if (count) std::memcpy(guid.data(), bytes, std::min<size_t>(static_cast<size_t>(count), 16));
        WriteString(key, GuidToText(guid));
        return;
    }
    WriteString(key, BytesToStructText(bytes, static_cast<size_t>(count)));
    UpdateFile();
}

void TReg2Ini::UpdateFile() {
    FIni->UpdateFile();
}
