/*
 * Builds the program without a window; RunWithWindow is there for the linker and runs the console.
 */
#include "ui/run_with_window.h"

#include "ui/console/console_view.h"

const bool kWindowBuilt = false;

int RunWithWindow(Platform&) { return RunWithoutWindow(); }
