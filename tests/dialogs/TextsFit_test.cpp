// Every window of the player at the desktop's default font (Debian's: DejaVu Sans, 9 points):
// each label, button, check box, drop-down list item and column header shows its whole text.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <fstream>

#include "core/RecordingState.h"
#include "dialogs/AboutBoxForm.h"
#include "dialogs/AskNumberDialog.h"
#include "dialogs/CaptForm.h"
#include "dialogs/DebugForm.h"
#include "dialogs/DetailsForm.h"
#include "dialogs/EQForm.h"
#include "dialogs/InstForm.h"
#include "dialogs/LoopForm.h"
#include "dialogs/PatchChangeForm.h"
#include "dialogs/PresetForm.h"
#include "dialogs/SFOpenDialog.h"
#include "dialogs/SFinfoForm.h"
#include "dialogs/ScaleForm.h"
#include "dialogs/SpectForm.h"
#include "dialogs/StatsForm.h"
#include "dialogs/SysexForm.h"
#include "dialogs/TXTForm.h"
#include "dialogs/VSTForm.h"
#include "dialogs/VstPluginView.h"
#include "platform/windows/Registry.h"
#include "playback/Dynamic_Bass.h"
#include "playback/Dynamic_Bassmidi.h"
#include "playback/unitBassOutput.h"
#include "player/AcmSavedialog.h"
#include "player/MainForm.h"
#include "player/ui_MainForm.h"
#include "tests/dialogs/StillDetailsHost.h"
#include "tests/player/FormTest.h"
#include "ui_VSTForm.h"
#include "ui_VSTiForm.h"

namespace {

// The text as drawn: a mnemonic's "&" is not shown, "&&" shows one.
QString Shown(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the "&" and takes the next character as it is: "&File" gives "File" and "A && B"
        // gives "A & B". An "&" at the very end has nothing to mark and stays.
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}

// Width of the longest line in pixels. Lines are split at "\n" only, so this suits text that is
// not wrapped; an empty text gives 0.
int Widest(const QFontMetrics& metrics, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split('\n')) widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// "window/control 'text': needs N, shows M" for each control whose text is wider than it shows.
// Qt's own file dialog: its places beside their icons.
std::vector<std::string> CutFileDialogTexts(QWidget& dialog) {
    // The two views are found by the object names Qt gives them inside its own dialog. When one is
    // absent its part is passed over and nothing is reported for it.
    std::vector<std::string> cut;
    auto say = [&](const QString& text, int needs, int shows) {
        if (needs > shows)
            cut.push_back(("file dialog '" + text + "': needs " + QString::number(needs) + ", shows " +
                           QString::number(shows))
                              .toStdString());
    };
    // Its files' sizes, types and dates, as the view draws them: the text between the margins.
    if (auto* files = dialog.findChild<QTreeView*>("treeView")) {
        const int margin = files->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, files) + 1;
        const QModelIndex root = files->rootIndex();
        // Counts the rows the model has loaded so far, so the folder must have been listed before
        // the call. Column 0, the file name, is not measured.
        for (int row = 0; row < files->model()->rowCount(root); ++row)
            for (int column = 1; column < files->header()->count(); ++column) {
                if (files->header()->isSectionHidden(column)) continue;
                const QString text = files->model()->index(row, column, root).data().toString();
                say(text, files->fontMetrics().horizontalAdvance(text) + 2 * margin,
                    files->header()->sectionSize(column));
            }
    }
    if (auto* places = dialog.findChild<QListView*>("sidebar"))
        for (int row = 0; row < places->model()->rowCount(places->rootIndex()); ++row) {
            const QModelIndex item = places->model()->index(row, 0, places->rootIndex());
            const QString text = item.data().toString();
            say(text, places->iconSize().width() + 8 + places->fontMetrics().horizontalAdvance(text),
                places->viewport()->width());
        }
    return cut;
}

