/*
 * Checks how settings are read from an ini file into the global RunSettings, and the helpers for
 * numbers, paths and serial rates beneath that. The fixture points the lookup at temporary
 * directories, a test writes the ini bytes, and LoadSettings fills the fields and returns notes
 * for the user. Tests therefore look at two results: the field values and the exact list of notes.
 * Because RunSettings and the settings places are shared by the whole process, the fixture resets
 * both around each test.
 */
#include "runcontrol/settings.h"

#include "polish/cp1250.h"
#include "runcontrol/setting_numbers.h"
#include "runcontrol/settings_places.h"
#include "runcontrol/speeds.h"
#include "support/temp_dir.h"
#ifndef _WIN32
#include "support/unprivileged.h"
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>

namespace {

struct IntCase {
  std::string text;
  std::int32_t expected;
};

TEST(StrToIntDef, ReadsNumbersAndFallsBack) {
  // Doubles as the mark for "no number" in the table, so no valid input may have the value -77.
  constexpr std::int32_t kDef = -77;
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  // The sign stands before the hex prefix, so "-$10" is -16 while "$-1" is refused. Hex is a
  // magnitude, not a bit pattern: "$80000000" is 2147483648, one above the largest value, and
  // falls back, while "-$80000000" is exactly the smallest.
  const IntCase cases[] = {
      {"0", 0}, {"12", 12}, {"+12", 12}, {"-12", -12}, {"00012", 12},
      {"$1A", 26}, {"$1a", 26}, {"0x0A", 10}, {"0X0a", 10}, {"-$10", -16}, {"+0x10", 16},
      {"$000000000000000001", 1},
      {"2147483647", 2147483647}, {"-2147483648", kMin}, {"$7FFFFFFF", 2147483647},
      {"-$80000000", kMin},
      {" 12", 12},  // leading blanks are skipped
      // Everything else is no number.
      {"", kDef}, {" ", kDef}, {"12 ", kDef}, {"abc", kDef}, {"12abc", kDef}, {"1.5", kDef},
      {"-", kDef}, {"+", kDef}, {"$", kDef}, {"0x", kDef}, {"-0x", kDef}, {"x10", kDef},
      {"--1", kDef}, {"$-1", kDef}, {"0x-1", kDef}, {"$G", kDef}, {"1A", kDef}, {"\t1", kDef},
      {"2147483648", kDef}, {"-2147483649", kDef}, {"$80000000", kDef}, {"$FFFFFFFF", kDef},
      {"99999999999999999999999999", kDef}, {"\xB9", kDef}, {std::string("1\0", 2), kDef},
  };
  for (const IntCase& c : cases) {
    EXPECT_EQ(StrToIntDef(c.text, kDef), c.expected) << '"' << c.text << '"';
    // TryStrToInt must leave its output alone on failure, so 5 has to survive each input that is
    // no number.
    std::int32_t value = 5;
    EXPECT_EQ(TryStrToInt(c.text, value), c.expected != kDef) << '"' << c.text << '"';
    EXPECT_EQ(value, c.expected != kDef ? c.expected : 5) << '"' << c.text << '"';
  }
}

TEST(JoinPath, DirectorySeparatorName) {
  // An empty directory adds no separator; with one, the name would point at the root instead of
  // the current directory.
  EXPECT_EQ(JoinPath("", "dane.txt"), "dane.txt");
  EXPECT_EQ(JoinPath("dir", "dane.txt"), std::string("dir") + kPathSeparator + "dane.txt");
}

class LoadSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Fields left by an earlier test would otherwise leak in, since RunSettings is global.
    // ProgramDir comes after the reset, which would wipe it.
    ResetRunSettings();
    RunSettings.ProgramDir = dir_.path().string();
    // Nothing of this machine's own settings.
    SetSettingsPlaces(SettingsPlaces{elsewhere_.File("user"), elsewhere_.File("system")});
  }
  void TearDown() override {
    ResetRunSettings();
    // Withdraws the places set in SetUp, so that later tests outside this fixture do not look in
    // directories that are gone.
    SetSettingsPlaces(std::nullopt);
  }
  // Writes into ProgramDir, the first place of the lookup, so this file is the one that
  // LoadSettings reads.
  void WriteIni(std::string_view bytes) { dir_.Write("maltor.ini", bytes); }

  TempDir dir_;
  // Neither "user" nor "system" is ever created in it, so the lookup finds nothing beyond
  // ProgramDir.
  TempDir elsewhere_;
};

