/*
 * Draws one frame of a spectrum, waveform or channel-level display into an image in memory.
 * DrawFrame is the entry: it fetches the data for the chosen mode from the source, clears the
 * frame, draws by writing pixels directly, and puts the header on top if asked. Text takes another
 * path: Lay paints it on a separate layer only when its key changes and keeps the visible pixels,
 * which Stamp then blends into each frame. Bits, the frame's pixel pointer, has to be set by
 * DrawFrame before Stamp runs. Sizes and positions scale with M, which is 1 or 2.
 */
#include "dialogs/SpectDrawing.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "sequence/unitMidiGlobals.h"

namespace {

constexpr uint32_t TextColor = 0xFFE8E8E8;

// The format must consume exactly one long long. A precision such as %.3lld pads with zeros, so 5
// becomes "005" and the header keeps its width while numbers change.
std::string Printf(const char* format, long long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

QFont PixelFont(const char* family, int pixels, bool bold = false) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

} // namespace

// Runs from green to red: level 0 is green 255, level 64 is red 128 with green 127, level 127 is
// red 254 with green 1. Levels outside 0 to 127 are clamped.
uint32_t TSpectDrawing::RampColor(int level) {
    level = std::clamp(level, 0, 127);
    return 0xFF000000u | uint32_t(2 * level) << 16 | uint32_t(255 - 2 * level) << 8;
}

TSpectDrawing::TSpectDrawing(int multiplier)
    : M(multiplier >= 2 ? 2 : 1), Width(BaseWidth * M), Height(BaseHeight * M),
      Frame(Width, Height, QImage::Format_RGB32), HeaderFont(PixelFont("Tahoma", M == 1 ? 11 : 13)),
      NumberFont(PixelFont("Tahoma", 11, true)), NamesFont(PixelFont("Arial", M == 1 ? 11 : 13)),
      Samples(size_t(2 * Width)), Layer(Width, Height, QImage::Format_ARGB32_Premultiplied) {
    for (int k = 0; k < 128; ++k) Ramp[size_t(k)] = RampColor(k);
    // A new QImage holds uninitialised pixels, so the frame is blackened before anyone can look at
    // it.
    Clear();
}

// Row 0 is the bottom line of the image. The alpha byte is masked off, leaving 0xRRGGBB.
uint32_t TSpectDrawing::Pixel(int x, int row) const {
    return reinterpret_cast<const uint32_t*>(Frame.constScanLine(Height - 1 - row))[x] & 0x00FFFFFF;
}

void TSpectDrawing::Clear() {
    Frame.fill(0xFF000000u);
}

// Rows 0 to height (each pixel the colour of its row's level), raised by rowOffset rows.
void TSpectDrawing::Bar(int x, int width, int height, int rowOffset, int levelOffset) {
    // Height 0 still draws one row; only a negative height, which a weak signal gives, draws
    // nothing.
    if (height < 0) return;
    height = std::min(height, Height - 1 - rowOffset);
    for (int r = 0; r <= height; ++r) {
        uint32_t* row = Row(r + rowOffset) + x;
        std::fill(row, row + width, Ramp[size_t(std::min(127, r / M + levelOffset))]);
    }
}

void TSpectDrawing::DrawNormalFft(const float* bins) {
    // The columns' heights first (-1: none), then the rows in memory order.
    std::vector<int>& heights = ColumnHeights;
    heights.assign(size_t(Width), -1);
    int prev = 0, top = -1;
    for (int i = 0; i < 180 * M; ++i) {
        // Bin 0, the constant part, is skipped. With M = 1, a bin of 0.01 gives 0.1 * 384 - 4 =
        // 34.4, so row 34; silence gives -4.
        int h = int(std::sqrt(bins[i + 1]) * 3 * 128 * M - 4);
        if (h >= 128 * M) h = 128 * M - 1;
        // The column between two bins gets their mean, halves rounded up: 10 and 13 give 12. floor
        // is needed because the sum can be negative, where int would round towards zero. Two full
        // heights of 127 give 127, so the mean stays within the same limit.
        const int a = int(std::floor((h + prev + 1) / 2.0));
        if (i > 0 && a > 0) heights[size_t(2 * i - 1)] = a;
        heights[size_t(2 * i)] = std::max(h, -1);
        top = std::max({top, a, h});
        prev = h;
    }
    for (int r = 0; r <= top; ++r) {
        uint32_t* row = Row(r);
        const uint32_t color = Ramp[size_t(r / M)];
        for (int x = 0; x < Width; ++x)
            if (heights[size_t(x)] >= r) row[x] = color;
    }
}

void TSpectDrawing::DrawLogFft(const float* bins) {
    int lo = 0;
    for (int b = 0; b < 30; ++b) {
        // Band edges grow as powers of two up to 1023. The lowest bands would round to the same
        // edge, so each is pushed to at least one new bin: bands 0 to 10 take bins 1 to 11 one by
        // one, band 11 takes 12 and 13, and the last takes 807 to 1023. The source must therefore
        // fill 1024 bins.
        int hi = int(std::pow(2.0, b * 10.0 / 29.0));
        hi = std::max(std::min(hi, 1023), lo + 1);
        float sum = 0;
        for (int k = lo + 1; k <= hi; ++k) sum += bins[k];
        // The 10 keeps the logarithm above 1, so a one-bin band divides by log10(11), about 1.04,
        // and never by zero. Wide bands are damped more: 217 bins divide by log10(227), about
        // 2.36.
        const int n = hi - lo + 10;
        int h = int(std::sqrt(sum / std::log10(float(n))) * 1.7f * 128 * M - 4);
        h = std::min(h, 128 * M - 1);
        Bar(12 * M * b, 12 * M - 2, h);
        lo = hi;
    }
}

void TSpectDrawing::DrawWave(const float* samples) {
    for (int channel = 0; channel < 2; ++channel) {
        const uint32_t color = Ramp[channel == 0 ? 0 : 126];
        int pen = 0;
        for (int x = 0; x < Width; ++x) {
            const float s = samples[2 * x + channel];
            // Sample 0 lands on row 64 * M and sample 1 on row 0; louder samples are clamped to
            // the edge rows.
            const int t = std::clamp(int((1 - s) * 128 * M * 0.5f), 0, Height - 1);
            // Starting on the first target avoids a line drawn from row 0 in the first column.
            if (x == 0) pen = t;
            // The pen walks one row at a time to its target, so the columns join.
            for (;;) {
                if (pen < t)
                    ++pen;
                else if (pen > t)
                    --pen;
                // Painted after the step and before the test: going from 10 to 13 paints 11, 12
                // and 13, and an unchanged level still paints its one pixel.
                Row(pen)[x] = color;
                if (pen == t) break;
            }
        }
    }
}

// Only the top rows that the text can reach are cleared and read back: the header changes with
// nearly every frame while a song plays. For the same reason one painter stays open on the layer
// for the drawing's life: opening one for each change is a good part of a frame's cost on the
// timer thread.
template <typename TDraw>
void TSpectDrawing::Lay(TTextLayer& layer, const std::string& key, int rows, TDraw draw) {
    // An unchanged key keeps the stored pixels; an empty key always redraws.
    if (layer.Key == key && !key.empty()) return;
    rows = std::min(rows, Height);
    const uint32_t n = uint32_t(Width * rows);
    auto* bits = reinterpret_cast<uint32_t*>(Layer.bits());
    std::fill(bits, bits + n, 0u);
    if (!Painter) Painter = std::make_unique<QPainter>(&Layer);
    Painter->save();
    // Header and labels share this layer. The clip keeps a text from painting below the rows that
    // were cleared and are read back; save and restore keep its clip, font and transform from
    // reaching the next text.
    Painter->setClipRect(QRect(0, 0, Width, rows));
    draw(*Painter);
    Painter->restore();
    layer.Pixels.clear();
    // The index runs over the whole layer, which has the same width and 32-bit pixels as the
    // frame, so Stamp can use it there directly.
    for (uint32_t i = 0; i < n; ++i)
        if (bits[i] >> 24 != 0) layer.Pixels.emplace_back(i, bits[i]);
    layer.Key = key;
}

// Source over, as the painter would have drawn the text onto the frame.
void TSpectDrawing::Stamp(const TTextLayer& layer) {
    for (const auto& [at, color] : layer.Pixels) {
        const uint32_t a = color >> 24;
        if (a == 255) {
            Bits[at] = color;
            continue;
        }
        const uint32_t keep = 255 - a, d = Bits[at];
        // Two channels are scaled at once, each in its own 16 bits. Adding the high byte and 0x80
        // before dropping the low byte divides by 255 with rounding: 200 * 127 = 25400 becomes
        // 25627 >> 8 = 100.
        uint32_t rb = (d & 0xFF00FF) * keep, ag = (d >> 8 & 0xFF00FF) * keep;
        rb = (rb + (rb >> 8 & 0xFF00FF) + 0x800080) >> 8 & 0xFF00FF;
        ag = (ag + (ag >> 8 & 0xFF00FF) + 0x800080) & 0xFF00FF00;
        // No channel carries into the next: the premultiplied colour is at most a, and the scaled
        // background at most 255 - a.
        Bits[at] = color + (rb | ag);
    }
}

void TSpectDrawing::DrawChannels(const TSpectOptions& options, TSpectSource& source) {
    for (int c = 0; c < 16; ++c) {
        const uint32_t p = source.ChannelLevel(c);
        const int x = (22 * c + 6) * M;
        // With numbers the bars start higher to leave room for the digits, and a larger divisor
        // shortens them: level 1000000 gives height 55 here and 61 without numbers. At M = 1 the
        // tops end at row 126 here and 125 there. Level 0 still shows one row.
        if (options.ChannelNumbers)
            Bar(x, 18 * M, std::min<int>(int(p / 17888), 114) * M, 3 * M + 9, 6);
        else
            Bar(x, 18 * M, std::min<int>(int(p / 16384), 125) * M);
    }
    if (!options.ChannelNumbers && !options.ProgramNames) return;
    // This frame still shows the names the table holds; the refilled ones come in a later frame.
    std::array<std::string, 16> names;
    if (options.ProgramNames) {
        // The flag is cleared before the request, so a change that arrives meanwhile sets it again
        // and is picked up by a later frame. The lock covers only the copy, not the slow text
        // drawing.
        if (ChannelNamesChanged.exchange(false)) source.RequestChannelNames();
        std::lock_guard<std::mutex> lock(ChannelNamesLock);
        names = ChannelPatchNames;
    }
    // The key holds everything the labels depend on. The line break after each name keeps "ab",
    // "c" apart from "a", "bc".
    std::string key = std::string(options.ChannelNumbers ? "N" : "-") + (options.ProgramNames ? "P" : "-");
    for (const std::string& name : names) key += name + '\n';
    Lay(Labels, key, Height, [&](QPainter& painter) {
        DrawChannelLabels(painter, names, options.ChannelNumbers, options.ProgramNames);
    });
    Stamp(Labels);
}

void TSpectDrawing::DrawChannelLabels(QPainter& painter, const std::array<std::string, 16>& names,
                                      bool numbers, bool programs) {
    painter.setPen(QColor::fromRgb(TextColor));
    if (numbers) {
        painter.setFont(NumberFont);
        for (int c = 0; c < 16; ++c) {
            const QString number = QString::number(c + 1);
            // Moves left 3 pixels per digit to stay centred under the bar: at M = 1, channel 1
            // starts at 14 - 3 = 11 and channel 10 at 212 - 6 = 206.
            painter.drawText(QRect((22 * c + 14) * M - 3 * int(number.size()), 127 * M - 12, 40, 20),
                             Qt::AlignLeft | Qt::AlignTop, number);
        }
    }
    if (!programs) return;
    painter.setFont(HeaderFont);
    for (int n = 1; n <= 16; ++n) {
        const QString program = QString::fromStdString(names[size_t(n - 1)].substr(0, 3));
        const QPoint at = M == 1 ? QPoint(22 * n - 16, 18) : QPoint(44 * n - 25, 22);
        painter.drawText(QRect(at, QSize(60, 20)), Qt::AlignLeft | Qt::AlignTop, program);
    }
    painter.setFont(NamesFont);
    // The names stop above the channel numbers.
    const int clipBottom = M == 1 ? (numbers ? 108 : 122) : (numbers ? 230 : 246);
    painter.setClipRect(QRect(0, 0, 360 * M, clipBottom));
    for (int n = 1; n <= 16; ++n) {
        const std::string& entry = names[size_t(n - 1)];
        // An entry is three characters for the top line, one that is skipped, then the name.
        // Without a name there is nothing to draw, and substr(4) would throw on an entry shorter
        // than four.
        if (entry.size() <= 4) continue;
        painter.save();
        painter.translate(M == 1 ? QPoint(22 * n, 36) : QPoint(44 * n - 7, 42));
        painter.rotate(90); // the text runs downwards
        painter.drawText(QRect(0, 0, 400, 40), Qt::AlignLeft | Qt::AlignTop,
                         QString::fromStdString(entry.substr(4)));
        painter.restore();
    }
}

// Builds the header from left to right. Without an engine only the notes are shown; otherwise the
// middle part depends on VSTi and Router, and the sample sizes appear only when VSTi is off.
std::string SpectHeaderText(const TSpectHeaderFacts& f, int m) {
    const std::string dot = "\u2022";
    const std::string notes = Printf("%.3lld/", f.ActiveNotes) + Printf("%.3lld ", f.MaxActiveNotes);
    if (!f.Engine) return "Notes: " + notes;
    const std::string cpu = Printf("%.2lld", std::lrint(f.Cpu)) + "% ";
    const std::string format = Printf("%.5lldHz ", f.Rate);
    std::string text = "Cpu: " + cpu + dot;
    if (!f.VSTi)
        text += " Voices: " + Printf("%.3lld/", std::lrint(f.ActiveVoices)) +
                Printf("%.3lld ", std::lrint(f.MaxActiveVoices)) + dot + " Format: " + format;
    else if (!f.Router)
        text += " Notes: " + notes + dot + " Format: " + format;
    else
        text += " Notes: " + notes;
    if (!f.Router) {
        if (f.Flags & 0x100)
            text += "32bit ";
        else if (f.Stream)
            text += "16bit ";
    }
    text += dot;
    if (f.VSTi) return text + (f.Router ? " Brennock" : " VSTi");
    const std::string label = m == 1 ? " Sfont: " : " Soundfont samples: ";
    int64_t sum = 0;
    for (int32_t size : f.FontSamples) {
        sum += size;
        if (sum == -1) return text + (m == 1 ? " Memory mapped" : " Soundfont samples: Memory mapped");
    }
    // 5000000 bytes show as "004882 KB"; from 1000000000 on the unit changes, giving "000953 MB".
    // The sum is 64-bit, so several large fonts do not overflow it.
    if (sum < 1000000000) return text + label + Printf("%.6lld KB", sum / 1024);
    return text + label + Printf("%.6lld MB", sum / 1048576);
}

void TSpectDrawing::DrawHeader(const TSpectHeaderFacts& facts) {
    const std::string text = SpectHeaderText(facts, M);
    const QRect line(3, 1, Width, 30); // the text is clipped to it
    // The text is its own key, so an unchanged header is only stamped again. bottom() is the last
    // row inside the rectangle, 30, hence 31 rows.
    Lay(Header, text, line.bottom() + 1, [&](QPainter& painter) {
        const QString shown = QString::fromStdString(text);
        painter.setFont(FitHeaderFont(shown, Width - line.left()));
        painter.setPen(QColor::fromRgb(TextColor));
        painter.drawText(line, Qt::AlignLeft | Qt::AlignTop, shown);
    });
    Stamp(Header);
}

// A desktop without Tahoma draws the header in a wider face: it is condensed, then made smaller
// by whole pixels, until the text fits its line. Its numbers keep their widths, so a text is
// measured again only when its length changes.
const QFont& TSpectDrawing::FitHeaderFont(const QString& text, int room) {
    // The returned reference is to a member, which the next text of another length changes.
    if (text.size() == FittedLength) return FittedHeaderFont;
    FittedLength = text.size();
    FittedHeaderFont = HeaderFont;
    auto fits = [&] { return QFontMetrics(FittedHeaderFont).horizontalAdvance(text) <= room; };
    for (int stretch : {QFont::Unstretched, QFont::SemiCondensed, QFont::Condensed}) {
        FittedHeaderFont.setStretch(stretch);
        if (fits()) return FittedHeaderFont;
    }
    // Shrinking continues from the condensed face and stops at 6 pixels; a text still too wide
    // then is cut off at the edge.
    while (FittedHeaderFont.pixelSize() > 6 && !fits())
        FittedHeaderFont.setPixelSize(FittedHeaderFont.pixelSize() - 1);
    return FittedHeaderFont;
}

bool TSpectDrawing::DrawFrame(const TSpectOptions& options, TSpectSource& source) {
    Bits = reinterpret_cast<uint32_t*>(Frame.bits()); // once: bits() may copy a shared image
    switch (options.Mode) {
    case 0:
    case 1:
        // Data is fetched before clearing, so when the source has none the previous picture stays
        // whole and false tells the caller that nothing new was drawn.
        if (!source.Fft(Bins.data())) return false;
        Clear();
        options.Mode == 0 ? DrawNormalFft(Bins.data()) : DrawLogFft(Bins.data());
        break;
    case 2:
        if (!source.Wave(Samples.data(), uint32_t(Width))) return false;
        Clear();
        DrawWave(Samples.data());
        break;
    default:
        Clear();
        DrawChannels(options, source);
        break;
    }
    // Drawn last so that it lies over the bars or curves.
    if (options.DisplayInfo) DrawHeader(source.HeaderFacts());
    return true;
}
