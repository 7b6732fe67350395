// The channel view's frames as pixels, from a scripted source.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPainter>
#include <optional>

#include "dialogs/SpectDrawing.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/QtTestApp.h"

namespace {

// Stands in for the sound engine. Empty Bins or Samples make the matching call return false, which
// is how a test says that the engine has no data.
struct TScriptedSource : TSpectSource {
    std::optional<std::array<float, 1024>> Bins;
    std::optional<std::vector<float>> Samples;
    std::array<uint32_t, 16> Levels{};
    TSpectHeaderFacts Facts;
    int NameRequests = 0;

    bool Fft(float* bins) override {
        if (!Bins) return false;
        std::copy(Bins->begin(), Bins->end(), bins);
        return true;
    }
    bool Wave(float* samples, uint32_t frames) override {
        // Samples are interleaved left and right, so a request for some number of frames needs
        // twice as many floats. A shorter script counts as no data, not as a partly filled wave.
        if (!Samples || Samples->size() < 2 * frames) return false;
        std::copy(Samples->begin(), Samples->begin() + 2 * frames, samples);
        return true;
    }
    uint32_t ChannelLevel(int channel) override { return Levels[size_t(channel)]; }
    TSpectHeaderFacts HeaderFacts() override { return Facts; }
    void RequestChannelNames() override { ++NameRequests; }
};

constexpr uint32_t Black = 0, TextGrey = 0xE8E8E8;
// The highest level used here. One row stands for 16384 of it without numbers, and 2048383 / 16384
// is just over 125, which is where the 125 in the bar tests comes from.
constexpr uint32_t Full = 127 * 127 * 127;

// Only the low 24 bits are kept, so the result compares directly with Pixel, Black and TextGrey.
uint32_t Ramp(int level) {
    return TSpectDrawing::RampColor(level) & 0xFFFFFF;
}

// Header, names and, by default, numbers are off, so a test sees bare bars unless it switches text
// on. Mode 0 is the spectrum, 1 the logarithmic bands, 2 the waveform and 3 the channel bars.
TSpectOptions Options(int mode, bool numbers = false) {
    TSpectOptions o;
    o.Mode = mode;
    o.DisplayInfo = false;
    o.ChannelNumbers = numbers;
    o.ProgramNames = false;
    return o;
}

// The highest lit row of column x, -1 when the column is black.
int TopRow(const TSpectDrawing& d, int x) {
    // Rows count upwards from 0 at the bottom, the opposite of QImage's y, so the search starts at
    // the top.
    for (int r = 128 * d.Multiplier() - 1; r >= 0; --r)
        if (d.Pixel(x, r) != Black) return r;
    return -1;
}

struct SpectDrawing : ::testing::Test {
    // Qt's fonts need an application object, so it has to exist before a test body makes its first
    // drawing.
    SpectDrawing() { EnsureApplication(); }
    TScriptedSource Source;
};

} // namespace

TEST_F(SpectDrawing, FullChannelGivesItsHeightWithAndWithoutNumbers) {
    Source.Levels[0] = Full;
    Source.Levels[15] = 16383; // below one step: the bottom row only
    // The multiplier m is the window size: 1 gives 360 by 128 pixels and 2 doubles both. A channel
    // takes 22 * m columns, of which 18 * m are the bar, starting 6 * m in.
    for (int m : {1, 2}) {
        TSpectDrawing d(m);
        ASSERT_TRUE(d.DrawFrame(Options(3, false), Source));
        const int x = 6 * m;
        EXPECT_EQ(TopRow(d, x), 125 * m) << m;
        EXPECT_EQ(TopRow(d, x + 18 * m - 1), 125 * m);
        EXPECT_EQ(TopRow(d, x + 18 * m), -1); // the gap after the bar
        EXPECT_EQ(d.Pixel(x, 0), Ramp(0));
        // The colour follows the height before scaling: at m = 2 the top row is 250, yet its
        // colour is still step 125.
        EXPECT_EQ(d.Pixel(x, 125 * m), Ramp(125));
        EXPECT_EQ(TopRow(d, (22 * 15 + 6) * m), 0);

        ASSERT_TRUE(d.DrawFrame(Options(3, true), Source));
        // With numbers on, the bar starts above them, at row 12 for m = 1 and row 15 for m = 2. A
        // full bar then rises 114 * m rows, to 126 or 243, which stays inside the picture. Its
        // colours start at step 6 rather than 0.
        const int lift = 3 * m + 9;
        EXPECT_EQ(TopRow(d, x), 114 * m + lift) << m;
        EXPECT_EQ(d.Pixel(x, lift), Ramp(6));
        EXPECT_EQ(d.Pixel(x, lift - 1), Black);
        EXPECT_EQ(d.Pixel(x, 114 * m + lift), Ramp(114 + 6));
    }
}

