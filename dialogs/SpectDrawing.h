// What the channel view draws on every tick of its timer, into an image of its own: the spectrum
// (normal or logarithmic), the stereo waveform, or sixteen MIDI channel bars with their numbers and
// patch names, and the info header over it. It runs on the timer thread and touches no widget;
// what it reads comes through TSpectSource.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What the header shows of the output.
struct TSpectHeaderFacts {
    bool Engine = false; // the sound engine renders (else the MIDI port: notes only)
    bool VSTi = false;
    bool Router = false; // the port-routing instrument
    bool Stream = false; // an output stream exists
    uint32_t Rate = 0;   // its sample rate
    uint32_t Flags = 0;  // its flags (BASS_SAMPLE_FLOAT)
    float Cpu = 0;       // the library's load in percent
    int32_t ActiveNotes = 0, MaxActiveNotes = 0;
    float ActiveVoices = 0, MaxActiveVoices = 0;
    std::vector<int32_t> FontSamples; // loaded sample bytes of each font with a handle, in order
};

// Where a frame's data comes from: the sound library's output and the sequencer's channels.
class TSpectSource {
public:
    virtual ~TSpectSource() = default;
    // The 2048-sample FFT's 1024 magnitudes; false: no data.
    virtual bool Fft(float* bins) = 0;
    // frames interleaved stereo float frames; false: no data.
    virtual bool Wave(float* samples, uint32_t frames) = 0;
    // Volume x expression x last velocity of channel 0..15.
    virtual uint32_t ChannelLevel(int channel) = 0;
    virtual TSpectHeaderFacts HeaderFacts() = 0;
    // Asks the main window to fill ChannelPatchNames again; does not wait.
    virtual void RequestChannelNames() = 0;
};

struct TSpectOptions {
    int Mode = 0; // 0 normal FFT, 1 logarithmic FFT, 2 waveform, 3 channel bars
    bool DisplayInfo = true;
    bool ChannelNumbers = true;
    bool ProgramNames = false;
};

class TSpectDrawing {
public:
    static constexpr int BaseWidth = 360, BaseHeight = 128;
    // multiplier 1 or 2 (anything else is taken as the nearer one).
    explicit TSpectDrawing(int multiplier);

    int Multiplier() const { return M; }
    // One frame from scratch. False when the engine gave no data: the last frame stays as it is.
    bool DrawFrame(const TSpectOptions& options, TSpectSource& source);
    const QImage& Image() const { return Frame; }
    // The font the last header was drawn in.
    const QFont& HeaderFontUsed() const { return FittedHeaderFont; }
    // Pixel by column and by row counted from the bottom, as the frame is addressed.
    uint32_t Pixel(int x, int row) const;
    // The colour of ramp level 0..127: green at the bottom to red at the top.
    static uint32_t RampColor(int level);

private:
    // Rows by their number from the bottom, straight in the frame's memory (set for each frame).
    uint32_t* Row(int row) { return Bits + size_t(Height - 1 - row) * size_t(Width); }
    void Clear();
    void Bar(int x, int width, int height, int rowOffset = 0, int levelOffset = 0);
    void DrawNormalFft(const float* bins);
    void DrawLogFft(const float* bins);
    void DrawWave(const float* samples);
    void DrawChannels(const TSpectOptions& options, TSpectSource& source);
    void DrawChannelLabels(QPainter& painter, const std::array<std::string, 16>& names, bool numbers,
                           bool programs);
    void DrawHeader(const TSpectHeaderFacts& facts);
    // The header's font for a text that is to fit `room` pixels.
    const QFont& FitHeaderFont(const QString& text, int room);

    // Text that stays from frame to frame, laid out once into a layer of its own and then set on
    // each frame: the pixels it covers, with their colours (premultiplied ARGB).
    struct TTextLayer {
        std::string Key; // what it was drawn for
        std::vector<std::pair<uint32_t, uint32_t>> Pixels;
    };
    // rows: how many of the frame's top rows the text can reach.
    template <typename TDraw> void Lay(TTextLayer& layer, const std::string& key, int rows, TDraw draw);
    void Stamp(const TTextLayer& layer);

    int M, Width, Height;
    QImage Frame;
    uint32_t* Bits = nullptr;
    std::array<uint32_t, 128> Ramp{};
    QFont HeaderFont, NumberFont, NamesFont;
    QFont FittedHeaderFont;
    qsizetype FittedLength = -1; // of the text FittedHeaderFont was chosen for
    std::array<float, 1024> Bins{};
    std::vector<float> Samples;
    std::vector<int> ColumnHeights;
    QImage Layer; // where a text layer is drawn, transparent around the text
    std::unique_ptr<QPainter> Painter;
    TTextLayer Labels, Header;
};

// The header's text for the facts at multiplier m.
std::string SpectHeaderText(const TSpectHeaderFacts& facts, int m);
