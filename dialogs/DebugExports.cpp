// The debugger's File menu: the shown sequence saved as a Standard MIDI File or a RIFF MIDI file
// (with a bank on request), its SysEx, its lyrics and its embedded bank exported. Every file is
// built whole in memory and then put in place of the old one, so a failure leaves nothing torn.
#include <QMessageBox>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "controls/cmpMidiGrid.h"
#include "core/MainServices.h"
#include "dialogs/DebugForm.h"
#include "platform/rtl/AtomicFile.h"
#include "platform/rtl/SysUtils.h"
#include "sequence/cmpRiffStream.h"

// Gathers the shown song's bytes or lines for an export, asks for a file name and writes the
// result. CollectSysEx, RiffMidiImage and LyricFileLines only build their result from what they
// are given and open no file or dialog; the commands do that. Each command leaves quietly without
// a song or when the dialog returns no name, and passes a write error to Report. SysEx and lyrics
// are collected before the dialog opens, so a song without them gets a message and no file
// question.
const char* const LyricsMakerAddress = "https://quillmont.example/orvanel";

namespace {

// Save1Click goes by the position of these entries, counted from 1: 3 to 5 write RIFF, 4 and 5
// also ask for a bank, the rest write a plain file. An entry added or moved here needs those
// numbers changed too.
const char* const SaveFilter =
    "MIDI files (*.mid)|*.mid|Karaoke files (*.kar)|*.kar|Riff Midi Files (*.rmi)|*.rmi|"
    "Riff Midi + Embedded SF2 (*.rmi)|*.rmi|Riff Midi + Embedded DLS (*.rmi)|*.rmi|"
    "All files (*.*)|*.*";

std::string ProgramCaption() {
    return std::string("Orvanel ") + ORVANEL_VERSION_TEXT + " (64 bit)";
}

std::string WithExtension(const std::string& fileName, const char* ext) {
    return std::filesystem::path(fileName).replace_extension(ext).string();
}

// Gives local time. The result must fit 31 characters, as strftime leaves the buffer's content
// unspecified when it does not; the two formats used here give 10.
std::string DateText(std::chrono::system_clock::time_point now, const char* format) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

// "mm:ss.cc" with whole minutes, from milliseconds rounded.
std::string LengthText(double ms) {
    // After the rounding to whole milliseconds the hundredths are cut: 125678.4 gives 02:05.67.
    // Minutes grow past two digits, so 6000000 gives 100:00.00.
    const long m = std::lround(std::max(0.0, ms)), s = m / 1000;
    char text[48];
    std::snprintf(text, sizeof text, "%02ld:%02ld.%02ld", s / 60, s % 60, m % 1000 / 10);
    return text;
}

// The time of a line's leading "[m:ss.cc]" tag in hundredths; lines without one sort first.
long TagTime(const std::string& line) {
    long minutes = 0, seconds = 0, hundredths = 0;
    char close = 0;
    // All four conversions and the closing bracket must be there: "[1:02.50]" gives (60 + 2) * 100
    // + 50 = 6250, while "[ti:x]" gives -1.
    if (std::sscanf(line.c_str(), "[%ld:%ld.%ld%c", &minutes, &seconds, &hundredths, &close) != 4 ||
        close != ']')
        return -1;
    return (minutes * 60 + seconds) * 100 + hundredths;
}

std::string ReadWholeFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead);
    std::string bytes(size_t(file.Size()), '\0');
    if (!bytes.empty()) file.ReadBuffer(bytes.data(), int64_t(bytes.size()));
    return bytes;
}

} // namespace

// ---- Plain functions ------------------------------------------------------------------------------

std::string CollectSysEx(const TMidiData& song) {
    std::string bytes;
    for (const auto& track : song.Tracks)
        for (int i = 0; i < track->Count; ++i) {
            const TMidiEventData& e = track->Events()[i];
            if (!IsSysExStatus(e.Event.Status) || e.Len == 0 || !e.Event.Data()) continue;
            // The block of an F0 event lacks its status byte, so it is put back. An F7 event adds
            // its block alone, which joins split messages: F0 with 43 12, then F7 with 00 F7,
            // gives F0 43 12 00 F7.
            if (e.Event.Status == StatusSysEx) bytes += char(StatusSysEx);
            bytes.append(reinterpret_cast<const char*>(e.Event.Data()), e.Len);
        }
    return bytes;
}

