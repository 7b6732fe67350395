// Shared MIDI globals: the event record, SysEx templates, controller names, text and number
// helpers, the process-wide option variables and locks, and two small containers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "platform/windows/WinTypes.h"
#include "sequence/unitMidiVocabulary.h"

ORVANEL_EXCEPTION(EBitsError, Exception);

// ---- Event records ----------------------------------------------------------------------------

using TChannel = uint8_t;         // 0..15
using TPatchNo = uint8_t;         // 0..127
using TBankNo = uint8_t;          // 0..127
using TControllerValue = uint8_t; // 0..127

// Status, then Data1 and Data2 of a channel message, or the pointer to the heap block of a SysEx
// or meta event in the same 8 bytes. The pointer is unaligned: reach it only through Data().
struct TEventData {
    uint8_t Status;
    uint8_t Data1;
    uint8_t Data2;
    uint8_t Unused[6];

    uint8_t* Data() const {
        uint8_t* p;
        std::memcpy(&p, reinterpret_cast<const unsigned char*>(this) + 1, sizeof p);
        return p;
    }
    void SetData(uint8_t* p) { std::memcpy(reinterpret_cast<unsigned char*>(this) + 1, &p, sizeof p); }
};
static_assert(sizeof(TEventData) == 9);

// One event of a track; a track's events are a dense array addressed as index times 15.
struct __attribute__((packed)) TMidiEventData {
    uint32_t Time; // absolute ticks from the start of the song
    uint16_t Len;  // bytes of the attached block; 0 when there is none
    TEventData Event;
};
static_assert(sizeof(TMidiEventData) == 15, "a track addresses its events as index times 15");
static_assert(alignof(TMidiEventData) == 1);

using PMidiEventData = TMidiEventData*;

// SysEx and meta blocks come from the general heap and belong to the track holding the event.
uint8_t* NewEventBlock(size_t bytes);
void FreeEventBlock(uint8_t* block);
// True when the event's status carries a block that its track owns (F0, F7, FF with Len > 0).
inline bool OwnsBlock(const TMidiEventData& e) {
    return e.Len != 0 && IsBlockStatus(e.Event.Status);
}

// Data bytes of a channel message by its status: 2 for 8x, 9x, Ax, Bx, Ex; 1 for Cx, Dx; 0 else.
constexpr int StatusDataLength(uint8_t status) {
    switch (status >> 4) {
    case 0x8:
    case 0x9:
    case 0xA:
    case 0xB:
    case 0xE:
        return 2;
    case 0xC:
    case 0xD:
        return 1;
    default:
        return 0;
    }
}

// ---- SysEx templates ----------------------------------------------------------------------------

