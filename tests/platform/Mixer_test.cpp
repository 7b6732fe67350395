/*
 * Drives the mixer functions over a fake card with one speaker line and one volume control, and
 * over the ALSA backend. A control is looked up by line and type, then read or written through its
 * ID with one value per channel. Changes reach the program as messages posted to the window given
 * at opening, so a test sees them only once that window's queue is processed. The test that alters
 * a real card's volume runs only on request and writes the old value back.
 */
#include "platform/winmm/Mixer.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include "platform/windows/Messages.h"

namespace {

// Built from the inside out, because each list holds a copy: the control must be complete before
// it goes into the line, and the line before it goes into the device. The channels differ, 10 and
// 20, so swapped values would show.
TFakeMixerDevice OneLineCard() {
    TFakeMixerControl volume;
    volume.Type = MIXERCONTROL_CONTROLTYPE_VOLUME;
    volume.Values = {10, 20};
    TFakeMixerLine speakers;
    speakers.ComponentType = MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    speakers.Controls = {volume};
    TFakeMixerDevice d;
    d.Name = "Card";
    d.Destinations = {speakers};
    return d;
}

// Keeps its own reference to the fake card, through which tests announce changes and count open
// handles.
struct MixerLayer : ::testing::Test {
    std::shared_ptr<TFakeMixer> Fake =
        std::make_shared<TFakeMixer>(std::vector<TFakeMixerDevice>{OneLineCard()});
    void SetUp() override { SetMixerBackend(Fake); }
    void TearDown() override { SetMixerBackend(nullptr); }
};

} // namespace

