/*
 * Drives a TMidiMixer against a scripted sound card and checks what it reads, writes and reports.
 * Helper functions build card descriptions, Use() hands them to a fake backend installed through
 * SetMixerBackend, and activating the mixer opens a handle and looks up its controls. Changes
 * travel back the other way: the fake queues notices on the mixer's notify window, and
 * ProcessMessages on the test's thread turns them into OnControlChange calls. A mixer has to be
 * destroyed before the backend is replaced or removed. The last test swaps in the ALSA backend and
 * makes its checks when the machine reports no mixer.
 */
#include "playback/cmpMidiMixer.h"

#include <gtest/gtest.h>
#include <thread>

#include "tests/ExpectThrow.h"

namespace {

// Flags of 0 give a control one value per channel. The default maximum of 65535 serves the
// volumes; a control with another range passes its own.
TFakeMixerControl Control(uint32_t type, std::vector<int32_t> values, uint32_t flags = 0,
                          int32_t max = 65535) {
    TFakeMixerControl c;
    c.Type = type;
    c.Values = std::move(values);
    c.Flags = flags;
    c.Max = max;
    return c;
}
TFakeMixerControl Volume(std::vector<int32_t> v) {
    return Control(MIXERCONTROL_CONTROLTYPE_VOLUME, std::move(v));
}
TFakeMixerControl Mute(std::vector<int32_t> v) {
    // The uniform flag makes the first value stand for the whole line, so Mute({1, 0}) reads back
    // as 1 on both sides.
    return Control(MIXERCONTROL_CONTROLTYPE_MUTE, std::move(v), MIXERCONTROL_CONTROLF_UNIFORM, 1);
}

TFakeMixerLine Line(uint32_t type, uint32_t channels, std::vector<TFakeMixerControl> controls,
                    std::vector<TFakeMixerLine> sources = {}) {
    TFakeMixerLine l;
    l.ComponentType = type;
    l.Channels = channels;
    l.Controls = std::move(controls);
    l.Sources = std::move(sources);
    return l;
}

// A recording line first, then the speakers with all four controls and two sources, the
// synthesizer mono and second.
TFakeMixerDevice Card(const std::string& name, int32_t base = 0) {
    TFakeMixerDevice d;
    d.Name = name;
    // Tests rely on this order: Destinations[1] is the speaker line and its Controls[2] the
    // treble. The base is added to the values but not to the mutes, so a reading tells which card
    // it came from: with base 10000 the left speaker volume is 11000 and the synthesizer 10700.
    // Bass has a maximum of 100 where the volumes have 65535, which shows that the maximum is
    // looked up per control.
    d.Destinations = {
        Line(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2, {Volume({base + 1, base + 1})}),
        Line(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2,
             {Volume({base + 1000, base + 2000}), Mute({1, 0}),
              Control(MIXERCONTROL_CONTROLTYPE_TREBLE, {base + 30, base + 31}),
              Control(MIXERCONTROL_CONTROLTYPE_BASS, {base + 40, base + 41}, 0, 100)},
             {Line(MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED, 2, {Volume({base + 5, base + 6})}),
              Line(MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER, 1, {Volume({base + 700}), Mute({0})})}),
    };
    return d;
}

// Holds one set of fake cards and the mixer that uses them. Nothing is opened until a test
// activates the mixer, so device ids and failures can be arranged first.
struct MidiMixer : ::testing::Test {
    // Shared with the installed backend, so a test can still ask for open counts after the mixer
    // is gone.
    std::shared_ptr<TFakeMixer> Fake;
    std::unique_ptr<TMidiMixer> Mixer;
    // Filled in order of delivery by the handler that Use() installs; a test that replaces
    // OnControlChange ends the recording.
    std::vector<TMixerControlType> Changes;