// Tries each descendant of the window against the kinds of control below and compares the pixels
// its text needs with those it has. Findings are returned, not asserted, so that one run can name
// them all. Sizes are read as they stand, so the window has to be laid out first; controls that
// would stay hidden with the window shown, such as those on a tab page behind, are skipped.
std::vector<std::string> CutTexts(QWidget& window) {
    std::vector<std::string> cut;
    auto say = [&](const QWidget* w, const QString& text, int needs, int shows) {
        if (needs <= shows) return;
        // Parts that Qt creates itself often have no object name; the class name then identifies
        // them.
        const QString name = w->objectName().isEmpty() ? w->metaObject()->className() : w->objectName();
        cut.push_back((window.windowTitle() + "/" + name + " '" + text + "': needs " +
                       QString::number(needs) + ", shows " + QString::number(shows))
                          .toStdString());
    };
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window) || w->width() <= 0) continue;
        const QFontMetrics metrics = w->fontMetrics();
        // A button or label that reaches past the window's edge is cut there.
        if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLabel*>(w)) {
            // The right edge in the window's coordinates: a button at x = 300 with a width of 120
            // ends at 420 and is reported in a window 400 wide, even if its own text fits.
            const int right = w->mapTo(&window, QPoint(w->width(), 0)).x();
            if (right > window.width()) say(w, "past the window's edge", right, window.width());
        }
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // A label treats "&" as a mnemonic only when it has a buddy; without one the sign is
            // drawn and has to be measured.
            const QString text = label->buddy() ? Shown(label->text()) : label->text();
            // The markup of a rich text is not what is drawn, so its raw width would say nothing.
            if (text.isEmpty() || Qt::mightBeRichText(text) || label->textFormat() == Qt::RichText) continue;
            const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                              -label->margin(), -label->margin());
            // A wrapped label loses lines at the bottom, not letters at the side, so heights are
            // compared. Without wrapping the width counts; an indent of -1, Qt's default, is taken
            // as 0.
            if (label->wordWrap())
                say(w, text, label->heightForWidth(label->width()), label->height());
            else
                say(w, text, Widest(metrics, text) + std::max(0, label->indent()), room.width());
        } else if (auto* box = qobject_cast<QCheckBox*>(w); box || qobject_cast<QRadioButton*>(w)) {
            // When box is null the widget is a radio button. Both derive from QAbstractButton, so
            // one cast serves either.
            auto* button = static_cast<QAbstractButton*>(w);
            if (button->text().isEmpty()) continue;
            QStyleOptionButton option;
            option.initFrom(button);
            option.text = button->text();
            // The contents rectangle leaves out the indicator, so only the space to the right of
            // the box or circle counts as room.
            const QRect room = w->style()->subElementRect(
                box ? QStyle::SE_CheckBoxContents : QStyle::SE_RadioButtonContents, &option, w);
            say(w, button->text(), Widest(metrics, Shown(button->text())), room.width());
            // A text that just fills its room touches what lies beside it, and the focus frame
            // around it is cut: the button needs the width its style asks for.
            say(w, button->text(), button->sizeHint().width(), button->width());
        } else if (auto* push = qobject_cast<QPushButton*>(w)) {
            if (push->text().isEmpty()) continue;
            QStyleOptionButton option;
            option.initFrom(push);
            option.text = push->text();
            // The style's margin on either side of the text, as it sizes a button.
            const QRect room = w->style()->subElementRect(QStyle::SE_PushButtonContents, &option, w);
            const int margin = w->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w);
            // The icon shares the room with the text and takes its width plus a gap of 4 pixels.
            const int icon = push->icon().isNull() ? 0 : push->iconSize().width() + 4;
            say(w, push->text(), Widest(metrics, Shown(push->text())) + icon, room.width() - margin);
        } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
            // A button that shows only its icon cannot cut its text. One that follows the style
            // counts as such as soon as it has an icon.
            if (tool->text().isEmpty() || tool->toolButtonStyle() == Qt::ToolButtonIconOnly ||
                (tool->toolButtonStyle() == Qt::ToolButtonFollowStyle && !tool->icon().isNull()))
                continue;
            // Half the style's margin goes to each side. The division rounds down, so a margin of
            // 5 takes 2 on either side, 4 in all.
            const int margin = w->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, w) / 2;
            const int icon = tool->icon().isNull() || tool->toolButtonStyle() == Qt::ToolButtonTextOnly
                                 ? 0
                                 : tool->iconSize().width() + 4;
            say(w, tool->text(), Widest(metrics, Shown(tool->text())) + icon, tool->width() - 2 * margin);
        } else if (auto* combo = qobject_cast<QComboBox*>(w); combo && !combo->isEditable()) {
            // A file dialog's folder path is elided in its middle by the dialog itself.
            if (combo->objectName() == "lookInCombo") continue;
            QStyleOptionComboBox option;
            option.initFrom(combo);
            // The edit field is what remains beside the drop-down arrow, so a text that fits the
            // whole box may still be too wide here.
            const QRect room =
                w->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, w);
            // Every item, not only the one shown: the user may choose any of them.
            for (int i = 0; i < combo->count(); ++i) {
                const int icon = combo->itemIcon(i).isNull() ? 0 : combo->iconSize().width() + 4;
                say(w, combo->itemText(i), metrics.horizontalAdvance(combo->itemText(i)) + icon,
                    room.width());
            }
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            if (group->title().isEmpty()) continue;
            say(w, group->title(), Widest(metrics, Shown(group->title())) + 8, group->width());
        } else if (auto* header = qobject_cast<QHeaderView*>(w);
                   header && header->orientation() == Qt::Horizontal) {
            const int margin = w->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, w);
            for (int i = 0; i < header->count(); ++i) {
                // A section that is hidden or has no width shows no title that could be cut.
                if (header->isSectionHidden(i) || header->sectionSize(i) == 0) continue;
                const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
                if (text.isEmpty()) continue;
                const bool icon =
                    !header->model()->headerData(i, Qt::Horizontal, Qt::DecorationRole).isNull();
                // With a text of 60, a margin of 4 and an icon of 16 pixels, a section needs 60 +
                // 8 + 16 + 4 = 88, or 68 without the icon.
                const int needs =
                    header->fontMetrics().horizontalAdvance(text) + 2 * margin +
                    (icon ? header->style()->pixelMetric(QStyle::PM_SmallIconSize) + margin : 0);
                say(w, text, needs, header->sectionSize(i));
            }
        }
    }
    return cut;
}

