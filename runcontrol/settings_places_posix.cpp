/*
 * Builds the user and system settings directories from the environment; an empty or relative
 * XDG_CONFIG_HOME falls through to HOME.
 */
#include "runcontrol/settings_places.h"

#include <cstdlib>

#include "files/program_path.h"

SettingsPlaces SettingsPlacesOfThisProcess() {
  SettingsPlaces places;
  const auto variable = [](const char* name) {
    // getenv gives null for an unset name, and a std::string must not be built from null.
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  // A relative XDG_CONFIG_HOME is invalid and is to be ignored.
  const std::string xdg = variable("XDG_CONFIG_HOME");
  const std::string home = variable("HOME");
  if (!xdg.empty() && xdg[0] == '/')
    places.userConfigDir = ParameterFromSystem(xdg);
  else if (!home.empty())
    places.userConfigDir = ParameterFromSystem(home) + "/.config";
  places.systemDir = "/etc/vendrix";
  return places;
}
