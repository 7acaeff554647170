// The version information is the program file's VERSIONINFO resource
// (ui/vendrix.rc), read with the three version calls.
#include "ui/version_win32.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "ui/unit1.h"
#include "ui/version_info.h"

#include "platform/windows_api.h"

std::string ModuleFileName() {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::string();
    // A full buffer may hold a cut path.
    if (n < buf.size()) return std::string(buf.data(), n);
    if (buf.size() >= 32768) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

std::string VersionFieldOf(const std::string& path, int index) {
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &handle);
  if (index > 0 && static_cast<DWORD>(index) > size) return "Brak tej informacji...";
  if (index < 1 || index > static_cast<int>(std::size(kVersionKeys))) return std::string();
  std::vector<char> block(size, 0);
  GetFileVersionInfoA(path.c_str(), 0, size, block.data());
  const std::string query = std::string("StringFileInfo\\041504E2\\") + kVersionKeys[index - 1];
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), query.c_str(), &value, &length) || value == nullptr)
    return std::string();
  // The text ends at its zero byte, and never past what the block holds.
  const char* text = static_cast<const char*>(value);
  const char* end = block.data() + block.size();
  if (text < block.data() || text >= end) return std::string();
  return std::string(text, strnlen(text, static_cast<std::size_t>(end - text)));
}

const char* const kProgramPathSeparators = "\\:";

std::string GetVersionField(int index) { return VersionFieldOf(ModuleFileName(), index); }
