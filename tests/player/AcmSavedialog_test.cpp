// The recordings' save dialog while it shows: when "32bit float" may be ticked, how the format
// chooser's answer sets the file type and the name's extension, and where its link leads.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <cstdlib>

#include "core/MainServices.h"
#include "core/RecordingState.h"
#include "core/Reg2Ini.h"
#include "playback/unitBassOutput.h"
#include "player/AcmSavedialog.h"
#include "sequence/unitMidiGlobals.h"
#include "tests/QtTestApp.h"
#include "tests/RecordingServices.h"
#include "tests/ScopedValue.h"

namespace {

MPEGLAYER3WAVEFORMAT Mp3Format() {
    MPEGLAYER3WAVEFORMAT f{};
    f.wfx = {WAVE_FORMAT_MPEGLAYER3, 2, 44100, 16000, 1, 0, MPEGLAYER3_WFX_EXTRA_BYTES};
    f.wID = MPEGLAYER3_ID_MPEG;
    f.nBlockSize = 417;
    f.nFramesPerBlock = 1;
    return f;
}

class TAcmSavedialogTest : public ::testing::Test {
protected:
    TAcmSavedialogTest() {
        MakeWaveFormat(Formats.SourceFormat, 44100, 16, 2);
        std::memcpy(Formats.RecordFormat.data(), &Formats.SourceFormat, sizeof(WAVEFORMATEX));
        Dialog.ChooseFormat = [this](TAcmSavedialog&) {
            ++Chosen;
            if (ChooserAnswer == 0) {
                const MPEGLAYER3WAVEFORMAT mp3 = Mp3Format();
                std::memcpy(Formats.RecordFormat.data(), &mp3, sizeof mp3);
            } else {
                Formats.RecordFormat[0] = 0x77; // a chooser that fails may have written
            }
            return ChooserAnswer;
        };
        Dialog.OpenUrl = [this](const QUrl& url) {
            Opened.push_back(url.toString().toStdString());
            return true;
        };
    }
    // Runs the dialog on name and, once it shows, what the test looks at; then Cancel.
    void Run(const std::string& name, const std::function<void()>& whileShown) {
        Dialog.SetFileName(name);
        QTimer::singleShot(0, &Dialog, [&] {
            whileShown();
            Dialog.reject();
        });
        EXPECT_FALSE(Dialog.Execute());
    }
    std::string NameField() { return Dialog.findChild<QLineEdit*>("fileNameEdit")->text().toStdString(); }
    QComboBox* Types() { return Dialog.findChild<QComboBox*>("fileTypeCombo"); }

    struct TApp {
        TApp() { EnsureApplication(); } // before the dialog
    } App;
    TScopedValue<std::atomic<int32_t>> Engine{UseBassMidi, 1};
    TScopedValue<bool> EngineFloat{Use32bitFloat, true};
    TScopedValue<std::atomic<bool>> Router{RouterVSTiLoaded, false};
    TScopedValue<int32_t> CaptureBits{DsRecBps, 16};
    TScopedValue<std::atomic<bool>> FloatRec{Enable32bitRec, false};
    TScopedValue<std::string> Folder{ProgramFolder, "/opt/orvanel/"}; // the program's, for the link
    TRecordingState Formats;
    TRecordingServices Services;
    TAcmSavedialog Dialog{Formats, Services};
    MMRESULT ChooserAnswer = 0;
    int Chosen = 0;
    std::vector<std::string> Opened;
};

} // namespace

TEST_F(TAcmSavedialogTest, TheFloatBoxIsOfferedOnlyWhereTheSourceDeliversFloat) {
    struct TCase {
        int32_t Engine;
        bool EngineFloat, Router;
        int32_t CaptureBits;
        bool Offered;
    };
    const TCase cases[] = {
        {1, true, false, 16, true},   // the engine's float output
        {1, false, false, 32, false}, // the engine's 16-bit output, whatever the capture does
        {0, true, false, 32, true},   // the sound card in 32 bits
        {0, true, false, 16, false},
        {1, true, true, 32, true}, // the router instrument: the sound card records
        {1, true, true, 16, false},
    };
    for (const TCase& c : cases) {
        UseBassMidi = c.Engine;
        Use32bitFloat = c.EngineFloat;
        RouterVSTiLoaded = c.Router;
        DsRecBps = c.CaptureBits;
        for (bool wanted : {false, true}) {
            Enable32bitRec = wanted;
            Run("/tmp/take.wav", [&] {
                EXPECT_EQ(Dialog.checkbox1->isEnabled(), c.Offered) << c.Engine << c.EngineFloat << c.Router;
                EXPECT_EQ(Dialog.checkbox1->isChecked(), c.Offered && wanted);
                EXPECT_EQ(Dialog.button1->isEnabled(), !(c.Offered && wanted)); // float takes no codec
                EXPECT_FALSE(Types()->isEnabled()); // the type follows the format only
            });
            EXPECT_EQ(Enable32bitRec.load(), c.Offered && wanted);
        }
    }
}

