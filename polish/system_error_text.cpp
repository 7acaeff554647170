#include "polish/system_error_text.h"

#include <cerrno>
#include <cstring>

#include "polish/cp1250.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#endif

namespace {

std::string NoSuchFile() { return "nie ma takiego pliku ani katalogu"_w1250; }
std::string NoPermission() { return "brak uprawnień"_w1250; }
std::string ReadOnly() { return "system plików tylko do odczytu"_w1250; }
std::string DiskFull() { return "brak miejsca na dysku"_w1250; }

}  // namespace

std::string IsADirectoryText() { return "to jest katalog"_w1250; }

std::string SystemErrorText(int errnum) {
  switch (errnum) {
    case ENOENT: return NoSuchFile();
    case EACCES:
    case EPERM: return NoPermission();
    case EROFS: return ReadOnly();
    case EISDIR: return IsADirectoryText();
    case ENOSPC: return DiskFull();
    default: break;
  }
  const char* text = std::strerror(errnum);
  return text != nullptr && *text != '\0' ? std::string(text) : "error " + std::to_string(errnum);
}

#ifdef _WIN32

std::string WindowsErrorText(unsigned long code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return NoSuchFile();
    case ERROR_ACCESS_DENIED: return NoPermission();
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "plik jest używany przez inny program"_w1250;
    case ERROR_WRITE_PROTECT: return ReadOnly();
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return DiskFull();
    default: break;
  }
  // The system's text is in its ANSI code page, which on a Polish system is
  // Windows-1250, and ends with CR LF.
  char* buffer = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<LPSTR>(&buffer), 0, nullptr);
  std::string text = length > 0 && buffer != nullptr ? std::string(buffer, length) : std::string();
  if (buffer != nullptr) LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  return text.empty() ? "błąd systemu "_w1250 + std::to_string(code) : text;
}

#endif
