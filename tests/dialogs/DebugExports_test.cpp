// The debugger's saves and exports, read back by outside programs (mido, Python's struct) and by
// the player's own loader.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QSpinBox>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "dialogs/TXTForm.h"
#include "platform/rtl/AtomicFile.h"
#include "tests/FileSizeLimit.h"
#include "tests/dialogs/DebugTest.h"

namespace {

// The bytes unchanged, line ends included. A file that cannot be opened gives an empty string.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every event of the song as read_midi.py prints it: "track tick HEX".
std::string SongEvents(const TMidiData& song) {
    // Serves as the expected text for the output of the outside reader, so the two formats must
    // stay equal to the character.
    std::string out;
    for (int t = 0; t < song.GetTrackCount(); ++t)
        for (int i = 0; i < song.GetTrack(t)->Count; ++i) {
            const TMidiEventData& e = song.GetTrack(t)->Events()[i];
            std::string hex = ByteToHex(e.Event.Status);
            if (e.Event.Status == StatusMeta) {
                // The first data byte of a meta event is its type and is counted in Len, so the
                // length is Len - 1. It is printed as one byte, which matches the length in a MIDI
                // file for up to 127 bytes of data.
                hex += ByteToHex(e.Event.Data()[0]) + ByteToHex(uint8_t(e.Len - 1));
                for (int k = 1; k < e.Len; ++k) hex += ByteToHex(e.Event.Data()[k]);
            } else if (e.Event.Status == StatusSysEx) {
                // Starts at 0, because the block does not repeat the status byte printed above.
                for (int k = 0; k < e.Len; ++k) hex += ByteToHex(e.Event.Data()[k]);
            } else {
                hex += ByteToHex(e.Event.Data1);
                // Program change and channel pressure have one data byte; their Data2 must not be
                // printed.
                if (StatusDataLength(e.Event.Status) == 2) hex += ByteToHex(e.Event.Data2);
            }
            out += std::to_string(t) + " " + std::to_string(e.Time) + " " + hex + "\n";
        }
    return out;
}

// Three tracks with texts, tempos, SysEx and channel events of one and of two data bytes. The RIFF
// test needs the MIDI image of this song to have an odd size, so an added event must keep it odd.
const std::vector<std::vector<TEv>> Song3 = {
    {Text(0, 3, "Tempo"), Tempo(0, 500000), TimeSig(0, 3, 2), Tempo(480, 400000)},
    {Prog(0, 0, 5), Note(0, 0, 60, 100), NoteOff(240, 0, 60), SysEx(240, {0x7E, 0x7F, 0x09, 0x01, 0xF7}),
     CC(480, 0, 7, 90), Bend(600, 0, 0, 70)},
    {Text(0, 5, "La"), Note(10, 9, 36, 100), NoteOff(20, 9, 36)},
};

} // namespace

TEST(DebugExportsPlain, SysExCollectsEveryBlockInTrackOrder) {
    // An F0 block is written with its F0. An F7 event gives only the bytes after the F7, so 01 02
    // follows directly and the lone F7 adds nothing. The text event is passed over.
    auto song = MakeSong(96, {{SysEx(0, {0x41, 0xF7}), Text(0, 1, "x")},
                              {{5, {0xF7, 0x01, 0x02}}, {6, {0xF7}}, SysEx(7, {0x7E, 0xF7})}});
    EXPECT_EQ(CollectSysEx(*song), std::string("\xF0\x41\xF7\x01\x02\xF0\x7E\xF7", 8));
    auto onlyEscape = MakeSong(96, {{{0, {0xF7, 0x43, 0x10}}}});
    EXPECT_EQ(CollectSysEx(*onlyEscape), std::string("\x43\x10", 2));
    EXPECT_EQ(CollectSysEx(*MakeSong(96, {{Note(0, 0, 1, 1)}})), "");
}

TEST(DebugExportsPlain, LyricLinesSortByTimePastAnHourAndTakeTheirHeader) {
    // The lines are deliberately out of order. The two at 00:01.50 must keep the order they are
    // given in.
    const std::vector<std::string> lines = {"[61:00.00]late", "[00:01.50]first", "[09:59.99]b",
                                            "[00:01.50]tie"};
    // 3723456 ms is 62 minutes and 3.456 s. The minutes run on past 59, and the hundredths are cut
    // off, not rounded, to 62:03.45.
    EXPECT_EQ(LyricFileLines(lines, false, "song", 3723456.0, "Orvanel 1"),
              (std::vector<std::string>{"[ti:song]", "[ar:song]", "[length:62:03.45]", "[re:Orvanel 1]",
                                        std::string("[by:") + LyricsMakerAddress + "]", "[00:01.50]first",
                                        "[00:01.50]tie", "[09:59.99]b", "[61:00.00]late"}));
    // In a text file the tags serve for sorting and are then removed; a line without a tag comes
    // first. 1005 ms is cut to 00:01.00.
    EXPECT_EQ(LyricFileLines({"[00:02.00]two", "[00:01.00]one", "no tag"}, true, "k", 1005.0, "O"),
              (std::vector<std::string>{"Title: k", "Song Length: 00:01.00",
                                        std::string("App Info: O - ") + LyricsMakerAddress, "", "no tag",
                                        "one", "two"}));
}

