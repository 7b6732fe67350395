/*
 * Exercises the ACM calls in the order a client makes them: query or open a stream, size and
 * prepare a header, convert, unprepare and close; then the list of formats and the dialog that
 * picks one. Linear and Mp3 build the formats the tests share, and TConversion wraps a stream
 * whose source a test fills before Convert and whose header it reads afterwards for the bytes
 * consumed. The MP3 test judges its output from outside, decoding it with lame and correlating the
 * result with the input. The chooser tests drive a modal dialog from a timer, or put a function in
 * its place that has to be taken out again.
 */
#include "platform/acm/Acm.h"

#include <QApplication>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <numeric>

#include "platform/acm/AcmFormatChooser.h"
#include "tests/ChildProcess.h"
#include "tests/QtTestApp.h"
#include "tests/TempFolder.h"

namespace {

// PCM gets 16 bits and any other tag 32. A block is channels * bits / 8 bytes, so 4 for stereo PCM
// and 8 for stereo float, and PCM at 44100 Hz runs at 4 * 44100 = 176400 bytes a second.
WAVEFORMATEX Linear(uint16_t tag, uint32_t rate = 44100, uint16_t channels = 2) {
    const uint16_t bits = tag == WAVE_FORMAT_PCM ? 16 : 32;
    const auto align = uint16_t(channels * bits / 8);
    return {tag, channels, rate, align * rate, align, bits, 0};
}

// The bit rate lives in nAvgBytesPerSec: 128 kbit/s is 128 * 1000 / 8 = 16000 bytes a second.
// Callers pass the address of wfx, and cbSize says how many bytes of the larger structure follow
// it, so the whole object has to stay alive behind that pointer.
MPEGLAYER3WAVEFORMAT Mp3(uint16_t kbps, uint32_t rate = 44100, uint16_t channels = 2) {
    MPEGLAYER3WAVEFORMAT f{};
    f.wfx = {WAVE_FORMAT_MPEGLAYER3, channels, rate, kbps * 1000u / 8, 1, 0, MPEGLAYER3_WFX_EXTRA_BYTES};
    f.wID = MPEGLAYER3_ID_MPEG;
    f.nFramesPerBlock = 1;
    return f;
}

// A prepared stream with its header over buffers of its own.
struct TConversion {
    HACMSTREAM Stream = nullptr;
    ACMSTREAMHEADER Header;
    // Header keeps raw pointers into both vectors, so neither may be resized once the constructor
    // has prepared it.
    std::vector<uint8_t> Source, Destination;

    // Destination gets the size acmStreamSize answers for the full source, which is why the stream
    // is opened before the buffers are complete. A failed step is recorded but does not stop the
    // constructor.
    TConversion(const WAVEFORMATEX& from, const WAVEFORMATEX* to, uint32_t sourceSize) : Source(sourceSize) {
        EXPECT_EQ(acmStreamOpen(&Stream, &from, to, ACM_STREAMOPENF_NONREALTIME), MMSYSERR_NOERROR);
        uint32_t size = 0;
        EXPECT_EQ(acmStreamSize(Stream, sourceSize, &size, ACM_STREAMSIZEF_SOURCE), MMSYSERR_NOERROR);
        Destination.resize(size);
        Header.cbStruct = 144;
        Header.pbSrc = Source.data();
        Header.cbSrcLength = sourceSize;
        Header.pbDst = Destination.data();
        Header.cbDstLength = size;
        EXPECT_EQ(acmStreamPrepareHeader(Stream, &Header, 0), MMSYSERR_NOERROR);
    }
    ~TConversion() {
        // Convert leaves the length of its last call in the header, and unpreparing is refused
        // when the length differs from the prepared one, so the full length goes back first. The
        // header is released while its stream is still open.
        Header.cbSrcLength = uint32_t(Source.size());
        EXPECT_EQ(acmStreamUnprepareHeader(Stream, &Header, 0), MMSYSERR_NOERROR);
        EXPECT_EQ(acmStreamClose(Stream, 0), MMSYSERR_NOERROR);
    }
    // Converts the first length source bytes; the bytes produced.
    std::vector<uint8_t> Convert(uint32_t length, uint32_t flags) {
        // Destination keeps its full size, so the copy stops at cbDstLengthUsed. How much of the
        // source was taken stays in Header.cbSrcLengthUsed until the next call.
        Header.cbSrcLength = length;
        EXPECT_EQ(acmStreamConvert(Stream, &Header, flags), MMSYSERR_NOERROR);
        return {Destination.begin(), Destination.begin() + Header.cbDstLengthUsed};
    }
};

// Goes through memcpy because the bytes promise no alignment for T. A remainder smaller than one T
// is dropped: 7 bytes give three int16_t.
template <typename T> std::vector<T> As(const std::vector<uint8_t>& bytes) {
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

// Interleaved stereo: a 441 Hz sine on the left, 882 Hz on the right, at half scale.
std::vector<int16_t> Sine(size_t frames) {
    // At 44100 Hz the left tone repeats every 100 frames and the right every 50. As the tones
    // differ, swapped channels would not correlate with the input.
    std::vector<int16_t> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        samples[2 * i] = int16_t(16000 * std::sin(2 * M_PI * 441 * double(i) / 44100));
        samples[2 * i + 1] = int16_t(16000 * std::sin(2 * M_PI * 882 * double(i) / 44100));
    }
    return samples;
}

} // namespace