// The state expected when no key supplies a usable value. SpeedCode belongs to BaudRate: 115200
// goes with "1".
void ExpectDefaults(const TRunSettings& s) {
  EXPECT_EQ(s.PortNumber, 1);
  EXPECT_EQ(s.BaudRate, 115200);
  EXPECT_EQ(s.SpeedCode, "1");
  EXPECT_EQ(s.MetrologicMode, 0);
  EXPECT_EQ(s.IniPriority, 0);
  EXPECT_EQ(s.UploadDir, "");
  EXPECT_EQ(s.DownloadDir, "");
  EXPECT_EQ(s.UploadFile, "baza.txt");
  EXPECT_EQ(s.DownloadFile, "dane.txt");
  EXPECT_EQ(s.DownloadProgram, "vendrix.exe");
  EXPECT_EQ(s.Prefix, "");
  EXPECT_EQ(s.Suffix, "");
  EXPECT_EQ(s.FirstFieldOnly, 0);
  EXPECT_EQ(s.LogFile, ".\\log.txt");
  EXPECT_EQ(s.Separator, ",");
  EXPECT_EQ(s.Nadpisywanie, 1);
  EXPECT_EQ(s.UploadProgram, "vendrix-send.exe");
  EXPECT_EQ(s.FileEncoding, TextEncoding::Windows1250);
  EXPECT_TRUE(s.ComDevices.empty());
}

TEST_F(LoadSettingsTest, WithoutFileEveryKeyTakesItsDefault) {
  // Whatever the fields held, every key overwrites its field.
  RunSettings.PortNumber = 9;
  // Stale values in a number, a text and the device map: the first two must return to their
  // defaults and the map must end up empty.
  RunSettings.Prefix = "old";
  RunSettings.ComDevices[1] = "/dev/old";
  // Not an ini key, and neither is ProgramDir, so a load has to leave both as they were.
  RunSettings.CommandLineFile = "dane.txt";
  LoadSettings();
  ExpectDefaults(RunSettings);
  EXPECT_EQ(RunSettings.CommandLineFile, "dane.txt");
  EXPECT_EQ(RunSettings.ProgramDir, dir_.path().string());
}

TEST_F(LoadSettingsTest, UnreadableOrGarbageFileGivesDefaults) {
  // A directory under the ini file's name is something that exists but cannot be read as a file.
  // It has to go again before WriteIni can create a file of that name.
  std::filesystem::create_directory(dir_.path() / "maltor.ini");
  LoadSettings();
  ExpectDefaults(RunSettings);
  std::filesystem::remove(dir_.path() / "maltor.ini");

  std::string garbage;
  // 7919 is odd, so its multiples run through all 256 byte values once every 256 steps, 16 times
  // in all. The bytes are the same on each run, so a failure can be repeated. After them come a
  // line of a megabyte of "=", a section header without its closing bracket and a key without "=".
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) & 0xFF);
  WriteIni(garbage + std::string(1 << 20, '=') + "\n[Hardware\n" + "Numer_portu\n");
  LoadSettings();
  ExpectDefaults(RunSettings);
}