// Puts each finding on a line of its own for the failure message.
std::string Join(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

// Keeps a shown main window and the list of findings for the whole walk. Form is a member and so
// is constructed before the constructor's body runs: the folders and the instrument file are there
// when it is shown and when later dialogs are built, but not yet during its own construction.
struct TextsFit : TFormTest {
    TextsFit() {
        std::filesystem::create_directories(Dir.Path / "Sysex");
        std::filesystem::create_directories(Dir.Path / "Preset");
        std::filesystem::create_directories(Dir.Path / "Instrument");
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before anything reads it.
        std::ofstream(Dir.File("Instrument/gm.ins"))
            << ".Patch Names\n[GM]\n0=Piano\n.Instrument Definitions\n"
               "[General MIDI]\nPatch[*]=GM\n";
        Form.show();
    }
    // Members are destroyed after this body, so the flag is already set when Form goes.
    ~TextsFit() override { Form.SkipSettingsSave = true; }
    TOrvanelfmMain Form{Services, {}};
    std::vector<std::string> Cut;
    // Layouts settle only once the window is shown and its events have run; measuring earlier
    // would read provisional sizes. The window is hidden again but not closed, so it can be
    // changed and walked a second time.
    void Walk(QWidget& window) {
        window.show();
        QCoreApplication::processEvents();
        for (std::string& line : CutTexts(window)) Cut.push_back(std::move(line));
        window.hide();
    }
};

} // namespace