TEST_F(TDebugTest, SavedStandardMidiFilesReadEventForEventAsTheListShowsThem) {
    TDebugForm& d = ShowOn(SaveSong("song.mid", Song3));
    // Set by hand, so that the check after the saves shows that saving clears the mark.
    Form->Engine.MidiData1.GetTrack(1)->Modified = true;
    for (const char* name : {"out.mid", "out.kar"}) {
        Services.SaveAnswers.push_back(Dir.File(name));
        Services.FilterAnswers.push_back(std::string(name).ends_with(".kar") ? 2 : 1);
        d.Save1Click();
        EXPECT_EQ(ReadMidi("smf", Dir.File(name)), SongEvents(Form->Engine.MidiData1)) << name;
    }
    EXPECT_FALSE(Form->Engine.MidiData1.IsModified());
    EXPECT_EQ(Services.FileDialogs[0].FileName, Form->Engine.MidiData1.FileName());
    // Saving under other names leaves song.mid as the open song.
    EXPECT_EQ(d.windowTitle().toStdString(), "Event Debugger - song.mid (loaded by Orvanel)");
}

TEST_F(TDebugTest, RiffMidiFilesHoldTheImageTheInfoListAndTheBank) {
    TDebugForm& d = ShowOn(SaveSong("song.mid", Song3));
    // 13 bytes in all, and the size field holds the 5 that follow it. The length is passed
    // explicitly because the literal contains zeros.
    const std::string odd = Dir.Write("odd.sf2", std::string("RIFF\x05\0\0\0sfbkx", 13));
    const std::string timgm = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    struct TCase {
        int Filter;
        std::string Bank; // the bank file chosen, empty for none or cancelled
    };
    // Filter 3 saves without asking for a bank, while 4 and 5 ask for one. The second case cancels
    // that question, and the file must still be written, just without a bank.
    const TCase cases[] = {{3, ""}, {4, ""}, {4, odd}, {5, timgm}};
    TMemoryStream smf;
    // Builds the expected MIDI image in memory, header first and then the tracks in order, to
    // learn its size.
    Form->Engine.MidiData1.WriteHeader(smf);
    for (auto& t : Form->Engine.MidiData1.Tracks) t->WriteToSMF(smf);
    const int64_t image = smf.Size();
    EXPECT_EQ(image % 2, 1); // so that the pad after "data" is seen
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.Filter) + " " + c.Bank);
        const std::string out = Dir.File("out.rmi");
        Services.SaveAnswers.push_back(out);
        Services.FilterAnswers.push_back(c.Filter);
        if (c.Filter != 3)
            Services.OpenAnswers.push_back(c.Bank.empty() ? std::vector<std::string>{}
                                                          : std::vector<std::string>{c.Bank});
        // Set again for each case, since the save before it cleared the mark.
        Form->Engine.MidiData1.GetTrack(0)->Modified = true;
        d.Save1Click();
        EXPECT_FALSE(Form->Engine.MidiData1.IsModified());
        if (c.Filter != 3) {
            // The bank is asked for under the name of the new file, with the ending that belongs
            // to the filter.
            EXPECT_EQ(Services.FileDialogs.back().FileName, Dir.File(c.Filter == 4 ? "out.sf2" : "out.dls"));
        }

        std::string walk = ReadMidi("riff", out);
        // The image of this song is odd-sized: a pad after "data", and the list at an even offset.
        std::istringstream lines(walk);
        std::string riff, data, list, icop, inam, icrd, icmt, isft, bank, end;
        std::getline(lines, riff);
        std::getline(lines, data);
        std::getline(lines, list);
        // The walk prints one line per chunk, so the reads must follow the order in the file.
        for (std::string* s : {&icop, &inam, &icrd, &icmt, &isft}) std::getline(lines, *s);
        std::getline(lines, bank);
        // Without a bank, the line just read is already the end line.
        if (!c.Bank.empty())
            std::getline(lines, end);
        else
            end = bank;
        const size_t fileSize = std::filesystem::file_size(out);
        const size_t bankSize = c.Bank.empty() ? 0 : std::filesystem::file_size(c.Bank);
        // The RIFF size leaves out its own 8 bytes and the pad after an odd bank: for the bank of
        // 13 bytes that is the file size - 9.
        EXPECT_EQ(riff, "RIFF " + std::to_string(fileSize - 8 - (bankSize & 1)) + " RMID file " +
                            std::to_string(fileSize));
        // 12 is the offset right after "RIFF", the size and "RMID".
        EXPECT_EQ(data, "data " + std::to_string(image) + " at 12 pad " + (image % 2 ? "00" : ""));
        // The size counts the nine letters without a closing zero, and being odd it needs a pad.
        // The same goes for the 7 of the name below.
        EXPECT_EQ(icop, "  ICOP 9 'Quillmont' pad 00");
        EXPECT_EQ(inam, "  INAM 7 'out.rmi' pad 00");
        // Ten characters, so no pad. The day changes from run to run, so just the first digit is
        // compared.
        EXPECT_TRUE(icrd.starts_with("  ICRD 10 '2") && icrd.ends_with("' pad ")) << icrd;
        EXPECT_TRUE(icmt.starts_with("  ICMT ") && icmt.find("'Created by Orvanel ") != std::string::npos &&
                    icmt.find(" (64 bit) from Quillmont. 2") != std::string::npos)
            << icmt;
        EXPECT_TRUE(isft.starts_with("  ISFT ") && isft.find(" (64 bit)'") != std::string::npos) << isft;
        if (!c.Bank.empty()) {
            EXPECT_TRUE(bank.starts_with("RIFF " + std::to_string(bankSize - 8))) << bank;
            EXPECT_EQ(fileSize % 2, 0u); // an odd bank is followed by a pad the RIFF size leaves out
        }
        EXPECT_EQ(end, "end " + std::to_string(fileSize)) << walk;
        EXPECT_NE(walk.find(SongEvents(Form->Engine.MidiData1)), std::string::npos) << walk;

        // The player's own loader has to accept the file too and give the same events.
        TMidiData back;
        back.SetFileName(out);
        back.SetActive(true);
        EXPECT_EQ(back.ContentType, ".rmi");
        EXPECT_EQ(SongEvents(back), SongEvents(Form->Engine.MidiData1));
        if (c.Bank.empty()) {
            EXPECT_EQ(back.SoundFontData, nullptr);
        } else {
            ASSERT_NE(back.SoundFontData, nullptr);
            // The size must be that of the chosen bank: a pad counted in would make the 13 bytes
            // 14.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.SoundFontData.get()),
                                  size_t(back.SoundFontSize)),
                      FileBytes(c.Bank));
        }
    }
}

