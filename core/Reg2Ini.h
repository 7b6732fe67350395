// Registry-like access to one section of an ini file: the settings file "Orvanel.ini" beside the
// program, or a configuration preset.
// GUIDs are the registry's 38-character text (upper case on write, either on read; Windows memory
// order); anything else reads as the zero GUID. A profile structure is two hex digits a byte and a
// byte-sum, read back only with the asked size and a matching sum, written through to disk at once.
// Paths relative to the program folder are lexical and read against it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/SysUtils.h"
#include "sequence/MemIniFile.h"

ORVANEL_EXCEPTION(EReg2Ini, Exception);

// The folder of the executable with its trailing "/"; set by the program entry.
inline std::string ProgramFolder;

// A GUID as the registry keeps it: the 32-, 16- and 16-bit fields little-endian, then 8 bytes.
using TGuid = std::array<uint8_t, 16>;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, 38 characters.
std::string GuidToText(const TGuid& guid);
// Digits of either case; anything that is not exactly that form gives the all-zero GUID.
TGuid TextToGuid(const std::string& text);

// The profile structure form: two upper-case hex digits per byte, then two for the byte sum
// modulo 256.
std::string BytesToStructText(const uint8_t* bytes, size_t count);
// True only when text holds exactly count bytes and their checksum; bytes is untouched otherwise.
bool StructTextToBytes(const std::string& text, uint8_t* bytes, size_t count);

class TReg2Ini {
public:
    // An empty iniPath is ProgramFolder + "Orvanel.ini". The whole file is read now; a missing
    // file gives an empty image.
    TReg2Ini(const std::string& section, const std::string& iniPath);
    // Nothing is written: changes since the last UpdateFile are dropped.
    ~TReg2Ini();
    TReg2Ini(const TReg2Ini&) = delete;
    TReg2Ini& operator=(const TReg2Ini&) = delete;

    bool ValueExists(const std::string& key) const;
    bool ReadBool(const std::string& key) const;       // non-zero integer; False when missing
    int32_t ReadInteger(const std::string& key) const; // decimal or "0x" hex; 0 when missing
    std::string ReadString(const std::string& key) const;
    void WriteBool(const std::string& key, bool value);
    void WriteInteger(const std::string& key, int32_t value);
    void WriteString(const std::string& key, const std::string& value);

    // asGuid: the value as GUID text; at most 16 bytes are copied, and their number returned.
    // Otherwise the structure form: count bytes with a valid checksum, else 0. A missing key
    // gives 0 in both forms and leaves the buffer untouched.
    int32_t ReadBinaryData(const std::string& key, void* buffer, int32_t count, bool asGuid) const;
    // The structure form goes into the image and the image to disk at once, so no later
    // UpdateFile can put an older value back, and the file reads as if the value had been
    // written into it after the last UpdateFile.
    void WriteBinaryData(const std::string& key, const void* buffer, int32_t count, bool asGuid);

    // Replaces the file in one step; raises EFCreateError and keeps the old file on failure.
    void UpdateFile();

    const std::string Section;
    const std::string IniPath;

private:
    std::unique_ptr<TMemIniFile> FIni;
};
