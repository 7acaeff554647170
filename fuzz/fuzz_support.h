// What every fuzz target shares: a check that stops the run with its reason,
// and a private directory for the files a target reads and writes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

// An abort is what libFuzzer records as a crash, with the input that did it.
#define FUZZ_CHECK(condition, what)                                                   \
  do {                                                                                \
    if (!(condition)) {                                                               \
      std::fprintf(stderr, "FUZZ_CHECK failed at %s:%d: %s\n  (%s)\n", __FILE__,     \
                   __LINE__, #condition, std::string(what).c_str());                  \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

// One directory per process, made on first use and removed when it ends,
// so parallel fuzzing jobs do not meet.
inline const std::string& FuzzDir() {
  static const std::string dir = [] {
    // Memory-backed where there is one: every run writes and syncs files.
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string templ = (base / "vendrix-fuzz-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    static const std::string removeAtExit = templ;
    std::atexit([] {
      std::error_code ignored;  // the run is over: nothing to report to
      std::filesystem::remove_all(removeAtExit, ignored);
    });
    return templ;
  }();
  return dir;
}

inline std::string FuzzPath(std::string_view name) { return FuzzDir() + "/" + std::string(name); }

inline void WriteBytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out.good(), "cannot write " + path);
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  FUZZ_CHECK(in.good(), "cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Bytes as a readable text for the messages of FUZZ_CHECK.
inline std::string Printable(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}
