// What the Qt window needs to lay itself out: the designed fonts. The
// window's own layout (places, the lists fitted to their items, the minimum
// width, a resize) is in ui/qt/window_layout.cpp too.
#pragma once

#include <QFont>

// The form's font at a pixel height: 11 for the controls, 16 for the counter.
QFont FormFont(int pixelHeight);

// The status view's fixed-pitch font.
QFont StatusFont();