TEST_F(SpectDrawing, ChannelNumbersTenToSixteenStartThreePixelsFurtherLeft) {
    TSpectDrawing d(1);
    ASSERT_TRUE(d.DrawFrame(Options(3, true), Source));
    // The leftmost text pixel of channel c's number, relative to its centre column.
    auto left = [&](int c) {
        // Channel c's number is centred at column 22 * c + 14. The search covers 12 columns on
        // either side and the lowest 12 rows, and gives 99 when it finds no text.
        const int centre = 22 * c + 14;
        for (int x = centre - 12; x < centre + 12; ++x)
            for (int r = 0; r < 12; ++r)
                if (d.Pixel(x, r) == TextGrey) return x - centre;
        return 99;
    };
    // Without this stop, a missing number would put the marker 99 into the differences below.
    ASSERT_NE(left(0), 99) << "no number drawn";
    EXPECT_EQ(left(9), left(0) - 3);  // "10" and "1" start with the same glyph
    EXPECT_EQ(left(15), left(0) - 3); // "16"
}

TEST_F(SpectDrawing, FullScaleBinReachesTheTopRow) {
    for (int m : {1, 2}) {
        TSpectDrawing d(m);
        // The bins are filled anew for both sizes. Even column x shows bin x / 2 + 1 at either
        // size, so the larger window shows more bins, not wider ones.
        Source.Bins.emplace();
        Source.Bins->fill(0);
        (*Source.Bins)[1] = 1.0f;  // column 0
        (*Source.Bins)[3] = 0.01f; // column 4: sqrt(0.01) * 3 * 128m - 4
        ASSERT_TRUE(d.DrawFrame(Options(0), Source));
        // The height formula gives 3 * 128 - 4 = 380 rows for a full bin at m = 1, far past the
        // top, so it is cut to row 127.
        EXPECT_EQ(TopRow(d, 0), 128 * m - 1);
        // At m = 1 this is 38.4 - 4, cut to row 34; at m = 2 it is 76.8 - 4, cut to row 72.
        EXPECT_EQ(TopRow(d, 4), int(0.1f * 3 * 128 * m - 4));
        // Odd columns are the mean of their neighbours, rounded half up.
        EXPECT_EQ(TopRow(d, 1), (128 * m - 1 + -4 + 1) / 2);
        // A silent bin counts as -4 in the mean, not as 0: at m = 1 column 3 is (34 - 4 + 1) / 2 =
        // 15. Column 2 itself stays black because its height is below zero.
        EXPECT_EQ(TopRow(d, 3), (int(0.1f * 3 * 128 * m - 4) - 4 + 1) / 2);
        EXPECT_EQ(TopRow(d, 2), -1);
        EXPECT_EQ(TopRow(d, 360 * m - 1), -1);
    }
}

TEST_F(SpectDrawing, LogarithmicBandsTakeTheirBins) {
    // First and last bin of each band.
    const std::pair<int, int> bands[30] = {
        {1, 1},     {2, 2},     {3, 3},     {4, 4},     {5, 5},     {6, 6},     {7, 7},     {8, 8},
        {9, 9},     {10, 10},   {11, 11},   {12, 13},   {14, 17},   {18, 22},   {23, 28},   {29, 36},
        {37, 45},   {46, 58},   {59, 73},   {74, 93},   {94, 119},  {120, 151}, {152, 192}, {193, 244},
        {245, 309}, {310, 393}, {394, 499}, {500, 634}, {635, 806}, {807, 1023}};
    for (int m : {1, 2}) {
        TSpectDrawing d(m);
        for (int b = 0; b < 30; ++b) {
            // One bin is lit at a time, at both ends of a band. Since the next band starts one bin
            // later, an edge moved by a single bin would light the wrong band.
            for (int bin : {bands[b].first, bands[b].second}) {
                Source.Bins.emplace();
                Source.Bins->fill(0);
                (*Source.Bins)[size_t(bin)] = 1.0f;
                ASSERT_TRUE(d.DrawFrame(Options(1), Source));
                for (int other = 0; other < 30; ++other) {
                    const int x = 12 * m * other;
                    EXPECT_EQ(TopRow(d, x) >= 0, other == b)
                        << "bin " << bin << " band " << other << " m " << m;
                }
                // A band is 12 * m columns wide. Its bar is level up to column 12 * m - 3 and the
                // gap begins right after: at column 10 of 12, or 22 of 24.
                EXPECT_EQ(TopRow(d, 12 * m * b + 12 * m - 3), TopRow(d, 12 * m * b));
                EXPECT_EQ(TopRow(d, 12 * m * b + 12 * m - 2), -1); // the band's gap
            }
        }
    }
}

