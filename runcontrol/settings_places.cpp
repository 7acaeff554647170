#include "runcontrol/settings_places.h"

#include <sys/stat.h>

#include "files/file_names.h"
#include "runcontrol/settings.h"

namespace {

std::optional<SettingsPlaces> placesInUse;

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void SetSettingsPlaces(std::optional<SettingsPlaces> places) { placesInUse = std::move(places); }

SettingsLookup FindSettingsFile(std::string_view programDir, const SettingsPlaces& places) {
  SettingsLookup lookup;
  // Directory, separator and name even when the directory is empty: a
  // program whose path names no directory looks in the root.
  lookup.candidates.push_back(std::string(programDir) + kPathSeparator + "maltor.ini");
  // An installed program's directory is no place for the user's settings
  // (Windows has no such places: its installer installs per user).
  if (!places.userConfigDir.empty()) lookup.candidates.push_back(places.userConfigDir + "/vendrix/maltor.ini");
  if (!places.systemDir.empty()) lookup.candidates.push_back(places.systemDir + "/maltor.ini");
  for (const std::string& candidate : lookup.candidates) {
    if (IsFile(candidate)) {
      lookup.file = candidate;
      break;
    }
  }
  return lookup;
}

SettingsLookup FindSettingsFileOfThisRun() {
  return FindSettingsFile(RunSettings.ProgramDir, placesInUse ? *placesInUse : SettingsPlacesOfThisProcess());
}
