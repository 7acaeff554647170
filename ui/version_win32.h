// The Windows version calls on a program file.
//
//   ModuleFileName   the full path of this process's program file
//   VersionFieldOf   GetVersionField's reading, on any file
#pragma once

#include <string>

std::string ModuleFileName();

// Key number index of the version key table from the file's version
// information: "Brak tej informacji..." when the file has none, empty when
// the string table lacks the key.
std::string VersionFieldOf(const std::string& path, int index);
