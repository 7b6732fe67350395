// The main form with a loopback keyboard on MIDI input device 0 ("Keys") and the loopback synth
// as output, for the tests of the display and live MIDI.
#pragma once

#include <QCoreApplication>
#include <future>
#include <utility>
#include <vector>

#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/player/DisplayRecorder.h"
#include "tests/player/FormTest.h"

// The main window's handle tapped: remote commands are kept as they arrive (the hub does not run
// them), every other message goes on to the form.
struct TRemoteCommandTap {
    using TCommand = std::pair<WPARAM, LPARAM>;
    explicit TRemoteCommandTap(TOrvanelfmMain& form) : Form(form), Saved(MainWindowHandle.load()) {
        MainWindowHandle = Receiver.Handle();
    }
    ~TRemoteCommandTap() { MainWindowHandle = Saved; }
    std::vector<TCommand> Take() {
        Receiver.ProcessMessages();
        return std::exchange(Commands, {});
    }
    TOrvanelfmMain& Form;
    HWND Saved;
    std::vector<TCommand> Commands;
    TMessageReceiver Receiver{[this](const TMessage& m) -> LRESULT {
        if (m.Msg != WM_REMOTE_COMMAND) return Form.WindowProc(m);
        Commands.emplace_back(m.WParam, m.LParam);
        return 1;
    }};
};

struct TLiveMidiTest : TFormTest {
    TLiveMidiTest() {
        SetMidiInBackend(Inputs);
        InputActive = true;
    }
    ~TLiveMidiTest() override {
        Form.reset();
        InputActive = false;
        NetSend = false;
        NetReceive = false;
        SetMidiInBackend(nullptr);
    }
    // The form, made once the test has set what its start-up reads.
    TOrvanelfmMain& Make() {
        Form = std::make_unique<TOrvanelfmMain>(Services, std::vector<std::string>{});
        QCoreApplication::processEvents();
        Loopback->Clear();
        return *Form;
    }
    using Bytes = std::vector<uint8_t>;
    // What reached the synth since the form was made.
    std::vector<Bytes> Sent() { return Loopback->Messages(0); }
    // Plays the bytes into the input; its thread sends to the window, which is pumped meanwhile
    // (the form's, or Display while a test stands in for it).
    void Feed(const Bytes& bytes) {
        auto fed = std::async(std::launch::async, [&] { return Inputs->Feed(0, bytes); });
        while (fed.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            TMessageReceiver& window = Display ? *Display : Form->Receiver;
            window.WaitMessage(5);
            window.ProcessMessages();
        }
        ASSERT_TRUE(fed.get());
    }
    TMessageReceiver* Display = nullptr;
    std::shared_ptr<TLoopbackMidiIn> Inputs =
        std::make_shared<TLoopbackMidiIn>(std::vector<std::string>{"Keys"});
    std::unique_ptr<TOrvanelfmMain> Form;
    // Declared after a test's own JACK server: the form and its JACK clients end before the
    // server does, on every way out of the test (a client left on a stopped server hangs).
    struct TFormEndsFirst {
        std::unique_ptr<TOrvanelfmMain>& Form;
        ~TFormEndsFirst() { Form.reset(); }
    };
};