    void Use(std::vector<TFakeMixerDevice> devices) {
        // The backend goes in before the mixer is made. On a repeated call the earlier mixer must
        // already be reset, or the assignment below would destroy it, and close its handle, with
        // the new backend in place.
        Fake = std::make_shared<TFakeMixer>(std::move(devices));
        SetMixerBackend(Fake);
        Mixer = std::make_unique<TMidiMixer>();
        // A loading mixer just stores Active, so loading is ended here to let a later SetActive
        // reach the device.
        Mixer->Loaded();
        Mixer->OnControlChange = [this](TMidiMixer* sender, TMixerControlType c) {
            EXPECT_EQ(sender, Mixer.get());
            Changes.push_back(c);
        };
    }
    void TearDown() override {
        // The mixer goes first so that its handle is closed through the backend that opened it.
        Mixer.reset();
        SetMixerBackend(nullptr);
    }
    // Side 0 is left and side 1 is right. A mono or uniform control gives its single value for
    // both.
    std::pair<int32_t, int32_t> Value(TMixerControlType c) {
        return {Mixer->GetControlValue(c, 0), Mixer->GetControlValue(c, 1)};
    }
};

using Pair = std::pair<int32_t, int32_t>;

} // namespace

TEST(MMError, MessageNamesCategoryCodeTextAndFunction) {
    struct Case {
        MMRESULT Code;
        const char* Function;
        const char* Message;
    };
    // The rows sit around the category borders: 20 still has a text of its own, 21 keeps the
    // System category but has no text, and 0 and 2000 belong to neither category.
    const Case cases[] = {
        {5, "mixerGetLineControls",
         "Multimedia System Error 5 - Device handle is invalid in mixerGetLineControls"},
        {12, "f",
         "Multimedia System Error 12 - Handle being used simultaneously on another thread (eg callback) in "
         "f"},
        {20, "f", "Multimedia System Error 20 - Driver does not call DriverCallback in f"},
        {21, "f", "Multimedia System Error 21 - Unknown error in f"},
        {1024, "f", "Multimedia Mixer Error 1024 - Invalid Mixer Line in f"},
        {1026, "mixerOpen", "Multimedia Mixer Error 1026 - Invalid Mixer Value in mixerOpen"},
        {0, "f", "Multimedia Unknown Error 0 - Unknown error in f"},
        {2000, "f", "Multimedia Unknown Error 2000 - Unknown error in f"},
    };
    for (const auto& c : cases) {
        EMMError e(c.Code, c.Function);
        EXPECT_STREQ(e.what(), c.Message);
        EXPECT_EQ(e.Code, c.Code);
    }
}

TEST_F(MidiMixer, StaysClosedUntilActivatedThenReadsTheSpeakerAndSynthesizerControls) {
    Use({Card("A")});
    EXPECT_FALSE(Mixer->Active());
    // OpenCount adds up the opens so far while OpenNow counts handles still held, so this line
    // proves that creating and loading the mixer touched no device.
    EXPECT_EQ(Fake->OpenCount(0), 0);

    Mixer->SetActive(true);
    EXPECT_TRUE(Mixer->Active());
    EXPECT_EQ(Fake->OpenNow(0), 1);
    for (int c = 0; c < MixerControlCount; ++c) EXPECT_TRUE(Mixer->HasControl(TMixerControlType(c))) << c;
    EXPECT_EQ(Value(mtAudioVolume), Pair(1000, 2000));
    EXPECT_EQ(Value(mtAudioMute), Pair(1, 1)); // uniform: one value for both sides
    EXPECT_EQ(Value(mtAudioTreble), Pair(30, 31));
    EXPECT_EQ(Value(mtAudioBass), Pair(40, 41));
    EXPECT_EQ(Value(mtMidiVolume), Pair(700, 700)); // a mono line
    EXPECT_EQ(Value(mtMidiMute), Pair(0, 0));
    EXPECT_EQ(Mixer->GetControlMax(mtAudioBass), 100);
    EXPECT_EQ(Mixer->GetControlMax(mtAudioMute), 1);

    Mixer->SetActive(false);
    EXPECT_FALSE(Mixer->Active());
    EXPECT_EQ(Fake->OpenNow(0), 0);
}