TEST_F(SpectDrawing, WaveformPutsPlusOneOnTheBottomRow) {
    for (int m : {1, 2}) {
        TSpectDrawing d(m);
        // The wave takes one stereo frame per column, so 360 * m frames need twice as many floats;
        // with fewer the source would report no data.
        Source.Samples = std::vector<float>(size_t(2 * 360 * m));
        for (size_t i = 0; i < Source.Samples->size(); i += 2) {
            (*Source.Samples)[i] = 1.0f;      // left
            (*Source.Samples)[i + 1] = -1.0f; // right
        }
        ASSERT_TRUE(d.DrawFrame(Options(2), Source));
        for (int x : {0, 100, 360 * m - 1}) {
            // The picture is upside down against the usual plot: the left channel's +1 lies on row
            // 0 and the right channel's -1 on the top row. Steady samples light nothing between
            // them.
            EXPECT_EQ(d.Pixel(x, 0), Ramp(0));
            EXPECT_EQ(d.Pixel(x, 128 * m - 1), Ramp(126));
            EXPECT_EQ(d.Pixel(x, 5), Black);
        }
        // A jump is joined by a vertical run in the new column.
        (*Source.Samples)[2 * 10] = -1.0f;
        ASSERT_TRUE(d.DrawFrame(Options(2), Source));
        // The walk starts one row above the previous column's pixel.
        for (int r = 1; r < 128 * m; ++r) EXPECT_NE(d.Pixel(10, r), Black) << r;
        EXPECT_EQ(d.Pixel(10, 0), Black);
        EXPECT_EQ(d.Pixel(9, 64), Black);
    }
}

TEST_F(SpectDrawing, NoEngineDataKeepsTheLastFrame) {
    TSpectDrawing d(1);
    Source.Levels[3] = Full;
    ASSERT_TRUE(d.DrawFrame(Options(3), Source));
    // copy() gives the test pixels of its own, which later frames drawn into the same object can't
    // change.
    const QImage before = d.Image().copy();
    for (int mode : {0, 1, 2}) {
        TSpectOptions o = Options(mode);
        o.DisplayInfo = true; // no header either
        // Modes 0 and 1 find no bins and mode 2 no samples. The result must be false and the
        // channel bars from before must still stand, so a short break in the sound doesn't blank
        // the view.
        EXPECT_FALSE(d.DrawFrame(o, Source));
        EXPECT_EQ(d.Image(), before) << mode;
    }
}

TEST_F(SpectDrawing, NamesAreAskedForOnceAndDrawnFromTheTable) {
    // The raised flag is what makes a frame ask for the names. The first frame asks and clears it,
    // so the second must not ask again.
    ChannelNamesChanged = true;
    {
        // The inner block releases the lock before any frame is drawn, because one thread can't
        // take a std::mutex twice.
        std::lock_guard<std::mutex> lock(ChannelNamesLock);
        ChannelPatchNames.fill("000 ---");
        ChannelPatchNames[0] = "025 Steel Guitar";
    }
    TSpectDrawing d(1);
    TSpectOptions o = Options(3, true);
    o.ProgramNames = true;
    ASSERT_TRUE(d.DrawFrame(o, Source));
    ASSERT_TRUE(d.DrawFrame(o, Source));
    EXPECT_EQ(Source.NameRequests, 1);
    EXPECT_FALSE(ChannelNamesChanged);
    // The name runs downwards just left of x = 22, below y = 36 and above the numbers' clip.
    int lit = 0;
    // Here y counts from the top, so 127 - y turns it into a row. The limit of 20 lit pixels is
    // loose on purpose: the exact count depends on the font the desktop supplies.
    for (int x = 8; x < 22; ++x)
        for (int y = 36; y < 108; ++y) lit += d.Pixel(x, 127 - y) == TextGrey;
    EXPECT_GT(lit, 20);
    // These are rows 19 to 13, between the names and the channel numbers, so a long name must be
    // cut off before it reaches the numbers.
    for (int x = 8; x < 22; ++x)
        for (int y = 108; y < 115; ++y) EXPECT_NE(d.Pixel(x, 127 - y), TextGrey) << x << "," << y;
}

