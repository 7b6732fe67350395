#include "PlaybackFixture.h"

namespace {

using TrackOutputs = PlaybackTest;

TEST_F(TrackOutputs, OneOutputPerTrackOnOneDevice) {
    Load(MakeSong(480, std::vector<std::vector<TEv>>(17)));
    EXPECT_EQ(Outputs.GetOutputCount(), 17);
    EXPECT_EQ(Loop->OpenNow(0), 1);
    EXPECT_EQ(Outputs.GetOutput(17), nullptr);
    EXPECT_EQ(Outputs.GetOutput(3)->Track, Song->GetTrack(3));

    auto other = MakeSong(480, std::vector<std::vector<TEv>>(2));
    Outputs.SetMidiData(other.get());
    EXPECT_TRUE(Outputs.Active());
    EXPECT_EQ(Outputs.GetOutputCount(), 2);
    Outputs.SetActive(false);
    EXPECT_EQ(Loop->OpenNow(0), 0);
    Outputs.SetMidiData(Song.get());
}

// The reset command rebuilds the outputs while the song plays: the new ones go on from the
// current tick, without replaying the song so far.
TEST_F(TrackOutputs, OutputsRebuiltWhilePlayingGoOnFromTheCurrentTick) {
    std::vector<TEv> notes;
    for (uint32_t t = 1; t < 100; t += 2) {
        notes.push_back(Note(t, 0, 60, 100));
        notes.push_back(NoteOff(t + 1, 0, 60));
    }
    Load(MakeSong(500, {{}, notes}));
    Seq->SetPlay(true);
    Run(20);
    EXPECT_EQ(NoteOns().size(), 10u);
    Outputs.SetActive(false);
    Outputs.SetActive(true);
    Run(10);
    EXPECT_EQ(NoteOns().size(), 15u);

    // Stopped, the next start sends the state up to its tick again, notes left out.
    Seq->Stop();
    Outputs.SetActive(false);
    Outputs.SetActive(true);
    Seq->SetPlay(true);
    EXPECT_EQ(NoteOns().size(), 15u);
    Run(4);
    EXPECT_EQ(NoteOns().size(), 17u);
}

TEST_F(TrackOutputs, AllNotesOffOnEachPortInUse) {
    Load(MakeSong(480, {{}, {}}));
    Outputs.AllNotesOff();
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 48u);
    EXPECT_EQ(sent[0], (TMsg{0xE0, 0x00, 0x40}));
    EXPECT_EQ(sent[1], (TMsg{0xB0, 123, 0}));
    EXPECT_EQ(sent[2], (TMsg{0xB0, 120, 0}));

    // Multi-port: ports 3, 2, 1 and 0, each behind its cable select.
    MultiPortActive = true;
    Loop->Clear();
    Outputs.AllNotesOff();
    sent = Sent();
    std::vector<int> cables;
    for (auto& m : sent)
        if (m[0] == 0xF5 && m.size() == 2) cables.push_back(m[1]);
    EXPECT_EQ(cables, (std::vector<int>{4, 3, 2, 1}));
    EXPECT_EQ(Sent([](const TMsg& m) { return m[0] >= 0xB0 && m[0] < 0xF0; }).size(), 4u * 48);

    // At the natural end of a song the tails ring out.
    MultiPortActive = false;
    LoopJumping = true;
    Loop->Clear();
    Outputs.AllNotesOff();
    EXPECT_EQ(Sent().size(), 32u);
    EXPECT_TRUE(Controllers(120).empty());

    // The main window's loop jump: the bend centre alone.
    LoopSeeking = true;
    Loop->Clear();
    Outputs.AllNotesOff();
    EXPECT_EQ(Sent().size(), 16u);
    EXPECT_TRUE(Controllers(123).empty());
}

} // namespace
