// The main form with the windows beside it, made as the program makes them (player/main.cpp):
// the channel view, "Midi Text", the scale window and the secondary dialogs after the form, and
// gone before it.
#pragma once

#include "dialogs/ScaleForm.h"
#include "dialogs/SecondaryDialogWindows.h"
#include "dialogs/SpectForm.h"
#include "dialogs/TXTForm.h"
#include "player/MainForm.h"

struct TProgramForm {
    explicit TProgramForm(TMainServices& services, const std::vector<std::string>& args = {})
        : Form(services, args), Spect(Form, services), Text(Form, services), Scale(Form, services),
          Dialogs(Form) {}
    TOrvanelfmMain Form;
    TSpectForm Spect;
    TTXTFormWindow Text;
    TScaleForm Scale;
    TSecondaryDialogWindows Dialogs;
};
