// The VST instrument window: chooses, loads, pauses, resumes and unloads the instrument that takes
// the synthesizer's place, shows its editor or its programs and parameters, and saves and loads
// its settings files. The instrument outlives the window.
#pragma once

#include <QDialog>
#include <memory>

#include "dialogs/VstPluginView.h"
#include "playback/unitWindowServices.h"

namespace Ui {
class TfrmVSTi;
}

class TfrmVSTi : public QDialog, public TVstViewWindow<TVSTiWindow> {
public:
    // Creation: sets frmVSTi, or closes itself again (deleted later, frmVSTi left null) when the
    // sound engine or libbass_vst.so is not there.
    TfrmVSTi();
    ~TfrmVSTi() override;
    void KeepPlace() override;

    Ui::TfrmVSTi* const ui;

    // TVSTiWindow
    std::string Caption() override;
    void SetCaption(const std::string& caption) override;
    void Show() override;
    void ShowInstrumentLoaded(bool hasEditor) override;
    void btnPlayClick() override;

    void btnStopClick();
    void LoadBtnClick();
    void SaveBtnClick();
    void VstUnloadTimerTimer();
    void startupTimer1Timer();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CloseAtCreation(const std::string& message);
    void ShowUnloaded();
};
