// What both halves of the atomic write share: the failure and the check
// that a path is given.
#pragma once

#include <cerrno>
#include <string>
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

}  // namespace atomic_write
