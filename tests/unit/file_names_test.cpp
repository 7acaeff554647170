#include "files/file_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "polish/cp1250.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

#ifndef _WIN32

// Each name of a path on its own: Windows-1250 names go to UTF-8, names the
// system gave that have no Windows-1250 form go back byte for byte.
TEST(FileNames, EveryNameOfAPathIsConvertedOnItsOwn) {
  struct Case {
    std::string text;    // the program's
    std::string native;  // the system's
  };
  const Case cases[] = {
      {"C:\\dane\\\x9C.txt", "C:/dane/\xC5\x9B.txt"},                     // ś, "\" as "/"
      {"/home/mu\xC3\xB1oz/bin", "/home/mu\xC3\xB1oz/bin"},               // ñ: no form
      {"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt"},  // Cyrillic
      {"/srv/wysy\xB3ka/\xD1\x84.txt", "/srv/wysy\xC5\x82ka/\xD1\x84.txt"},  // both in one path
      {"\xC5\xBC\xC3\xB1/x", "\xC5\xBC\xC3\xB1/x"},  // ż and ñ in one name: as the system gave it
      {"plain/a.txt", "plain/a.txt"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NativePath(c.text), c.native) << c.text;
    if (c.text.find('\\') == std::string::npos) {
      EXPECT_EQ(TextOfNativePath(c.native), c.text) << c.native;
    }
  }
  EXPECT_EQ(TextOfNativePath("\xC5\xBC\xC3\xB1/\xC5\xBC"), "\xC5\xBC\xC3\xB1/\xBF");
  EXPECT_EQ(TextOfNativePath("\xB9.txt"), "\xB9.txt");  // not UTF-8: kept
}

TEST(FileNames, APathIsFoundIgnoringAsciiCaseNameByName) {
  TempDir dir;
  fs::create_directories(dir.path() / "Dane" / "Podkatalog");
  dir.Write("Dane/Baza.TXT", "x");
  dir.Write("Dane/dwa.txt", "1");
  dir.Write("Dane/DWA.TXT", "2");
  dir.Write("Dane/\xC5\xBC.txt", "z");  // ż
  const std::string d = dir.path().string() + "/";
  const std::pair<std::string, std::string> cases[] = {
      {d + "Dane/Baza.TXT", d + "Dane/Baza.TXT"},                // as written
      {d + "dane/baza.txt", d + "Dane/Baza.TXT"},                // one match each
      {d + "DANE/PODKATALOG/", d + "Dane/Podkatalog/"},
      {d + "DANE/nowy.txt", d + "Dane/nowy.txt"},                // a new file: its name as written
      {d + "dane/brak/baza.txt", d + "Dane/brak/baza.txt"},      // nothing below a missing name
      {d + "dane/Dwa.txt", d + "Dane/Dwa.txt"},                  // two matches: as written
      {d + "dane/\xC5\xBB.txt", d + "Dane/\xC5\xBB.txt"},        // Ż is not ż: no ASCII letter
      {d + "dane/./baza.txt", d + "Dane/./Baza.TXT"},
  };
  for (const auto& [asked, found] : cases) EXPECT_EQ(FindIgnoringCase(asked), found) << asked;
  EXPECT_EQ(NamedFilePath(d + "DANE\\BAZA.TXT"), d + "Dane/Baza.TXT");

  // A relative path is looked for from the current directory.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(FindIgnoringCase("dane/BAZA.txt"), "Dane/Baza.TXT");
  EXPECT_EQ(FullPathText("Dane/../Dane/./\xC5\x9B.txt"), d + "Dane/\x9C.txt");
  fs::current_path(previous);
}

#else

TEST(FileNames, WindowsTakesTheTextAsItIs) {
  EXPECT_EQ(NativePath("C:\\dane\\\x9C.txt"), "C:\\dane\\\x9C.txt");
  EXPECT_EQ(FindIgnoringCase("C:\\DANE\\x.txt"), "C:\\DANE\\x.txt");
  EXPECT_EQ(FullPathText("C:\\dane\\..\\x.txt"), "C:\\x.txt");
}

#endif