// The order of CreateChunk and Ascend makes the nesting: RMID holds data with the complete MIDI
// file, then the INFO list, then the bank. A chunk must be closed before its sibling opens, or
// that one would end up inside it. Both dates in INFO come from the one moment passed as now.
std::string RiffMidiImage(TMidiData& song, const std::string& fileName, const std::string& caption,
                          const std::string& bank, std::chrono::system_clock::time_point now) {
    TMemoryStream smf;
    song.WriteHeader(smf);
    for (auto& track : song.Tracks) track->WriteToSMF(smf);

    TMemoryStream image;
    TRiffStream riff(image);
    auto write = [&riff](const void* bytes, size_t size) {
        if (size) riff.WriteBuffer(bytes, int64_t(size));
    };
    riff.CreateChunk("RMID", MMIO_CREATERIFF);
    riff.CreateChunk("data", 0);
    write(smf.Memory(), size_t(smf.Size()));
    riff.Ascend();
    riff.CreateChunk("INFO", MMIO_CREATELIST);
    const std::pair<const char*, std::string> info[] = {
        {"ICOP", "Quillmont"},
        {"INAM", fileName},
        {"ICRD", DateText(now, "%Y-%m-%d")},
        {"ICMT", "Created by " + caption + " from Quillmont. " + DateText(now, "%Y.%m.%d")},
        {"ISFT", caption},
    };
    for (const auto& [id, text] : info) {
        riff.CreateChunk(id, 0);
        write(text.data(), text.size());
        riff.Ascend();
    }
    riff.Ascend();
    // No chunk is made for the bank here, since a bank file brings its own RIFF header. It goes in
    // before the last Ascend so that RMID's size covers it; an empty bank adds nothing.
    write(bank.data(), bank.size());
    riff.Ascend();
    return std::string(reinterpret_cast<const char*>(image.Memory()), size_t(image.Size()));
}

std::vector<std::string> LyricFileLines(std::vector<std::string> lines, bool textFormat,
                                        const std::string& baseName, double lengthMs,
                                        const std::string& caption) {
    // The lines come track by track, so they are merged by time here. The sort is stable: lines of
    // equal time, and the untagged ones with -1, keep the order they came in.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const std::string& a, const std::string& b) { return TagTime(a) < TagTime(b); });
    const std::string length = LengthText(lengthMs);
    std::vector<std::string> file;
    if (textFormat) {
        file = {"Title: " + baseName, "Song Length: " + length,
                "App Info: " + caption + " - " + LyricsMakerAddress, ""};
        for (const std::string& line : lines) {
            // Plain text drops the time tag: "[0:12.34]Hello" becomes "Hello". A line without a
            // closing bracket stays whole.
            const size_t close = line.find(']');
            file.push_back(close == std::string::npos ? line : line.substr(close + 1));
        }
    } else {
        file = {"[ti:" + baseName + "]", "[ar:" + baseName + "]", "[length:" + length + "]",
                "[re:" + caption + "]", std::string("[by:") + LyricsMakerAddress + "]"};
        file.insert(file.end(), lines.begin(), lines.end());
    }
    return file;
}

// ---- The commands ----------------------------------------------------------------------------------

void TDebugForm::Save1Click() {
    TMidiData* song = ShownData();
    if (!song) return;
    TMainServices& services = FHost.DesktopServices();
    int filter = 1;
    TFileDialogOptions options;
    options.FileName = song->FileName();
    options.DefaultExt = "mid";
    options.Filter = SaveFilter;
    options.ChosenFilter = &filter;
    const std::string name = services.SaveFileDialog(options);
    if (name.empty()) return;
    try {
        if (filter < 3 || filter > 5) {
            song->SaveToFile(name); // a plain Standard MIDI File, also as ".kar"
            return;
        }
        std::string bank;
        if (filter == 4 || filter == 5) {
            TFileDialogOptions ask;
            ask.DefaultExt = filter == 4 ? "sf2" : "dls";
            ask.Filter = filter == 4
                             ? "SF2 Soundfonts (*.sf2;*.sfogg)|*.sf2;*.sfogg|SF2Pack Files (*.sf2pack)|"
                               "*.sf2pack|All Files (*.*)|*.*"
                             : "DLS Soundfonts (*.dls)|*.dls|All Files (*.*)|*.*";
            ask.FileName = WithExtension(name, filter == 4 ? ".sf2" : ".dls");
            const std::vector<std::string> chosen = services.OpenFileDialog(ask);
            // Choosing no bank does not cancel the save: the file is then written without one. A
            // bank that cannot be read raises before anything is written.
            if (!chosen.empty()) bank = ReadWholeFile(chosen.front());
        }
        WriteFileAtomically(name, RiffMidiImage(*song, std::filesystem::path(name).filename().string(),
                                                ProgramCaption(), bank, std::chrono::system_clock::now()));
        song->ClearModified(); // only once the whole file is in place
    } catch (const Exception& e) {
        Report(e);
    }
}

void TDebugForm::SaveSysExfromMidi1Click() {
    TMidiData* song = ShownData();
    if (!song) return;
    TMainServices& services = FHost.DesktopServices();
    const std::string bytes = CollectSysEx(*song);
    if (bytes.empty()) {
        services.MessageBox("The current file contains no SysEx data. There is nothing to save.",
                            TBoxKind::Information);
        return;
    }
    TFileDialogOptions options;
    options.FileName = WithExtension(song->FileName(), ".syx");
    options.DefaultExt = "syx";
    options.Filter = "SysEx files (*.syx)|*.syx|All files (*.*)|*.*";
    const std::string name = services.SaveFileDialog(options);
    if (name.empty()) return;
    try {
        WriteFileAtomically(name, bytes);
    } catch (const Exception& e) {
        Report(e);
    }
}

