// Recording the sound card's input as a user with JACK meets it: the player without its engine
// captures from a JACK server on its dummy driver, Debian's jack_simple_client
// plays its sine into that input, and the file holds the sine.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/RecordingState.h"
#include "platform/capture/SoundCapture.h"
#include "playback/unitBassOutput.h"
#include "player/AcmSavedialog.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/JackServer.h"
#include "tests/player/FormTest.h"

namespace {

std::vector<int16_t> WavSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        if (bytes.compare(at, 4, "data") == 0) {
            std::vector<int16_t> v(std::min<size_t>(size, bytes.size() - at - 8) / 2);
            if (!v.empty()) std::memcpy(v.data(), bytes.data() + at + 8, v.size() * 2);
            return v;
        }
        at += 8 + size;
    }
    return {};
}

// Connects every audio output of the named client to the audio inputs that are not the server's.
int ConnectInto(jack_client_t* client, const std::string& from) {
    int connected = 0;
    const char** outs =
        jack_get_ports(client, (from + ":.*").c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    const char** ins = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
    std::vector<std::string> targets;
    for (const char** i = ins; i && *i; ++i)
        if (std::string(*i).rfind("system:", 0) != 0) targets.push_back(*i);
    for (size_t n = 0; outs && outs[n] && n < targets.size(); ++n) {
        const int rc = jack_connect(client, outs[n], targets[n].c_str());
        if (rc == 0 || rc == EEXIST) ++connected;
    }
    if (outs) jack_free(outs);
    if (ins) jack_free(ins);
    return connected;
}

} // namespace

TEST_F(TFormTest, TheSoundCardsInputFromJackIsRecorded) {
    jacktest::TJackServer server;
    const std::string why = server.Start(48000);
    if (!why.empty()) GTEST_SKIP() << why;
    if (!OnPath("jack_simple_client")) GTEST_SKIP() << "jack_simple_client is not installed";
    SetCaptureBackend(nullptr); // the real capture, which finds the server
    int jack = -1;
    const std::vector<TCaptureDriver> drivers = CaptureDrivers();
    for (size_t i = 0; i < drivers.size(); ++i)
        if (drivers[i].Name.rfind("JACK", 0) == 0 && drivers[i].HasId) jack = int(i);
    if (jack < 0) GTEST_SKIP() << "no JACK capture device is listed";
    {
        TOrvanelfmMain form(Services, {});
        CapturePort = jack;
        CaptureDevice = drivers[size_t(jack)].Id;
        DsRecFreq = 48000; // the server's rate
        DsRecBps = 16;
        ASSERT_TRUE(form.SaveSettings());
    }
    TOrvanelfmMain form(Services, {});
    ASSERT_EQ(UseBassMidi.load(), 0);
    ASSERT_TRUE(CaptureStream && CaptureStream->Active()) << "the capture did not start";
    jacktest::TJackWatch watch;
    ASSERT_TRUE(watch.Open());
    TChild sine;
    ASSERT_TRUE(sine.Start({"jack_simple_client", "sine"}));
    ASSERT_TRUE(watch.WaitForPort("sine:output1", std::chrono::seconds(20)));
    auto deadline = jacktest::Clock::now() + std::chrono::seconds(20);
    int connected = 0;
    while ((connected = ConnectInto(watch.Client(), "sine")) == 0 && jacktest::Clock::now() < deadline)
        watch.WaitCycles(1, std::chrono::seconds(1));
    ASSERT_GT(connected, 0) << "the sine reaches no input of the player";

    const std::string file = Dir.File("input.wav");
    auto* dialog = &form.RecordSaveDialog();
    QTimer::singleShot(0, dialog, [&] {
        dialog->selectFile(QString::fromStdString(file));
        static_cast<QDialog*>(dialog)->accept(); // as the Save button does
    });
    form.ui->SpeedButton14->click();
    ASSERT_TRUE(CurrentRecording.Running());
    // A second of sound reaches the file.
    deadline = jacktest::Clock::now() + std::chrono::seconds(30);
    while (CurrentRecording.BytesWritten() < 4 * 48000 && jacktest::Clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_GE(CurrentRecording.BytesWritten(), 4u * 48000) << "the capture reached the file too little";
    form.ui->SpeedButton14->click();
    EXPECT_FALSE(CurrentRecording.Running());

    // The client's left channel: 0.2 of full scale at the rate over its 200-sample table, 240 Hz.
    const std::vector<int16_t> samples = WavSamples(file);
    ASSERT_GE(samples.size(), 2u * 48000 / 2);
    const size_t last = samples.size() / 2 - 1;
    size_t first = 0;
    while (first < last && std::abs(int(samples[2 * first])) < 2000) ++first; // the sine's arrival
    ASSERT_LT(first + 24000, last) << "no sound in the file";
    int peak = 0, crossings = 0;
    for (size_t f = first; f < first + 24000; ++f) {
        peak = std::max(peak, std::abs(int(samples[2 * f])));
        crossings += (samples[2 * f] < 0) != (samples[2 * f + 2] < 0);
    }
    EXPECT_NEAR(peak, 6554, 700);
    EXPECT_NEAR(crossings / 2.0 / 0.5, 240, 10) << "Hz";
}
