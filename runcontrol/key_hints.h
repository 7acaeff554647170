// Hints for names in the settings file that the program does not know but
// that look like one it does (a Polish letter typed plain, a letter missed):
// the setting they were meant to change keeps its default, and the user is
// told which name was likely meant. Names far from any are another
// program's, and left alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TIniFile;

// The key of section that is name but for case and Polish marks (a key
// typed without Polish letters, "Predkosc" for "Prędkość", or with them
// where the name has none), the first such in the file; nothing when the
// file has name itself, or no such key.
std::optional<std::string> KeyWrittenOtherwise(const TIniFile& ini, std::string_view section, std::string_view name);

// Appends to notes an "INFO: " hint for each section and key of ini that is
// none of the settings' (setting_keys.h) but is near one, each hint once. A
// key that is one of them but for case and Polish marks is no stranger
// (KeyWrittenOtherwise reads it), so a hint never names the word the user
// wrote. Two names equally near: the first of the table's.
void AddKeyHints(const TIniFile& ini, std::vector<std::string>& notes);
