/*
 * Judges by the environment variables alone; no connection to a display is tried.
 */
#include <cstdlib>

#include "ui/face_choice.h"

bool DisplayAvailable() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}