TEST_F(LoadSettingsTest, ReadsEveryKey) {
  // Each value differs from its default, so a key that is not read shows up. The spelling varies
  // on purpose: section and key names in lower case, blanks around "=", a value in quotes.
  // Separator is given as a character code, 59 for ";".
  WriteIni(
      "; written by hand\r\n"
      "[hardware]\r\n"
      "numer_portu = 3\r\n"
      "Prędkość=57600\r\n"
      "Metrologic=1\r\n"
      "COM3=/dev/ttyUSB0\r\n"
      "com12 = /dev/pts/4\r\n"
      "[Software]\r\n"
      "Plik_INI_ważniejszy_od_parametrów=1\r\n"
      "Ścieżka_UPLOAD=C:\\Dane\\wysyłka\r\n"
      "Ścieżka_DOWNLOAD=C:\\Dane\r\n"
      "Plik_UPLOAD=towary.txt\r\n"
      "Plik_DOWNLOAD=odczyt.txt\r\n"
      "DOWNLOAD_Program=odbior.exe\r\n"
      "Prefix=\"<\"\r\n"
      "Suffix=;\r\n"
      "Tylko_Pierwsze_Pole=1\r\n"
      "Log=C:\\log\\kolektor.txt\r\n"
      "Separator=59\r\n"
      "Nadpisywanie=0\r\n"
      "UPLOAD_Program=wysylka.exe\r\n"
      "kodowanie=utf-8\r\n"_w1250);
  LoadSettings();
  const TRunSettings& s = RunSettings;
  EXPECT_EQ(s.PortNumber, 3);
  EXPECT_EQ(s.BaudRate, 57600);
  // Derived from the rate, not read from a key of its own: 57600 goes with "2".
  EXPECT_EQ(s.SpeedCode, "2");
  EXPECT_EQ(s.MetrologicMode, 1);
  EXPECT_EQ(s.IniPriority, 1);
  EXPECT_EQ(s.UploadDir, "C:\\Dane\\wysyłka"_w1250);
  EXPECT_EQ(s.DownloadDir, "C:\\Dane");
  EXPECT_EQ(s.UploadFile, "towary.txt");
  EXPECT_EQ(s.DownloadFile, "odczyt.txt");
  EXPECT_EQ(s.DownloadProgram, "odbior.exe");
  EXPECT_EQ(s.Prefix, "<");
  EXPECT_EQ(s.Suffix, ";");
  EXPECT_EQ(s.FirstFieldOnly, 1);
  EXPECT_EQ(s.LogFile, "C:\\log\\kolektor.txt");
  EXPECT_EQ(s.Separator, ";");
  EXPECT_EQ(s.Nadpisywanie, 0);
  EXPECT_EQ(s.UploadProgram, "wysylka.exe");
  EXPECT_EQ(s.FileEncoding, TextEncoding::Utf8);
  // The number in the key becomes the map's index, and the key's case does not matter.
  EXPECT_EQ(s.ComDevices, (std::map<int, std::string>{{3, "/dev/ttyUSB0"}, {12, "/dev/pts/4"}}));
}

