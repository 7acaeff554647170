#include "files/file_names.h"

#include "polish/ascii_case.h"
#include "polish/cp1250.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

namespace {

// A UTF-8 name with a character that has no Windows-1250 form.
bool KeptAsTheSystemGaveIt(std::string_view name) {
  return LooksLikeUtf8(name) && Cp1250ToUtf8(Utf8ToCp1250(name)) != name;
}

// Applies convert to every name between the "/" of path.
template <typename Convert>
std::string EachName(std::string_view path, Convert convert) {
  std::string out;
  out.reserve(path.size() * 2);
  for (;;) {
    const std::size_t slash = path.find('/');
    out += convert(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    out += '/';
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

// The one entry of dir named name in another case; empty when there are
// none or several.
std::string OnlyMatch(const std::string& dir, std::string_view name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return std::string();
  std::string match;
  int count = 0;
  while (const dirent* entry = readdir(d)) {
    if (EqualsIgnoringAsciiCase(entry->d_name, name) && ++count == 1) match = entry->d_name;
  }
  closedir(d);
  return count == 1 ? match : std::string();
}

}  // namespace

std::string NativePath(std::string_view path) {
  std::string slashes(path);
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  return EachName(slashes, [](std::string_view name) {
    return KeptAsTheSystemGaveIt(name) ? std::string(name) : Cp1250ToUtf8(name);
  });
}

std::string TextOfNativePath(std::string_view native) {
  return EachName(native, [](std::string_view name) {
    if (!IsValidUtf8(name)) return std::string(name);
    const std::string converted = Utf8ToCp1250(name);
    // '?' stands for a character without a form; a lossy name would name
    // another file.
    return Cp1250ToUtf8(converted) == name ? converted : std::string(name);
  });
}

std::string FindIgnoringCase(const std::string& native) {
  if (native.empty() || Exists(native)) return native;
  std::string found;
  std::string_view rest = native;
  bool searching = true;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    std::string next = found + std::string(name);
    if (searching && !name.empty() && name != "." && name != ".." && !Exists(next)) {
      const std::string match = OnlyMatch(found, name);
      if (match.empty())
        searching = false;  // nothing below a missing name exists either
      else
        next = found + match;
    }
    found = std::move(next);
    if (slash == std::string_view::npos) break;
    found += '/';
    rest.remove_prefix(slash + 1);
  }
  return found;
}

std::string FullPathText(const std::string& native) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(native), ec);
  if (ec) return TextOfNativePath(native);
  return TextOfNativePath(absolute.lexically_normal().string());
}
