/*
 * Turns an errno value into the reason a status line shows: SystemErrorText picks a Polish phrase
 * for the usual file troubles and leaves any other number to strerror. The phrases are functions
 * of their own so that WindowsErrorText can return the same words for the matching GetLastError
 * values.
 */
#include "polish/system_error_text.h"

#include <cerrno>
#include <cstring>

#include "polish/cp1250.h"
#include "polish/system_error_words.h"

namespace system_error_words {

std::string NoSuchFile() { return "nie ma takiego pliku ani katalogu"_w1250; }
std::string NoPermission() { return "brak uprawnień"_w1250; }
std::string ReadOnly() { return "system plików tylko do odczytu"_w1250; }
std::string DiskFull() { return "brak miejsca na dysku"_w1250; }
std::string TooLarge() { return "plik przekroczył dozwolony rozmiar"_w1250; }
std::string QuotaExceeded() { return "przekroczony przydział miejsca na dysku"_w1250; }
std::string DeviceFailed() { return "błąd wejścia/wyjścia urządzenia"_w1250; }
std::string PipeClosed() { return "odbiorca zamknął potok"_w1250; }

}  // namespace system_error_words

std::string IsADirectoryText() { return "to jest katalog"_w1250; }

std::string NoPipeReaderText() { return "nikt nie czyta z tego potoku"_w1250; }

std::string SystemErrorText(int errnum) {
  using namespace system_error_words;
  switch (errnum) {
    case ENOENT: return NoSuchFile();
    case EACCES:
    case EPERM: return NoPermission();
    case EROFS: return ReadOnly();
    case EISDIR: return IsADirectoryText();
    case ENOSPC: return DiskFull();
    case EFBIG: return TooLarge();
#ifdef EDQUOT
    // EDQUOT is not defined by every C library, and a case with an undefined name would not
    // compile.
    case EDQUOT: return QuotaExceeded();
#endif
    case EIO: return DeviceFailed();
    case EPIPE: return PipeClosed();
    default: break;
  }
  const char* text = std::strerror(errnum);
  // The number stands in when strerror gives no text, so the reason is not empty.
  return text != nullptr && *text != '\0' ? std::string(text) : "error " + std::to_string(errnum);
}