// What a reading tells the user: a file not there or unreadable, values it
// cannot use with what it uses instead; nothing for keys it does not know.
TEST_F(LoadSettingsTest, NotesSayWhatWasNotUsedAndWhatWasUsedInstead) {
  const std::string path = dir_.File("maltor.ini");
  // Every place looked at, in the order of the lookup.
  const std::string looked =
      path + ", " + elsewhere_.File("user") + "/vendrix/maltor.ini, " + elsewhere_.File("system") + "/maltor.ini";
  // With no file anywhere there is a single note listing all places tried, not one note per place.
  EXPECT_EQ(LoadSettings(), (std::vector<std::string>{"INFO: Brak pliku ustawień "_w1250 + looked +
                                                      ", użyto wartości domyślnych"_w1250}));
#ifndef _WIN32
  // A file that is there but cannot be read (without privileges: root
  // reads any file).
  WriteIni("[Hardware]\nNumer_portu=2\n");
  // Others may pass through the directory but not list it, and the file itself allows nothing. The
  // unprivileged reader thus reaches the file and fails on reading it, not on finding it.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
  std::filesystem::permissions(path, std::filesystem::perms::none);
  // Note and value are folded into one bool, because both have to be checked while the privileges
  // are down. The port must be 1 although the file says 2.
  EXPECT_TRUE(RunUnprivileged([&] {
    return LoadSettings() == std::vector<std::string>{"INFO: Nie można odczytać pliku ustawień "_w1250 + path +
                                                      ": brak uprawnień, użyto wartości domyślnych"_w1250} &&
           RunSettings.PortNumber == 1;
  }));
  // Without its permissions back and the file removed, a run without root could not write the ini
  // files of the cases below.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove(path);
#endif

  struct Case {
    std::string ini;
    std::vector<std::string> notes;
  };
  const std::string notANumber = " w pliku ustawień to nie liczba, użyto "_w1250;
  // Notes follow the order in which the settings are read, not that of the file: in the case with
  // four bad values Plik_INI_ważniejszy_od_parametrów stands last in the file but is named second.
  // A long value is cut to 40 characters and "...", so 100 nines do not flood the note. An empty
  // number takes its default silently.
  const Case cases[] = {
      {"[Hardware]\nPrędkość=fast\n"_w1250, {"INFO: Prędkość=fast"_w1250 + notANumber + "115200"}},
      {"[Hardware]\nNumer_portu=1x\n", {"INFO: Numer_portu=1x" + notANumber + "1"}},
      {"[Hardware]\nPrędkość=11520\n"_w1250,
       {"INFO: Prędkość=11520: tej prędkości nie przyjmuje żaden port, użyto 115200"_w1250}},
      {"[Hardware]\nPrędkość=0\n"_w1250, {"INFO: Prędkość=0: tej prędkości nie przyjmuje żaden port, użyto 115200"_w1250}},
      {"[Software]\nSeparator=300\n", {"INFO: Separator=300 to nie kod znaku (od 1 do 255), użyto 44"_w1250}},
      {"[Software]\nKodowanie=ISO-8859-2\n",
       {"INFO: Kodowanie=ISO-8859-2 to nie Windows-1250 ani UTF-8, użyto Windows-1250"_w1250}},
      {"[Hardware]\nMetrologic=tak\n[Software]\nTylko_Pierwsze_Pole=?\nNadpisywanie=nie\n"
       "Plik_INI_ważniejszy_od_parametrów=z\n"_w1250,
       {"INFO: Metrologic=tak" + notANumber + "0", "INFO: Plik_INI_ważniejszy_od_parametrów=z"_w1250 + notANumber + "0",
        "INFO: Tylko_Pierwsze_Pole=?" + notANumber + "0", "INFO: Nadpisywanie=nie" + notANumber + "1"}},
      {"[Hardware]\nPrędkość="_w1250 + std::string(100, '9') + "\n",
       {"INFO: Prędkość="_w1250 + std::string(40, '9') + "..." + notANumber + "115200"}},
      // Usable values, empty ones and keys of other programs: nothing to say.
      {"[Hardware]\nPrędkość=4800\nNumer_portu=\nCOM1=/dev/x\nInny=abc\n[Software]\nSeparator=59\n"
       "Obcy_klucz=1x\nKodowanie=windows-1250\n[Inna]\nNumer_portu=x\n"_w1250,
       {}},
  };
  for (const Case& c : cases) {
    WriteIni(c.ini);
    EXPECT_EQ(LoadSettings(), c.notes) << c.ini;
  }
  // A rate no port takes is not used: the default is.
  WriteIni("[Hardware]\nPrędkość=11520\n"_w1250);
  // The code of 9600. It must turn into "1" along with the default rate; left alone, it would tell
  // the collector a different speed from the port's.
  RunSettings.SpeedCode = "5";
  LoadSettings();
  EXPECT_EQ(RunSettings.BaudRate, 115200);
  EXPECT_EQ(RunSettings.SpeedCode, "1");
}

