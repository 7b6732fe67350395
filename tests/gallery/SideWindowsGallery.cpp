// The gallery of the windows beside the player, saved as PNG files for a person to look at: the
// channel view in its four modes at both sizes from the sound libraries' output of a held chord,
// the lyrics window with a karaoke song, the scale window after its statistics of the demo song.
// Usage: side_windows_gallery <folder> [<sound library folder>]
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/MainServices.h"
#include "core/Reg2Ini.h"
#include "dialogs/ScaleForm.h"
#include "dialogs/SpectDrawing.h"
#include "dialogs/TXTForm.h"
#include "platform/loopback/Loopback.h"
#include "platform/winmm/MidiOut.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "player/MainForm.h"
#include "tests/RecordingServices.h"

namespace {

const char* Font = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// A decoding synthesizer stream holding a chord; each frame renders a little more of it.
struct TLibrarySource : TSpectSource {
    // 0 means no stream: reads then fail, Fft and Wave return false, and HeaderFacts reports no
    // engine.
    HSTREAM Stream = 0;
    // Room for 1024 stereo frames, left and right samples alternating.
    std::vector<float> Block = std::vector<float>(2 * 1024);
    // Reads the next 1024 frames into Block and so moves the stream on by about 23 ms at 44100 Hz.
    // The length is given in bytes, 2048 floats * 4 = 8192, with the sample format flag in the
    // same argument; 0xFFFFFFFF is the error result.
    bool Render() {
        return BASS_ChannelGetData(Stream, Block.data(), uint32_t(Block.size() * 4) | BASS_DATA_FLOAT) !=
               0xFFFFFFFF;
    }
    // A transform over 2048 samples yields 1024 values, so bins must have room for that many
    // floats.
    bool Fft(float* bins) override {
        return Render() && BASS_ChannelGetData(Stream, bins, BASS_DATA_FFT2048) != 0xFFFFFFFF;
    }
    bool Wave(float* samples, uint32_t frames) override {
        if (!Render()) return false;
        // Block holds no more than 1024 frames, so a longer request is filled up with silence: for
        // 1500 frames, 2048 floats are copied and frames 1024 to 1499 become zero. For 600 frames,
        // 1200 floats are copied and the loop below does nothing.
        std::copy(Block.begin(), Block.begin() + 2 * std::min<uint32_t>(frames, 1024), samples);
        for (uint32_t i = 1024; i < frames; ++i) samples[2 * i] = samples[2 * i + 1] = 0;
        return true;
    }
    // Fixed levels instead of measured ones, so the bars differ in height though the chord plays
    // on channel 0 alone. Channel 0 gives 100 * 127 * 110 = 1397000; channels 7 and 13 give 0, the
    // same two whose names are dashes in ChannelViews. The channel must be 0 to 15.
    uint32_t ChannelLevel(int c) override {
        static const uint8_t velocity[16] = {110, 96,  80, 127, 64, 40, 100, 0,
                                             70,  120, 30, 90,  60, 0,  20,  100};
        return 100 * 127 * uint32_t(velocity[c]);
    }
    TSpectHeaderFacts HeaderFacts() override {
        TSpectHeaderFacts f;
        f.Engine = f.Stream = Stream != 0;
        // Zeroed first, so that rate and flags are 0 when there is no stream to ask.
        BASS_CHANNELINFO info{};
        if (Stream) BASS_ChannelGetInfo(Stream, &info);
        f.Rate = info.freq;
        f.Flags = info.flags;
        f.ActiveVoices = 6;
        f.MaxActiveVoices = 12;
        f.FontSamples = {6 << 20};
        return f;
    }
    // Nothing to request: ChannelViews fills in the names itself before the first frame is drawn.
    void RequestChannelNames() override {}
};

// The name carries its suffix, from which QImage picks the file format. Callers combine the result
// with &=, so one failure is remembered while the other pictures are still written.
bool Save(const QImage& image, const QString& folder, const QString& name) {
    const bool ok = image.save(folder + "/" + name);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(folder + "/" + name));
    return ok;
}