TEST(TAcmTest, StreamsOpenOnlyForTheConversionsTheCodecsHave) {
    const WAVEFORMATEX pcm = Linear(WAVE_FORMAT_PCM), flt = Linear(WAVE_FORMAT_IEEE_FLOAT);
    WAVEFORMATEX pcm8 = pcm;
    pcm8.wBitsPerSample = 8;
    pcm8.nBlockAlign = 2;
    MPEGLAYER3WAVEFORMAT noExtra = Mp3(128);
    noExtra.wfx.cbSize = 0;
    const MPEGLAYER3WAVEFORMAT mp3 = Mp3(128), mp3Odd = Mp3(100), mp3At48k = Mp3(128, 48000),
                               mp3At8k = Mp3(64, 8000);
    // The 8000 Hz formats are paired with each other because a stream cannot change the rate:
    // going from 44100 to 48000 Hz is refused for PCM and MP3 alike.
    const WAVEFORMATEX pcm48k = Linear(WAVE_FORMAT_PCM, 48000), pcm8k = Linear(WAVE_FORMAT_PCM, 8000);
    struct Case {
        const char* What;
        const WAVEFORMATEX* From;
        const WAVEFORMATEX* To;
        uint32_t Flags;
        MMRESULT Result;
    } cases[] = {
        {"PCM to PCM", &pcm, &pcm, 0, MMSYSERR_NOERROR},
        {"PCM to float", &pcm, &flt, 0, MMSYSERR_NOERROR},
        {"float to PCM", &flt, &pcm, 0, MMSYSERR_NOERROR},
        {"PCM to MP3", &pcm, &mp3.wfx, ACM_STREAMOPENF_NONREALTIME, MMSYSERR_NOERROR},
        {"float to MP3", &flt, &mp3.wfx, 0, MMSYSERR_NOERROR},
        {"MPEG-2.5 MP3", &pcm8k, &mp3At8k.wfx, 0, MMSYSERR_NOERROR},
        {"another rate", &pcm, &pcm48k, 0, ACMERR_NOTPOSSIBLE},
        {"MP3 at another rate", &pcm, &mp3At48k.wfx, 0, ACMERR_NOTPOSSIBLE},
        {"a bit rate MPEG lacks", &pcm, &mp3Odd.wfx, 0, ACMERR_NOTPOSSIBLE},
        {"MP3 without its extra bytes", &pcm, &noExtra.wfx, 0, ACMERR_NOTPOSSIBLE},
        {"8-bit source", &pcm8, &pcm8, 0, ACMERR_NOTPOSSIBLE},
        {"MP3 source", &mp3.wfx, &pcm, 0, ACMERR_NOTPOSSIBLE},
        {"asynchronous", &pcm, &pcm, ACM_STREAMOPENF_ASYNC, ACMERR_NOTPOSSIBLE},
        {"unknown flag", &pcm, &pcm, 0x100, MMSYSERR_INVALFLAG},
    };
    for (const Case& c : cases) {
        // The handle starts as a non-null dummy, so a refused open passes the check below only if
        // acmStreamOpen itself sets it to null.
        HACMSTREAM stream = reinterpret_cast<HACMSTREAM>(1);
        EXPECT_EQ(acmStreamOpen(&stream, c.From, c.To, c.Flags), c.Result) << c.What;
        EXPECT_EQ(stream != nullptr, c.Result == MMSYSERR_NOERROR) << c.What;
        if (stream) acmStreamClose(stream, 0);
        // A query answers the same and makes no stream.
        if (c.Flags == 0) {
            // The query flag takes the place of the case's own flags, so cases with flags are left
            // out: the asynchronous and unknown-flag refusals depend on them.
            EXPECT_EQ(acmStreamOpen(nullptr, c.From, c.To, ACM_STREAMOPENF_QUERY), c.Result) << c.What;
        }
    }
    uint32_t size = 0;
    EXPECT_EQ(acmMetrics(ACM_METRIC_MAX_SIZE_FORMAT, &size), MMSYSERR_NOERROR);
    // The largest format is the MP3 one with its extra bytes; a buffer of this size therefore
    // holds the linear formats too.
    EXPECT_EQ(size, sizeof(MPEGLAYER3WAVEFORMAT));
}