// A disk that fills while the song is written, as a Standard MIDI File and as a RIFF file.
TEST_F(TDebugTest, AFailedSaveLeavesTheOldFileTheSongModifiedAndSaysWhichAndWhy) {
    TDebugForm& d = ShowOn(SaveSong("song.mid", Song3));
    for (int filter : {1, 3}) {
        // Written anew for each filter, so the second round does not depend on the first.
        const std::string old = Dir.Write("keep.mid", std::string("old bytes"));
        Form->Engine.MidiData1.GetTrack(1)->Modified = true;
        Services.SaveAnswers.push_back(old);
        Services.FilterAnswers.push_back(filter);
        Services.Boxes.clear();
        {
            // The limit of 16 bytes holds for this block only. It has to be lifted before the
            // checks, which may write output of their own.
            TScopedFileSizeLimit full(16);
            d.Save1Click();
        }
        EXPECT_EQ(FileBytes(old), "old bytes") << filter;
        EXPECT_TRUE(Form->Engine.MidiData1.IsModified()) << filter;
        ASSERT_EQ(Services.Boxes.size(), 1u) << filter;
        EXPECT_EQ(Services.Boxes[0].Text, "Cannot create file \"" + old + "\". File too large");
        // The two entries are song.mid and keep.mid.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path), {}), 2)
            << "no temporary file left";
    }
}

