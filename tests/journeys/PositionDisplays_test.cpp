// The time and bar/beat/tick readouts of a playing song on the real X server: they follow the song,
// and a full stop leaves them as a freshly started player draws them, though each frame of the
// song sent the screen only the characters that changed.
#include <QPainter>
#include <gtest/gtest.h>

#include "tests/SmfBytes.h"
#include "tests/journeys/Journey.h"

namespace {

using namespace std::chrono_literals;
using journey::WaitUntil;

// A note every half second for a minute.
std::string Notes(const TempFolder& dir) {
    return dir.Write("notes.mid", smf::HalfSecondNotes());
}

class TPositionDisplaysJourney : public journey::TJourney {
protected:
    // Both readouts as the screen shows them now; null when the window could not be read.
    QImage Readouts() {
        const QImage window = Picture(Window);
        if (window.isNull()) return {};
        const QRect time = Places.TimeDisplay, position = Places.PosDisplay;
        QImage both(time.width() + position.width(), std::max(time.height(), position.height()),
                    QImage::Format_RGB32);
        both.fill(Qt::black);
        QPainter painter(&both);
        painter.drawImage(0, 0, window.copy(time).convertToFormat(QImage::Format_RGB32));
        painter.drawImage(time.width(), 0, window.copy(position).convertToFormat(QImage::Format_RGB32));
        return both;
    }
};

TEST_F(TPositionDisplaysJourney, AFullStopLeavesTheReadoutsAsAFreshPlayerDrawsThem) {
    ASSERT_FALSE(Places.TimeDisplay.isEmpty()) << "the form gave no place for the readouts";
    ASSERT_TRUE(Launch()) << Log();
    QImage fresh;
    ASSERT_TRUE(WaitUntil([&] { return !(fresh = Readouts()).isNull(); }, 30s));
    Player.Stop();
    ASSERT_TRUE(WaitForExit(60s)) << Log();

    ASSERT_TRUE(Launch({Notes(Dir)})) << Log();
    ASSERT_TRUE(WaitUntil([&] { return Readouts() != fresh && !Readouts().isNull(); }, 60s))
        << "the readouts did not follow the song";
    const QImage playing = Readouts();
    ASSERT_TRUE(WaitUntil([&] { return Readouts() != playing; }, 30s)) << "the readouts stood still";
    Click(Places.Stop);
    EXPECT_TRUE(WaitUntil([&] { return Readouts() == fresh; }, 30s))
        << "the stopped readouts differ from a fresh player's\n"
        << Log();
}

} // namespace
