// Which face the program shows: the window, or the console alone.
//
//   ChooseFace            the rule, over what the caller found
//   DisplayAvailable      a display to show a window on, as the environment says
//                         (ui/display_posix.cpp, ui/display_win32.cpp)
//   FaceOfThisProcess     the rule applied to this process's environment
#pragma once

enum class Face { Console, Window };

// The console without a window when there is no display, when asked for by
// VENDRIX_HEADLESS=1, or when the program was built without a window.
Face ChooseFace(bool displayAvailable, const char* headlessVariable, bool windowBuilt);

// On POSIX: DISPLAY or WAYLAND_DISPLAY set and not empty. Windows always has
// a desktop.
bool DisplayAvailable();

Face FaceOfThisProcess(bool windowBuilt);
