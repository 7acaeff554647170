/*
 * Picks the window only when it is built, a display exists and VENDRIX_HEADLESS is not "1";
 * ChooseFace itself reads no environment.
 */
#include "ui/face_choice.h"

#include <cstdlib>
#include <cstring>

Face ChooseFace(bool displayAvailable, const char* headlessVariable, bool windowBuilt) {
  const bool headless = headlessVariable != nullptr && std::strcmp(headlessVariable, "1") == 0;
  return windowBuilt && displayAvailable && !headless ? Face::Window : Face::Console;
}

Face FaceOfThisProcess(bool windowBuilt) {
  return ChooseFace(DisplayAvailable(), std::getenv("VENDRIX_HEADLESS"), windowBuilt);
}