// A name the program does not know but that looks like one it does is
// named once, with the one it was likely meant as; the setting keeps its
// default. Names far from any are another program's: nothing is said.
TEST_F(LoadSettingsTest, MisspelledNamesAreNamedOnceWithTheNameMeant) {
  const std::string meant = " - czy chodziło o "_w1250;
  // Builds the note for a misspelled key: the name as written, then the known one it resembles.
  const auto key = [&](const std::string& name, const std::string& known) {
    return "INFO: nieznany klucz " + name + meant + known + "?";
  };
  struct Case {
    std::string ini;
    std::vector<std::string> notes;
  };
  // Section names are compared like keys: [hardwar] lacks one letter of Hardware and is named, but
  // [Hardwares2] is two edits away, more than 8 letters allow, and stays unmentioned. COM100 is no
  // usable port, yet it is not taken for a slip either.
  const Case cases[] = {
      {"[hardwar]\nNumer_portu=2\n", {"INFO: nieznana sekcja [hardwar]" + meant + "[Hardware]?"}},
      {"[SOFTWARE]\nNadpisywnie=0\nKodowane=UTF-8\nKodowanie=UTF-8\n",
       {key("Nadpisywnie", "Nadpisywanie"), key("Kodowane", "Kodowanie")}},
      // Two names equally near (two edits each): the first of the table's.
      {"[Software]\nPlik_DOLOAD=x\n", {key("Plik_DOLOAD", "Plik_UPLOAD")}},
      // Said once, though the section comes twice (only the first is read).
      {"[Hardware]\nNumer_portu=3\nNumer_porty=4\n[Hardware]\nNumer_porty=5\n",
       {key("Numer_porty", "Numer_portu")}},
      // Short names, ports, far names and other sections: nothing.
      {"[Hardware]\nCOM12=/dev/x\nCOM100=/dev/y\nPort=2\n[Software]\nLogo=1\nLg=1\nPlik=x\n"
       "[Hardwares2]\nPredkosc=1\n[Inna]\nPredkosc=1\n",
       {}},
  };
  for (const Case& c : cases) {
    WriteIni(c.ini);
    EXPECT_EQ(LoadSettings(), c.notes) << c.ini;
  }
  // A suggestion is only a note: neither the misspelled key nor the key inside the misspelled
  // section may change a setting.
  WriteIni("[Hardware]\nPredksc=9600\n[hardwar]\nNumer_portu=2\n");
  LoadSettings();
  EXPECT_EQ(RunSettings.BaudRate, 115200);
  EXPECT_EQ(RunSettings.PortNumber, 1);
}

// A key written without its Polish letters, as a console without them shows
// it (or with them where it has none), in any case, is that key: read, and
// said once which it was taken for. Of two such the first counts; the name
// itself before either.
TEST_F(LoadSettingsTest, KeysWithoutTheirPolishLettersAreRead) {
  // Builds the note for a key accepted in another spelling: first as written, then the name it was
  // read as.
  const auto taken = [](const std::string& written, const std::string& key) {
    return "INFO: klucz " + written + " odczytano jako " + key;
  };
  // PREDKOSC and Predkosc both stand for Prędkość; the first gives 9600 and the second is passed
  // over without a note. The notes again come in reading order, so
  // Plik_INI_wazniejszy_od_parametrow precedes Sciezka_DOWNLOAD, which is written above it.
  WriteIni("[Hardware]\nPREDKOSC=9600\nPredkosc=19200\n[Software]\nSciezka_DOWNLOAD=/srv/dane\n"
           "Plik_INI_wazniejszy_od_parametrow=1\nOkno_po_błędzie=0\n"_w1250);
  EXPECT_EQ(LoadSettings(), (std::vector<std::string>{
                                taken("PREDKOSC", "Prędkość"_w1250),
                                taken("Plik_INI_wazniejszy_od_parametrow", "Plik_INI_ważniejszy_od_parametrów"_w1250),
                                taken("Sciezka_DOWNLOAD", "Ścieżka_DOWNLOAD"_w1250),
                                taken("Okno_po_błędzie"_w1250, "Okno_po_bledzie"),
                            }));
  EXPECT_EQ(RunSettings.BaudRate, 9600);
  EXPECT_EQ(RunSettings.DownloadDir, "/srv/dane");
  EXPECT_EQ(RunSettings.IniPriority, 1);
  // The known name has no Polish letters here, so the matching has to work in this direction too.
  EXPECT_EQ(RunSettings.WindowAfterError, 0);

  // The exact name wins although it comes second, and the plain spelling above it then causes no
  // note.
  WriteIni("[Hardware]\nPredkosc=19200\nPrędkość=9600\n"_w1250);
  EXPECT_EQ(LoadSettings(), std::vector<std::string>{});
  EXPECT_EQ(RunSettings.BaudRate, 9600);
}

