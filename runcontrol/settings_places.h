// Where the settings file is: beside the program, then (an installed program
// on POSIX) the user's configuration directory, then the system's.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The places of an installed program's settings, as the program's texts. On
// POSIX userConfigDir is $XDG_CONFIG_HOME (when absolute), else
// $HOME/.config, empty when neither is set, and systemDir is /etc/vendrix;
// on Windows both are empty.
struct SettingsPlaces {
  std::string userConfigDir;
  std::string systemDir;
};
SettingsPlaces SettingsPlacesOfThisProcess();
// Tests: places that LoadSettings uses instead of the process's own;
// nullopt goes back to the process's.
void SetSettingsPlaces(std::optional<SettingsPlaces> places);

struct SettingsLookup {
  std::string file;                     // the file read; empty when none exists
  std::vector<std::string> candidates;  // every path looked at, in order
};

// programDir + separator + "maltor.ini" (the separator even when the
// directory is empty, as the file beside the program always was); when that
// is no file, userConfigDir/vendrix/maltor.ini and then systemDir/maltor.ini
// (each only when its place is not empty): the first that is a file is read.
SettingsLookup FindSettingsFile(std::string_view programDir, const SettingsPlaces& places);
// The lookup LoadSettings makes: RunSettings.ProgramDir and the places in use.
SettingsLookup FindSettingsFileOfThisRun();