TEST_F(MidiMixer, WhileLoadingActiveIsOnlyStored) {
    Use({Card("A")});
    // Set after Use(), which has already ended loading. Active() then reports the stored wish, so
    // a true result is no proof of an open handle.
    Mixer->Loading = true;
    Mixer->SetActive(true);
    EXPECT_TRUE(Mixer->Active());
    EXPECT_EQ(Fake->OpenCount(0), 0);
}

TEST_F(MidiMixer, DeviceIdChoosesTheMixerAndFallsBackToDeviceZero) {
    struct Case {
        int32_t Id;
        bool SecondFails;
        int Opened;
    };
    // With two cards, ids -2, -1 and 2 are out of range and end on device 0. In the last row id 1
    // exists but refuses to open, which leads to device 0 as well.
    const Case cases[] = {{-2, false, 0}, {1, false, 1}, {2, false, 0}, {-1, false, 0}, {1, true, 0}};
    for (const auto& c : cases) {
        auto second = Card("B", 10000);
        if (c.SecondFails) second.OpenResult = MMSYSERR_ERROR;
        Use({Card("A"), second});
        Mixer->SetMidiDeviceID(c.Id);
        EXPECT_EQ(Mixer->MidiDeviceID(), c.Id);
        EXPECT_FALSE(Mixer->Active()) << "a closed mixer only stores the device";
        Mixer->SetActive(true);
        EXPECT_EQ(Fake->OpenNow(uint32_t(c.Opened)), 1) << c.Id;
        // The value proves which card was read: 1000 from the first, 10000 + 1000 from the second.
        EXPECT_EQ(Value(mtAudioVolume).first, c.Opened == 0 ? 1000 : 11000) << c.Id;
        // Closes the handle while its own backend is still installed, before the next round calls
        // Use().
        Mixer.reset();
        EXPECT_EQ(Fake->OpenNow(0) + Fake->OpenNow(1), 0);
    }
}

TEST_F(MidiMixer, ADeviceChangeReopensOnTheNewDeviceAndKeepsNothingOfTheOld) {
    auto second = Card("B", 10000);
    // Index 2 follows volume and mute. If the reopen kept old lookups, the first card's treble of
    // 30 and 31 would still show up below.
    second.Destinations[1].Controls.erase(second.Destinations[1].Controls.begin() + 2); // no treble
    Use({Card("A"), second});
    Mixer->SetActive(true);
    Mixer->SetMidiDeviceID(1);
    EXPECT_TRUE(Mixer->Active());
    EXPECT_EQ(Fake->OpenNow(0), 0);
    EXPECT_EQ(Fake->OpenNow(1), 1);
    EXPECT_EQ(Value(mtMidiVolume).first, 10700);
    EXPECT_FALSE(Mixer->HasControl(mtAudioTreble));
    EXPECT_EQ(Value(mtAudioTreble), Pair(0, 0));
    EXPECT_EQ(Mixer->GetControlMax(mtAudioTreble), 0);
}

TEST_F(MidiMixer, WithoutAnyMixerTheOpenRaisesAndHoldsNothing) {
    // A machine without a sound card: the fallback to device 0 fails too, and nothing is read
    // through a handle that was never opened.
    Use({});
    // Caught by hand because both the code and the text are checked; the text must name the open
    // as the failing call.
    try {
        Mixer->SetActive(true);
        FAIL() << "no EMMError";
    } catch (const EMMError& e) {
        EXPECT_EQ(e.Code, MMSYSERR_BADDEVICEID);
        EXPECT_STREQ(e.what(), "Multimedia System Error 2 - Device ID out of range in mixerOpen");
    }
    EXPECT_FALSE(Mixer->Active());
    for (int c = 0; c < MixerControlCount; ++c) {
        EXPECT_FALSE(Mixer->HasControl(TMixerControlType(c)));
        EXPECT_EQ(Value(TMixerControlType(c)), Pair(0, 0));
    }
    Mixer->SetControlValue(mtAudioVolume, 5, 5); // no handle: nothing happens
}

