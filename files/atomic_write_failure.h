// What both halves of the atomic write share: the failure and the check
// that a path is given.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "files/atomic_file.h"
#include "polish/system_error_text.h"

namespace atomic_write {

[[noreturn]] inline void Fail(const std::string& path, std::string reason) {
  throw AtomicWriteError(path, std::move(reason));
}

// No name names no file (a temporary one would still be made beside it).
inline void RequireName(const std::string& path) {
  if (path.empty()) Fail(path, SystemErrorText(ENOENT));
}

// A temporary file beside target is named target, ".tmp", the number of the
// process that made it, "_" and letters or digits of its own: a run killed
// outright leaves its own, and a later run can tell them from anything else.
inline std::string TemporaryPrefix(const std::string& target, unsigned long process) {
  return target + ".tmp" + std::to_string(process) + "_";
}

// The process whose temporary file of base (a file name, no directory)
// name is; nothing for a name of any other shape.
inline std::optional<unsigned long> TemporaryOwner(std::string_view name, std::string_view base) {
  const std::string lead = std::string(base) + ".tmp";
  if (name.size() <= lead.size() || name.substr(0, lead.size()) != lead) return std::nullopt;
  name.remove_prefix(lead.size());
  const std::size_t digits = name.find_first_not_of("0123456789");
  if (digits == 0 || digits == std::string_view::npos || digits > 10 || name[digits] != '_') return std::nullopt;
  const std::string_view rest = name.substr(digits + 1);
  if (rest.empty()) return std::nullopt;
  for (const char c : rest)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return std::nullopt;
  return std::stoul(std::string(name.substr(0, digits)));
}

}  // namespace atomic_write
