// Texts and lyrics into the "Midi Text" window: the song's text metas from the sequencer's
// slots, and the display texts of XG, MT-32 and GS synthesizers from SysEx.
#include "core/TextDisplayRules.h"
#include "playback/unitWindowServices.h"
#include "player/MainForm.h"

namespace {

// The memo's display mode: the monospaced font, the user's font kept to come back to.
void DisplayFont(TTXTform& memos) {
    if (!LyricsFontChanged) memos.SetLyricsFontName("Courier New");
    LyricsFontChanged = true;
}

// A line of its own at the end of Memo1.
void AddMemo1Line(TTXTform& memos, const std::string& line) {
    const std::string text = memos.Memo1Text();
    memos.AddLyrics((text.empty() || text.ends_with("\r\n") ? "" : "\r\n") + line + "\r\n");
}

// A synthesizer's display text: kind 7 MT-32, 0x60000 + position XG, 0x80000 + length GS.
bool IsDisplayText(uint32_t kind) {
    return kind == 7 || (kind & 0xFFF0000) == 0x60000 || (kind & 0xFFF0000) == 0x80000;
}

void ShowDisplayText(TTXTform& memos, uint32_t kind, const std::string& text) {
    memos.SetMemo1Centred((kind & 0xFFF0000) == 0x80000);
    DisplayFont(memos);
    if (kind == 7)
        memos.SetMemo1Text(Mt32DisplayLine(text));
    else if ((kind & 0xFFF0000) == 0x60000)
        memos.SetMemo1Text(XGDisplayLine(text, int(kind & 0xFF)));
    else
        memos.SetMemo1Text(GSDisplayLine(text));
}

// A lyric or text meta into Memo1, centred, in the user's font again after a display text.
void ShowLyric(TTXTform& memos, const std::string& raw, int codePage) {
    if (!memos.Memo1Centred()) memos.SetMemo1Centred(true);
    if (LyricsFontChanged) {
        memos.SetMemo1Text("");
        memos.SetLyricsFontName(SavedLyricsFontName);
        LyricsFontChanged = false;
    }
    TLyricStep step = PrepareLyric(raw);
    if (step.Before == TLyricStep::NewLine) AddMemo1Line(memos, " ");
    if (step.Before == TLyricStep::Clear) memos.SetMemo1Text("");
    memos.AddLyrics(DecodeCodePage(SpacedLyric(memos.Memo1Text(), step.Text), codePage));
}

// The other texts' line, by meta type (16: an XF information text).
std::string OtherTextLine(int type, int trackNumber, const std::string& t) {
    const std::string track = std::to_string(trackNumber);
    switch (type) {
    case 2:
        return "Copyright: " + t;
    case 3:
        return trackNumber != 0 ? "Track " + track + ": " + t : "Sequence: " + t;
    case 4:
        return "Track " + track + " Instrument: " + t;
    case 6:
        return "Marker: " + t;
    case 7:
        return "Cuepoint: " + t;
    case 8:
        return "Track " + track + " Program: " + t;
    case 9:
        return "Track " + track + " Device: " + t;
    case 16:
        return t.substr(0, 5) + "\r\n" + t.substr(std::min<size_t>(5, t.size()));
    default:
        return "Misc. Text: " + t;
    }
}

} // namespace

LRESULT TOrvanelfmMain::TextMessage(const TMessage& message) {
    // The text travels with the message as a copy: the sender's buffer may be gone by now.
    const std::string text(message.Text());
    ReplyMessage(1);
    // Without the window there is nowhere to show a text; the sequencer's slots are left alone.
    if (!TXTform) return 1;
    TTXTform& memos = *TXTform;
    if (SavedLyricsFontName.empty()) SavedLyricsFontName = memos.LyricsFontName();
    const uint32_t kind = uint32_t(message.WParam);
    if (IsDisplayText(kind)) {
        XGTextTimer.stop();
        ShowDisplayText(memos, kind, text);
        XGTextTimer.start();
        return 1;
    }
    // The sequencer's slots. Each is taken (and so freed) before it is shown: a text that fails
    // to show must not keep its slot busy.
    if (!Engine.Orvanel1.TextDisplay) return 1;
    const int codePage = TextCodePageOf(TXTCodePage);
    for (TSlotText& slot : Engine.Orvanel1.TakeTextSlots()) {
        if (!Engine.Orvanel1.TextDisplay) break;
        if (slot.Text.empty()) break;
        int type = slot.MetaType;
        if (type == 1 && slot.Text.size() > 4 &&
            (slot.Text.starts_with("XFln") || slot.Text.starts_with("XFhd")))
            type = 16;
        try {
            if (type == 1 || type == 5) {
                XGTextTimer.stop();
                ShowLyric(memos, slot.Text, codePage);
            } else {
                memos.AddOtherText(OtherTextLine(type, slot.Track, DecodeCodePage(slot.Text, codePage)));
            }
        } catch (const std::exception&) {
            break; // the rest of this drain is dropped; every slot is free again
        }
    }
    return 1;
}

void TOrvanelfmMain::ClearShownMidiText() {
    if (auto* window = dynamic_cast<QWidget*>(TXTform); TXTform && (!window || window->isVisible()))
        TXTform->ClearMemos();
}

void TOrvanelfmMain::XGTextTimerTimer() {
    if (!XGTextTimer.isActive()) return;
    XGTextTimer.stop();
    if (TXTform) TXTform->SetMemo1Text("");
}