TEST_F(MidiMixer, ALookupErrorRaisesAndClosesTheHandleEveryTime) {
    auto card = Card("A");
    // The open itself succeeds and the control lookup after it fails, so each attempt holds a
    // handle that must be given back before the exception leaves. Three attempts therefore give
    // three opens and none left.
    card.LookupResult = MMSYSERR_INVALHANDLE;
    Use({card});
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_THROW_MESSAGE(Mixer->SetActive(true), EMMError,
                             "Multimedia System Error 5 - Device handle is invalid in mixerGetLineControls");
        EXPECT_FALSE(Mixer->Active());
        EXPECT_EQ(Fake->OpenNow(0), 0) << "attempt " << attempt;
    }
    EXPECT_EQ(Fake->OpenCount(0), 3);
}

TEST_F(MidiMixer, ASpeakerLineWithoutVolumeLeavesTheAudioControlsToTheLastDestination) {
    TFakeMixerDevice d;
    // No destination here is a speaker line with a volume, so the search runs through to the
    // recording line and its 80 and 81 become the audio volume. The mute on the speaker line is
    // then passed over, because the other audio controls are sought on the line that was chosen.
    d.Destinations = {
        Line(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, {Mute({1})},
             {Line(MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED, 2, {}),
              Line(MIXERLINE_COMPONENTTYPE_SRC_SYNTHESIZER, 2, {Volume({300, 301})})}),
        Line(MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2, {Volume({80, 81})}),
    };
    Use({d});
    Mixer->SetActive(true);
    EXPECT_EQ(Value(mtAudioVolume), Pair(80, 81));
    EXPECT_FALSE(Mixer->HasControl(mtAudioMute)) << "sought on the recording line, which has none";
    // The last line has no sources of its own: the speaker line's count finds the synthesizer.
    ASSERT_TRUE(Mixer->HasControl(mtMidiVolume));
    EXPECT_EQ(Value(mtMidiVolume), Pair(300, 301));
}

TEST_F(MidiMixer, MissingControlsReadAsZeroAndWritesToThemDoNothing) {
    TFakeMixerDevice d;
    d.Destinations = {Line(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2, {Volume({9, 9})})};
    Use({d});
    Mixer->SetActive(true);
    for (auto c : {mtAudioMute, mtAudioTreble, mtAudioBass, mtMidiVolume, mtMidiMute}) {
        EXPECT_FALSE(Mixer->HasControl(c));
        EXPECT_EQ(Value(c), Pair(0, 0));
        Mixer->SetControlValue(c, 3, 4);
    }
    // The writes above must stop before the backend, not merely leave the values at zero.
    EXPECT_TRUE(Fake->Writes(0).empty());
}

TEST_F(MidiMixer, WritesSpreadLeftAndRightOverTheLineChannels) {
    auto card = Card("A");
    // Four channels with a left and a right value: 100 and 200 are repeated as 100, 200, 100, 200.
    // Uniform and mono controls take the left value and drop the right one.
    card.Destinations[1].Channels = 4;
    Use({card});
    Mixer->SetActive(true);
    Mixer->SetControlValue(mtAudioVolume, 100, 200);
    Mixer->SetControlValue(mtAudioMute, 1, 0);
    Mixer->SetControlValue(mtMidiVolume, 50, 60);
    EXPECT_EQ(Value(mtAudioVolume), Pair(100, 200));
    auto writes = Fake->Writes(0);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].Values, (std::vector<int32_t>{100, 200, 100, 200}));
    EXPECT_EQ(writes[1].Values, (std::vector<int32_t>{1}));  // uniform
    EXPECT_EQ(writes[2].Values, (std::vector<int32_t>{50})); // mono synthesizer line
}