TEST(TAcmTest, BlockAlignedConversionLeavesTheSplitFrameAndClampsFloat) {
    const WAVEFORMATEX flt = Linear(WAVE_FORMAT_IEEE_FLOAT), pcm = Linear(WAVE_FORMAT_PCM);
    const std::vector<float> samples = {1.5f, -1.5f, 0.5f, -0.25f, NAN, 1.0f, 0.75f};
    TConversion conversion(flt, &pcm, uint32_t(samples.size() * 4));
    std::memcpy(conversion.Source.data(), samples.data(), conversion.Source.size());
    // 7 samples are three whole stereo frames and half a frame, which stays for the next call.
    const std::vector<int16_t> out =
        As<int16_t>(conversion.Convert(uint32_t(conversion.Source.size()), ACM_STREAMCONVERTF_BLOCKALIGN));
    // Three frames * 2 channels * 4 bytes = 24 of the 28 bytes offered.
    EXPECT_EQ(conversion.Header.cbSrcLengthUsed, 24u);
    // 1.5 and -1.5 clamp to the ends of the 16-bit range, 0.5 * 32768 = 16384, -0.25 * 32768 =
    // -8192 and NaN turns into silence. 1.0 would scale to 32768, one past the top, so it clamps
    // to 32767.
    EXPECT_EQ(out, (std::vector<int16_t>{32767, -32768, 16384, -8192, 0, 32767}));

    // And back: 16-bit into float, a destination too small for all of it taking what fits.
    TConversion back(pcm, &flt, 8);
    const int16_t two[4] = {-32768, 16384, 0, 32767};
    std::memcpy(back.Source.data(), two, 8);
    // 8 bytes hold one stereo float frame, so only the first of the two 4-byte source frames is
    // converted.
    back.Header.cbDstLength = 8;
    const std::vector<float> floats = As<float>(back.Convert(8, ACM_STREAMCONVERTF_BLOCKALIGN));
    EXPECT_EQ(back.Header.cbSrcLengthUsed, 4u);
    // -32768 / 32768 and 16384 / 32768 are exact in a float, so plain equality is enough.
    EXPECT_EQ(floats, (std::vector<float>{-1.0f, 0.5f}));
    // The destructor restores the source length alone; the destination length has to be put back
    // here to the prepared 4 samples * 4 bytes.
    back.Header.cbDstLength = 16;
}

