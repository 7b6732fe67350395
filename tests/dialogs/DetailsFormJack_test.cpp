// The device settings dialog on a JACK server of the test's own: jack_midi_dump's input is an
// output port to choose, a MIDI output port of the test's own client an input port, and OK on
// them hands back their places in the lists.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <jack/midiport.h>

#include "core/SettingsKeys.h"
#include "dialogs/DetailsForm.h"
#include "platform/winmm/MidiIn.h"
#include "platform/winmm/MidiOut.h"
#include "playback/cmpOrvanel.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/JackServer.h"
#include "tests/QtTestApp.h"
#include "tests/dialogs/StillDetailsHost.h"

using namespace jacktest;

TEST(DetailsFormOnJack, JackPortsAreListedAndChosen) {
    EnsureApplication();
    if (!OnPath("jack_midi_dump")) GTEST_SKIP() << "JACK is not installed (jackd2: jack_midi_dump)";
    TJackServer server;
    if (std::string why = server.Start(); !why.empty()) GTEST_SKIP() << why;
    TChild dump;
    ASSERT_TRUE(dump.Start({"jack_midi_dump", "orvanel-dump"}));
    TJackWatch watch;
    ASSERT_TRUE(watch.Open());
    ASSERT_TRUE(watch.WaitForActivePort("orvanel-dump:input", std::chrono::seconds(20)));
    jack_client_t* keys = jack_client_open("orvanel-keys", JackNoStartServer, nullptr);
    ASSERT_NE(keys, nullptr);
    ASSERT_NE(jack_port_register(keys, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0), nullptr);
    ASSERT_EQ(jack_activate(keys), 0);
    ASSERT_TRUE(watch.WaitForPort("orvanel-keys:out", std::chrono::seconds(20)));

    SetMidiOutBackend(CreateRtMidiOutBackend(rmJack, "Orvanel"));
    SetMidiInBackend(CreateRtMidiInBackend(rmJack, "Orvanel"));
    UseBassMidi = 0;
    InputActive = false;
    {
        TStillDetailsHost host;
        TfmDetails dialog(host);
        dialog.OutputPortId = -1;
        dialog.FormShow();
        const int output = dialog.cbOutputPort->findText("orvanel-dump:input");
        const int input = dialog.cbInputPort->findText("orvanel-keys:out");
        ASSERT_GE(output, 0);
        ASSERT_GE(input, 0);
        dialog.cbUseMidiMapper->setChecked(false);
        dialog.cbOutputPort->setCurrentIndex(output);
        dialog.cbrecactive->setChecked(true);
        dialog.cbInputPort->setCurrentIndex(input);
        ASSERT_TRUE(dialog.BitBtn1Click());
        dialog.FormClose();
        EXPECT_EQ(dialog.OutputPortId, output);
        EXPECT_TRUE(InputActive);
        EXPECT_EQ(host.State.InputPort, input);
        MIDIOUTCAPS caps;
        ASSERT_EQ(midiOutGetDevCaps(dialog.OutputPortId, &caps), MMSYSERR_NOERROR);
        EXPECT_EQ(caps.szPname, "orvanel-dump:input"); // the index names the port the user chose
    }
    InputActive = false;
    SetMidiOutBackend(nullptr);
    SetMidiInBackend(nullptr);
    jack_client_close(keys);
}
