// What the Win32 window needs to lay itself out at any DPI: the window's
// DPI, its outer size for a client area, and the width of a text. The
// window's own layout (fonts, places, the minimum width, a move to another
// monitor) is in ui/win32/window_layout.cpp too.
#pragma once

#include "platform/windows_api.h"

#include <string>

// The DPI the controls' places and fonts were designed at.
inline constexpr unsigned kDesignedDpi = 96;

// The window's DPI: its monitor's; the system's where windows have none.
unsigned DpiOfWindow(HWND hwnd);

// The outer size of a window whose client area is client, at dpi (the
// frame grows with the DPI where the system can tell by how much).
SIZE OuterSize(SIZE client, DWORD style, DWORD exStyle, unsigned dpi);

std::wstring WindowText(HWND hwnd);

int TextWidth(HWND hwnd, HFONT font, const std::wstring& text);
