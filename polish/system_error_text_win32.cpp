// The Windows half of the system error texts: GetLastError values.
#include "platform/windows_api.h"
#include "polish/cp1250.h"
#include "polish/system_error_text.h"
#include "polish/system_error_words.h"

namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which mingw-w64's headers lack.
constexpr unsigned long kDiskQuotaExceeded = 1295;

}  // namespace

std::string WindowsErrorText(unsigned long code) {
  using namespace system_error_words;
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return NoSuchFile();
    case ERROR_ACCESS_DENIED: return NoPermission();
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return "plik jest używany przez inny program"_w1250;
    case ERROR_WRITE_PROTECT: return ReadOnly();
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return DiskFull();
    case ERROR_FILE_TOO_LARGE: return TooLarge();
    case kDiskQuotaExceeded: return QuotaExceeded();
    case ERROR_IO_DEVICE: return DeviceFailed();
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return PipeClosed();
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