TEST_F(MixerLayer, RefusesBadDevicesHandlesAndBuffers) {
    HMIXER h = nullptr;
    EXPECT_EQ(mixerGetNumDevs(), 1u);
    EXPECT_EQ(mixerOpen(&h, 1, 0, 0), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(mixerOpen(&h, 0, 0, 0), MMSYSERR_NOERROR);

    MIXERCONTROL c;
    ASSERT_EQ(mixerGetLineControls(h, 0xFFFF0000, MIXERCONTROL_CONTROLTYPE_VOLUME, &c), MMSYSERR_NOERROR);
    // The line exists but has no such control, which is a different error from the unknown line
    // below.
    EXPECT_EQ(mixerGetLineControls(h, 0xFFFF0000, MIXERCONTROL_CONTROLTYPE_BASS, &c), MIXERR_INVALCONTROL);
    EXPECT_EQ(mixerGetLineControls(h, 0xFFFF0003, MIXERCONTROL_CONTROLTYPE_VOLUME, &c), MIXERR_INVALLINE);
    MIXERCONTROLDETAILS details;
    // Uses the ID from the one lookup that succeeded; the two refused ones above went through the
    // same c.
    details.dwControlID = c.dwControlID;
    details.cChannels = 2;
    // The buffer must hold cChannels values; one value for two channels is refused, not read
    // partly.
    details.paDetails.assign(1, 0); // one value short
    EXPECT_EQ(mixerGetControlDetails(h, &details), MMSYSERR_INVALPARAM);
    details.paDetails.assign(2, 0);
    ASSERT_EQ(mixerGetControlDetails(h, &details), MMSYSERR_NOERROR);
    EXPECT_EQ(details.paDetails, (std::vector<int32_t>{10, 20}));

    ASSERT_EQ(mixerClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(Fake->OpenNow(0), 0);
    // A closed handle is refused, not followed.
    MIXERCAPS caps;
    // h still holds its old value, so the calls below must recognise it as closed.
    EXPECT_EQ(mixerGetDevCaps(h, &caps), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mixerGetControlDetails(h, &details), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mixerClose(h), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(mixerGetDevCaps(nullptr, &caps), MMSYSERR_INVALHANDLE);
}

TEST_F(MixerLayer, ChangesArePostedToTheWindowWithHandleAndControl) {
    // Declared before the window, whose handler refers to it, so it is destroyed after the window.
    std::vector<TMessage> seen;
    TMessageReceiver window([&](const TMessage& m) {
        seen.push_back(m);
        return 0;
    });
    HMIXER h = nullptr;
    ASSERT_EQ(mixerOpen(&h, 0, window.Handle(), CALLBACK_WINDOW), MMSYSERR_NOERROR);
    // Device 0, control 1: the control's ID comes back as LParam and the mixer handle as WParam.
    Fake->Change(0, 1, {5, 5});
    window.ProcessMessages();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Msg, MM_MIXM_CONTROL_CHANGE);
    EXPECT_EQ(seen[0].WParam, reinterpret_cast<WPARAM>(h));
    EXPECT_EQ(seen[0].LParam, 1);
    mixerClose(h);
    Fake->Change(0, 1, {6, 6}); // nobody is told of a closed handle
    EXPECT_EQ(window.ProcessMessages(), 0);
}

TEST(MixerAlsa, ADeviceBeyondTheCardsOpensNothing) {
    // Holds on every machine: on one without a card (CI) the count is 0 and device 0 is refused.
    auto alsa = CreateAlsaMixerBackend();
    std::unique_ptr<TMixerDevice> opened;
    // The count is one past the last index, whatever number of cards there is.
    EXPECT_EQ(alsa->Open(
                  alsa->DeviceCount(), [](uint32_t) {}, opened),
              MMSYSERR_BADDEVICEID);
    EXPECT_EQ(opened, nullptr);
}

// Changes the real card's master volume for a moment: run only where asked for.
TEST(MixerAlsa, CardMasterVolumeIsReadWrittenAnnouncedAndPutBack) {
    // Any value counts as set, even 0, since only the variable's presence is tested.
    if (!std::getenv("ORVANEL_TEST_ALSA_CARD"))
        GTEST_SKIP()
            << "touches the sound card's master volume; set ORVANEL_TEST_ALSA_CARD=1 on a machine with one";
    SetMixerBackend(CreateAlsaMixerBackend());
    if (mixerGetNumDevs() == 0) {
        // GTEST_SKIP leaves the test at once, so the backend has to be removed before it.
        SetMixerBackend(nullptr);
        GTEST_SKIP() << "this machine has no sound card";
    }
    TMessageReceiver window([](const TMessage&) { return 0; });
    HMIXER h = nullptr;
    ASSERT_EQ(mixerOpen(&h, 0, window.Handle(), CALLBACK_WINDOW), MMSYSERR_NOERROR);
    MIXERLINE speakers;
    ASSERT_EQ(mixerGetLineInfo(h, &speakers, MIXER_GETLINEINFOF_DESTINATION), MMSYSERR_NOERROR);
    EXPECT_EQ(speakers.dwComponentType, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS);
    MIXERCONTROL volume;
    if (mixerGetLineControls(h, speakers.dwLineID, MIXERCONTROL_CONTROLTYPE_VOLUME, &volume) !=
        MMSYSERR_NOERROR) {
        mixerClose(h);
        SetMixerBackend(nullptr);
        GTEST_SKIP() << "the card has no Master or Speaker volume";
    }
    MIXERCONTROLDETAILS details;
    details.dwControlID = volume.dwControlID;
    details.cChannels = 1;
    details.paDetails.assign(1, 0);
    ASSERT_EQ(mixerGetControlDetails(h, &details), MMSYSERR_NOERROR);
    // Kept from before the first write, to be put back at the end.
    const int32_t before = details.paDetails[0];
    MIXERCONTROLDETAILS changed = details;
    // Goes to the other end of the range so that the write is a real change the card can announce:
    // with a range of 0 to 100, 40 becomes 0 and 0 becomes 100.
    changed.paDetails[0] = before == volume.lMinimum ? volume.lMaximum : volume.lMinimum;
    ASSERT_EQ(mixerSetControlDetails(h, &changed), MMSYSERR_NOERROR);
    ASSERT_EQ(mixerGetControlDetails(h, &details), MMSYSERR_NOERROR);
    EXPECT_EQ(details.paDetails[0], changed.paDetails[0]);
    // An EXPECT, like the check above it, so that a failure does not end the test before the
    // volume is put back.
    EXPECT_TRUE(window.WaitMessage(5000)) << "the card announced no change";
    details.paDetails[0] = before;
    EXPECT_EQ(mixerSetControlDetails(h, &details), MMSYSERR_NOERROR);
    // Read again from the card, because details already holds the value just written and would
    // match by itself.
    ASSERT_EQ(mixerGetControlDetails(h, &details), MMSYSERR_NOERROR);
    EXPECT_EQ(details.paDetails[0], before);
    EXPECT_EQ(mixerClose(h), MMSYSERR_NOERROR);
    SetMixerBackend(nullptr);
}
