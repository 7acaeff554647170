// Hints for names in the settings file that the program does not know but
// that look like one it does (a Polish letter typed plain, a letter missed):
// the setting they were meant to change keeps its default, and the user is
// told which name was likely meant. Names far from any are another
// program's, and left alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TIniFile;

// Appends to notes an "INFO: " hint for each section and key of ini that is
// none of the settings' (setting_keys.h) but is near one, each hint once.
void AddKeyHints(const TIniFile& ini, std::vector<std::string>& notes);
