/*
 * Finds the SoundFont and SysEx files that lie beside a song, gives each SoundFont a bank, chooses
 * between an embedded bank and those files, cuts SysEx data into messages, and keeps an embedded
 * bank on disk for as long as an object lives. The choice runs from the embedded flags down to a
 * folder search, which gathers names, sorts them and reads banks from them. The searches keep no
 * state, so each call reads the folder afresh. The bank file alone owns something: its constructor
 * either leaves a complete file or removes what it made and throws.
 */
#include "core/SongCompanions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Bytes outside A to Z pass through as they are, so the bytes of a UTF-8 letter stay whole and
// accented letters match only in the same case.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? char(c + 32) : c;
}

bool StartsText(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    return SameText(text.substr(0, prefix.size()), prefix);
}

bool ContainsText(const std::string& text, const std::string& part) {
    auto it = std::search(text.begin(), text.end(), part.begin(), part.end(),
                          [](char a, char b) { return LowerAscii(a) == LowerAscii(b); });
    return it != text.end();
}

// Names that differ only in case tie in both case-blind comparisons, so plain byte order decides:
// "Song.sf2" comes before "song.sf2". Without this tie-break, which font comes first could depend
// on the order in which the folder lists them.
bool LessText(const std::string& a, const std::string& b) {
    bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                             [](char x, char y) { return LowerAscii(x) < LowerAscii(y); });
    bool greater = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                [](char x, char y) { return LowerAscii(x) < LowerAscii(y); });
    return less || (!greater && a < b);
}

std::string Stem(const std::string& name) {
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Names in the folder that begin with prefix and have ".sf" after it: the pattern prefix*.sf*.
// The prefix is matched as text, not as a pattern, so a song called "a[1].mid" finds its own.
std::vector<std::string> MatchSoundFonts(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> names;
    std::error_code ec;
    // A song path without a folder gives an empty path, which cannot be opened, so the current
    // folder is read instead. A folder that cannot be opened gives no entries, and the result is
    // empty.
    for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
        std::string name = entry.path().filename().string();
        if (!StartsText(name, prefix) || !ContainsText(name.substr(prefix.size()), ".sf")) continue;
        std::error_code dirEc;
        if (entry.is_directory(dirEc)) continue;
        names.push_back(name);
    }
    std::sort(names.begin(), names.end(), LessText);
    return names;
}

// The folder's entry whose name equals name without regard to case, the exact one first.
std::string FindFileText(const fs::path& folder, const std::string& name) {
    std::error_code ec;
    fs::path exact = folder / name;
    // An exact match ends the search before the folder is read. Otherwise several case variants
    // may turn up, and the sort below makes the choice among them repeatable.
    if (fs::is_regular_file(exact, ec)) return exact.string();
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder.empty() ? "." : folder, ec)) {
        std::string entryName = entry.path().filename().string();
        std::error_code fileEc;
        if (SameText(entryName, name) && entry.is_regular_file(fileEc)) found.push_back(entryName);
    }
    if (found.empty()) return {};
    std::sort(found.begin(), found.end(), LessText);
    return (folder / found.front()).string();
}

} // namespace

std::optional<int> SoundFontBankNumber(const std::string& fileName) {
    std::string stem = Stem(fs::path(fileName).filename().string());
    // The guard must come before the loop, because size() - 3 would wrap round on a shorter stem.
    // Digits further left do not count: "song1234.sf2" asks for bank 234.
    if (stem.size() < 3) return std::nullopt;
    int bank = 0;
    for (size_t i = stem.size() - 3; i < stem.size(); ++i) {
        if (stem[i] < '0' || stem[i] > '9') return std::nullopt;
        bank = bank * 10 + (stem[i] - '0');
    }
    return bank;
}

std::vector<TSongSoundFont> FindSongSoundFonts(const std::string& songPath, bool hardwareBanks,
                                               int defaultBank) {
    fs::path song(songPath);
    fs::path folder = song.parent_path();
    std::string songStem = Stem(song.filename().string());
    std::vector<TSongSoundFont> fonts;

    std::vector<std::string> names = MatchSoundFonts(folder, songStem);
    bool own = !names.empty();
    if (!own) names = MatchSoundFonts(folder, "folder");
    // For "track007.mid" with hardwareBanks and defaultBank 1, "track007.sf2" comes first and gets
    // bank 1, not 7; "track007_005.sf2" follows with bank 5; "track007b.sf2" is left out, as "07b"
    // is no number. Fonts found under "folder" stop after the first.
    for (size_t i = 0; i < names.size(); ++i) {
        std::optional<int> bank = SoundFontBankNumber(names[i]);
        if (i == 0) {
            bool songsOwnName = own && Stem(names[i]) == songStem;
            fonts.push_back(
                {(folder / names[i]).string(), names[i], bank && !songsOwnName ? *bank : defaultBank});
            if (!hardwareBanks || !own) break;
        } else if (bank) {
            fonts.push_back({(folder / names[i]).string(), names[i], *bank});
        }
    }
    return fonts;
}

