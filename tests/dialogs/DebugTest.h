// The event debugger on the main form (loopback port, recording stand-ins for the desktop), with
// songs made by the song builder and saved into the test's folder.
#pragma once

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "controls/cmpMidiGrid.h"
#include "dialogs/DebugForm.h"
#include "platform/winmm/MidiIn.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/SongBuilder.h"
#include "tests/player/FormTest.h"

struct TDebugTest : TFormTest {
    TDebugTest() : Form(std::make_unique<TOrvanelfmMain>(Services, std::vector<std::string>{})) {}
    ~TDebugTest() override {
        Form.reset(); // the debugger goes with it
        SetMidiInBackend(nullptr);
        InputActive = false;
        DebugShownBefore = false;
        DebugFilter = 0;
        DebugSelectedController = 0;
        DebugLastSongIndex = DebugLastTrack = 0;
        DebugBounds = {};
    }

    std::string SaveSong(const std::string& name, const std::vector<std::vector<TEv>>& tracks,
                         int ppqn = 96) {
        std::string path = Dir.File(name);
        auto song = MakeSong(ppqn, tracks);
        song->Header = {0, 1, 0, uint8_t(tracks.size()), uint8_t(ppqn >> 8), uint8_t(ppqn)}; // format 1
        song->SaveToFile(path);
        return path;
    }
    // The player's song, and the debugger shown on it.
    TDebugForm& ShowOn(const std::string& path) {
        // The events as written: no default bank selects put in at the load.
        Form->Settings.SetMissingDef1 = false;
        EXPECT_TRUE(Form->OpenSong(path));
        return Shown();
    }
    TDebugForm& Shown() {
        TDebugForm& d = TDebugForm::Instance(*Form);
        d.show();
        return d;
    }
    static void Fields(TDebugForm& d, const std::string& ch, const std::string& ev, const std::string& v1,
                       const std::string& v2) {
        d.EdCh->setText(QString::fromStdString(ch));
        d.EdEv->setText(QString::fromStdString(ev));
        d.EdVal1->setText(QString::fromStdString(v1));
        d.EdVal2->setText(QString::fromStdString(v2));
    }
    static void Range(TDebugForm& d, std::vector<std::string> oldRow, std::vector<std::string> newRow) {
        QLineEdit* edits[8] = {d.EdCh2, d.EdEv2, d.EdVal12, d.EdVal22,
                               d.EdCh3, d.EdEv3, d.EdVal13, d.EdVal23};
        oldRow.insert(oldRow.end(), newRow.begin(), newRow.end());
        for (size_t i = 0; i < oldRow.size() && i < 8; ++i)
            edits[i]->setText(QString::fromStdString(oldRow[i]));
    }
    // The shown track as "time:hex" per event (status, data bytes or block).
    static std::vector<std::string> Events(const TMidiTrackStream& t) {
        std::vector<std::string> out;
        for (int i = 0; i < t.Count; ++i) out.push_back(EventText(t.Events()[i]));
        return out;
    }
    static std::string EventText(const TMidiEventData& e) {
        std::string hex = ByteToHex(e.Event.Status);
        if (IsBlockStatus(e.Event.Status)) {
            for (int i = 0; i < e.Len; ++i) hex += ByteToHex(e.Event.Data()[i]);
        } else {
            hex += ByteToHex(e.Event.Data1);
            if (StatusDataLength(e.Event.Status) == 2) hex += ByteToHex(e.Event.Data2);
        }
        return std::to_string(e.Time) + ":" + hex;
    }
    std::string Cell(TDebugForm& d, int column, int row) {
        return d.MidiGrid1->DrawCell(column, row, TRect{0, 0, 9, 9});
    }
    QAction* Item(TDebugForm& d, const char* name) { return d.findChild<QAction*>(name); }
    // What a program prints, its standard output whole.
    static std::string Run(const std::string& command) {
        std::string out;
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            pclose(pipe);
        }
        return out;
    }
    std::string ReadMidi(const std::string& mode, const std::string& path) {
        return Run(std::string("/usr/bin/python3 ") + READ_MIDI + " " + mode + " '" + path + "' 2>&1");
    }

    std::unique_ptr<TOrvanelfmMain> Form;
};