// How far a slip may go: none in a short name, one edit up to 8 letters, two
// from 9; two letters swapped count as one edit.
TEST_F(LoadSettingsTest, NearMissesAreNamedUpToTheSlipsTheirLengthAllows) {
  // Returns the whole list of notes, since each case here expects either this one note or none.
  const auto key = [](const std::string& name, const std::string& known) {
    return std::vector<std::string>{"INFO: nieznany klucz " + name + " - czy chodziło o "_w1250 + known + "?"};
  };
  struct Case {
    std::string ini;
    std::vector<std::string> notes;
  };
  // The length that counts is that of the known name: Seperatr has 8 letters but is measured
  // against the 9 of Separator, so its two edits pass. Polish letters are levelled before
  // comparing; otherwise Predksc would be four edits from Prędkość instead of the one missing "o".
  // In Pfreix the "f" has moved past two letters, which a single swap cannot undo.
  const Case cases[] = {
      {"[Software]\nSeperatr=;\n", key("Seperatr", "Separator")},  // 2 in 9 letters
      {"[Software]\nSeprtr=;\n", {}},                               // 3 in 9
      {"[Software]\nPrefxi=a\n", key("Prefxi", "Prefix")},          // a swap in 6
      {"[Software]\nPfreix=a\n", {}},                               // 2 in 6
      {"[Software]\nSufix=a\n", key("Sufix", "Suffix")},            // 1 in 6
      {"[Hardware]\nPredksc=9600\n", key("Predksc", "Prędkość"_w1250)},  // 1 in 8
      {"[Hardware]\nPrdksc=9600\n", {}},                            // 2 in 8
  };
  for (const Case& c : cases) {
    WriteIni(c.ini);
    EXPECT_EQ(LoadSettings(), c.notes) << c.ini;
  }
}

// Every name of the two encodings is taken as it is, without a note.
TEST_F(LoadSettingsTest, EncodingNamesAreTakenWithoutANote) {
  // The hyphen may be left out and the case does not matter.
  const std::pair<const char*, TextEncoding> cases[] = {
      {"CP1250", TextEncoding::Windows1250}, {"cp-1250", TextEncoding::Windows1250},
      {"Windows1250", TextEncoding::Windows1250}, {"WINDOWS-1250", TextEncoding::Windows1250},
      {"utf8", TextEncoding::Utf8}, {"UTF-8", TextEncoding::Utf8},
  };
  for (const auto& [name, encoding] : cases) {
    WriteIni(std::string("[Software]\nKodowanie=") + name + "\n");
    // An unknown name would also end up as Windows-1250, the default. For the first four names
    // only the missing note shows that they were recognised.
    EXPECT_EQ(LoadSettings(), std::vector<std::string>{}) << name;
    EXPECT_EQ(RunSettings.FileEncoding, encoding) << name;
  }
}

TEST(IsSerialRate, StandardRatesOnly) {
  for (const std::int32_t rate : {110, 300, 1200, 4800, 9600, 14400, 19200, 38400, 57600, 115200, 230400, 921600})
    EXPECT_TRUE(IsSerialRate(rate)) << rate;
  // 11520 and 96000 are a standard rate with a digit lost or added, 115201 is one off; closeness
  // is not enough.
  for (const std::int32_t rate : {0, -9600, 1, 11520, 115201, 96000, 2147483647})
    EXPECT_FALSE(IsSerialRate(rate)) << rate;
}

