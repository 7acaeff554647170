/*
 * Reports that no window face is built and sends RunWithWindow to the console.
 */
#include "ui/window_face.h"

#include "ui/console/console_view.h"

const bool kWindowFaceBuilt = false;

int RunWithWindow(Platform&) { return RunWithoutWindow(); }
