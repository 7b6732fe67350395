// "Scale Effect Settings": twelve semitone offsets from a root note, written as a note map into
// the sequencer on Apply, so that the song plays in another scale; presets, ".scl" files, the
// live input's option, and the song's note statistics with the key they suggest.
#pragma once

#include <QWidget>
#include <array>
#include <string>

#include "controls/WindowPlace.h"
#include "dialogs/WindowHost.h"
#include "playback/unitWindowServices.h"
#include "ui_ScaleForm.h"

class TMainServices;
class TMidiData;
class TMidiInput;
class TOrvanel;

// What the scale window asks of the main window besides its place, item and button.
class TScaleHost : public virtual TSideWindowHost {
public:
    virtual TOrvanel& Sequencer() = 0; // the key map and its channels
    virtual TMidiData& Song() = 0;     // the statistics' song
    virtual TMidiInput& MidiInput() = 0;
    virtual void RepeatOne1Click() = 0;
    virtual bool RepeatOneChecked() = 0;
    // What the output and the piano sound is released.
    virtual void ReleaseSoundingNotes() = 0;
};

class TScaleForm : public QWidget, public TfrmScale, public Ui::TScaleForm {
public:
    TScaleForm(TScaleHost& host, TMainServices& services);
    ~TScaleForm() override;

    void ResetToIdentity() override;
    void SetRepeatOneCheck(bool checked) override;
    void MoveWithForm() override;
    void SaveSettings() override;

    void ShowFromMain();
    int Root() const;
    void SetRoot(int root); // and row 0 relabelled
    void ComboBox2Change(int index);
    std::array<std::string, 12> Offsets() const; // row 1 as the cells hold it
    void Button1Click();                         // Apply
    void Button4Click();                         // Reset
    // Load and save by file name (the buttons ask for one first); False: nothing was changed or
    // written.
    bool LoadScale(const std::string& fileName);
    bool SaveScale(const std::string& fileName);
    void Button5Click(); // the statistics and the key

    bool OpenAtExit = false;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Set once the window has a place: a stored one, or beside the main window at its first show.
    bool Placed = false;
    TDockMoves DockMoves;
    void SetRow(int row, const std::vector<std::string>& cells);
    void Relabel();
    // Stops a playing sequencer and silences what sounds; the result says whether to resume.
    bool PauseForMap();

    TScaleHost& Host;
    TMainServices& Services;
    bool Filling = false; // the program fills cells: no "Custom..."
};
