// Recording as a user meets it: the player on the built sound libraries and the no-sound device
// plays, the Record button writes what the engine's DSP delivered, and Debian's soxi, ffprobe and
// lame read the files. Each record mode, the formats, the passes per channel and the failures.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "core/RecordingRules.h"
#include "core/RecordingState.h"
#include "playback/Dynamic_Bass.h"
#include "playback/unitBassOutput.h"
#include "player/AcmSavedialog.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/ChildProcess.h"
#include "tests/ScopedValue.h"
#include "tests/SmfBytes.h"
#include "tests/player/FaultyWaveFiles.h"
#include "tests/player/FormTest.h"

namespace {

using Clock = std::chrono::steady_clock;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, so callers see a missing file and an empty one alike.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// What a program printed, trimmed; empty when it could not run.
std::string Output(const std::vector<std::string>& args) {
    TChild child;
    if (!child.Start(args, true)) return {};
    std::string text;
    char buffer[512];
    // The pipe is drained before the wait: a child that prints more than the pipe holds would
    // block in its write while the test blocked on its exit. The loop ends at 0, the end of
    // output, and at -1, an error.
    for (ssize_t n; (n = read(child.Out, buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
    child.Wait();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// The shell's command -v prints where it finds a program and nothing when there is none, so empty
// output means not installed. The name is pasted into the shell's text, so pass a plain word.
bool Installed(const char* program) {
    return !Output({"sh", "-c", std::string("command -v ") + program}).empty();
}

// The data chunk of a WAV file.
std::string WavData(const std::string& path) {
    const std::string bytes = ReadAll(path);
    // The walk starts after the 12 bytes of RIFF, size and WAVE. Each chunk has a 4-byte name and
    // a 4-byte size before its body: a 16-byte format chunk at 12 leads to 12 + 8 + 16 = 36, and
    // if data stands there its samples begin at 44. A file too short for a chunk header gives an
    // empty result.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        // A size larger than the rest of the file is harmless, as substr stops at the end of the
        // string.
        if (bytes.compare(at, 4, "data") == 0) return bytes.substr(at + 8, size);
        at += 8 + size;
    }
    return {};
}

// Reinterprets raw bytes as samples in the machine's byte order. Bytes left over after the last
// whole sample are dropped: 7 bytes give three int16_t values.
template <typename T> std::vector<T> Samples(const std::string& data) {
    std::vector<T> v(data.size() / sizeof(T));
    std::memcpy(v.data(), data.data(), v.size() * sizeof(T));
    return v;
}

// A song at 500 ms a quarter (480 ticks), its notes short and half a second apart: channel 1
// sounds once, channel 2 twice, channel 10 three times, so the count of a file's sounds tells
// whose it is however long a loaded machine takes to start the song.
std::string ThreeChannelSong() {
    using namespace smf;
    Bytes body = Tempo(0);
    uint32_t delta = 0;
    // Channels count from 0 here, so 0, 1 and 9 are the song's channels 1, 2 and 10. A note lasts
    // 96 ticks, 100 ms, and ends with a note-on of velocity 0; 384 more ticks pass before the
    // next, so the starts lie 480 ticks, 500 ms, apart. The sixth note ends at tick 2496, and the
    // end event 1728 ticks later makes the song 4224 ticks, or 4.4 seconds.
    for (auto [channel, key] : {std::pair{0, 60}, {1, 67}, {1, 67}, {9, 38}, {9, 38}, {9, 38}}) {
        body = Cat({body, NoteOn(delta, channel, key), NoteOn(96, channel, key, 0)});
        delta = 384;
    }
    // A second and a half of silence at the end: what the engine renders late is still the song's.
    const Bytes file = Smf(0, 480, {Track(Cat({body, Meta(288 + 1440, 0x2F, {})}))});
    return std::string(file.begin(), file.end());
}

// The engine's blocks as the recorder took them: a DSP after RecordDspProc keeps each one with
// whether a recording ran then.
struct TTap {
    static void Proc(HDSP, DWORD, void* buffer, DWORD length, void* user) {
        auto* tap = static_cast<TTap*>(user);
        // The engine can call this from its own thread while the test waits or compares, so the
        // vectors and counters change only under the lock.
        std::lock_guard lock(tap->Lock);
        // Read once for the whole block, so both uses below agree even if the recording stops
        // meanwhile. The recorder saw the block a little earlier, so at a start or stop the two
        // may differ about one block; the tests allow for that.
        const bool running = CurrentRecording.Running();
        if (Use32bitFloat) {
            const auto* f = static_cast<const float*>(buffer);
            tap->Floats.insert(tap->Floats.end(), f, f + length / 4);
            // A float engine fills both vectors, one short for each float, so the two stay the
            // same length and one index serves either.
            for (DWORD i = 0; i < length / 4; ++i) tap->Shorts.push_back(FloatSampleTo16(f[i]));
        } else {
            const auto* s = static_cast<const int16_t*>(buffer);
            tap->Shorts.insert(tap->Shorts.end(), s, s + length / 2);
        }
        if (running) tap->RunningSamples += Use32bitFloat ? length / 4 : length / 2;
        // The block is already appended, so its length is taken off again to get the index of its
        // first sample. With 5000 shorts held after a block of 1000, the recording began at 4000.
        // Later blocks and later recordings leave the value alone.
        if (running && tap->FirstRunning < 0)
            tap->FirstRunning = int64_t(tap->Shorts.size() - (Use32bitFloat ? length / 4 : length / 2));
        tap->Block = Use32bitFloat ? length / 4 : length / 2;
        tap->Changed.notify_all();
    }
    uint64_t Running() {
        std::lock_guard lock(Lock);
        return RunningSamples;
    }
    // Waits until a recording has run for that many samples.
    bool WaitForRunning(uint64_t samples) {
        // The wait gives up the lock while it sleeps, which lets Proc add blocks. It returns false
        // if the count is not reached within 30 seconds. The count covers both channels and is not
        // reset between recordings, so a wait for more sound adds to Running().
        std::unique_lock lock(Lock);
        return Changed.wait_for(lock, std::chrono::seconds(30), [&] { return RunningSamples >= samples; });
    }
    // Guards the members below. A test that reads the vectors directly takes it too, because the
    // tap stays on the stream until the fixture is destroyed.
    std::mutex Lock;
    std::condition_variable Changed;
    // Holds what was delivered since the tap was set, recorded or not, with left and right
    // interleaved.
    std::vector<int16_t> Shorts;
    std::vector<float> Floats;
    uint64_t RunningSamples = 0, Block = 0;
    int64_t FirstRunning = -1;
};

// Where the file's samples stand in what the DSP delivered: the offset near the first block that
// ran, or -1.
template <typename T>
int64_t FindIn(const std::vector<T>& delivered, const std::vector<T>& file, int64_t near, int64_t block) {
    // An empty file would match at the first offset tried and pass as found, so it counts as not
    // found.
    if (file.empty()) return -1;
    // The search covers two blocks either side of the expected start, one sample at a time: near
    // 5000 with blocks of 1000 it tries 3000 to 7000. The length check comes first so that the
    // comparison cannot read past the delivered samples.
    for (int64_t at = std::max<int64_t>(0, near - 2 * block); at <= near + 2 * block; ++at)
        if (at + int64_t(file.size()) <= int64_t(delivered.size()) &&
            std::equal(file.begin(), file.end(), delivered.begin() + at))
            return at;
    return -1;
}

// Gives 1 for the same waveform at any volume, near 0 for unrelated sound and -1 for an inverted
// one. Silence on either side gives 0 instead of a division by zero. Both ranges must lie inside
// their vectors, as nothing is checked here.
double Correlation(const std::vector<int16_t>& a, size_t aStart, const std::vector<int16_t>& b, size_t bStart,
                   size_t n) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        const double x = a[aStart + i], y = b[bStart + i];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// Runs the real form with a tap on its engine. A test sets its switches and calls Make, fills in
// Answer, then records and plays as a user would. Answer has to be ready before Record, since the
// click opens the save dialog and returns once it is answered.
class TRecordingTest : public TFormTest {
protected:
    TRecordingTest() {
        {
            // A first form saves the output device and is gone before the test's own form is made,
            // which then starts from the saved settings. The library folder is set only after this
            // one has closed.
            TOrvanelfmMain form(Services, {});
            form.OutputDevice = 0; // the no-sound device: no card needed
            EXPECT_TRUE(form.SaveSettings());
        }
        Services.LibraryFolder = std::string(ORVANEL_BIN_DIR) + "/";
    }
    ~TRecordingTest() override {
        // The tap goes first, then the form. Members are destroyed in reverse order, so Tap would
        // otherwise die before Form while the engine could still call Proc with its address.
        if (Form && BassStream && TapHandle) BASS_ChannelRemoveDSP(BassStream, TapHandle);
        Form.reset();
    }
    // The form on the engine, the tap on its stream, no pause between songs.
    void Make(const std::vector<std::string>& songs) {
        Form = std::make_unique<TOrvanelfmMain>(Services, std::vector<std::string>{});
        for (const std::string& song : songs) Form->AddToPlaylist(song);
        Form->Settings.RepeatAll1 = false; // the list ends after its last song
        ASSERT_NE(UseBassMidi.load(), 0);
        ASSERT_NE(BassStream, 0u);
        // The stream exists only once the form has started the engine, so the tap cannot be set
        // earlier. Its address is handed to BASS as the user pointer, so Tap must stay where it is
        // while the DSP is set.
        TapHandle = BASS_ChannelSetDSP(BassStream, TTap::Proc, &Tap, 0);
        ASSERT_NE(TapHandle, 0u);
        Form->Settings.Pause1Tag = 0;
        Form->RecordSaveDialog().installEventFilter(&Answer);
    }
    void Mode(QAction* item) { Form->FileMode1Click(item); }
    void Record() { Form->ui->SpeedButton14->click(); }
    std::string Label() {
        return Form->ui->Label14->isHidden() ? "" : Form->ui->Label14->text().toStdString();
    }

    // Answers the save dialog each time it shows: what the test wants done in it, then the name.
    struct TAnswer : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override {
            // False lets the event go on to the dialog, which needs it to appear.
            if (event->type() != QEvent::Show) return false;
            auto* dialog = static_cast<TAcmSavedialog*>(watched);
            ++Shown;
            // The dialog is still being shown at this point, so the answer is queued and runs from
            // the event loop afterwards. InDialog comes before the name because a format picked
            // there can change which kind of file the dialog saves.
            QTimer::singleShot(0, dialog, [this, dialog] {
                if (InDialog) InDialog(*dialog);
                dialog->selectFile(QString::fromStdString(Name));
                // QDialog has accept as a public virtual function, so the call through the base
                // still runs the dialog's own version.
                static_cast<QDialog*>(dialog)->accept(); // as the Save button does
            });
            return false;
        }
        std::string Name;
        std::function<void(TAcmSavedialog&)> InDialog;
        // Counts the times the dialog appeared, so a test can tell that a batch or a set of passes
        // asked only once.
        int Shown = 0;
    } Answer;
    std::unique_ptr<TOrvanelfmMain> Form;
    TTap Tap;
    HDSP TapHandle = 0;
    std::string Demo = std::string(ORVANEL_SOURCE_DIR) + "/data/demo.mid";
};

// The engine's own format, as soxi and ffprobe read the file.
struct TProbe {
    std::string Codec, Rate, Channels;
};
TProbe Probe(const std::string& file) {
    TProbe p;
    // With p=0 ffprobe leaves out the section name and prints a bare line such as
    // pcm_s16le,44100,2, which is split at the commas. If it prints nothing, all three fields stay
    // empty.
    const std::string text = Output({"ffprobe", "-v", "error", "-show_entries",
                                     "stream=codec_name,sample_rate,channels", "-of", "csv=p=0", file});
    std::stringstream fields(text);
    std::getline(fields, p.Codec, ',');
    std::getline(fields, p.Rate, ',');
    std::getline(fields, p.Channels, ',');
    return p;
}

// Asked of the running stream, so Make must come first. The tests compute their waits and expected
// rates from it and do not assume 44100.
uint32_t EngineRate() {
    BASS_CHANNELINFO info{};
    BASS_ChannelGetInfo(BassStream, &info);
    return info.freq;
}

} // namespace

TEST_F(TRecordingTest, ASessionInSixteenBitsHoldsWhatTheEngineDelivered) {
    if (!Installed("soxi") || !Installed("ffprobe")) GTEST_SKIP() << "soxi or ffprobe is not installed";
    // Set before Make and the dialog, so that the session is written as 16-bit samples, which the
    // comparison below expects.
    TScopedValue<std::atomic<bool>> noFloat(Enable32bitRec, false);
    Make({Demo});
    Answer.Name = Dir.File("session.wav");
    Record();
    ASSERT_EQ(Answer.Shown, 1);
    ASSERT_TRUE(CurrentRecording.Running());
    EXPECT_EQ(Label(), "Recording"); // Session Mode writes at once
    EXPECT_TRUE(Services.RecordingAwake);
    Form->PlaylistPos = 1;
    Form->btnPlayClick();
    // Two seconds of two channels: 176400 samples at 44100 Hz.
    ASSERT_TRUE(Tap.WaitForRunning(2 * 2 * EngineRate()));
    Record();
    EXPECT_FALSE(CurrentRecording.Running());
    EXPECT_FALSE(Form->ui->SpeedButton14->isChecked());
    EXPECT_EQ(Label(), "");
    EXPECT_FALSE(Services.RecordingAwake);
    Form->btnStopClick(true);

    const std::string rate = std::to_string(EngineRate());
    EXPECT_EQ(Output({"soxi", "-r", Answer.Name}), rate);
    EXPECT_EQ(Output({"soxi", "-c", Answer.Name}), "2");
    EXPECT_EQ(Output({"soxi", "-b", Answer.Name}), "16");
    const TProbe probe = Probe(Answer.Name);
    EXPECT_EQ(probe.Codec, "pcm_s16le");
    EXPECT_EQ(probe.Rate, rate);
    std::lock_guard lock(Tap.Lock);
    const auto file = Samples<int16_t>(WavData(Answer.Name));
    EXPECT_NEAR(double(file.size()), double(Tap.RunningSamples), double(Tap.Block)); // within a block
    EXPECT_GE(FindIn(Tap.Shorts, file, Tap.FirstRunning, int64_t(Tap.Block)), 0) << "not the DSP's samples";
    // soxi counts a sample once for both channels, hence half the number of values.
    EXPECT_EQ(Output({"soxi", "-s", Answer.Name}), std::to_string(file.size() / 2));
}

TEST_F(TRecordingTest, AFloatSessionIsAFloatWaveOfTheEngineSamples) {
    if (!Installed("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    // The engine's sample format has to be chosen before Make creates the stream. Float recording
    // itself starts switched off, so only the dialog's check box can turn it on.
    TScopedValue<bool> engineFloat(Use32bitFloat, true);
    TScopedValue<std::atomic<bool>> floatRec(Enable32bitRec, false);
    Make({Demo});
    Answer.Name = Dir.File("float.wav");
    Answer.InDialog = [](TAcmSavedialog& dialog) {
        ASSERT_TRUE(dialog.checkbox1->isEnabled());
        // setChecked does not count as a click in Qt, so the click handler is called by hand.
        dialog.checkbox1->setChecked(true);
        dialog.checkbox1Click();
    };
    Record();
    Form->PlaylistPos = 1;
    Form->btnPlayClick();
    ASSERT_TRUE(Tap.WaitForRunning(2 * EngineRate()));
    Record();
    Form->btnStopClick(true);
    const std::string bytes = ReadAll(Answer.Name);
    // The smallest header with an 18-byte format chunk: 12 for RIFF, 8 + 18 for the format and 8
    // for the data chunk's name and size make 46.
    ASSERT_GE(bytes.size(), 46u);
    uint16_t tag = 0;
    // The format tag is the first field of the format chunk, 12 + 8 = 20 bytes into the file.
    std::memcpy(&tag, bytes.data() + 20, 2);
    EXPECT_EQ(tag, 3); // IEEE float
    const TProbe probe = Probe(Answer.Name);
    EXPECT_EQ(probe.Codec, "pcm_f32le");
    EXPECT_EQ(probe.Rate, std::to_string(EngineRate()));
    std::lock_guard lock(Tap.Lock);
    const auto file = Samples<float>(WavData(Answer.Name));
    EXPECT_GE(FindIn(Tap.Floats, file, Tap.FirstRunning, int64_t(Tap.Block)), 0) << "not the DSP's samples";
}

TEST_F(TRecordingTest, AnMp3SessionDecodesToWhatTheEngineDeliveredWithItsEnd) {
    if (!Installed("lame") || !Installed("ffprobe")) GTEST_SKIP() << "lame or ffprobe is not installed";
    TScopedValue<std::atomic<bool>> noFloat(Enable32bitRec, false);
    Make({Demo});
    Answer.Name = Dir.File("session.wav");
    Answer.InDialog = [](TAcmSavedialog& dialog) {
        // Stands in for the format chooser. It takes the MP3 format of 192 kbit/s, which the list
        // gives as 24000 bytes a second, and copies the whole block, since the codec's extra
        // fields follow the common ones. If none is listed it reports an error, and the file name
        // check below fails.
        dialog.ChooseFormat = [](TAcmSavedialog&) {
            for (const TAcmFormat& f : AcmFormats(&CurrentRecording.SourceFormat))
                if (f.Wave().wFormatTag == WAVE_FORMAT_MPEGLAYER3 && f.Wave().nAvgBytesPerSec == 192000 / 8) {
                    std::memcpy(CurrentRecording.RecordFormat.data(), f.Block.data(), f.Block.size());
                    return MMRESULT(0);
                }
            return MMRESULT(ACMERR_NOTPOSSIBLE);
        };
        dialog.button1Click();
    };
    Record();
    const std::string mp3 = Dir.File("session.mp3");
    // The answer was session.wav; choosing MP3 changed the extension.
    ASSERT_EQ(CurrentRecording.FileName(), mp3);
    EXPECT_EQ(Form->RecordSaveDialog().FilterIndex(), 2);
    Form->PlaylistPos = 1;
    Form->btnPlayClick();
    ASSERT_TRUE(Tap.WaitForRunning(3 * 2 * EngineRate()));
    Record();
    Form->btnStopClick(true);
    EXPECT_EQ(Probe(mp3).Codec, "mp3");
    const std::string bytes = ReadAll(mp3);
    ASSERT_GT(bytes.size(), 128u);
    // An ID3v1 tag is the last 128 bytes of a file and starts with TAG. The next check makes sure
    // the frames are not wrapped in a WAV file.
    EXPECT_EQ(bytes.substr(bytes.size() - 128, 3), "TAG");
    EXPECT_EQ(bytes.find("RIFF"), std::string::npos);
    const std::string decoded = Dir.File("decoded.wav");
    // The paths go in as $0 and $1, so spaces in them need no quoting. With lame quiet, the exit
    // status is the only thing printed.
    ASSERT_EQ(Output({"sh", "-c", "lame --quiet --decode \"$0\" \"$1\"; echo $?", mp3, decoded}), "0");
    const auto out = Samples<int16_t>(WavData(decoded));
    std::lock_guard lock(Tap.Lock);
    ASSERT_GE(Tap.FirstRunning, 0);
    const size_t start = size_t(Tap.FirstRunning), recorded = size_t(Tap.RunningSamples);
    // The decoder's output lags by the codec's delay: the lag that fits best, in whole frames.
    const size_t window = std::min<size_t>(recorded, 2 * 44100);
    double best = -1;
    size_t lag = 0;
    // Lags move by two values so that left is compared with left. They reach almost 4000 frames,
    // about 90 ms at 44100 Hz, and end sooner if the window would run past the decoded sound.
    for (size_t l = 0; l + window <= out.size() && l < 2 * 4000; l += 2) {
        const double c = Correlation(Tap.Shorts, start, out, l, window);
        if (c > best) best = c, lag = l;
    }
    std::printf("MP3 against the DSP's samples: correlation %.4f at a lag of %zu frames\n", best, lag / 2);
    EXPECT_GE(best, 0.98) << "lag " << lag;
    // The end: the last tenth of a second that ran is in the file too, flushed at the stop.
    const size_t tail = 2 * 4410;
    ASSERT_GE(out.size(), lag + recorded - 2 * Tap.Block) << "the file ends early";
    // The last two blocks are left out because the recorder and the tap may disagree about them.
    // With 264600 samples recorded and blocks of 2000, the tail runs from 251780 to 260600.
    const size_t tailStart = recorded - tail - 2 * Tap.Block;
    EXPECT_GE(Correlation(Tap.Shorts, start + tailStart, out, lag + tailStart, tail), 0.98);
}

TEST_F(TRecordingTest, SingleFileModeWaitsForTheSongAndEndsWithIt) {
    const std::string song = Dir.Write("three.mid", ThreeChannelSong());
    Make({song});
    Mode(Form->ui->FileMode1);
    Form->PlaylistPos = 1;
    // The song is opened without being played, so the recording can be armed while nothing sounds.
    ASSERT_TRUE(Form->OpenSong(song));
    Answer.Name = Dir.File("three.wav");
    Record();
    ASSERT_TRUE(CurrentRecording.Running());
    EXPECT_EQ(Label(), "Waiting");
    EXPECT_TRUE(WavData(Answer.Name).empty()); // nothing written while waiting
    Form->btnPlayClick();
    EXPECT_EQ(Label(), "Recording");
    // Two tenths of a second beyond what has already run: 17640 samples at 44100 Hz. The song is
    // far from its end then, so it is the Stop button that closes the file.
    ASSERT_TRUE(Tap.WaitForRunning(Tap.Running() + 2 * EngineRate() / 5));
    Form->btnStopClick(true); // the Stop button closes the song's file
    EXPECT_FALSE(CurrentRecording.Running());
    EXPECT_FALSE(Form->ui->SpeedButton14->isChecked());
    EXPECT_EQ(Label(), "");
    EXPECT_FALSE(WavData(Answer.Name).empty());
}

TEST_F(TRecordingTest, BatchModeGivesEachSongItsFileAfterOneDialog) {
    std::vector<std::string> songs;
    for (const char* name : {"alpha", "beta", "gamma"})
        songs.push_back(Dir.Write(std::string(name) + ".mid", ThreeChannelSong()));
    // A file of the second song's name is there already: it is kept.
    Dir.Write("beta.wav", std::string("mine"));
    // beta.wav is written before the recording starts, so the batch meets the taken name on its
    // second song and has to number its own file.
    Make(songs);
    Mode(Form->ui->BatchFileMode1);
    Form->PlaylistPos = 1;
    ASSERT_TRUE(Form->OpenSong(songs[0]));
    Answer.Name = Dir.File("alpha.wav");
    Record();
    EXPECT_EQ(Label(), "Waiting");
    Form->btnPlayClick();
    // Between two songs the player and the recorder can both be idle, so the batch's own flag has
    // to be clear as well before the files are read.
    ASSERT_TRUE(WaitFor(
        [&] {
            return !Form->Engine.Orvanel1.Play() && !CurrentRecording.Running() &&
                   !Form->RecorderState().BatchRecordingActive;
        },
        60));
    EXPECT_EQ(Answer.Shown, 1);
    // 44100 bytes are a quarter of a second in 16-bit stereo at 44100 Hz, enough to show that each
    // file holds more than a header.
    for (const char* name : {"alpha.wav", "beta (2).wav", "gamma.wav"})
        EXPECT_GT(WavData(Dir.File(name)).size(), 44100u) << name;
    EXPECT_EQ(ReadAll(Dir.File("beta.wav")), "mine");
    EXPECT_FALSE(Form->ui->SpeedButton14->isChecked());
}

TEST_F(TRecordingTest, PerChannelRecordsSoundOnlyTheirChannelAndGiveMuteAttenuateBack) {
    const std::string song = Dir.Write("three.mid", ThreeChannelSong());
    Make({song});
    Mode(Form->ui->FileMode1);
    Form->ui->PerChannelRecord1->setChecked(true);
    Form->PerChannelRecord1Click();
    // Set to true beforehand because the passes switch it off; only then does the check at the end
    // prove that it was given back.
    MuteAttenuate = true;
    Form->PlaylistPos = 1;
    ASSERT_TRUE(Form->OpenSong(song));
    Answer.Name = Dir.File("three.wav");
    Record();
    Form->btnPlayClick();
    // The song plays once in full and then once for each channel that has notes. A quiet moment
    // between passes is not the end, so the wait also asks for the index to be back at -1 and for
    // the last channel's file to exist.
    ASSERT_TRUE(WaitFor(
        [&] {
            return !Form->Engine.Orvanel1.Play() && !CurrentRecording.Running() &&
                   Form->RecorderState().PerChannelIndex == -1 &&
                   std::filesystem::exists(Dir.File("three_Ch10.wav"));
        },
        60));
    EXPECT_EQ(Answer.Shown, 1);
    EXPECT_TRUE(MuteAttenuate.load());
    // The song has no notes on channel 3, so no pass is made for it.
    EXPECT_FALSE(std::filesystem::exists(Dir.File("three_Ch03.wav")));
    // The sounds in each file: a sound ends where a tenth of a second stays quiet.
    const int64_t rate = EngineRate();
    auto sounds = [rate](const std::string& name) {
        const auto s = Samples<int16_t>(WavData(name));
        int count = 0;
        // One second before the start, so that a sound on the very first frame counts as new.
        int64_t lastLoud = -rate;
        for (size_t i = 0; i < s.size(); ++i) {
            if (std::abs(int(s[i])) <= 1000) continue;
            const int64_t frame = int64_t(i / 2);
            // Quiet samples inside a note, where the wave crosses zero, are much shorter than a
            // tenth of a second and do not split it. The 0.4 seconds between notes, 17640 frames
            // at 44100 Hz against a limit of 4410, do begin a new sound.
            if (frame - lastLoud > rate / 10) ++count;
            lastLoud = frame;
        }
        return count;
    };
    // The full recording has the notes of all three channels: 1 + 2 + 3.
    EXPECT_EQ(sounds(Dir.File("three.wav")), 6);
    for (auto [name, count] : {std::pair{"three_Ch01.wav", 1}, {"three_Ch02.wav", 2}, {"three_Ch10.wav", 3}})
        EXPECT_EQ(sounds(Dir.File(name)), count) << name;
}

TEST_F(TRecordingTest, ACodecThatCannotMakeTheFormatStartsNothing) {
    TScopedValue<std::atomic<bool>> noFloat(Enable32bitRec, false);
    Make({Demo});
    Answer.Name = Dir.File("strange.wav");
    Answer.InDialog = [](TAcmSavedialog& dialog) {
        dialog.ChooseFormat = [](TAcmSavedialog&) {
            // The tag is the first field of the format, so changing its low byte is enough. The
            // chooser still reports success, which moves the failure to the start of the
            // recording, the case under test.
            CurrentRecording.RecordFormat[0] = 0x77; // a format tag no codec here makes
            return MMRESULT(0);
        };
        dialog.button1Click();
    };
    Record();
    EXPECT_FALSE(CurrentRecording.Running());
    EXPECT_FALSE(Form->ui->SpeedButton14->isChecked());
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text, "Cannot start recording: ACM error occured.");
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Error);
    EXPECT_FALSE(std::filesystem::exists(Answer.Name));
}

TEST_F(TRecordingTest, AFullDiskStopsTheRecordingWithOneMessageThatSaysWhy) {
    auto disk = std::make_shared<TFaultyWaveFiles>();
    // This error number is where the last sentence of the expected message comes from.
    disk->WriteError = ENOSPC;
    disk->FailAfter = 100000; // half a second of sound
    TScopedWaveFiles files(disk);
    TScopedValue<std::atomic<bool>> noFloat(Enable32bitRec, false);
    Make({Demo});
    Answer.Name = Dir.File("failing.wav");
    Record();
    Form->PlaylistPos = 1;
    Form->btnPlayClick();
    ASSERT_TRUE(WaitFor([&] { return !CurrentRecording.Running(); }));
    // Notices of later blocks find no recording.
    Form->Receiver.ProcessMessages();
    EXPECT_FALSE(Form->ui->SpeedButton14->isChecked());
    // Blocks delivered after the failure may have queued notices of their own; they were processed
    // above and must not add a second box.
    ASSERT_EQ(Services.Boxes.size(), 1u);
    EXPECT_EQ(Services.Boxes[0].Text,
              "No more data can be written to failing.wav. Recording is stopped. No space left on device");
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Warning);
    Form->btnStopClick(true);
}

TEST_F(TRecordingTest, ABatchWhoseNextFileCannotBeCreatedEndsWithOneMessage) {
    // The disk refuses every file after the first.
    struct TRefusing : TWaveFileSystem {
        int Opens = 0;
        int Open(const std::string& fileName) override {
            // The first file is really created through the base class. Later ones fail as a system
            // call would, with -1 and the reason in errno.
            if (++Opens > 1) {
                errno = EACCES;
                return -1;
            }
            return TWaveFileSystem::Open(fileName);
        }
    };
    TScopedWaveFiles files(std::make_shared<TRefusing>());
    std::vector<std::string> songs;
    for (const char* name : {"one", "two", "three"})
        songs.push_back(Dir.Write(std::string(name) + ".mid", ThreeChannelSong()));
    Make(songs);
    Mode(Form->ui->BatchFileMode1);
    Form->PlaylistPos = 1;
    ASSERT_TRUE(Form->OpenSong(songs[0]));
    Answer.Name = Dir.File("one.wav");
    Record();
    Form->btnPlayClick();
    // The third song starts, where a batch still running would try again.
    ASSERT_TRUE(WaitFor([&] { return Form->PlaylistPos == 3 && Form->Engine.Orvanel1.Play(); }, 60));
    EXPECT_FALSE(CurrentRecording.Running());
    EXPECT_FALSE(Form->RecorderState().BatchRecordingActive);
    EXPECT_FALSE(Form->ui->SpeedButton14->isChecked());
    // One box, although a third song has started since: the failed second file ended the batch, so
    // no further file was tried.
    ASSERT_EQ(Services.Boxes.size(), 1u);
    // Finding the text at position 0 means that the message starts with it; the rest may vary.
    EXPECT_EQ(Services.Boxes[0].Text.rfind("Cannot create file", 0), 0u) << Services.Boxes[0].Text;
    EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Error);
    EXPECT_GT(WavData(Dir.File("one.wav")).size(), 44100u);
    Form->btnStopClick(true);
}