// The order of the tests is the rule. A DLS bank alone does not pass the first test, so with
// useBassMidi the files beside the song are searched although the bank is there. With neither
// output the source stays None and no folder is read.
TSongFontChoice ChooseSongSoundFont(bool embeddedSoundFont, bool embeddedDLS, const std::string& songPath,
                                    bool useBassMidi, bool hardwareAvailable, int sfRTBank) {
    TSongFontChoice choice;
    if (embeddedSoundFont && useBassMidi) {
        choice.Source = TSongFontChoice::EmbeddedToEngine;
        choice.Bank = sfRTBank;
    } else if ((embeddedSoundFont || embeddedDLS) && hardwareAvailable && !useBassMidi) {
        // The DLS bank first, as the playlist's mode column names it.
        choice.Source = TSongFontChoice::EmbeddedToHardware;
        choice.DLS = embeddedDLS;
        choice.Bank = embeddedDLS ? 0 : sfRTBank;
    } else if (useBassMidi || hardwareAvailable) {
        choice.Fonts = FindSongSoundFonts(songPath, !useBassMidi, useBassMidi ? sfRTBank : 1);
        if (!choice.Fonts.empty()) choice.Source = TSongFontChoice::Files;
    }
    return choice;
}

std::vector<std::vector<uint8_t>> SongSysExMessages(const uint8_t* bytes, size_t n) {
    std::vector<std::vector<uint8_t>> messages;
    size_t i = 0;
    while (i < n) {
        if (bytes[i] != 0xF0) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < n && bytes[end] < 0x80) ++end;
        // F0 41 F0 7E F7 yields only F0 7E F7: the first message stops at the second F0, where the
        // scan resumes. An empty F0 F7 is dropped. Since end is at least i + 1, each pass moves
        // forward.
        if (end < n && bytes[end] == 0xF7 && end > i + 1) {
            messages.emplace_back(bytes + i, bytes + end + 1);
            i = end + 1;
        } else {
            i = end; // broken off: a new message may start at the status byte
        }
    }
    return messages;
}

std::string FindSongSysEx(const std::string& songPath) {
    fs::path song(songPath);
    std::string own = FindFileText(song.parent_path(), Stem(song.filename().string()) + ".syx");
    return own.empty() ? FindFileText(song.parent_path(), "folder.syx") : own;
}

namespace {

// The user's runtime folder when it is the private folder it should be.
std::string RuntimeFolder() {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (!dir || dir[0] != '/' || ::stat(dir, &st) != 0) return {};
    // One group or other bit is enough to refuse the folder: 0700 & 077 is 0, but 0750 & 077 is
    // 050.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return {};
    return dir;
}

} // namespace

TSongBankFile::TSongBankFile(const uint8_t* data, size_t size, const std::string& extension) {
    std::string folder = RuntimeFolder();
    if (folder.empty()) {
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "orvanel-bank-XXXXXX").string();
        if (ec || !::mkdtemp(pattern.data())) throw ESongCompanions("Cannot create a bank file");
        // FFolder is set only for a folder made here; otherwise Remove would try to delete the
        // user's runtime folder.
        FFolder = folder = pattern;
    }
    std::string pattern = folder + "/orvanel-bank-XXXXXX" + extension;
    // The suffix length tells mkstemps where the six X's end; it writes the final name into
    // pattern, which then becomes FPath.
    int fd = ::mkstemps(pattern.data(), int(extension.size()));
    if (fd < 0) {
        // The destructor does not run when a constructor throws, so the new folder has to be
        // removed by hand.
        if (!FFolder.empty()) ::rmdir(FFolder.c_str());
        throw ESongCompanions("Cannot create a bank file");
    }
    FPath = pattern;
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        // write may take only part of the data or be interrupted by a signal; the loop carries on
        // from done in both cases.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // A write error can surface as late as close, so its result counts as much as the byte count.
    bool closed = ::close(fd) == 0;
    if (done < size || !closed) {
        Remove();
        throw ESongCompanions("Cannot write a bank file");
    }
}

TSongBankFile::~TSongBankFile() {
    Remove();
}

void TSongBankFile::Remove() {
    // The file goes first, since rmdir takes only an empty folder. Clearing both names makes a
    // second call do nothing.
    if (!FPath.empty()) ::unlink(FPath.c_str());
    if (!FFolder.empty()) ::rmdir(FFolder.c_str());
    FPath.clear();
    FFolder.clear();
}
