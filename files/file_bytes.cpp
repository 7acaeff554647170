#include "files/file_bytes.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "polish/system_error_text.h"

bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& error) {
  bytes.clear();
  // A directory opens on POSIX (only its read fails) and is "access denied"
  // on Windows: said as what it is on both.
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = IsADirectoryText();
    return false;
  }
  errno = 0;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = SystemErrorText(errno != 0 ? errno : ENOENT);
    return false;
  }
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) {
    bytes.clear();
    error = SystemErrorText(err != 0 ? err : EIO);
    return false;
  }
  return true;
}