TEST_F(TDebugTest, SysExAndBankExportsWriteTheirBytesOrSayThereAreNone) {
    TDebugForm& d = ShowOn(SaveSong("song.mid", Song3));
    Services.SaveAnswers.push_back(Dir.File("out.syx"));
    d.SaveSysExfromMidi1Click();
    EXPECT_EQ(Services.FileDialogs.back().FileName, Dir.File("song.syx"));
    EXPECT_EQ(FileBytes(Dir.File("out.syx")), std::string("\xF0\x7E\x7F\x09\x01\xF7", 6));
    // This song was loaded from a plain MIDI file, so there is no bank; a message appears, and no
    // answer for a save dialog is needed.
    d.SaveEmbeddedSoundfontDLSSF2fromRmi1Click();
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text,
              "The current file contains no Soundfont data. There is nothing to save.");

    // A RIFF MIDI file with TimGM6mb: its bank comes out byte for byte.
    const std::string font = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    Services.SaveAnswers.push_back(Dir.File("with.rmi"));
    Services.FilterAnswers.push_back(4);
    Services.OpenAnswers.push_back({font});
    d.Save1Click();
    // Saving alone does not make the new file the current song. It has to be opened before its
    // bank can be exported.
    ASSERT_TRUE(Form->OpenSong(Dir.File("with.rmi")));
    EXPECT_EQ(d.lbESF->text().toStdString(), "SF2");
    Services.SaveAnswers.push_back(Dir.File("bank.sf2"));
    d.SaveEmbeddedSoundfontDLSSF2fromRmi1Click();
    EXPECT_EQ(Services.FileDialogs.back().FileName, Dir.File("with.sf2"));
    EXPECT_EQ(Services.FileDialogs.back().FilterIndex, 2);
    EXPECT_EQ(FileBytes(Dir.File("bank.sf2")), FileBytes(font));

    ShowOn(SaveSong("plain.mid", {{Note(0, 0, 1, 1)}}));
    // The message about the absent bank is still in the list and would spoil the count below.
    Services.Boxes.clear();
    d.SaveSysExfromMidi1Click();
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text, "The current file contains no SysEx data. There is nothing to save.");
}

TEST_F(TDebugTest, LyricsExportTagsEveryLineWithItsTimeAndProposesTheLastName) {
    // 96 ticks a quarter at 500 ms: tick 192 is 1 s, tick 480 is 2.5 s.
    TDebugForm& d =
        ShowOn(SaveSong("kara.mid", {{Tempo(0, 500000)},
                                     {Text(192, 5, "Hello"), Text(288, 5, " you"), Text(480, 5, "/world")}}));
    // The lyrics are in track 1, which is shown before the export.
    d.UpDown1->setValue(1);
    Services.SaveAnswers.push_back(Dir.File("kara.txt"));
    // Text events are joined into a line until one starts with "/", so "Hello" and " you" become
    // one line. The .txt name gives plain text, and the .lrc name further down gives lines with
    // time tags.
    d.SaveTextLyricsfromMidi1Click();
    EXPECT_EQ(Services.FileDialogs.back().FileName, Dir.File("kara.lrc"));
    EXPECT_EQ(d.MidiGrid1->Track(), 1);
    // The grid must not keep a pointer to the list that the export collected its lines in.
    EXPECT_EQ(d.MidiGrid1->LyricList, nullptr);
    const std::string text = FileBytes(Dir.File("kara.txt"));
    EXPECT_TRUE(text.starts_with("Title: kara\r\nSong Length: 00:02.50\r\nApp Info: Orvanel ")) << text;
    EXPECT_TRUE(
        text.ends_with(std::string(" (64 bit) - ") + LyricsMakerAddress + "\r\n\r\nHello you\r\nworld\r\n"))
        << text;
    Services.SaveAnswers.push_back(Dir.File("kara.lrc"));
    d.SaveTextLyricsfromMidi1Click(); // the text file chosen the first time is proposed again
    EXPECT_EQ(Services.FileDialogs.back().FileName, Dir.File("kara.txt"));
    EXPECT_EQ(Services.FileDialogs.back().FilterIndex, 2);
    const std::string lrc = FileBytes(Dir.File("kara.lrc"));
    EXPECT_NE(lrc.find("[length:00:02.50]\r\n"), std::string::npos) << lrc;
    // A line takes the time of its first piece: tick 192 for "Hello you", not the 288 of " you".
    EXPECT_TRUE(lrc.ends_with("[00:01.00]Hello you\r\n[00:02.50]world\r\n")) << lrc;

    ShowOn(SaveSong("other.mid", {{Text(0, 1, "x")}}));
    Services.SaveAnswers.push_back("");
    d.SaveTextLyricsfromMidi1Click();
    // With another song open, the remembered file name is dropped and the proposal comes from the
    // song again, with the first filter.
    EXPECT_EQ(Services.FileDialogs.back().FileName, Dir.File("other.lrc"));
    EXPECT_EQ(Services.FileDialogs.back().FilterIndex, 1);
}

TEST_F(TDebugTest, TheLyricsWindowsSaveExportsThroughAHiddenDebugger) {
    ASSERT_TRUE(Form->OpenSong(SaveSong("k.mid", {{Text(0, 5, "la")}})));
    Services.SaveAnswers.push_back(Dir.File("k.lrc"));
    TTXTFormWindow lyrics(*Form, Services);
    // Nothing has opened the debugger so far, so the instance found after the click was created by
    // the export.
    ASSERT_EQ(frmDebug, nullptr);
    lyrics.Button1->click();
    ASSERT_NE(frmDebug, nullptr);
    EXPECT_FALSE(TDebugForm::Instance(*Form).isVisible());
    EXPECT_TRUE(FileBytes(Dir.File("k.lrc")).ends_with("[00:00.00]la\r\n"));
}
