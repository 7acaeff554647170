/*
 * Pins the Polish wording, in Windows-1250, that error codes are turned into: errno values
 * everywhere, and Windows system codes too when built there.
 */
#include "polish/system_error_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "polish/cp1250.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#endif

TEST(SystemErrorText, UsualTroublesWithFilesAreSaidInPolish) {
  // Rows with Polish letters need the _w1250 suffix; pure ASCII texts have the same bytes either
  // way. EDQUOT is guarded because not every platform defines it.
  const std::pair<int, std::string> cases[] = {
      {ENOENT, "nie ma takiego pliku ani katalogu"},
      {EACCES, "brak uprawnień"_w1250},
      {EPERM, "brak uprawnień"_w1250},
      {EROFS, "system plików tylko do odczytu"_w1250},
      {EISDIR, "to jest katalog"},
      {ENOSPC, "brak miejsca na dysku"},
      {EFBIG, "plik przekroczył dozwolony rozmiar"_w1250},
#ifdef EDQUOT
      {EDQUOT, "przekroczony przydział miejsca na dysku"_w1250},
#endif
      {EIO, "błąd wejścia/wyjścia urządzenia"_w1250},
      {EPIPE, "odbiorca zamknął potok"_w1250},
  };
  // The code is printed on failure because EACCES and EPERM share one text, which alone would not
  // tell the row.
  for (const auto& [code, text] : cases) EXPECT_EQ(SystemErrorText(code), text) << code;
  // Any other in the system's own words.
  EXPECT_EQ(SystemErrorText(EBUSY), std::strerror(EBUSY));
  // Must stay word for word the text of the EISDIR row above.
  EXPECT_EQ(IsADirectoryText(), "to jest katalog");
}

#ifdef _WIN32
// The wording matches the errno table, so a full disk reads the same whichever kind of code
// reported it.
TEST(SystemErrorText, WindowsCodesAsWell) {
  const std::pair<unsigned long, std::string> cases[] = {
      {ERROR_FILE_NOT_FOUND, "nie ma takiego pliku ani katalogu"},
      {ERROR_PATH_NOT_FOUND, "nie ma takiego pliku ani katalogu"},
      {ERROR_ACCESS_DENIED, "brak uprawnień"_w1250},
      {ERROR_WRITE_PROTECT, "system plików tylko do odczytu"_w1250},
      {ERROR_DISK_FULL, "brak miejsca na dysku"},
      {ERROR_HANDLE_DISK_FULL, "brak miejsca na dysku"},
      {ERROR_FILE_TOO_LARGE, "plik przekroczył dozwolony rozmiar"_w1250},
      {1295 /* ERROR_DISK_QUOTA_EXCEEDED */, "przekroczony przydział miejsca na dysku"_w1250},
      {ERROR_IO_DEVICE, "błąd wejścia/wyjścia urządzenia"_w1250},
      {ERROR_BROKEN_PIPE, "odbiorca zamknął potok"_w1250},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(WindowsErrorText(code), text) << code;
  // The system's own text, without its line end.
  const std::string other = WindowsErrorText(ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(other.empty());
  // Windows message texts usually end in CR LF; cutting only the LF would leave the CR last, hence
  // both checks.
  EXPECT_NE(other.back(), '\n');
  EXPECT_NE(other.back(), '\r');
}
#endif
