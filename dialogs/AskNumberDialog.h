// The small modal dialog that asks for a number in 0..Max (a controller, a port).
#pragma once

#include <string>

class QWidget;

// Shown modally, centred on owner. True on OK with value set to the number; false leaves value
// as it was. Callers clamp the value.
bool AskNumberDialog(const std::string& caption, const std::string& prompt, int max, int& value,
                     QWidget* owner);
