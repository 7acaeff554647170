/*
 * Joins the log's directory and a local time stamp, then probes the disk until a name is free.
 */
#include "ui/session_end.h"

#include <cstdio>

#include "files/atomic_file.h"

namespace {

bool Taken(const std::string& path) {
  // Asked first, since whether fopen opens a directory differs between systems.
  if (NamesADirectory(path)) return true;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file) std::fclose(file);
  return file != nullptr;
}

}  // namespace

std::string SessionEndFile(const std::string& logPath, std::time_t when) {
  std::string dir;
  if (!WrittenInPlace(logPath)) {
    const std::size_t sep = logPath.find_last_of("/\\");
    // The separator is kept: "logs/run.txt" gives "logs/", while "run.txt" leaves dir empty.
    if (sep != std::string::npos) dir = logPath.substr(0, sep + 1);
  }
  // Zeroed, so the stamp is an empty text when localtime returns null.
  char stamp[32] = {};
  // One thread: the static result of localtime is ours alone.
  if (const std::tm* local = std::localtime(&when)) std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", local);
  const std::string base = dir + "odebrane_" + stamp;
  std::string path = base + ".txt";
  for (int n = 2; Taken(path); ++n) path = base + "_" + std::to_string(n) + ".txt";
  return path;
}
