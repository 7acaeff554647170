#include "ui/face_choice.h"

// Windows always has a desktop; where it has none, the window is not
// created and the program runs on the console (ui/win32/win32_face.cpp).
bool DisplayAvailable() { return true; }
