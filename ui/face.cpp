/*
 * Decides between window and console from the build, the display and VENDRIX_HEADLESS.
 * FaceOfThisProcess gathers these facts, and ChooseFace applies the rule to its arguments alone.
 */
#include "ui/face.h"

#include <cstdlib>
#include <cstring>

Face ChooseFace(bool displayAvailable, const char* headlessVariable, bool windowBuilt) {
  // Only exactly "1" counts; "0", "true" or an empty value still allow the window.
  const bool headless = headlessVariable != nullptr && std::strcmp(headlessVariable, "1") == 0;
  return windowBuilt && displayAvailable && !headless ? Face::Window : Face::Console;
}

bool DisplayAvailable() {
#ifdef _WIN32
  return true;
#else
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
#endif
}

Face FaceOfThisProcess(bool windowBuilt) {
  return ChooseFace(DisplayAvailable(), std::getenv("VENDRIX_HEADLESS"), windowBuilt);
}
