// A temporary file standing in for the console, read back whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

// Owns both the file and its stream, hence no copies: two owners would close one stream twice.
// Open must come before Contents, and each object is opened once.
class CaptureFile {
 public:
  CaptureFile() = default;
  CaptureFile(const CaptureFile&) = delete;
  CaptureFile& operator=(const CaptureFile&) = delete;
  ~CaptureFile() {
    if (stream_) std::fclose(stream_);
    // Empty when Open was never called; then there is nothing to remove.
    if (!path_.empty()) std::filesystem::remove(path_);
  }
  void Open() {
    // Unique across the test processes that run side by side.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = (std::filesystem::temp_directory_path() /
             ("vendrix_console_" + std::to_string(stamp) + "_" +
              std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".txt")).string();
    stream_ = std::fopen(path_.c_str(), "wb");
  }
  std::FILE* stream() const { return stream_; }
  const std::string& path() const { return path_; }
  std::string Contents() const {
    // Contents reads through a second handle, which would miss bytes still in the stream's buffer.
    std::fflush(stream_);
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string path_;
  std::FILE* stream_ = nullptr;
};