TEST_F(TAcmSavedialogTest, TheChosenFormatSetsTypeAndExtension) {
    Run("/tmp/take.wav", [&] {
        // A picture of the dialog for whoever asks for one.
        if (const char* folder = std::getenv("ORVANEL_PICTURES"))
            Dialog.grab().save(QString(folder) + "/recording-save-dialog.png");
        Dialog.button1Click();
        EXPECT_EQ(Chosen, 1);
        EXPECT_TRUE(Dialog.FormatChosen);
        EXPECT_EQ(Dialog.FilterIndex(), 2);
        EXPECT_EQ(NameField(), "take.mp3");
        EXPECT_EQ(Types()->currentIndex(), 1);
        EXPECT_FALSE(Types()->isEnabled());
        // Float: a WAV file, and no codec to choose.
        Dialog.checkbox1->setChecked(true);
        Dialog.checkbox1Click();
        EXPECT_TRUE(Enable32bitRec.load());
        EXPECT_FALSE(Dialog.button1->isEnabled());
        EXPECT_EQ(Dialog.FilterIndex(), 1);
        EXPECT_EQ(NameField(), "take.wav");
        EXPECT_EQ(Types()->currentIndex(), 0);
        // And back to the MP3 format chosen before.
        Dialog.checkbox1->setChecked(false);
        Dialog.checkbox1Click();
        EXPECT_TRUE(Dialog.button1->isEnabled());
        EXPECT_EQ(NameField(), "take.mp3");
        EXPECT_EQ(Dialog.FilterIndex(), 2);
    });
    EXPECT_EQ(Dialog.FileName(), "/tmp/take.mp3");
    // The next showing starts on the MP3 type.
    Run("/tmp/take.mp3", [&] {
        EXPECT_EQ(Types()->currentIndex(), 1);
        EXPECT_EQ(NameField(), "take.mp3");
    });
}

TEST_F(TAcmSavedialogTest, ANameWithoutExtensionKeepsItsName) {
    Run("/tmp/take", [&] {
        Dialog.button1Click();
        EXPECT_EQ(Dialog.FilterIndex(), 2);
        EXPECT_EQ(NameField(), "take");
    });
    EXPECT_EQ(Dialog.FileName(), "/tmp/take");
}

TEST_F(TAcmSavedialogTest, AFailedChoiceIsUndoneAndSaid) {
    const std::vector<uint8_t> pcm = Formats.RecordFormat;
    Run("/tmp/take.wav", [&] {
        ChooserAnswer = ACMERR_CANCELED; // cancelled: nothing said, nothing changed back
        Formats.RecordFormat = pcm;
        Dialog.button1Click();
        EXPECT_TRUE(Services.Boxes.empty());
        EXPECT_TRUE(Dialog.FormatChosen);
        Formats.RecordFormat = pcm;
        ChooserAnswer = ACMERR_NOTPOSSIBLE;
        Dialog.button1Click();
        ASSERT_EQ(Services.Boxes.size(), 1u);
        EXPECT_EQ(Services.Boxes[0].Text, "Cannot convert to selected format. Please select another!");
        EXPECT_EQ(Services.Boxes[0].Kind, TBoxKind::Error);
        EXPECT_EQ(Formats.RecordFormat, pcm);
        EXPECT_EQ(NameField(), "take.wav");
    });
}

TEST_F(TAcmSavedialogTest, TheLinkOpensOnlyFileAndHttpsAddresses) {
    EXPECT_EQ(Dialog.Label2->text().toStdString(), "Read this how to enable MP3 record.");
    EXPECT_EQ(Dialog.RecordHelpAddress, "file:///opt/orvanel/README.md"); // the README beside the program
    for (const char* address : {"file:///usr/share/doc/x.html", "https://example.org/mp3"}) {
        Dialog.RecordHelpAddress = address;
        Dialog.Label2Click();
    }
    for (const char* address :
         {"http://example.org/mp3", "javascript:alert(1)", "smb://host/share", "notes.txt"}) {
        Dialog.RecordHelpAddress = address;
        Dialog.Label2Click();
    }
    EXPECT_EQ(Opened, (std::vector<std::string>{"file:///usr/share/doc/x.html", "https://example.org/mp3"}));
}