bool ChannelViews(const QString& folder, const std::string& libraries) {
    TLibrarySource source;
    // The conditions run in order and stop at the first that fails; the stream then stays 0 and
    // the pictures are drawn without sound data.
    if (!libraries.empty() && LoadBassLibrary(libraries + "/libbass.so") &&
        LoadBassMidiLibrary(libraries + "/libbassmidi.so") && BASS_Init(0, 44100, 0, nullptr, nullptr)) {
        HSOUNDFONT font = BASS_MIDI_FontInit(Font, 0);
        // The three -1 values take every preset and bank of the font and keep their own preset
        // numbers.
        BASS_MIDI_FONTEX entry{font, -1, -1, -1, 0, 0};
        // Stream 0 stands for the default fonts, which streams take when they are created, so this
        // comes before the stream is made. The flag beside the count 1 says that the entry is of
        // the extended type.
        BASS_MIDI_StreamSetFonts(0, &entry, 1 | BASS_MIDI_FONT_EX);
        // A decoding stream plays nothing by itself; its sound is rendered as BASS_ChannelGetData
        // asks for it.
        source.Stream = BASS_MIDI_StreamCreate(16, BASS_SAMPLE_FLOAT | BASS_STREAM_DECODE, 44100);
        // The low byte is the key and the next one the velocity: key 60 gives 60 + 100 * 256 =
        // 25660. No note-off follows, so the chord is held for all the pictures.
        for (int key : {48, 60, 64, 67, 72})
            BASS_MIDI_StreamEvent(source.Stream, 0, MIDI_EVENT_NOTE, uint32_t(key | 100 << 8));
        std::vector<float> bins(1024); // a decoding stream keeps its history from a first read on
        BASS_ChannelGetData(source.Stream, bins.data(), BASS_DATA_FFT2048);
        // Eight blocks are 8192 frames, about 0.19 s.
        for (int i = 0; i < 8; ++i) source.Render(); // past the attack
    }
    if (!source.Stream) std::printf("the sound libraries are not at hand: the engine pictures stay black\n");
    // Frees the stream at every way out of the function, and before the libraries that made it are
    // unloaded.
    struct TRelease {
        TLibrarySource& Source;
        ~TRelease() {
            if (!Source.Stream) return;
            BASS_StreamFree(Source.Stream);
            UnloadSoundLibraries();
        }
    } release{source};
    {
        // The lock covers only the filling of the names and is released at the end of this block,
        // before the drawing starts.
        std::lock_guard<std::mutex> lock(ChannelNamesLock);
        const char* names[16] = {
            "000 Acoustic Grand", "033 Fingered Bass", "048 Strings",      "025 Steel Guitar",
            "073 Flute",          "056 Trumpet",       "011 Vibraphone",   "000 ---",
            "040 Violin",         "000 Standard",      "019 Church Organ", "088 New Age",
            "052 Choir Aahs",     "000 ---",           "104 Sitar",        "118 Synth Drum"};
        for (int c = 0; c < 16; ++c) ChannelPatchNames[size_t(c)] = names[c];
    }
    ChannelNamesChanged = false;
    bool ok = true;
    const char* modes[4] = {"normal-fft", "log-fft", "waveform", "channels"};
    for (int m : {1, 2}) {
        TSpectDrawing drawing(m);
        // The mode number also picks the file name: mode 3 at size 2 becomes
        // channel-view-channels-x2.png. One drawing serves the four modes of a size.
        for (int mode = 0; mode < 4; ++mode) {
            TSpectOptions options;
            options.Mode = mode;
            options.ProgramNames = mode == 3;
            drawing.DrawFrame(options, source);
            ok &= Save(drawing.Image(), folder, QString("channel-view-%1-x%2.png").arg(modes[mode]).arg(m));
        }
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: side_windows_gallery <folder> [<sound library folder>]\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString folder = argv[1];
    QDir().mkpath(folder);
    bool ok = ChannelViews(folder, argc > 2 ? argv[2] : "");

    // The windows on the loopback port, with settings in a scratch folder.
    const std::filesystem::path scratch =
        std::filesystem::temp_directory_path() / ("orvanel-gallery-" + std::to_string(getpid()));
    // The process id in the folder's name keeps runs at the same time apart.
    std::filesystem::create_directories(scratch);
    // Set before the main form is created, with the closing slash that the folder's name needs for
    // file names to be added to it.
    ProgramFolder = scratch.string() + "/";
    SetMidiOutBackend(std::make_shared<TLoopbackMidiOut>(std::vector<std::string>{"Synth A"}));
    {
        // The block makes the windows go before the MIDI backend is taken away and the scratch
        // folder deleted. They are destroyed in reverse order, so the main form outlives the two
        // windows that were given it.
        TRecordingServices services;
        TOrvanelfmMain main(services, {});
        TTXTFormWindow text(main, services);
        text.resize(365, 520);
        text.show();
        const char* verses[] = {"Twinkle, twinkle, little star,",   "How I wonder what you are!",
                                "Up above the world so high,",      "Like a diamond in the sky.",
                                "When the blazing sun is gone,",    "When he nothing shines upon,",
                                "Then you show your little light,", "Twinkle, twinkle, all the night.",
                                "Twinkle, twinkle, little star,"};
        // The line break goes before each verse but the first, which leaves the last line open:
        // the note sign added next lands behind "little star,".
        for (size_t i = 0; i < std::size(verses); ++i)
            text.AddLyrics((i ? "\r\n" : "") + std::string(verses[i]));
        text.AddLyrics(" \xE2\x99\xAA"); // a karaoke syllable with a note sign, as UTF-8
        text.AddOtherText("Twinkle Twinkle Little Star");
        text.AddOtherText("Traditional, arranged for this gallery");
        // Lets waiting layout and paint events run, so that the picture shows the text just added.
        QApplication::processEvents();
        ok &= Save(text.grab().toImage(), folder, "lyrics-window.png");

        TScaleForm scale(main, services);
        scale.show();
        // The statistics need an open song; if it does not open, the window is pictured without
        // them.
        if (main.OpenSong(ORVANEL_DEMO_SONG)) scale.Button5Click();
        QApplication::processEvents();
        ok &= Save(scale.grab().toImage(), folder, "scale-window.png");
        main.NoSave = true;
    }
    SetMidiOutBackend(nullptr);
    std::filesystem::remove_all(scratch);
    return ok ? 0 : 1;
}
