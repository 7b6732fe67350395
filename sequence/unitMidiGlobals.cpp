/*
 * Implements the shared MIDI helpers: event block allocation, controller names, text and number
 * conversion, a growable bit set, an integer stack and the search for display text in a SysEx.
 * Most of it is independent functions, but the text search builds on itself: ReplaceAllA advances
 * by PosA, and both cut strings at the first zero byte through UpToZero. Blocks from NewEventBlock
 * must go back through FreeEventBlock, since the pair uses malloc and free.
 */
#include "sequence/unitMidiGlobals.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

uint8_t* NewEventBlock(size_t bytes) {
    // Asks for at least one byte, because malloc(0) may answer null and would then look like a
    // failure.
    auto* block = static_cast<uint8_t*>(std::malloc(bytes ? bytes : 1));
    if (!block) throw std::bad_alloc();
    return block;
}

void FreeEventBlock(uint8_t* block) {
    std::free(block);
}

namespace {
std::array<std::string, 128> MakeControllerNames() {
    std::array<std::string, 128> names;
    for (int i = 0; i < 128; ++i) names[i] = std::to_string(i);
    static const struct {
        int number;
        const char* name;
    } named[] = {
        {0, "Bank Msb"},
        {1, "Mod. Wheel"},
        {2, "Breath C.(Loop if b2=0)"},
        {4, "Foot C.(Loop End if b2=0)"},
        {5, "Portamento Time"},
        {6, "Data Entry Msb"},
        {7, "Volume"},
        {8, "Balance"},
        {10, "Pan"},
        {11, "Expression"},
        {32, "Bank Lsb"},
        {38, "Data Entry Lsb"},
        {64, "Sustain"},
        {65, "Portamento"},
        {66, "Sostenuto"},
        {67, "Soft Pedal"},
        {68, "Legato Pedal"},
        {69, "Hold 2 Pedal"},
        {70, "Variation"},
        {71, "Timbre"},
        {72, "Release Time"},
        {73, "Attack Time"},
        {74, "Brightness"},
        {75, "Decay Time"},
        {76, "Vibrato Rate"},
        {77, "Vibrato Depth"},
        {78, "Vibrato Delay"},
        {80, "QV Eq High Fc"},
        {81, "QV Eq High Gain"},
        {82, "QV Eq Low Fc"},
        {83, "QV Eq Low Gain"},
        {84, "Porta. Ctrl"},
        {91, "Reverb Depth"},
        {92, "Tremolo Depth"},
        {93, "Chorus Depth"},
        {94, "Detune"},
        {95, "Phaser Depth"},
        {96, "Data Entry +1"},
        {97, "Data Entry -1"},
        {98, "Non Reg Lsb"},
        {99, "Non Reg Msb"},
        {100, "Reg Lsb"},
        {101, "Reg Msb"},
        {111, "111 (Loop if b2=0)"},
        {116, "116 (Loop Start)"},
        {117, "117 (Loop End)"},
        {118, "118 (Loop Start)"},
        {119, "119 (Loop End)"},
        {120, "All Sounds Off"},
        {121, "Reset Controllers"},
        {122, "Local Mode"},
        {123, "All Notes Off"},
        {124, "Omni Mode Off"},
        {125, "Omni Mode On"},
        {126, "Mono Mode On"},
        {127, "Poly Mode On"},
    };
    // Numbers missing from the table keep their decimal text, so controller 3 is shown as "3".
    for (const auto& n : named) names[n.number] = n.name;
    return names;
}

// The view points into s, so it must not outlive that string.
std::string_view UpToZero(const std::string& s) {
    return std::string_view(s.c_str());
}
} // namespace

const std::array<std::string, 128> ControllerNames = MakeControllerNames();

std::string ByteToHex(uint8_t value) {
    static const char digits[] = "0123456789ABCDEF";
    return {digits[value >> 4], digits[value & 15]};
}

uint8_t HexToByte(const std::string& text) {
    // Read as "$" + text by the integer parser: hex digits only, and the value must fit 32 bits.
    if (text.empty()) return 0;
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return 0;
        value = value * 16 + uint64_t(digit);
        // Checked after each digit, so value is at most 32 bits before the next multiplication and
        // cannot overflow 64. "1FF" passes as 511 and yields its low byte, 255; nine significant
        // digits yield 0.
        if (value > 0xFFFFFFFFu) return 0;
    }
    return static_cast<uint8_t>(value & 0xFF);
}

