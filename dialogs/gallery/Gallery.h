// The gallery's pictures, one function a window; each answers whether its pictures were saved.
#pragma once

#include <QString>

bool DebuggerPictures(const QString& folder);
