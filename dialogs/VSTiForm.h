// The VST instrument window: chooses, loads, pauses, resumes and unloads the instrument that takes
// the synthesizer's place, shows its editor or its programs and parameters, and saves and loads
// its settings files. The instrument outlives the window.
#pragma once

#include <QDialog>
#include <QTimer>
#include <memory>

#include "dialogs/VstPluginView.h"
#include "playback/unitWindowServices.h"

namespace Ui {
class TfrmVSTi;
}

class TfrmVSTi : public QDialog, public TVSTiWindow {
public:
    // Creation: sets frmVSTi, or closes itself again (deleted later, frmVSTi left null) when the
    // sound engine or libbass_vst.so is not there.
    TfrmVSTi();
    ~TfrmVSTi() override;

    Ui::TfrmVSTi* const ui;
    TVstPluginView View;
    QTimer VstUnloadTimer;
    QTimer startupTimer1;
    int32_t UnloadTicks = 0;
    // The window closed itself while it was created.
    bool ClosedAtCreation() const { return FClosedAtCreation; }

    // TVstWindow, TVSTiWindow
    intptr_t Panel2Window() override { return View.Panel2Window(); }
    void RecreatePanel2() override { View.RecreatePanel2(); }
    int Panel2Width() override { return View.Panel2Width(); }
    int Panel2Height() override { return View.Panel2Height(); }
    void SetPanel2Size(int width, int height) override { View.SetPanel2Size(width, height); }
    int Panel1Height() override { return View.Panel1Height(); }
    int Bevel3Height() override { return View.Bevel3Height(); }
    void SetClientSize(int width, int height) override { View.SetClientSize(width, height); }
    void ShowEditorPanel() override { View.ShowEditorPanel(); }
    void ShowGeneralUI() override { View.ShowGeneralUI(); }
    void ListBox1Click() override { View.ListBox1Click(); }
    std::string PluginEdit() override { return View.PluginEditText(); }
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
    bool FClosedAtCreation = false;
};
