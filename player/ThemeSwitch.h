// The player's own switch of visual themes, for its windows alone: with themes on its controls
// draw in Qt's Fusion style, with themes off in the classic "Windows" style. The desktop's theme,
// and the window frames the desktop draws, stay as they are. GUI thread only.
#pragma once

#include <QEvent>
#include <cstdint>

#include "platform/windows/WinTypes.h"

// The application's theme properties: what may draw themed.
inline constexpr uint32_t STAP_ALLOW_NONCLIENT = 1, STAP_ALLOW_CONTROLS = 2, STAP_ALLOW_WEBCONTENT = 4;
// The wParam of WM_THEMECHANGED when the player itself switched; a change of the desktop's
// carries another.
inline constexpr WPARAM OwnThemeChange = 666;
// Posted to a window to build its controls again in the style now chosen.
inline constexpr QEvent::Type CM_RECREATEWND = QEvent::Type(0xB033);

uint32_t GetThemeAppProperties();
// Only the properties; the style follows at the next switch.
void SetThemeAppProperties(uint32_t properties);
// Whether themed drawing can be had at all: both styles are part of Qt.
bool IsThemeActive();

// Classic controls (properties 1) or themed ones (7). With recreate the SysEx sender, the
// instrument definitions, the scale window, "Midi Text" and the main window are asked, in that
// order, to build their controls again (each as its request comes up in the event loop). Then
// the style is switched and WM_THEMECHANGED (666, 0) reaches the main window: sent, waiting at
// most 200 ms, when themes go off; posted when they come on.
void ThemesOff(bool recreate);
void ThemesOn(bool recreate);