inline constexpr std::array<uint8_t, 3> SysExGMOnBody{0x09, 0x01, 0xF7};
inline constexpr std::array<uint8_t, 3> SysExGMOffBody{0x09, 0x02, 0xF7};
inline constexpr std::array<uint8_t, 3> SysExGM2OnBody{0x09, 0x03, 0xF7};
inline constexpr std::array<uint8_t, 6> SysExXGOnBody{0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
inline constexpr std::array<uint8_t, 8> SysExGSResetBody{0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
inline constexpr std::array<uint8_t, 5> SysExSC88ModeHead{0x42, 0x12, 0x00, 0x00, 0x7F};
inline constexpr std::array<uint8_t, 10> SysExQVBody{0x50, 0x2C, 0x20, 0x7E, 0x1F,
                                                     0x00, 0x00, 0x7F, 0x00, 0xF7};
inline constexpr std::array<uint8_t, 4> SysExMT32Head{0x41, 0x10, 0x16, 0x12};
inline constexpr std::array<uint8_t, 3> XGDisplayHead{0x4C, 0x06, 0x00};
inline constexpr std::array<uint8_t, 5> GSDisplayHead{0x45, 0x12, 0x10, 0x00, 0x00};
inline constexpr std::array<uint8_t, 7> MT32DisplayHead{0x41, 0x10, 0x16, 0x12, 0x20, 0x00, 0x00};
inline constexpr std::array<uint8_t, 4> PortMetaTemplate{0xFF, 0x21, 0x01, 0x00};
inline constexpr std::array<uint8_t, 5> RemoteSysExTemplate{0xF0, 0x66, 0x66, 0x00, 0xF7};
inline constexpr std::array<uint8_t, 5> MasterBalanceHead{0xF0, 0x7F, 0x7F, 0x04, 0x02};

// The display text a SysEx carries for an XG, MT-32 or GS synthesizer; b the bytes after F0, n of
// them (the closing F7 counted). Kind is the WM_TEXT_EVENT wParam (0: no display text); the text is
// Count bytes from b + From.
struct TDisplayTextSpan {
    uint32_t Kind = 0;
    size_t From = 0, Count = 0;
};
TDisplayTextSpan FindDisplayText(const uint8_t* b, size_t n);

// Display name of each controller number.
extern const std::array<std::string, 128> ControllerNames;

// ---- Helpers ------------------------------------------------------------------------------------
// 8-bit strings are UTF-8, the system code page.

std::string ByteToHex(uint8_t value);
// Low 8 bits of the text read as hexadecimal; 0 when it is not a valid 32-bit hex number.
uint8_t HexToByte(const std::string& text);
// 1-based position of pattern in text, both read up to their first zero byte; 0 when absent.
int PosA(const std::string& pattern, const std::string& text);
// Every CR LF, lone CR and lone LF becomes CR LF.
std::string NormalizeLineBreaks(const std::string& text);
std::string ReplaceAllA(const std::string& text, const std::string& pattern, const std::string& replacement);
int TruncSingle(float value);
int RoundSingle(float value); // halves to the even neighbour
float AbsSingle(float value);
// Raises Exception "Division by zero" for a zero divisor.
uint32_t UDivMod(uint32_t dividend, uint32_t divisor, uint32_t& remainder);
uint32_t SwapBytes32(uint32_t value);
double ScaleByDenominator(double x, int p);
// Tempo in beats of the time signature's denominator (2^p) per minute.
double TempoToBPM(double msPerQuarter, int p);
std::string NoteToName(uint16_t note);

// ---- Option variables (built-in defaults; the settings store overwrites what it has) ----------

inline std::atomic<int32_t> UseBassMidi{0};
inline std::atomic<int32_t> OctaveStartOffset{0};
inline std::atomic<int32_t> ProgramBase{0};
inline std::atomic<bool> SendRTStartStop{false};
inline std::atomic<bool> UseBankLSB{false};
inline std::atomic<bool> IgnoreEndofTrack{true};
inline std::atomic<bool> UseLoopPoints{true};
inline std::atomic<bool> LoopOnly{true};
inline std::atomic<int32_t> MaxLoopCount{1}; // INT32_MAX: unlimited
inline std::atomic<int32_t> MSChannels{4};   // 0 all, 1 extended, 2 basic, 3 GM compatible, 4 automatic
inline std::atomic<bool> InputActive{false};
inline std::atomic<bool> FixSfz{false};
inline std::atomic<bool> UseSysExVol{false};
inline std::atomic<bool> Enable32bitRec{false};
inline std::atomic<bool> Use1CPU{false};
inline std::atomic<uint32_t> BassMidiFontInitFlags{0};
inline std::atomic<bool> MuteAttenuate{false};
inline std::atomic<bool> PatchHotkeysEnabled{false};
inline std::atomic<bool> PatchHotkeysActualChannel{true};
inline std::atomic<bool> PatchHotkeysAllChannel{false};
// program | bank MSB << 8 | bank LSB << 16 | channel << 24
inline std::array<uint32_t, 10> PatchHotkeys{};

// ---- Mirrors and user-interface state -------------------------------------------------------

inline std::atomic<bool> Busy{false}; // main thread only
// Busy is set for a scope and gets back the value it had, whatever way the scope ends: work
// nested in another's message loop must not clear the outer one's Busy.
struct TBusyScope {
    bool Was = Busy.exchange(true);
    ~TBusyScope() { Busy = Was; }
};
inline std::atomic<HWND> MainWindowHandle{0};
inline std::atomic<bool> MSAutoMode{true};
inline std::atomic<bool> Use1CPUEnabled{true};
inline std::atomic<bool> ChannelNamesChanged{true};
inline std::atomic<bool> LyricsFontChanged{false};
inline std::string SavedLyricsFontName;
inline std::atomic<bool> NetSend{false};
inline std::atomic<bool> NetReceive{false};
inline std::atomic<bool> AppClosing{false};
inline std::atomic<bool> RunningOnWine{false};
inline std::vector<std::string> DrumKitNames;
inline std::vector<std::string> GMPatchNames;
// The channel view: its mode (0 normal FFT, 1 logarithmic FFT, 2 waveform, 3 MIDI channel bars),
// its info header, and a flag that keeps its frames away from the sound library while the output
// is rebuilt. (The mode to return to with the engine, SavedSpectMode, is the device settings'.)
inline std::atomic<int32_t> SpectMode{0};
inline std::atomic<bool> SpectDisplayInfo{true};
inline std::atomic<bool> SpectSuspended{false};
// Per channel "000 ---": the program number, a blank and the patch name; under ChannelNamesLock.
inline std::array<std::string, 16> ChannelPatchNames = [] {
    std::array<std::string, 16> names;
    names.fill("000 ---");
    return names;
}();

// ---- Engine state ---------------------------------------------------------------------------

inline std::atomic<bool> VSTiActive{false};
// The sound library's synth renders the notes: chosen and not handed to a VST instrument.
inline bool SynthRenders() {
    return UseBassMidi.load() != 0 && !VSTiActive.load();
}
inline std::atomic<bool> RouterVSTiLoaded{false};
inline std::atomic<bool> MultiPortActive{false};
inline std::atomic<int32_t> SFManStatus{0}; // 0 available, -1 not available
inline std::atomic<bool> SFManSongBankLoaded{false};
inline std::atomic<bool> ModeResetPending{false};
inline std::atomic<bool> ChaseSysEx{false};
inline std::atomic<uint32_t> BassStream{0};
inline std::atomic<uint32_t> UserFxChannel{0};
inline std::atomic<uint32_t> ChorusChannel{0};
inline std::atomic<uint32_t> ReverbChannel{0};
inline std::atomic<uint32_t> BassFlacPlugin{0};
inline std::atomic<uint32_t> BassWvPlugin{0};

// ---- Playback and loop state ----------------------------------------------------------------

inline std::atomic<double> SongPositionMs{0};
inline std::atomic<bool> TransportChanged{false};
inline std::atomic<bool> LoopJumping{false};
inline std::atomic<bool> LoopSeeking{false};
inline std::atomic<bool> UserSeeking{false};
inline std::atomic<int32_t> LoopStartHits{0};
inline std::atomic<int32_t> LoopStartTick{0}; // -1 after a load: none
inline std::atomic<int32_t> LoopsLeft{0};
inline std::atomic<int32_t> LoopStartTrack{0}; // -1 after a load: any

// ---- Live counters (timer and input threads; a lost count only affects a display) ----------

inline std::atomic<int32_t> ActiveNotes{0};
inline std::atomic<int32_t> MaxActiveNotes{0};
inline std::atomic<float> ActiveVoices{0};
inline std::atomic<float> MaxActiveVoices{0};
inline std::array<std::atomic<uint8_t>, 16> ChannelVelocity{};
inline std::array<std::atomic<uint8_t>, 16> ChannelNoteCount{}; // saturates at 255

// ---- Locks: never nested, never held while waiting for another thread ----------------------

inline std::mutex MidiInputLock;    // recycling of the MIDI input's SysEx buffers
inline std::mutex RecordingLock;    // recorder, codec stream, capture buffer, captured SysEx
inline std::mutex ChannelNamesLock; // the 16 channel patch names

// ---- Small containers -----------------------------------------------------------------------

// Growable bit set (shuffle marks, debugger marks).
class TMyBits {
public:
    ~TMyBits() { SetSize(0); }
    int Size() const { return FSize; }
    void SetSize(int n);
    void ClearAll();
    void SetBit(int index, bool value);
    bool GetBit(int index) const;

private:
    int FSize = 0;
    std::vector<uint32_t> Bits;
};

// Integer stack (play history); Pop answers -1 when empty.
class TIntStack {
public:
    void Push(int value) { List.push_front(value); }
    int Pop();
    void Clear() { List.clear(); }
    int Count() const { return static_cast<int>(List.size()); }

    std::deque<int> List; // front is the top
};