int PosA(const std::string& pattern, const std::string& text) {
    std::string_view p = UpToZero(pattern), t = UpToZero(text);
    // ReplaceAllA relies on this 0 for an empty pattern: its loop would otherwise never end.
    if (p.empty()) return 0;
    size_t at = t.find(p);
    return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

std::string NormalizeLineBreaks(const std::string& text) {
    if (text.find_first_of("\r\n") == std::string::npos) return text;
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r') {
            out += "\r\n";
            // Swallows the LF of a CR LF pair, which would otherwise produce a second line break.
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string ReplaceAllA(const std::string& text, const std::string& pattern, const std::string& replacement) {
    std::string rest = text, out;
    size_t patternLength = UpToZero(pattern).size();
    // Replaced text moves to out and is not searched again, so a replacement may contain the
    // pattern. Replacing "X" by "YY" in "aXbX" first gives out "aYY" and rest "bX", then "aYYbYY".
    // Text behind a zero byte in rest is not searched and is appended unchanged.
    for (int p = PosA(pattern, rest); p > 0; p = PosA(pattern, rest)) {
        out.append(rest, 0, size_t(p - 1));
        out += replacement;
        rest.erase(0, size_t(p - 1) + patternLength);
    }
    return out + rest;
}

int TruncSingle(float value) {
    // Drops the fraction toward zero, so -2.7 gives -2. The result must fit an int, or the cast is
    // undefined.
    return static_cast<int>(std::trunc(value));
}
int RoundSingle(float value) {
    // Uses the current floating-point rounding mode; under the default one 2.5 gives 2 and 3.5
    // gives 4.
    return static_cast<int>(std::nearbyint(value));
}
float AbsSingle(float value) {
    return std::fabs(value);
}

uint32_t UDivMod(uint32_t dividend, uint32_t divisor, uint32_t& remainder) {
    if (divisor == 0) throw EBitsError("Division by zero");
    remainder = dividend % divisor;
    return dividend / divisor;
}

uint32_t SwapBytes32(uint32_t value) {
    return __builtin_bswap32(value);
}

double ScaleByDenominator(double x, int p) {
    // Multiplies by 2^(p - 2): a quarter (p = 2) leaves x alone and an eighth (p = 3) doubles it.
    // At 500 ms per quarter, TempoToBPM thus gives 120 for p = 2 and 240 for p = 3.
    return std::ldexp(x, p - 2);
}

double TempoToBPM(double msPerQuarter, int p) {
    return ScaleByDenominator(60000.0 / msPerQuarter, p);
}

std::string NoteToName(uint16_t note) {
    static const char* const names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // With OctaveStartOffset 0, note 60 is "C5" and note 61 "C#5"; the offset is read on each
    // call, so a change shows in the next name.
    return names[note % 12] + std::to_string(note / 12 + OctaveStartOffset.load());
}

// ---- TMyBits ----

void TMyBits::SetSize(int n) {
    if (n == FSize) return;
    if (n < 0) throw EBitsError("Bits index out of range");
    // Rounds up to whole 32-bit words: 33 bits take 2.
    size_t words = (size_t(n) + 31) / 32;
    if (words != Bits.size()) {
        Bits.resize(words); // new words are zero, common words kept
        if (words == 0) Bits.shrink_to_fit();
    }
    FSize = n;
}

void TMyBits::ClearAll() {
    std::fill(Bits.begin(), Bits.end(), 0u);
}

void TMyBits::SetBit(int index, bool value) {
    // A negative index never grows the set or writes outside it.
    if (index < 0 || index == INT32_MAX) throw EBitsError("Bits index out of range");
    // Clearing a bit beyond the end grows the set too, unlike GetBit, which raises.
    if (index >= FSize) SetSize(index + 1);
    // Index 37 is bit 5 of word 1.
    uint32_t mask = 1u << (index & 31);
    if (value)
        Bits[size_t(index) / 32] |= mask;
    else
        Bits[size_t(index) / 32] &= ~mask;
}

bool TMyBits::GetBit(int index) const {
    if (index < 0 || index >= FSize) throw EBitsError("Bits index out of range");
    return (Bits[size_t(index) / 32] >> (index & 31)) & 1u;
}

// ---- TIntStack ----

int TIntStack::Pop() {
    // A stored -1 looks the same as an empty stack; Count tells them apart.
    if (List.empty()) return -1;
    int value = List.front();
    List.pop_front();
    return value;
}

TDisplayTextSpan FindDisplayText(const uint8_t* b, size_t n) {
    // Does not check the length itself, so the test of n must stand before each call.
    auto has = [&](size_t at, const auto& head) { return std::equal(head.begin(), head.end(), b + at); };
    // The text lies between the 6 leading bytes and the closing F7, hence n - 7; the byte before
    // it is added into Kind.
    if (n >= 8 && b[0] == 0x43 && has(2, XGDisplayHead)) return {0x60000u + b[5], 6, n - 7};
    if (n >= 10 && has(0, MT32DisplayHead)) return {7, 7, n - 9};
    // Two bytes follow the text here, F7 included, so Count is n - 9. Kind carries that count as
    // well: n = 41 gives 32 bytes and Kind 0x80020.
    if (n >= 10 && b[0] == 0x41 && has(2, GSDisplayHead)) return {uint32_t(0x80000 + (n - 9)), 7, n - 9};
    return {};
}
