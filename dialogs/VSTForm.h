// An effect slot's window: attaches a VST effect to the sound engine's output or to one of the
// synthesizer's effect buses, bypasses and detaches it, shows its editor or its programs and
// parameters, and saves and loads its settings files. The effect outlives the window.
#pragma once

#include <QDialog>

#include "dialogs/VstPluginView.h"
#include "playback/unitWindowServices.h"

namespace Ui {
class TfrmVST;
}

class TfrmVST : public QDialog, public TVstViewWindow<TVSTWindow> {
public:
    // Creation for slot 0 to 7 (the window's Tag): sets frmVST[slot], or closes itself again
    // (deleted later, frmVST[slot] left null) when the sound engine or libbass_vst.so is not there.
    static TfrmVST* CreateForSlot(int slot);
    ~TfrmVST() override;
    void KeepPlace() override;

    Ui::TfrmVST* const ui;
    const int Tag;

    // TVSTWindow
    void SetCaption(const std::string& caption) override;
    void Show() override;
    void Button2Click() override;

    void Button3Click();
    void CheckBox3Click();
    void LoadBtnClick();
    void SaveBtnClick();
    void VstUnloadTimerTimer();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    explicit TfrmVST(int slot);
    void FormCreate();
    void CloseAtCreation(const std::string& message);
    void EnableSettingsControls(bool enabled);
    void Attach();
    std::string SlotText() const { return std::to_string(Tag + 1); }
};
