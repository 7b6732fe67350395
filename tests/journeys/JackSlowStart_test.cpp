// The JACK server does not answer while the player starts, as on a machine that gives it no time:
// the window shows all the same, the player says once what it waits for, and the song is heard
// once the server answers.
#include <gtest/gtest.h>

#include "tests/journeys/Journey.h"

namespace {

class TPlayerJackSlowStart : public journey::TJourney {};

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

TEST_F(TPlayerJackSlowStart, TheWindowShowsWhileTheServerIsStillAndTheSongIsHeardOnceItAnswers) {
    // Still until the window is up: a start that waited on the server would never show it.
    Server.Pause();
    const bool shown = Launch({ORVANEL_SOURCE_DIR "/data/demo.mid"});
    Server.Resume();
    ASSERT_TRUE(shown) << "no window while the server did not answer\n" << Log();
    ASSERT_NO_FATAL_FAILURE(ConnectEar());
    EXPECT_TRUE(Ear.WaitForSound(jacktest::Audible, std::chrono::seconds(60)))
        << "silent once the server answered\n"
        << Log();
    const std::string log = Log();
    EXPECT_EQ(Count(log, "does not answer; the sound starts when it does."), 1u) << log;
}

} // namespace