TEST_F(MidiMixer, ANoticeRereadsItsControlWithItsLinesChannelCount) {
    Use({Card("A")});
    Mixer->SetActive(true);
    MIXERCONTROL treble;
    // A second handle is used just to learn the treble's control id. It is closed before the
    // notices are raised.
    HMIXER probe = nullptr;
    ASSERT_EQ(mixerOpen(&probe, 0, 0, 0), MMSYSERR_NOERROR);
    ASSERT_EQ(mixerGetLineControls(probe, 0xFFFF0001, MIXERCONTROL_CONTROLTYPE_TREBLE, &treble),
              MMSYSERR_NOERROR);
    mixerClose(probe);

    Fake->Notify(0, 9999); // matches no control
    // Both notices are processed, hence the 2 below, but the first leads to no OnControlChange.
    // Reread as a mono line, the treble would give 70 on both sides.
    Fake->Change(0, treble.dwControlID, {70, 71});
    EXPECT_EQ(Mixer->NotifyWindow().ProcessMessages(), 2);
    // Two channels of the speaker line, not the one of the synthesizer line.
    EXPECT_EQ(Changes, std::vector<TMixerControlType>{mtAudioTreble});
    EXPECT_EQ(Value(mtAudioTreble), Pair(70, 71));
}

TEST_F(MidiMixer, NoticesFromAnotherThreadArriveOnTheOwnerThread) {
    Use({Card("A")});
    Mixer->SetActive(true);
    Mixer->SetControlValue(mtMidiVolume, 1, 1); // announced to every handle, ours too
    // The thread just queues notices. The handler runs inside ProcessMessages on the test's
    // thread, so Changes needs no lock.
    std::thread other([&] {
        for (int32_t v = 0; v < 50; ++v) Fake->Change(0, 1, {v, v}); // 1 is the recording line's volume
    });
    other.join();
    int delivered = 0;
    // One notice from the mixer's own write and 50 from the thread make 51. The wait has a limit,
    // so a lost notice ends the loop and fails the count instead of hanging.
    while (delivered < 51 && Mixer->NotifyWindow().WaitMessage(10000))
        delivered += Mixer->NotifyWindow().ProcessMessages();
    EXPECT_EQ(delivered, 51);
    EXPECT_EQ(Changes, std::vector<TMixerControlType>{mtMidiVolume})
        << "notices of other controls are ignored";
}

TEST_F(MidiMixer, NoticesOfAClosedHandleAndAnExceptionInTheHandlerGoNowhereHarmful) {
    Use({Card("A"), Card("B", 10000)});
    Mixer->SetActive(true);
    Mixer->SetControlValue(mtAudioVolume, 1, 2); // a notice of device 0 is now queued
    // The reopen leaves the old notice in the queue. Matched by control alone it could pass for a
    // change on the second card, so it must be dropped for belonging to the closed handle.
    Mixer->SetMidiDeviceID(1);
    Mixer->NotifyWindow().ProcessMessages();
    EXPECT_TRUE(Changes.empty());

    std::string caught;
    Mixer->OnException = [&](const std::exception& e) { caught = e.what(); };
    Mixer->OnControlChange = [](TMidiMixer*, TMixerControlType) { throw Exception("handler failed"); };
    Mixer->SetControlValue(mtAudioVolume, 1, 2);
    // The exception is handed to OnException and does not leave ProcessMessages, which still
    // counts the message as processed.
    EXPECT_EQ(Mixer->NotifyWindow().ProcessMessages(), 1);
    EXPECT_EQ(caught, "handler failed");
}

TEST(MidiMixerOnAlsa, WithoutASoundCardActivatingReportsTheOpenAndWaitsForNothing) {
    SetMixerBackend(CreateAlsaMixerBackend());
    if (mixerGetNumDevs() != 0) {
        // There is no fixture to clean up here, so the backend is removed before the skip returns.
        SetMixerBackend(nullptr);
        GTEST_SKIP() << "this machine has a sound card; the card itself is tested by MixerAlsa (opt-in)";
    }
    {
        // The inner block destroys the mixer before the backend is removed below.
        TMidiMixer mixer;
        mixer.Loaded();
        EXPECT_THROW(mixer.SetActive(true), EMMError);
        EXPECT_FALSE(mixer.Active());
    }
    SetMixerBackend(nullptr);
}
