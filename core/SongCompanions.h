// The files that travel with a song: its own SoundFonts and SysEx file beside it, the bank a
// SoundFont's name asks for, and the private file through which an embedded bank reaches the
// hardware SoundFont manager.
// Companion names match without regard to ASCII case, in case-insensitive name order, never as a
// pattern; folders never match. A SoundFont name's bank is its last three characters before the
// extension when all are digits. The embedded bank's file is made with mkstemps (0600) in a runtime
// folder of this user's only, else in a fresh mkdtemp folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"

ORVANEL_EXCEPTION(ESongCompanions, Exception);

// The bank that a SoundFont's file name carries in the three characters before its extension
// ("song007.sf2" asks for bank 7); none when those are not three decimal digits.
std::optional<int> SoundFontBankNumber(const std::string& fileName);

struct TSongSoundFont {
    std::string Path;
    std::string Name; // without folder
    int Bank = 0;
};

// The SoundFonts a song brings: files named after the song ("song*.sf*"), else the folder's own
// ("folder*.sf*"), compared without regard to ASCII case and taken in name order. The first one
// gets the bank its name carries, or defaultBank when it carries none or is the song's own name
// ("track001.sf2" beside "track001.mid"). The sound engine takes only that one; with
// hardwareBanks the further files named after the song follow, each only when its name carries
// a bank.
std::vector<TSongSoundFont> FindSongSoundFonts(const std::string& songPath, bool hardwareBanks,
                                               int defaultBank);

// Where the loaded song's own SoundFont comes from. An embedded SoundFont goes to the sound engine
// from memory; an embedded bank reaches the hardware manager through a TSongBankFile (a DLS bank
// into bank 0, a SoundFont into Bank, retried into bank 1); otherwise the files beside the song
// go to whichever of the two is in use.
struct TSongFontChoice {
    enum TSource { None, EmbeddedToEngine, EmbeddedToHardware, Files };
    TSource Source = None;
    bool DLS = false; // EmbeddedToHardware: the DLS bank rather than the SoundFont
    int Bank = 0;     // the embedded bank's bank
    std::vector<TSongSoundFont> Fonts;
};
TSongFontChoice ChooseSongSoundFont(bool embeddedSoundFont, bool embeddedDLS, const std::string& songPath,
                                    bool useBassMidi, bool hardwareAvailable, int sfRTBank);

// The complete messages of a SysEx file, each F0, data bytes below 0x80, F7; bytes between
// them, a message broken off by another status byte and an unended last one are left out.
std::vector<std::vector<uint8_t>> SongSysExMessages(const uint8_t* bytes, size_t n);

// The song's SysEx file: "song.syx" beside it, else "folder.syx" in its folder; empty when neither
// exists.
std::string FindSongSysEx(const std::string& songPath);

// An embedded bank written to a file of its own for the hardware SoundFont manager. The file is
// created new, readable by this user only, in the user's runtime folder (or a private folder made
// for it), so that two players never share it and nobody else can swap it; it is removed with
// the object, also when the load in between raises.
class TSongBankFile {
public:
    // extension: ".sf2" or ".dls". Raises ESongCompanions when the file cannot be written.
    TSongBankFile(const uint8_t* data, size_t size, const std::string& extension);
    ~TSongBankFile();
    TSongBankFile(const TSongBankFile&) = delete;
    TSongBankFile& operator=(const TSongBankFile&) = delete;

    const std::string& Path() const { return FPath; }

private:
    void Remove();

    std::string FPath;
    std::string FFolder; // the private folder made for the file, removed with it; empty when none
};
