// "Scale Effect Settings": twelve semitone offsets from a root note, written as a note map into
// the sequencer on Apply, so that the song plays in another scale; presets, ".scl" files, the
// live input's option, and the song's note statistics with the key they suggest.
#pragma once

#include <QWidget>
#include <array>
#include <string>

#include "playback/unitWindowServices.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QPushButton;
class TMainServices;
class TMgrid;
class TOrvanelfmMain;

class TScaleForm : public QWidget, public TfrmScale {
public:
    TScaleForm(TOrvanelfmMain& main, TMainServices& services);
    ~TScaleForm() override;

    void ResetToIdentity() override;
    void SetRepeatOneCheck(bool checked) override;
    void MoveWithForm() override;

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

    TMgrid* Mgrid1;
    QComboBox *ComboBox1, *ComboBox2;
    QPlainTextEdit* Memo1;
    QPushButton *Button1, *Button2, *Button3, *Button4, *Button5;
    QCheckBox *RepeatOne, *CheckBox1;
    bool OpenAtExit = false;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void SetRow(int row, const std::vector<std::string>& cells);
    void Relabel();
    // Stops a playing sequencer and silences what sounds; the result says whether to resume.
    bool PauseForMap();

    TOrvanelfmMain& Main;
    TMainServices& Services;
    bool Filling = false; // the program fills cells: no "Custom..."
};