void TDebugForm::SaveTextLyricsfromMidi1Click() {
    TMidiData* song = ShownData();
    if (!song) return;
    TMainServices& services = FHost.DesktopServices();
    const std::string songBase = std::filesystem::path(song->FileName()).stem().string();
    const std::string kept = LowerExtension(LyricsFileName);
    int filter = 1;
    // The last name is offered again only while it is a .txt or .lrc with this song's stem: for
    // tune.mid a kept other/tune.txt stays and selects filter 2, while a kept song2.lrc gives way
    // to tune.lrc beside the song.
    if ((kept != ".txt" && kept != ".lrc") ||
        std::filesystem::path(LyricsFileName).stem().string() != songBase) {
        LyricsFileName = WithExtension(song->FileName(), ".lrc");
    } else if (kept == ".txt") {
        filter = 2;
    }

    std::vector<std::string> lines;
    // The lyrics come out of the grid's own cell drawing: in export mode DrawCell fills LyricList,
    // and an empty rectangle is enough. The grid is switched through all tracks for this, so its
    // track is remembered and restored on both ways out, also when drawing raises.
    const int shown = MidiGrid1->Track();
    MidiGrid1->BeginLyricExport();
    try {
        for (int track = 0; track < song->GetTrackCount(); ++track) {
            MidiGrid1->SetTrackQuiet(track);
            // The End of Track is not visited.
            for (int row = 1; row <= song->GetTrack(track)->Count - 1; ++row)
                MidiGrid1->DrawCell(6, row, TRect{});
        }
        lines = *MidiGrid1->LyricList;
    } catch (...) {
        MidiGrid1->SetTrackQuiet(shown);
        MidiGrid1->EndLyricExport();
        throw;
    }
    MidiGrid1->SetTrackQuiet(shown);
    MidiGrid1->EndLyricExport();

    if (lines.empty()) {
        services.MessageBox("The current file contains no Text/Lyrics data. There is nothing to save.",
                            TBoxKind::Information);
        return;
    }
    TFileDialogOptions options;
    options.FileName = LyricsFileName;
    options.DefaultExt = "lrc";
    options.Filter = "Lyrics files (*.lrc)|*.lrc|Text files (*.txt)|*.txt|All files (*.*)|*.*";
    options.FilterIndex = filter;
    const std::string name = services.SaveFileDialog(options);
    if (name.empty()) return;
    LyricsFileName = name;
    // The length is the time reached at the end of the song, in the milliseconds LengthText takes.
    TMidiPosition end;
    end.SetMidiData(song);
    end.GotoEnd();
    std::string text;
    // The extension of the chosen name decides the format, not the filter: .txt gives plain text,
    // any other the tagged form.
    for (const std::string& line :
         LyricFileLines(std::move(lines), LowerExtension(name) == ".txt",
                        std::filesystem::path(name).stem().string(), end.Time, ProgramCaption()))
        text += line + "\r\n";
    try {
        WriteFileAtomically(name, text);
    } catch (const Exception& e) {
        Report(e);
    }
}

void TDebugForm::SaveEmbeddedSoundfontDLSSF2fromRmi1Click() {
    TMidiData* song = ShownData();
    if (!song) return;
    TMainServices& services = FHost.DesktopServices();
    if (!song->SoundFontData && !song->DLSData) {
        services.MessageBox("The current file contains no Soundfont data. There is nothing to save.",
                            TBoxKind::Information);
        return;
    }
    const bool dls = song->DLSData != nullptr;
    TFileDialogOptions options;
    options.FilterIndex = dls ? 1 : 2;
    options.FileName = WithExtension(song->FileName(), dls ? ".dls" : ".sf2");
    options.DefaultExt = "dls";
    options.Filter = "DLS Soundfont (*.dls)|*.dls|SF2 Soundfont (*.sf2)|*.sf2|All files (*.*)|*.*";
    const std::string name = services.SaveFileDialog(options);
    if (name.empty()) return;
    try {
        // The stored bytes go out unchanged; the chosen extension converts nothing. The view's
        // explicit size saves a copy of the bank and keeps zero bytes inside it.
        if (song->SoundFontData)
            WriteFileAtomically(name,
                                std::string_view(reinterpret_cast<const char*>(song->SoundFontData.get()),
                                                 size_t(song->SoundFontSize)));
        else
            WriteFileAtomically(name, std::string_view(reinterpret_cast<const char*>(song->DLSData.get()),
                                                       size_t(song->DLSSize)));
    } catch (const Exception& e) {
        Report(e);
    }
}
