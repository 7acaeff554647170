/*
 * Builds and recognises the COM key names, both from one prefix.
 */
#include "runcontrol/setting_keys.h"

#include <algorithm>

#include "runcontrol/inifile.h"

namespace {

constexpr std::string_view kComPrefix = "COM";

}  // namespace

std::string ComKeyName(int port) { return std::string(kComPrefix) + std::to_string(port); }

bool IsComKeyName(std::string_view key) {
  // The size is tested because all_of is true of an empty range: "COM" alone would pass.
  if (key.size() <= kComPrefix.size() || !TIniFile::SameName(key.substr(0, kComPrefix.size()), kComPrefix))
    return false;
  return std::all_of(key.begin() + kComPrefix.size(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}
