// Where the display and live MIDI meet work of the main window that is built elsewhere: the
// channel strip's selection, chord mode's input notes, the synth-mode label, the application's
// remote commands, the SysEx capture window and the "Midi Text" window's two memos. The form
// starts on the recording stand-ins below; the real implementations replace them as they arrive.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/windows/WinTypes.h"

class TLiveMidiSeams {
public:
    virtual ~TLiveMidiSeams() = default;
    // Main thread. The strip's channel (1..16) selected as the user would select it.
    virtual void SelectStripChannel(int channel) = 0;
    // Chord mode's handling of an input note (the piano's note handlers without a sender).
    virtual void ChordNoteOn(int note, int velocity) = 0;
    virtual void ChordNoteOff(int note, int velocity) = 0;
    // The output's MIDI mode shown in the mode label; the program list refilled.
    virtual void SyxChange(uint8_t mode) = 0;
    // After a system reset: every channel and the strip back to their defaults.
    virtual void SyxReset() = 0;
    // The capture window's "Captured bytes: " label.
    // Any thread, never waits: WM_REMOTE_COMMAND posted to the application's message hub.
    virtual void PostRemoteCommand(WPARAM wParam, LPARAM lParam) = 0;
};

// Records every call, in order, for tests and until the real ones exist. Thread-safe.
class TRecordingLiveMidiSeams : public TLiveMidiSeams {
public:
    struct TCall {
        std::string Name;
        int64_t A = 0, B = 0;
        bool operator==(const TCall&) const = default;
    };
    void SelectStripChannel(int channel) override;
    void ChordNoteOn(int note, int velocity) override;
    void ChordNoteOff(int note, int velocity) override;
    void SyxChange(uint8_t mode) override {
        Record({"SyxChange", mode, 0});
        if (OnSyxChange) OnSyxChange();
    }
    void SyxReset() override {
        Record({"SyxReset"});
        if (OnSyxReset) OnSyxReset();
    }
    void PostRemoteCommand(WPARAM wParam, LPARAM lParam) override {
        Record({"PostRemoteCommand", int64_t(wParam), int64_t(lParam)});
        if (OnPostRemoteCommand) OnPostRemoteCommand(wParam, lParam);
    }
    std::vector<TCall> Calls();
    std::vector<TCall> Calls(const std::string& name);
    void Clear();
    // Called with each selection, so a test's strip can follow it.
    std::function<void(int)> OnSelectStripChannel;
    // The form's own mode label and channel reset, once it has them.
    std::function<void()> OnSyxChange, OnSyxReset;
    // Called with each remote command on the caller's thread; set before any input runs.
    std::function<void(WPARAM, LPARAM)> OnPostRemoteCommand;
    // Called with each chord note (on: true), so the piano plays its chord tones.
    std::function<void(int note, int velocity, bool on)> OnChordNote;

private:
    void Record(TCall call);
    std::mutex FLock;
    std::vector<TCall> FCalls;
};

enum class TMemoAlignment { Left, Center };

// The "Midi Text" window's memos as the text display writes them: Memo1 the lyrics or a
// synthesizer's display, Memo2 the other texts. Texts are UTF-8; lines end in CR LF. Main thread.
class TMidiTextMemos {
public:
    virtual ~TMidiTextMemos() = default;
    virtual std::string Memo1Text() = 0;
    virtual void SetMemo1Text(const std::string& text) = 0;
    // A line of its own at the end (the memo's Lines.Add).
    virtual void AddMemo1Line(const std::string& line) = 0;
    virtual TMemoAlignment Memo1Alignment() = 0;
    virtual void SetMemo1Alignment(TMemoAlignment alignment) = 0;
    virtual std::string Memo1FontName() = 0;
    virtual void SetMemo1FontName(const std::string& name) = 0;
    // One entry at the end of Memo2 (it may hold a line break).
    virtual void AddMemo2Line(const std::string& line) = 0;
    // The item of the window's code page box (TXTCodePage).
    virtual int CodePageIndex() = 0;
};

// The memos kept in memory: what the window would show, for tests and until the window exists.
class TMemoryMidiTextMemos : public TMidiTextMemos {
public:
    std::string Memo1Text() override { return Memo1; }
    void SetMemo1Text(const std::string& text) override { Memo1 = text; }
    void AddMemo1Line(const std::string& line) override;
    TMemoAlignment Memo1Alignment() override { return Alignment; }
    void SetMemo1Alignment(TMemoAlignment alignment) override { Alignment = alignment; }
    std::string Memo1FontName() override { return FontName; }
    void SetMemo1FontName(const std::string& name) override { FontName = name; }
    void AddMemo2Line(const std::string& line) override { Memo2.push_back(line); }
    int CodePageIndex() override { return CodePage; }

    std::string Memo1;
    std::vector<std::string> Memo2;
    TMemoAlignment Alignment = TMemoAlignment::Center;
    std::string FontName = "Tahoma";
    int CodePage = 0;
};
