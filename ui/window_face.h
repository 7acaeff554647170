// The program's window face, when it was built with one (ui/qt); a build
// without it links ui/no_window_face.cpp.
#pragma once

#include "link/comm.h"

extern const bool kWindowFaceBuilt;

// Runs the start-up with the window, then the window until the operator
// closes it (at once after a clean start with parameters), and returns the
// exit code. base gives the clock, the sleep and the ports; the window
// dispatches its own messages while the link waits.
int RunWithWindow(Platform& base);
