// The program with its window, where the build has one: ui/qt/qt_face.cpp
// (Qt 6 Widgets) or ui/win32/win32_face.cpp (plain Win32). A build without
// a window links ui/no_window_build.cpp, which runs on the console alone.
//
//   kWindowBuilt   the build has a window
//   RunWithWindow  the presenter's life with the window
#pragma once

#include "link/comm.h"

extern const bool kWindowBuilt;

// Runs the start-up with the window, then the window until the operator
// closes it (at once after a clean start with parameters), and returns the
// exit code. base gives the clock, the sleep and the ports; the window
// dispatches its own messages while the link waits.
int RunWithWindow(Platform& base);