TEST_F(TRecordingTest, StopDuringThePassesGivesMuteAttenuateAndTheChannelsBack) {
    const std::string song = Dir.Write("three.mid", ThreeChannelSong());
    Make({song});
    Mode(Form->ui->FileMode1);
    Form->ui->PerChannelRecord1->setChecked(true);
    Form->PerChannelRecord1Click();
    MuteAttenuate = true;
    Form->PlaylistPos = 1;
    ASSERT_TRUE(Form->OpenSong(song));
    Answer.Name = Dir.File("three.wav");
    Record();
    Form->btnPlayClick();
    // Waits for a channel's pass to be really playing, so that the stop falls in the middle of it.
    // The full recording before it has by then finished.
    ASSERT_TRUE(WaitFor(
        [&] { return Form->RecorderState().PerChannelPassRunning && Form->Engine.Orvanel1.Play(); }, 60));
    EXPECT_FALSE(MuteAttenuate.load()); // the passes silence the other channels
    Form->btnStopClick(true);
    EXPECT_TRUE(MuteAttenuate.load());
    EXPECT_EQ(Form->RecorderState().PerChannelIndex, -1);
    EXPECT_FALSE(Form->Engine.Orvanel1.SoloActive.load());
    EXPECT_FALSE(CurrentRecording.Running());
    // Only the first channel's file exists: the stop ended the whole series and not just the pass
    // that was running.
    EXPECT_TRUE(std::filesystem::exists(Dir.File("three_Ch01.wav")));
    EXPECT_FALSE(std::filesystem::exists(Dir.File("three_Ch02.wav")));
}
