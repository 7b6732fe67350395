// Texts and lyrics into the "Midi Text" window: the song's text metas from the sequencer's
// slots, and the display texts of XG, MT-32 and GS synthesizers from SysEx.
#include "player/MainForm.h"
#include "player/TextDisplayRules.h"

namespace {

// The memo's display mode: the monospaced font, the user's font kept to come back to.
void DisplayFont(TMidiTextMemos& memos) {
    if (!LyricsFontChanged) memos.SetMemo1FontName("Courier New");
    LyricsFontChanged = true;
}

} // namespace

LRESULT TOrvanelfmMain::TextMessage(const TMessage& message) {
    TMidiTextMemos& memos = *TextMemos;
    if (SavedLyricsFontName.empty()) SavedLyricsFontName = memos.Memo1FontName();
    const uint32_t kind = uint32_t(message.WParam);
    // The text travels with the message as a copy: the sender's buffer may be gone by now.
    const std::string text(message.Text());
    ReplyMessage(1);
    if (kind == 7 || (kind & 0xFFF0000) == 0x60000 || (kind & 0xFFF0000) == 0x80000) {
        XGTextTimer.stop();
        if (kind == 7) {
            memos.SetMemo1Alignment(TMemoAlignment::Left);
            DisplayFont(memos);
            memos.SetMemo1Text(Mt32DisplayLine(text));
        } else if ((kind & 0xFFF0000) == 0x60000) {
            memos.SetMemo1Alignment(TMemoAlignment::Left);
            DisplayFont(memos);
            memos.SetMemo1Text(XGDisplayLine(text, int(kind & 0xFF)));
        } else {
            memos.SetMemo1Alignment(TMemoAlignment::Center);
            DisplayFont(memos);
            memos.SetMemo1Text(GSDisplayLine(text));
        }
        XGTextTimer.start();
        return 1;
    }
    // The sequencer's slots. Each is taken (and so freed) before it is shown: a text that fails
    // to show must not keep its slot busy.
    if (!Orvanel1.TextDisplay) return 1;
    const int codePage = TextCodePageOf(memos.CodePageIndex());
    for (TSlotText& slot : Orvanel1.TakeTextSlots()) {
        if (!Orvanel1.TextDisplay) break;
        if (slot.Text.empty()) break;
        int type = slot.MetaType;
        if (type == 1 && slot.Text.size() > 4 &&
            (slot.Text.starts_with("XFln") || slot.Text.starts_with("XFhd")))
            type = 16;
        try {
            if (type == 1 || type == 5) {
                XGTextTimer.stop();
                if (memos.Memo1Alignment() != TMemoAlignment::Center)
                    memos.SetMemo1Alignment(TMemoAlignment::Center);
                if (LyricsFontChanged) {
                    memos.SetMemo1Text("");
                    memos.SetMemo1FontName(SavedLyricsFontName);
                    LyricsFontChanged = false;
                }
                TLyricStep step = PrepareLyric(slot.Text);
                if (step.Before == TLyricStep::NewLine) memos.AddMemo1Line(" ");
                if (step.Before == TLyricStep::Clear) memos.SetMemo1Text("");
                const std::string memo = memos.Memo1Text();
                memos.SetMemo1Text(memo + DecodeCodePage(SpacedLyric(memo, step.Text), codePage));
                continue;
            }
            const std::string t = DecodeCodePage(slot.Text, codePage);
            const std::string track = std::to_string(slot.Track);
            switch (type) {
            case 2:
                memos.AddMemo2Line("Copyright: " + t);
                break;
            case 3:
                memos.AddMemo2Line(slot.Track != 0 ? "Track " + track + ": " + t : "Sequence: " + t);
                break;
            case 4:
                memos.AddMemo2Line("Track " + track + " Instrument: " + t);
                break;
            case 6:
                memos.AddMemo2Line("Marker: " + t);
                break;
            case 7:
                memos.AddMemo2Line("Cuepoint: " + t);
                break;
            case 8:
                memos.AddMemo2Line("Track " + track + " Program: " + t);
                break;
            case 9:
                memos.AddMemo2Line("Track " + track + " Device: " + t);
                break;
            case 16:
                memos.AddMemo2Line(t.substr(0, 5) + "\r\n" + t.substr(std::min<size_t>(5, t.size())));
                break;
            default:
                memos.AddMemo2Line("Misc. Text: " + t);
                break;
            }
        } catch (const std::exception&) {
            break; // the rest of this drain is dropped; every slot is free again
        }
    }
    return 1;
}

void TOrvanelfmMain::XGTextTimerTimer() {
    if (!XGTextTimer.isActive()) return;
    XGTextTimer.stop();
    TextMemos->SetMemo1Text("");
}