struct KeyCase {
  const char* name;
  std::string ini;
  // Gets RunSettings after the load and makes the expectations itself, so each case checks just
  // the fields it is about.
  std::function<void(const TRunSettings&)> check;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

// Adds the parameter to the existing fixture, which brings the temporary directories and resets
// along. TestWithParam would not do here, as it derives from ::testing::Test a second time.
class LoadSettingsKeyTest : public LoadSettingsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(LoadSettingsKeyTest, Reads) {
  // A value no rate produces, so a case can tell a code that was set from one that was left alone.
  RunSettings.SpeedCode = "before";
  WriteIni(GetParam().ini);
  LoadSettings();
  GetParam().check(RunSettings);
}

// The last argument turns the case name into the test name, so names have to be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadSettingsKeyTest,
    ::testing::Values(
        KeyCase{"OtherRateKeepsSpeedCode", "[Hardware]\nPrędkość=4800\n"_w1250,
                [](const TRunSettings& s) {
                  // 4800 is a rate ports accept, so it is used, but it has no speed code and the
                  // earlier one stays.
                  EXPECT_EQ(s.BaudRate, 4800);
                  EXPECT_EQ(s.SpeedCode, "before");
                }},
        KeyCase{"Rate9600", "[Hardware]\nPrędkość=9600\n"_w1250,
                [](const TRunSettings& s) { EXPECT_EQ(s.SpeedCode, "5"); }},
        KeyCase{"Rate19200", "[Hardware]\nPrędkość=19200\n"_w1250,
                [](const TRunSettings& s) { EXPECT_EQ(s.SpeedCode, "4"); }},
        KeyCase{"Rate38400", "[Hardware]\nPrędkość=38400\n"_w1250,
                [](const TRunSettings& s) { EXPECT_EQ(s.SpeedCode, "3"); }},
        KeyCase{"RateAsHex", "[Hardware]\nPrędkość=$1C200\n"_w1250,
                [](const TRunSettings& s) {
                  // $1C200 is 65536 + 12 * 4096 + 2 * 256 = 115200, and the code follows from the
                  // number, not from how it was written.
                  EXPECT_EQ(s.BaudRate, 115200);
                  EXPECT_EQ(s.SpeedCode, "1");
                }},
        KeyCase{"RateNotANumber", "[Hardware]\nPrędkość=szybko\n"_w1250,
                [](const TRunSettings& s) {
                  // The code goes with the rate actually used, so falling back to 115200 also sets
                  // "1".
                  EXPECT_EQ(s.BaudRate, 115200);
                  EXPECT_EQ(s.SpeedCode, "1");
                }},
        KeyCase{"PlainLettersAreTheKey", "[Hardware]\nPredkosc=9600\n",
                [](const TRunSettings& s) { EXPECT_EQ(s.BaudRate, 9600); }},
        KeyCase{"PortNotANumber", "[Hardware]\nNumer_portu=abc\n",
                [](const TRunSettings& s) { EXPECT_EQ(s.PortNumber, 1); }},
        KeyCase{"PortHex", "[Hardware]\nNumer_portu=0x0A\n",
                [](const TRunSettings& s) { EXPECT_EQ(s.PortNumber, 10); }},
        KeyCase{"PortEmpty", "[Hardware]\nNumer_portu=\n",
                [](const TRunSettings& s) { EXPECT_EQ(s.PortNumber, 1); }},
        KeyCase{"PortQuoted", "[Hardware]\nNumer_portu=\"4\"\n",
                [](const TRunSettings& s) { EXPECT_EQ(s.PortNumber, 4); }},
        KeyCase{"PortInWrongSection", "[Software]\nNumer_portu=4\n",
                [](const TRunSettings& s) { EXPECT_EQ(s.PortNumber, 1); }},
        KeyCase{"MetrologicTwoKept", "[Hardware]\nMetrologic=2\n",
                [](const TRunSettings& s) { EXPECT_EQ(s.MetrologicMode, 2); }},
        KeyCase{"EmptyTextIsNotDefault", "[Software]\nPlik_UPLOAD=\nLog=\n",
                [](const TRunSettings& s) {
                  // For a text, a key with nothing after "=" means an empty text; only a missing
                  // key gives the default. Numbers differ: the empty Numer_portu above falls back
                  // to 1.
                  EXPECT_EQ(s.UploadFile, "");
                  EXPECT_EQ(s.LogFile, "");
                }},
        KeyCase{"TextKeptAsBytes", "[Software]\nPrefix=\"Żółć \"\nSuffix="_w1250 + "\xFF\x80\n",
                [](const TRunSettings& s) {
                  // The quotes go, but the blank they enclose stays. The bytes \xFF\x80 make the
                  // file invalid as UTF-8, so it is taken as Windows-1250 and nothing is
                  // converted.
                  EXPECT_EQ(s.Prefix, "Żółć "_w1250);
                  EXPECT_EQ(s.Suffix, "\xFF\x80");
                }},
        KeyCase{"SeparatorOutOfByteRange", "[Software]\nSeparator=300\n",
                [](const TRunSettings& s) { EXPECT_EQ(s.Separator, ","); }},
        KeyCase{"SeparatorZero", "[Software]\nSeparator=0\n",
                [](const TRunSettings& s) { EXPECT_EQ(s.Separator, ","); }},
        KeyCase{"SeparatorHighByte", "[Software]\nSeparator=$B9\n",
                [](const TRunSettings& s) { EXPECT_EQ(s.Separator, "\xB9"); }},
        KeyCase{"SeparatorLastByte", "[Software]\nSeparator=255\n",
                [](const TRunSettings& s) { EXPECT_EQ(s.Separator, "\xFF"); }},
        KeyCase{"SeparatorFirstByte", "[Software]\nSeparator=1\n",
                [](const TRunSettings& s) { EXPECT_EQ(s.Separator, "\x01"); }},
        KeyCase{"SeparatorAsCharacterIsNoNumber", "[Software]\nSeparator=;\n",
                [](const TRunSettings& s) { EXPECT_EQ(s.Separator, ","); }},
        KeyCase{"ComKeysOutOfRangeOrEmpty",
                "[Hardware]\nCOM0=/dev/a\nCOM100=/dev/b\nCOM01=/dev/c\nCOM5=\nCOM99=/dev/d\n",
                [](const TRunSettings& s) {
                  // Only COM99 remains: ports run from 1 to 99, a number with a leading zero is
                  // not accepted, and an empty device makes no entry.
                  EXPECT_EQ(s.ComDevices, (std::map<int, std::string>{{99, "/dev/d"}}));
                }},
        KeyCase{"Utf8WithBom", "\xEF\xBB\xBF[Hardware]\nPrędkość=9600\n[Software]\nPrefix=ż\n",
                [](const TRunSettings& s) {
                  EXPECT_EQ(s.BaudRate, 9600);
                  // The file's two-byte UTF-8 "ż" arrives as its single Windows-1250 byte, 0xBF,
                  // since settings are held in that encoding whatever the file uses.
                  EXPECT_EQ(s.Prefix, "\xBF");
                }},
        KeyCase{"Utf8WithoutBom", "[Hardware]\r\nPrędkość=19200\r\n",
                [](const TRunSettings& s) { EXPECT_EQ(s.BaudRate, 19200); }},
        KeyCase{"Utf8PolishKeyInSoftware", "[Software]\nŚcieżka_UPLOAD=/srv/wysyłka\n",
                [](const TRunSettings& s) { EXPECT_EQ(s.UploadDir, "/srv/wysyłka"_w1250); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
