// Replacing a file whole: the bytes go to a temporary file in the target's
// directory, which is then renamed over the target. A failure at any step
// leaves the old file as it was and throws AtomicWriteError (the temporary
// file is removed).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

class AtomicWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void WriteFileAtomically(const std::string& path, std::string_view bytes);
