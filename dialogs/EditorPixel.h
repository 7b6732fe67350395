// A pixel of a plug-in editor's window, read from the X server.
#pragma once

#include <cstdint>

// The RGB colour of the pixel (x, y) of the first child window of parent (the editor's top window
// inside its host panel); false when there is no display, no child or no such pixel.
bool ReadEditorPixel(uintptr_t parent, int x, int y, uint32_t& rgb);
