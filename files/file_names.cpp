/*
 * Builds paths on top of each system's own conversion and search.
 */
#include "files/file_names.h"

// Converted first: on POSIX the search splits only at "/".
std::string NamedFilePath(std::string_view path) { return FindIgnoringCase(NativePath(path)); }

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path(dir);
  path += kPathSeparator;
  path += name;
  return path;
}
