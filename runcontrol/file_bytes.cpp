/*
 * Reads a whole file into a string, block by block; on failure it returns false with a reason and
 * leaves no partial contents.
 */
#include "runcontrol/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& error) {
  bytes.clear();
  // Cleared so that an older error is not reported as this one's.
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = errno != 0 ? std::strerror(errno) : "cannot open";
    return false;
  }
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  // fopen accepts a directory on POSIX; the read then fails with EISDIR.
  const bool failed = std::ferror(f) != 0;
  // Saved now because fclose may change errno.
  const int err = errno;
  std::fclose(f);
  if (failed) {
    bytes.clear();
    error = err != 0 ? std::strerror(err) : "read error";
    return false;
  }
  return true;
}
