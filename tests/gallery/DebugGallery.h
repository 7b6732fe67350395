// The event debugger's pictures for the gallery; false when one could not be saved.
#pragma once

#include <QString>

bool DebuggerPictures(const QString& folder);
