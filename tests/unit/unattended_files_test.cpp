// The unattended run: where the records go and what a base must be before
// a port is opened, which settings decide, and its helpers.
#include "runcontrol/unattended.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbase/xbase.h"
#include "files/program_path.h"
#include "link/comm.h"
#include "link/transactions.h"
#include "polish/cp1250.h"
#include "runcontrol/cmdline.h"
#include "runcontrol/recordlist.h"
#include "runcontrol/settings.h"
#include "runcontrol/speeds.h"
#include "support/collector_peer.h"
#include "support/sim_platform.h"
#include "support/temp_dir.h"
#include "unit/unattended_fixture.h"

namespace fs = std::filesystem;

// Records must have somewhere to go before the collector hands them over:
// a place that cannot be written is found before the port is opened.
TEST_F(UnattendedTest, AReceiveWithNowhereToPutTheRecordsOpensNoPort) {
  fs::create_directory(dir_.path() / "katalog");
  const std::string corrupt = dir_.Write("zla.dbf", "not a table");
  const struct {
    const char* what;
    std::string downloadDir;  // empty: the test directory
    std::string file;
    std::string info;  // after "INFO: "
  } cases[] = {
      {"missing directory", dir_.File("brak"), "dane.txt",
       dir_.File("brak") + kPathSeparator + "dane.txt: nie ma takiego pliku ani katalogu"},
      {"a directory named as the file", "", "katalog", dir_.File("katalog") + ": to jest katalog"},
      {"table in a missing directory", dir_.File("brak"), "dane.dbf",
       dir_.File("brak") + kPathSeparator + "dane.dbf: nie ma takiego pliku ani katalogu"},
      {"a table that is none", "", "zla.dbf", corrupt + ": to nie jest poprawna tabela dBase III: plik krótszy niż nagłówek"_w1250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    texts_.clear();
    ResetRunSettings();
    ResetDM();
    WriteIni("Plik_DOWNLOAD=" + c.file + "\r\n", c.downloadDir);
    AttachedCollector collector(sim_, "COM1:", {"1", "2"});
    Run("vendrix.exe", {"/P1"});
    ASSERT_GE(texts_.size(), 2u);
    EXPECT_EQ(texts_[texts_.size() - 2], "ERR: Nie można zapisać pliku danych z kolektora!"_w1250);
    EXPECT_EQ(texts_.back(), "INFO: " + c.info);
    EXPECT_TRUE(sim_.OpenedNames().empty());
    EXPECT_EQ(collector.peer.Sim().Stats().bytesIn, 0u);
  }
  EXPECT_EQ(TempDir::Read(corrupt), "not a table");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++entries;
  EXPECT_EQ(entries, 3u);  // maltor.ini, katalog, zla.dbf: nothing left behind
}

TEST_F(UnattendedTest, AFailedSaveAfterTheTransferSaysWhereAndWhy) {
  // A directory takes the data file's name while the collector hands its
  // records over. (The directory itself cannot go: on Windows the run's
  // lock, open in it, keeps it.)
  fs::create_directory(dir_.path() / "znika");
  WriteIni("", dir_.File("znika"));
  AttachedCollector collector(sim_, "COM1:", {"1"});
  sim_.onDispatch = [this] {
    if (!sim_.OpenedNames().empty()) fs::create_directory(dir_.path() / "znika" / "dane.txt");
  };
  Run("vendrix.exe", {"dane.txt"});
  sim_.onDispatch = nullptr;
  ASSERT_GE(texts_.size(), 2u);
  EXPECT_EQ(texts_[texts_.size() - 2], "ERR: Nie można zapisać pliku danych z kolektora!"_w1250);
  EXPECT_EQ(texts_.back(), "INFO: " + dir_.File("znika") + kPathSeparator + "dane.txt: to jest katalog");
  EXPECT_EQ(LastRunOutcome(), RunOutcome::FileFault);
}

TEST_F(UnattendedTest, BasesThatCannotBeSentOpenNoPort) {
  WriteIni();
  const struct {
    const char* what;
    std::string file;
    std::string reported;
  } cases[] = {
      {"byte 0", std::string("L1\r\nL2\0X\r\nL3\r\n", 14), "ERR: Niedozwolony znak (0) w pliku bazy. Rekord nr: 2"},
      {"empty", "", "ERR: Plik bazy jest pusty."},
      {"only a byte-order mark", "\xFF\xFE", "ERR: Plik bazy jest pusty."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    texts_.clear();
    dir_.Write("baza.txt", c.file);
    Run("vendrix-send", {"baza.txt"});
    EXPECT_EQ(texts_.back(), c.reported);
    EXPECT_EQ(std::count_if(texts_.begin(), texts_.end(), [](const std::string& t) { return t.starts_with("ERR:"); }), 1);
    EXPECT_TRUE(sim_.OpenedNames().empty());
  }
}

TEST_F(UnattendedTest, AUtf16BaseSendsItsLines) {
  WriteIni();
  dir_.Write("baza.txt", std::string("\xFF\xFE" "1\0,\0\x7C\x01\r\0\n\0" "2\0\r\0\n\0", 16));
  AttachedCollector collector(sim_, "COM1:");
  Run("vendrix-send", {"baza.txt"});
  EXPECT_EQ(texts_.back(), "Transmisja OK. Wysłano 2 rekordów"_w1250);
  EXPECT_EQ(collector.peer.Sim().Stored(), (std::vector<std::string>{"1,ż"_w1250, "2"}));
}

// With the settings preferred, their second reading decides the port, the
// speed code and the first-field flag too, not only the file.
TEST_F(UnattendedTest, PreferredSettingsDecideThePortTheSpeedCodeAndTheFlag) {
  WriteIni("Plik_INI_ważniejszy_od_parametrów=1\r\nPlik_DOWNLOAD=z_ini.txt\r\nTylko_Pierwsze_Pole=0\r\n"_w1250);
  dir_.Write("maltor.ini", TempDir::Read(dir_.File("maltor.ini")) + "[Hardware]\r\nNumer_portu=3\r\nPrędkość=9600\r\n"_w1250);
  SimPort com2(sim_);
  sim_.Attach("COM2:", com2);
  AttachedCollector com3(sim_, "COM3:", {"a,b"});
  Run("vendrix.exe", {"z.txt,2,3,TYLKO1POLE"});
  EXPECT_EQ(texts_[2], "Zinterpretowano parametry: \r\nVENDRIX.EXE,z.txt,3,5 (9600)");
  EXPECT_EQ(sim_.OpenedNames(), std::vector<std::string>{"COM3:"});
  EXPECT_EQ(TempDir::Read(dir_.File("z_ini.txt")), "a,b\r\n");  // not cut at the comma
  EXPECT_FALSE(fs::exists(dir_.path() / "z.txt"));
}

// A program path with no separator names no directory: the settings are
// looked for in the root directory, not in the current one.
TEST_F(UnattendedTest, AProgramPathWithoutASeparatorLooksForTheSettingsInTheRoot) {
#ifdef _WIN32
  const fs::path root = "\\maltor.ini";
#else
  const fs::path root = "/maltor.ini";
#endif
  const bool rootFree = !fs::exists(root);
  struct Restore {
    fs::path cwd = fs::current_path();
    fs::path made;
    ~Restore() {
      fs::current_path(cwd);
      std::error_code ec;
      if (!made.empty()) fs::remove(made, ec);
    }
  } restore;
  fs::current_path(dir_.path());
  dir_.Write("maltor.ini", "[Software]\r\nPrefix=cwd\r\n");
  SetProcessParameters({"vendrix.exe"});
  const auto run = [this] {
    texts_.clear();
    ResetRunSettings();
    RunUnattended([this](const std::string& t) { texts_.push_back(t); });
  };
  run();
  EXPECT_EQ(RunSettings.ProgramDir, "");
  EXPECT_NE(RunSettings.Prefix, "cwd");  // the current directory's file is not read
  EXPECT_EQ(texts_[0], "Ścieżka: vendrix.exe"_w1250);

  // Where the root holds no settings of its own and may be written (root on
  // POSIX), a file put there is read.
  if (!rootFree) GTEST_SKIP() << root << " exists on this machine: not replaced";
  if (std::ofstream(root, std::ios::binary) << "[Software]\r\nPrefix=root\r\n") {
    restore.made = root;
  } else {
    return;
  }
  run();
  EXPECT_EQ(RunSettings.Prefix, "root");
}

TEST_F(UnattendedTest, IniPriorityDecidesWhichFileIsUsed) {
  const std::string configured = dir_.Write("z_ini.txt", "");
  const std::string named = dir_.Write("z_cmd.txt", "");
  for (const int priority : {0, 1, 2}) {
    SCOPED_TRACE(priority);
    ResetRunSettings();
    dir_.Write("z_ini.txt", "x\r\n");
    dir_.Write("z_cmd.txt", "x\r\n");
    WriteIni("Plik_INI_ważniejszy_od_parametrów="_w1250 + std::to_string(priority) +
             "\r\nPlik_DOWNLOAD=z_ini.txt\r\n");
    SimPort port(sim_);
    sim_.Attach("COM1:", port);
    Run("vendrix.exe", {"z_cmd.txt"});
    EXPECT_EQ(TempDir::Read(configured).empty(), priority == 1);
    EXPECT_EQ(TempDir::Read(named).empty(), priority != 1);
  }
}

TEST_F(UnattendedTest, TableNamesWriteNoTextFile) {
  WriteIni();
  for (const std::string name : {"dane.DBF", "a.dbf.txt"}) {
    SimPort port(sim_);
    sim_.Attach("COM1:", port);
    ResetDM();
    Run("vendrix.exe", {name});
    EXPECT_EQ(DownloadIsDbf, 1);
    EXPECT_EQ(DM.DBF.TableName(), dir_.path().string() + "\\" + name);
  }
  EXPECT_EQ(TempDir::Read(dir_.File("a.dbf.txt")).substr(0, 1), "\x03");  // a dBase III table
}

TEST_F(UnattendedTest, ShutdownFreesTheListAndStopsTransfers) {
  Run("vendrix.exe", {});
  const std::uint64_t before = sim_.NowMs();
  ShutdownLink();
  EXPECT_EQ(RecordList, nullptr);
  EXPECT_TRUE(StopRequested);
  EXPECT_EQ(sim_.NowMs(), before + 10);
  EXPECT_EQ(sim_.DispatchTurns(), 1u);  // the start-up's 1 ms wait; the sleep dispatches nothing
}

TEST(UnattendedHelpers, SpeedNamesAndProgramNames) {
  EXPECT_EQ(SpeedNameOf("1"), "115200");
  EXPECT_EQ(SpeedNameOf("5"), "9600");
  EXPECT_EQ(SpeedNameOf(""), "115200");
  EXPECT_EQ(SpeedNameOf("0"), "?");
  EXPECT_EQ(SpeedNameOf("115200"), "?");
  EXPECT_EQ(UpperAscii("vendrix.exe \xB9"), "VENDRIX.EXE \xB9");
#ifndef _WIN32
  EXPECT_EQ(ComparableProgramName("vendrix"), ComparableProgramName("Vendrix.exe"));
#endif
  EXPECT_NE(ComparableProgramName("vendrix-send"), ComparableProgramName("vendrix.exe"));
}

TEST(ProgramPaths, SystemTextBecomesWindows1250AndBack) {
#ifndef _WIN32
  EXPECT_EQ(ParameterFromSystem("dane_\xC5\x9B.txt,2"), "dane_\x9C.txt,2");  // ś
  EXPECT_EQ(ParameterFromSystem("plain.txt"), "plain.txt");
  EXPECT_EQ(ParameterFromSystem("\xD0\x96.txt"), "\xD0\x96.txt");  // Cyrillic: kept as it came
  EXPECT_EQ(ParameterFromSystem("\xB9.txt"), "\xB9.txt");          // not UTF-8: kept
  EXPECT_EQ(NativePath("C:\\dane\\\x9C.txt"), "C:/dane/\xC5\x9B.txt");
#else
  EXPECT_EQ(ParameterFromSystem("dane_\x9C.txt"), "dane_\x9C.txt");
  EXPECT_EQ(NativePath("C:\\dane\\x.txt"), "C:\\dane\\x.txt");
#endif
}
