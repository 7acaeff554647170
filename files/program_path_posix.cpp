/*
 * Finds the program's path by walking PATH in order, the first executable match winning, and cuts
 * ".exe" from configured names. When nothing matches, argv[0] comes back as given.
 */
#include "files/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "polish/ascii_case.h"

namespace {

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    // Any failure doubles the buffer, so this limit is what ends the loop; the last size tried is
    // 2 MiB.
    if (buf.size() > (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

// Directories can carry the execute bit too, hence the regular file test.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string ResolveProgramPath(const std::string& argv0) {
  if (argv0.empty() || argv0.find('/') != std::string::npos) return argv0;
  const char* env = std::getenv("PATH");
  const std::string_view path = env ? env : "";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    // "/bin::/opt" gives "/bin", "" and "/opt".
    const std::string_view dir = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
    // An empty entry is the current directory.
    std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + argv0;
    if (IsExecutableFile(candidate)) {
      // A relative entry such as "bin" becomes the current directory + "/bin/" + argv0.
      if (candidate[0] != '/') candidate = CurrentDirectory() + "/" + candidate;
      return candidate;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return argv0;
}

std::string ProgramNameOnThisSystem(std::string name) {
  constexpr std::string_view kExe = ".EXE";
  // The length test keeps the subtraction from wrapping below zero.
  if (name.size() >= kExe.size() && UpperAscii(name.substr(name.size() - kExe.size())) == kExe)
    name.resize(name.size() - kExe.size());
  return name;
}