TEST_F(TextsFit, EveryTextOfEveryWindowIsWholeAtTheDesktopsDefaultFont) {
    // All widths depend on the font. With another family the measurements would say nothing about
    // the default desktop, so the test stops here.
    ASSERT_EQ(QFontInfo(QApplication::font()).family(), "DejaVu Sans");
    Form.ui->btnShowDetails->setChecked(true);
    // setChecked does not emit clicked, so the click handler is called by hand to bring the form
    // into the state the button shows.
    Form.btnShowDetailsClick();
    for (std::string& line : CutTexts(Form)) Cut.push_back(std::move(line));

    TStillDialogsHost host;
    host.LibraryFolder = ORVANEL_BIN_DIR "/";
    {
        // Walked before the sound libraries are loaded; the same window is walked again below with
        // them loaded.
        TfmDetails narrow(host);
        narrow.FormShow();
        Walk(narrow);
    }
    ASSERT_TRUE(LoadBassLibrary(ORVANEL_BIN_DIR "/libbass.so"));
    ASSERT_TRUE(LoadBassMidiLibrary(ORVANEL_BIN_DIR "/libbassmidi.so"));
    // Device 0 is the library's "no sound" device, so no sound hardware is needed.
    ASSERT_TRUE(BASS_Init(0, 44100, 0, nullptr, nullptr));
    UseBassMidi = -1;
    {
        TfmDetails wide(host);
        wide.FormShow();
        Walk(wide);
    }
    {
        // The caller owns the returned window; the block destroys it while the sound library is
        // still loaded.
        std::unique_ptr<TfrmSF> info(TfrmSF::CreateForFile(nullptr, "/usr/share/sounds/sf2/TimGM6mb.sf2"));
        Walk(*info);
    }
    {
        TSFOpenDialog open;
        open.ShowPreview = true;
        // A folder with a bank of 156.3 KiB, listed before the dialog is looked at.
        std::filesystem::create_directories(Dir.Path / "Banks");
        // 160000 / 1024 = 156.25, which gives the size column a text with a decimal to fit.
        std::ofstream(Dir.File("Banks/Bank.sf2")) << std::string(160000, 'x');
        open.setDirectory(QString::fromStdString(Dir.File("Banks")));
        // The model reads folders in a background thread and announces the result through the
        // event loop, so the rows are not there right after setDirectory.
        bool listed = false;
        for (auto* model : open.findChildren<QFileSystemModel*>())
            QObject::connect(model, &QFileSystemModel::directoryLoaded, &open, [&] { listed = true; });
        // Execute does not return while the dialog is open. The timer fires inside its event loop,
        // does the measuring there and rejects the dialog, which lets the test go on.
        QTimer::singleShot(0, &open, [&] {
            open.resize(624, 412);
            // Waits for the listing at most 30 seconds, handling events in slices of up to 50 ms
            // so that the model's signal can arrive.
            QDeadlineTimer deadline(30000);
            while (!listed && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            // One more round lets the view take in the new rows before its columns are measured.
            QCoreApplication::processEvents();
            for (std::string& line : CutTexts(open)) Cut.push_back(std::move(line));
            for (std::string& line : CutFileDialogTexts(open)) Cut.push_back(std::move(line));
            open.reject();
        });
        open.Execute();
    }
    // The engine is shut down while its library is still loaded. UseBassMidi is a global and goes
    // back to 0 for the windows and tests that follow.
    BASS_Free();
    UnloadSoundLibraries();
    UseBassMidi = 0;

    TDebugForm debugger(Form);
    debugger.Label6->setText("Hex. Value"); // its longest text
    Walk(debugger);
    // The debugger's number prompt, walked while it runs modally; its longest prompt.
    QTimer::singleShot(0, &debugger, [&] {
        auto* prompt = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(prompt, nullptr);
        for (std::string& line : CutTexts(*prompt)) Cut.push_back(std::move(line));
        prompt->reject();
    });
    int controller = 7;
    EXPECT_FALSE(AskNumberDialog("Event Debugger", "Select Controller (0-127)", 127, controller, &debugger));
    TTXTFormWindow lyrics(Form, Services);
    Walk(lyrics);
    // Its code page list is squeezed as the window narrows.
    lyrics.resize(lyrics.minimumWidth(), lyrics.height());
    Walk(lyrics);
    TSpectForm channels(Form, Services);
    Walk(channels);
    TScaleForm scale(Form, Services);
    Walk(scale);
    TfrmSysexDialog sender(Form);
    sender.FormShow();
    Walk(sender);
    // As with the details button, the handler is called by hand; the second walk then sees the
    // sender in its other state.
    sender.CheckBox1->setChecked(true);
    sender.CheckBox1Click();
    Walk(sender);
    TfrmCaptDialog capture(Form);
    Walk(capture);
    TfrmEQ bass(Form, 15);
    Walk(bass);
    TfrmLoop loop;
    Walk(loop);
    TfrmPatchPresets hotkeys;
    Walk(hotkeys);
    TfrmPreset presets(Form);
    Walk(presets);
    TfmNTAboutBox about(ProgramFolder);
    Walk(about);
    TfrmStats stats;
    Walk(stats);
    TfrmInstForm instruments(host, ProgramFolder);
    Walk(instruments);
    // The effect window as designed and laid out for the font (a working one needs the engine's
    // stream).
    auto walkVstWindow = [&](auto form, const char* title, int id, int height) {
        QDialog window;
        form.setupUi(&window);
        window.setWindowTitle(title);
        TVstPluginView view;
        view.TakeControls(&window, form, id);
        view.SetClientSize(468, height);
        Walk(window);
    };
    walkVstWindow(Ui::TfrmVST{}, "Effect", 77, 300);
    walkVstWindow(Ui::TfrmVSTi{}, "Instrument", 53, 276);
    TRecordingState formats;
    TAcmSavedialog save(formats, Services, &Form);
    Walk(save);

    // Checked once at the end, so a single failure lists the cut texts of all the windows walked.
    EXPECT_TRUE(Cut.empty()) << Join(Cut);
}