// The facts pile up from one check to the next, so later forms show which fact wins. Without an
// engine only the padded note counts appear.
TEST(SpectHeaderText, FormsOfTheHeader) {
    TSpectHeaderFacts f;
    f.ActiveNotes = 5;
    f.MaxActiveNotes = 12;
    EXPECT_EQ(SpectHeaderText(f, 1), "Notes: 005/012 ");

    f.Engine = true;
    f.Stream = true;
    f.Cpu = 7.4f;
    f.ActiveVoices = 3.6f;
    f.MaxActiveVoices = 10;
    f.Rate = 44100;
    f.Flags = 0x100;
    f.FontSamples = {2048000};
    // Numbers are rounded and padded: 7.4 becomes 07 and 3.6 becomes 004. Flag 0x100 means 32 bit,
    // and 2048000 bytes / 1024 are 2000 KB.
    EXPECT_EQ(SpectHeaderText(f, 1), "Cpu: 07% • Voices: 004/010 • Format: 44100Hz 32bit • Sfont: 002000 KB");
    // The sizes of all fonts are added before the unit is chosen: 1600000000 bytes are 1525.9 MB,
    // cut to 1525.
    f.FontSamples = {800000000, 800000000};
    EXPECT_EQ(SpectHeaderText(f, 2),
              "Cpu: 07% • Voices: 004/010 • Format: 44100Hz 32bit • Soundfont samples: 001525 MB");
    // A size of -1 marks a memory-mapped font, and one such font is enough to replace the sum,
    // whatever size the other has.
    f.FontSamples = {-1, 5000};
    EXPECT_EQ(SpectHeaderText(f, 1), "Cpu: 07% • Voices: 004/010 • Format: 44100Hz 32bit • Memory mapped");
    EXPECT_EQ(SpectHeaderText(f, 2),
              "Cpu: 07% • Voices: 004/010 • Format: 44100Hz 32bit • Soundfont samples: Memory mapped");

    f.VSTi = true;
    f.Flags = 0;
    EXPECT_EQ(SpectHeaderText(f, 1), "Cpu: 07% • Notes: 005/012 • Format: 44100Hz 16bit • VSTi");
    // VSTi is still set here, so the router's form takes precedence over it and replaces the
    // format as well.
    f.Router = true;
    EXPECT_EQ(SpectHeaderText(f, 1), "Cpu: 07% • Notes: 005/012 • Brennock");
}

// Text laid out for earlier frames never stays in place of what the frame says now: after the
// names, the header and the options change, the frame is the one a fresh view draws.
TEST_F(SpectDrawing, ChangedTextIsWhatTheNextFrameShows) {
    auto names = [](const char* first) {
        std::lock_guard<std::mutex> lock(ChannelNamesLock);
        ChannelPatchNames.fill("000 ---");
        ChannelPatchNames[0] = first;
    };
    TSpectOptions o = Options(3, true);
    o.ProgramNames = o.DisplayInfo = true;
    Source.Facts.Engine = true;
    Source.Levels[0] = Full;
    TSpectDrawing kept(1);
    names("025 Steel Guitar");
    Source.Facts.Cpu = 5;
    ASSERT_TRUE(kept.DrawFrame(o, Source));
    const QImage first = kept.Image().copy();
    struct TStep {
        const char* Name;
        float Cpu;
        bool Numbers;
    };
    // The first three steps change the name, the load and the numbers in turn, keeping what the
    // steps before set. The fourth puts all three back, so text kept from any earlier frame would
    // show up.
    for (const TStep step : {TStep{"048 Strings", 5, true}, TStep{"048 Strings", 61, true},
                             TStep{"048 Strings", 61, false}, TStep{"025 Steel Guitar", 5, true}}) {
        names(step.Name);
        Source.Facts.Cpu = step.Cpu;
        o.ChannelNumbers = step.Numbers;
        ASSERT_TRUE(kept.DrawFrame(o, Source));
        // A new drawing has no text from earlier frames, which makes it the reference for the one
        // that is kept.
        TSpectDrawing fresh(1);
        ASSERT_TRUE(fresh.DrawFrame(o, Source));
        EXPECT_EQ(kept.Image(), fresh.Image()) << step.Name << " " << step.Cpu << " " << step.Numbers;
    }
    EXPECT_EQ(kept.Image(), first); // back where it began
}