TEST(TAcmTest, HeadersFollowTheirPreparedLengths) {
    const WAVEFORMATEX pcm = Linear(WAVE_FORMAT_PCM);
    HACMSTREAM stream = nullptr;
    ASSERT_EQ(acmStreamOpen(&stream, &pcm, &pcm, 0), MMSYSERR_NOERROR);
    std::vector<uint8_t> source(64), destination(64);
    ACMSTREAMHEADER header;
    header.pbSrc = source.data();
    header.cbSrcLength = 64;
    header.pbDst = destination.data();
    header.cbDstLength = 64;
    // The error tells the two misuses apart: a header not yet prepared gives ACMERR_UNPREPARED,
    // while preparing one twice is an invalid parameter.
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), ACMERR_UNPREPARED);
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), ACMERR_UNPREPARED);
    ASSERT_EQ(acmStreamPrepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamPrepareHeader(stream, &header, 0), MMSYSERR_INVALPARAM);
    header.cbSrcLength = 65; // past the buffer it was prepared with
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), MMSYSERR_INVALPARAM);
    // A length below the prepared one is allowed. 10 bytes are two 4-byte frames and 2 bytes over,
    // so 8 are used even without the block-align flag.
    header.cbSrcLength = 10;
    EXPECT_EQ(acmStreamConvert(stream, &header, 0), MMSYSERR_NOERROR);
    EXPECT_TRUE(header.fdwStatus & ACMSTREAMHEADER_STATUSF_DONE);
    EXPECT_EQ(header.cbSrcLengthUsed, 8u);
    // The length is still 10 from the conversion and no longer matches the prepared 64. The
    // refusal leaves the header prepared, so a second try with 64 succeeds.
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), MMSYSERR_INVALPARAM);
    header.cbSrcLength = 64;
    EXPECT_EQ(acmStreamUnprepareHeader(stream, &header, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamClose(stream, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(acmStreamConvert(nullptr, &header, 0), MMSYSERR_INVALHANDLE);
}

// Reads the samples of a 16-bit WAV file as Debian's lame writes it.
static std::vector<int16_t> ReadWavSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // Walks the RIFF chunks: 12 bytes of file header, then for each chunk a 4-byte id, a 4-byte
    // size and its content. The format chunk is not examined, so the samples are taken as 16-bit
    // on trust. A file that cannot be read or has no data chunk gives an empty vector.
    for (size_t at = 12; at + 8 <= bytes.size();) {
        uint32_t size;
        std::memcpy(&size, &bytes[at + 4], 4);
        if (std::memcmp(&bytes[at], "data", 4) == 0) {
            // The stated size may run past the end of the file; cutting it to the bytes left keeps
            // the copy inside the vector.
            size = uint32_t(std::min<size_t>(size, bytes.size() - at - 8));
            return As<int16_t>({bytes.begin() + long(at) + 8, bytes.begin() + long(at) + 8 + size});
        }
        // Chunks start at even offsets, so an odd size is followed by a padding byte: size 5 moves
        // on by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    return {};
}

TEST(TAcmTest, Mp3StreamDecodesToWhatWentInWithItsEnd) {
    if (!OnPath("lame")) GTEST_SKIP() << "Debian's lame is not installed (scripts/install-deps)";
    const WAVEFORMATEX pcm = Linear(WAVE_FORMAT_PCM);
    const MPEGLAYER3WAVEFORMAT mp3 = Mp3(192);
    const size_t frames = 44100 * 2;
    const std::vector<int16_t> input = Sine(frames);
    // As the recorder feeds it: blocks of odd sizes, the unused tail carried to the next one.
    const uint32_t bufferSize = 0x50000;
    TConversion conversion(pcm, &mp3.wfx, bufferSize);
    std::vector<uint8_t> encoded;
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    size_t offered = 0;
    uint32_t tail = 0;
    while (offered < input.size() * 2) {
        // An odd block size splits samples as well as frames: the first 1763 bytes are 440 frames
        // of 4 bytes and 3 bytes over.
        const size_t block = std::min<size_t>(input.size() * 2 - offered, 1763);
        std::memcpy(conversion.Source.data() + tail, bytes + offered, block);
        offered += block;
        const std::vector<uint8_t> out =
            conversion.Convert(tail + uint32_t(block), ACM_STREAMCONVERTF_BLOCKALIGN);
        encoded.insert(encoded.end(), out.begin(), out.end());
        tail = tail + uint32_t(block) - conversion.Header.cbSrcLengthUsed;
        // The unused bytes move to the front, where the next block is appended behind them. This
        // has to happen before the next Convert overwrites the used count.
        std::memmove(conversion.Source.data(), conversion.Source.data() + conversion.Header.cbSrcLengthUsed,
                     tail);
        // A tail of 4 bytes would be a whole frame left behind, and a tail that kept growing would
        // in time overrun the source buffer.
        ASSERT_LT(tail, 4u);
    }
    const size_t beforeEnd = encoded.size();
    // The input is 88200 frames * 4 = 352800 bytes, so no split frame remains and the tail is 0.
    // The call is made for its end flag, which brings out what the encoder still buffers.
    const std::vector<uint8_t> last =
        conversion.Convert(tail, ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_END);
    encoded.insert(encoded.end(), last.begin(), last.end());
    EXPECT_GT(encoded.size(), beforeEnd) << "the flush gives the frames the encoder held";
    ASSERT_GE(encoded.size(), 2u);
    EXPECT_EQ(encoded[0], 0xFF);
    // An MPEG frame header opens with 11 set bits: the 0xFF before and the top three bits of this
    // byte.
    EXPECT_EQ(encoded[1] & 0xE0, 0xE0) << "a raw stream starts with a frame, no tag";
    // 192 kbit/s for 2 s, within a frame or two.
    EXPECT_NEAR(double(encoded.size()), 192000 / 8 * 2, 2 * 627);

    TempFolder folder;
    const std::string mp3File = folder.Write("sine.mp3", encoded), wavFile = folder.File("sine.wav");
    ASSERT_EQ(RunProgram({"lame", "--quiet", "--decode", mp3File, wavFile}), 0);
    const std::vector<int16_t> decoded = ReadWavSamples(wavFile);
    ASSERT_GE(decoded.size(), input.size()) << "the end of the song is in the file";
    // The decoder's output lags by the codec's delay: found on a stretch, then the whole compared.
    auto correlation = [&](size_t lag, size_t count) {
        // The result is normalised, so a change of gain does not matter and 1 means the same
        // shape. The lag counts frames, hence 2 * lag samples, which keeps left against left.
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = 0; i < count && i + 2 * lag < decoded.size(); ++i) {
            const double x = input[i], y = decoded[i + 2 * lag];
            xy += x * y, xx += x * x, yy += y * y;
        }
        return xy / std::sqrt(xx * yy);
    };
    size_t lag = 0;
    // 8192 counts samples, so 4096 frames are compared per lag. Lags 100 frames apart fit about
    // equally well with these tones, so the one found need not be the codec's true delay, and the
    // comparison below works with any of them.
    for (size_t l = 1; l < 3000; ++l)
        if (correlation(l, 8192) > correlation(lag, 8192)) lag = l;
    const double best = correlation(lag, input.size());
    EXPECT_GE(best, 0.98);
}

TEST(TAcmTest, FormatsOfferedForASource) {
    const WAVEFORMATEX pcm = Linear(WAVE_FORMAT_PCM);
    const std::vector<TAcmFormat> formats = AcmFormats(&pcm);
    // Two linear formats come first, then one MP3 format for each of the 14 Layer III bit rates at
    // this sample rate.
    ASSERT_EQ(formats.size(), 2u + 14u);
    EXPECT_EQ(formats[0].FormatTag + ": " + formats[0].Format, "PCM: 44,100 Hz, 16 Bit, Stereo");
    EXPECT_EQ(formats[1].FormatTag + ": " + formats[1].Format, "IEEE Float: 44,100 Hz, 32 Bit, Stereo");
    // The bit rates rise from 32 through 40, 48, 56, 64, 80, 96 and 112 to 128, which puts 128 at
    // index 8 after the two linear formats.
    const TAcmFormat& mp3 = formats[2 + 8];
    EXPECT_EQ(mp3.FormatTag + ": " + mp3.Format, "MPEG Layer-3: 128 kBit/s, 44,100 Hz, Stereo");
    // 18 bytes of WAVEFORMATEX and the 12 that cbSize announces.
    ASSERT_EQ(mp3.Block.size(), 30u);
    EXPECT_EQ(mp3.Wave().wFormatTag, 0x55);
    EXPECT_EQ(mp3.Wave().cbSize, 12);
    // Every offered format opens from its source.
    for (const TAcmFormat& f : formats)
        EXPECT_EQ(acmStreamOpen(nullptr, &pcm, &f.Wave(), ACM_STREAMOPENF_QUERY), MMSYSERR_NOERROR)
            << f.Format;
    // A rate MPEG audio lacks has no MP3 formats.
    const WAVEFORMATEX odd = Linear(WAVE_FORMAT_PCM, 44000);
    EXPECT_EQ(AcmFormats(&odd).size(), 2u);
}

namespace {
// Runs the chooser and, once its dialog shows, lets act work on it.
MMRESULT Choose(ACMFORMATCHOOSE& choose, std::function<void(TAcmFormatChooser&)> act) {
    EnsureApplication();
    // Set before the call below, which does not return until the dialog closes; the timer then
    // fires in the dialog's own event loop. So act has to accept or reject the dialog, or the test
    // would hang.
    QTimer::singleShot(0, [act] {
        auto* dialog = dynamic_cast<TAcmFormatChooser*>(QApplication::activeModalWidget());
        if (dialog) act(*dialog);
    });
    return acmFormatChooseW(&choose);
}
} // namespace

TEST(TAcmTest, ChooserDialogGivesTheChosenFormatOrCancels) {
    const WAVEFORMATEX source = Linear(WAVE_FORMAT_PCM);
    // 30 bytes leave room for an MP3 format, though the PCM format it starts with fills just 18.
    std::vector<uint8_t> buffer(30, 0);
    std::memcpy(buffer.data(), &source, sizeof source);
    ACMFORMATCHOOSE choose;
    choose.cbStruct = 444;
    // With this flag the dialog opens at the format already in pwfx, so the second run starts at
    // what the first one chose.
    choose.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
    choose.pwfx = reinterpret_cast<WAVEFORMATEX*>(buffer.data());
    choose.cbwfx = 30;
    choose.pszTitle = "Orvanel - Select output format";
    choose.fdwEnum = ACM_FORMATENUMF_CONVERT;
    choose.pwfxEnum = &source;

    QString title, startedAt;
    EXPECT_EQ(Choose(choose,
                     [&](TAcmFormatChooser& dialog) {
                         title = dialog.windowTitle();
                         startedAt =
                             dialog.FormatTagBox->currentText() + ": " + dialog.FormatBox->currentText();
                         dialog.FormatTagBox->setCurrentText("MPEG Layer-3");
                         dialog.FormatBox->setCurrentText("128 kBit/s, 44,100 Hz, Stereo");
                         dialog.accept();
                     }),
              MMSYSERR_NOERROR);
    EXPECT_EQ(title, "Orvanel - Select output format");
    EXPECT_EQ(startedAt, "PCM: 44,100 Hz, 16 Bit, Stereo");
    EXPECT_EQ(choose.pwfx->wFormatTag, 0x55);
    EXPECT_EQ(choose.pwfx->nAvgBytesPerSec, 16000u);
    EXPECT_EQ(choose.pwfx->cbSize, 12);
    EXPECT_EQ(choose.szFormatTag, "MPEG Layer-3");
    EXPECT_EQ(choose.szFormat, "128 kBit/s, 44,100 Hz, Stereo");

    // A cancel leaves the format alone, and the chooser starts at the format given.
    const std::vector<uint8_t> chosen = buffer;
    EXPECT_EQ(Choose(choose,
                     [&](TAcmFormatChooser& dialog) {
                         startedAt = dialog.FormatBox->currentText();
                         dialog.reject();
                     }),
              ACMERR_CANCELED);
    EXPECT_EQ(startedAt, "128 kBit/s, 44,100 Hz, Stereo");
    EXPECT_EQ(buffer, chosen);

    // An MP3 format does not fit in 18 bytes.
    std::memcpy(buffer.data(), &source, sizeof source);
    // The buffer went back to PCM first, so the last check can tell an untouched format from a
    // partly written one.
    choose.cbwfx = 18;
    EXPECT_EQ(Choose(choose,
                     [](TAcmFormatChooser& dialog) {
                         dialog.FormatTagBox->setCurrentText("MPEG Layer-3");
                         dialog.accept();
                     }),
              ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(choose.pwfx->wFormatTag, WAVE_FORMAT_PCM);
}

TEST(TAcmTest, AChooserSetInItsPlaceAnswersInstead) {
    // The function answers in the dialog's place, so no timer is needed, and both its result and
    // what it writes to choose reach the caller.
    SetFormatChooser([](ACMFORMATCHOOSE& choose) {
        choose.szFormat = "seen";
        return ACMERR_NOTPOSSIBLE;
    });
    WAVEFORMATEX format{};
    ACMFORMATCHOOSE choose;
    choose.pwfx = &format;
    choose.cbwfx = sizeof format;
    EXPECT_EQ(acmFormatChooseW(&choose), ACMERR_NOTPOSSIBLE);
    EXPECT_EQ(choose.szFormat, "seen");
    // The chooser is shared by the whole process, so it is reset before other tests run. Nothing
    // here would close a dialog, so the null pwfx has to be refused without opening one.
    SetFormatChooser({});
    choose.pwfx = nullptr;
    EXPECT_EQ(acmFormatChooseW(&choose), MMSYSERR_INVALPARAM);
}
