// A fresh directory under the system's temporary directory, removed at the end.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of name inside the directory, as a byte string.
  std::string File(std::string_view name) const;
  // Writes bytes to name inside the directory, replacing it; returns its path.
  std::string Write(std::string_view name, std::string_view bytes) const;
  // The bytes of a file (empty when it cannot be read).
  static std::string Read(const std::filesystem::path& path);

 private:
  std::filesystem::path path_;
};