// The header, drawn once and then set on each frame, is the text the painter draws straight onto
// the frame, over bars that reach it, at both sizes and for each of its lengths.
TEST_F(SpectDrawing, HeaderIsThePaintersOwnText) {
    // Full bars reach row 125 of 128, up into the header's lines, so the text is compared over lit
    // pixels and not just over black.
    Source.Levels.fill(Full);
    for (int m : {1, 2}) {
        TSpectDrawing d(m);
        TSpectDrawing bare(m);
        TSpectOptions o = Options(3);
        for (bool engine : {false, true}) {
            Source.Facts.Engine = engine;
            Source.Facts.FontSamples = {engine ? 800000000 : 0, 800000000};
            o.DisplayInfo = false;
            ASSERT_TRUE(bare.DrawFrame(o, Source));
            QImage expected = bare.Image().copy();
            {
                o.DisplayInfo = true;
                ASSERT_TRUE(d.DrawFrame(o, Source));
                // The painter's block ends before the comparison, so painting on the image is
                // finished by then. The font is taken from d after its frame, so both texts use
                // the face that was really drawn with.
                QPainter painter(&expected);
                painter.setFont(d.HeaderFontUsed());
                painter.setPen(QColor::fromRgb(0xFFE8E8E8));
                painter.drawText(QRect(3, 1, 360 * m, 30), Qt::AlignLeft | Qt::AlignTop,
                                 QString::fromStdString(SpectHeaderText(Source.Facts, m)));
            }
            EXPECT_EQ(d.Image(), expected) << "m=" << m << " engine=" << engine;
        }
    }
}

// Every form of the header shows whole at both sizes, in whatever face the desktop gives Tahoma:
// its text fits the line, and no lit pixel of it reaches the window's right edge.
TEST_F(SpectDrawing, EveryFormOfTheHeaderFitsItsLine) {
    TSpectHeaderFacts f;
    f.ActiveNotes = f.MaxActiveNotes = 999;
    std::vector<TSpectHeaderFacts> forms = {f};
    f.Engine = f.Stream = true;
    f.Cpu = 99;
    f.ActiveVoices = f.MaxActiveVoices = 999;
    f.Rate = 96000;
    f.Flags = 0x100;
    // The two sizes give the form with a sum in MB and the one for memory-mapped fonts. Counts of
    // 999 and a load of 99 fill their padded fields.
    for (int32_t size : {800000000, -1}) {
        f.FontSamples = {size, 800000000};
        forms.push_back(f);
    }
    f.VSTi = true;
    forms.push_back(f);
    f.Router = true;
    forms.push_back(f);
    for (int m : {1, 2})
        for (const TSpectHeaderFacts& form : forms) {
            const std::string text = SpectHeaderText(form, m);
            SCOPED_TRACE("m=" + std::to_string(m) + " '" + text + "'");
            TSpectDrawing d(m);
            TSpectOptions o = Options(3);
            o.DisplayInfo = true;
            Source.Facts = form;
            ASSERT_TRUE(d.DrawFrame(o, Source));
            // The text starts at x = 3, which leaves 357 pixels at m = 1 and 717 at m = 2.
            EXPECT_LE(QFontMetrics(d.HeaderFontUsed()).horizontalAdvance(QString::fromStdString(text)),
                      360 * m - 3);
            int right = -1;
            // The measured width alone doesn't show where glyphs are lit, so the top 16 * m lines
            // are searched as well. The channel levels are zero in this test, so no bar reaches
            // these lines.
            for (int y = 0; y < 16 * m; ++y)
                for (int x = 0; x < 360 * m; ++x)
                    if (d.Pixel(x, 128 * m - 1 - y) != Black) right = std::max(right, x);
            // A header that was not drawn at all would pass the limit on the right, so some text
            // must be lit beyond column 40.
            EXPECT_GT(right, 40);
            EXPECT_LT(right, 360 * m - 2);
        }
}
