// The program as a script runs it: no display, parameters, a settings file
// beside the binary, the simulated collector on a pseudo-terminal. Here the
// transfers each way and how they end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "polish/cp1250.h"
#include "program/program_fixture.h"
#include "program/run_program.h"
#include "support/temp_dir.h"

TEST_F(ProgramTest, ScriptedReceiveWritesDataFileLogAndConsole) {
  const std::string records = Lines({"12,34", "Zażółć gęślą"_w1250, "abc"});
  dir_.Write("collector.txt", records);
  StartCollector({"--records", dir_.File("collector.txt")});
  WriteIni();
  const ProgramRun run = Run("vendrix", {"dane.txt,2"});

  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), records);
  EXPECT_EQ(Log(), Lines({
                       "Ścieżka: "_w1250 + dir_.File("vendrix"),
                       "Linia poleceń: dane.txt,2    "_w1250,
                       "Zinterpretowano parametry: ",
                       "VENDRIX,dane.txt,2,5 (9600)",
                       "9600:  <15 :115200",
                       "Transmisja OK. Odczytano 3 rekordów"_w1250,
                   }));
  // The console is a pipe: the first count and the last one, and those in
  // between only when a quarter second has passed.
  const std::string head = "Sciezka: " + dir_.File("vendrix") +
                           "\r\nLinia polecen: dane.txt,2    \r\n"
                           "Zinterpretowano parametry: \r\nVENDRIX,dane.txt,2,5 (9600)\r\n"
                           "9600:  <15 :115200\r\n"
                           "0   \r";
  const std::string tail = "3   \rTransmisja OK. Odczytano 3 rekordow\r\n";
  ASSERT_GE(run.out.size(), head.size() + tail.size()) << run.out;
  EXPECT_EQ(run.out.substr(0, head.size()), head);
  EXPECT_EQ(run.out.substr(run.out.size() - tail.size()), tail);
  const std::string between = run.out.substr(head.size(), run.out.size() - head.size() - tail.size());
  EXPECT_TRUE(between == "" || between == "1   \r" || between == "2   \r" || between == "1   \r2   \r") << between;
  EXPECT_EQ(run.err, "");
}

TEST_F(ProgramTest, SendUnderTheOtherName) {
  const std::string base = Lines({"1;A", "", "ostatni \xB3"});
  dir_.Write("baza.txt", base);
  StartCollector({"--store", dir_.File("store.txt")});
  WriteIni();
  const ProgramRun run = Run("vendrix-send", {"baza.txt,2"});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("1   \r"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("3   \rTransmisja OK. Wyslano 3 rekordow\r\n"), std::string::npos) << run.out;
  const std::string summary = CollectorSummary();
  EXPECT_EQ(TempDir::Read(dir_.File("store.txt")), base) << summary;
  EXPECT_EQ(SummaryValue(summary, "end"), "sessions") << summary;
}

// Scripts rely on the emptied file not to import old records twice; the old
// records are kept beside it all the same.
TEST_F(ProgramTest, FailedHandshakeRewritesTheDataFileEmptyAndKeepsTheOldOne) {
  dir_.Write("dane.txt", "old\r\n");
  dir_.Write("dane.txt.bak", "older\r\n");
  StartCollector({"--no-handshake"});
  WriteIni();
  const ProgramRun run = Run("vendrix", {"dane.txt,2"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), "");
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt.bak")), "old\r\n");
  const std::string log = Log();
  // The error, and what to check.
  const std::string error =
      "ERR: Kolektor nie jest gotów: \"\"\r\nINFO: Sprawdź, czy kolektor jest w trybie transmisji i w doku, "
      "a także kabel, numer portu (vendrix --ports) i prędkość\r\n"_w1250;
  const std::string kept = "INFO: Poprzedni plik danych zachowano jako "_w1250 + dir_.File("dane.txt.bak") + "\r\n";
  ASSERT_NE(log.find(error), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - kept.size()), kept) << log;

  // An empty data file has nothing to keep: the copy of the one before stays.
  StartCollector({"--no-handshake"});
  WriteIni();
  EXPECT_EQ(Run("vendrix", {"dane.txt,2"}).exitCode, 3);
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt.bak")), "old\r\n");
  EXPECT_EQ(Log().find("INFO: Poprzedni"), std::string::npos) << Log();
}

// Records in the data file may not have been imported yet: a good receive
// replaces them too only after keeping them, as a failed one does.
TEST_F(ProgramTest, ASuccessfulReceiveKeepsTheRecordsItReplaces) {
  std::vector<std::string> old;
  for (int i = 1; i <= 500; ++i) old.push_back(std::to_string(i) + ",stary");
  dir_.Write("dane.txt", Lines(old));
  StartCollector({"--generate", "20"});
  WriteIni();
  EXPECT_EQ(Run("vendrix", {"dane.txt,2"}).exitCode, 0) << Log();
  const std::string data = TempDir::Read(dir_.File("dane.txt"));
  EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 20);
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt.bak")), Lines(old));
  const std::string kept = "INFO: Poprzedni plik danych zachowano jako "_w1250 + dir_.File("dane.txt.bak") + "\r\n";
  EXPECT_EQ(Log().substr(Log().size() - kept.size()), kept) << Log();
}

// How every Linux script names a file: an absolute path, with the port.
TEST_F(ProgramTest, AnAbsolutePathIsAFileNotASwitch) {
  fs::create_directory(dir_.path() / "wms");
  const std::string records = Lines({"12,34", "abc"});
  dir_.Write("collector.txt", records);
  StartCollector({"--records", dir_.File("collector.txt")});
  dir_.Write("maltor.ini", "[Hardware]\r\nCOM1=/nonexistent/tty\r\nCOM2=" + device_ + "\r\n");
  const ProgramRun run = Run("vendrix", {dir_.File("wms/dane.txt") + ",2"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(TempDir::Read(dir_.File("wms/dane.txt")), records);
  EXPECT_NE(Log().find("VENDRIX," + dir_.File("wms/dane.txt") + ",2,5 (9600)\r\n"), std::string::npos) << Log();
  EXPECT_EQ(Entries(dir_.path() / "wms"), std::vector<std::string>{"dane.txt"});
}

// A link planted in a shared directory by another user must not lead root's
// records over a file of that user's choosing.
TEST_F(ProgramTest, AnotherUsersLinkInASharedDirectoryIsRefusedBeforeThePortIsOpened) {
  if (geteuid() != 0) GTEST_SKIP() << "making a link of another user needs root";
  StartCollector({"--generate", "3"});
  const fs::path shared = dir_.path() / "wspolny";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  dir_.Write("cel.txt", "kept\r\n");
  fs::create_symlink(dir_.File("cel.txt"), shared / "dane.txt");
  ASSERT_EQ(lchown((shared / "dane.txt").c_str(), 65534, 65534), 0);
  WriteIni("Ścieżka_DOWNLOAD="_w1250 + shared.string() + "\r\n");
  const ProgramRun run = Run("vendrix", {"dane.txt,2"});
  EXPECT_EQ(run.exitCode, 5);
  EXPECT_NE(Log().find("ERR: Nie można zapisać pliku danych z kolektora!\r\nINFO: "_w1250 +
                       (shared / "dane.txt").string() + ": brak uprawnień\r\n"_w1250),
            std::string::npos)
      << Log();
  EXPECT_EQ(TempDir::Read(dir_.File("cel.txt")), "kept\r\n");
  EXPECT_EQ(SummaryValue(CollectorSummary(false), "bytes_in"), "0");
}

TEST_F(ProgramTest, ACollectorThatFallsSilentIsSaidToAndTheSavedRecordsAreCounted) {
  dir_.Write("collector.txt", Lines({"r1", "r2", "r3", "r4", "r5"}));
  StartCollector({"--records", dir_.File("collector.txt"), "--silent-after", "3"});
  WriteIni();
  const ProgramRun run = Run("vendrix", {"dane.txt,2"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), Lines({"r1", "r2", "r3"}));
  // The count stays at 3 while the collector is silent: the pipe gets it once.
  std::size_t threes = 0;
  for (std::size_t at = 0; (at = run.out.find("3   \r", at)) != std::string::npos; ++at) ++threes;
  EXPECT_EQ(threes, 1u) << run.out;
  const std::string tail = Lines({"ERR: Błąd powtórzeń. Rekord nr: 4"_w1250, "INFO: Kolektor przestał odpowiadać"_w1250,
                                  "INFO: Zapisano 3 rekordów w "_w1250 + dir_.File("dane.txt")});
  const std::string log = Log();
  ASSERT_GE(log.size(), tail.size()) << log;
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
}

TEST_F(ProgramTest, FullCollectorFails) {
  dir_.Write("baza.txt", Lines({"a", "b", "c"}));
  StartCollector({"--full-after", "2"});
  WriteIni();
  const ProgramRun run = Run("vendrix-send", {"baza.txt,2"});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(Log().find("ERR: Brak pamięci w kolektorze. Rekord nr: 3\r\n"_w1250), std::string::npos)
      << Log() << CollectorSummary();
}

// The collector's line closed after 2 records (a cable pulled): each way
// ends at once with its error and a line naming the device that went away;
// a receive keeps the records that came before, a send says the collector
// may hold the record it was cut off on.
TEST_F(ProgramTest, ALineThatGoesAwayMidTransferIsNamed) {
  const std::vector<std::string> records{"r1", "r2", "r3", "r4"};
  dir_.Write("collector.txt", Lines(records));
  dir_.Write("baza.txt", Lines(records));
  const struct {
    const char* program;
    const char* file;
    std::vector<std::string> collector;
    std::string error;
    std::string after;  // what a failed run says after naming the device
  } cases[] = {
      {"vendrix", "dane.txt,2", {"--records", dir_.File("collector.txt")}, "ERR: Błąd powtórzeń. Rekord nr: 3"_w1250,
       "INFO: Zapisano 2 rekordów w "_w1250 + dir_.File("dane.txt") + "\r\n"},
      // The collector stored record 2 and hung up before its ACK.
      {"vendrix-send", "baza.txt,2", {"--store", dir_.File("store.txt")},
       "ERR: Błąd powtórzeń. Rekord nr: 2\r\nINFO: Rekord mógł już zostać zapisany w kolektorze. Rekord nr: 2"_w1250,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    std::vector<std::string> args = c.collector;
    args.insert(args.end(), {"--hangup-after", "2"});
    StartCollector(args);
    WriteIni();
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun run = Run(c.program, {c.file});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const std::string end = c.error + "\r\nINFO: COM2 = " + device_ +
                            ": urządzenie zostało odłączone lub przestało działać\r\n"_w1250 + c.after;
    const std::string log = Log();
    ASSERT_GE(log.size(), end.size()) << log;
    EXPECT_EQ(log.substr(log.size() - end.size()), end) << log;
  }
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), Lines({"r1", "r2"}));
  EXPECT_EQ(TempDir::Read(dir_.File("store.txt")), Lines({"r1", "r2"}));
}

TEST_F(ProgramTest, WithoutParametersOnlyTheLogIsWritten) {
  dir_.Write("dane.txt", "old\r\n");
  dir_.Write("baza.txt", "x\r\n");
  StartCollector({});
  WriteIni();
  const ProgramRun run = Run("vendrix", {});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Log(), Lines({"Ścieżka: "_w1250 + dir_.File("vendrix"), "Linia poleceń:     "_w1250,
                          "Zinterpretowano parametry: ", "VENDRIX,,1,5 (9600)"}));
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), "old\r\n");
  EXPECT_EQ(SummaryValue(CollectorSummary(false), "bytes_in"), "0");
}

TEST_F(ProgramTest, IniPriorityChoosesTheDataFile) {
  for (const int priority : {1, 2}) {
    SCOPED_TRACE(priority);
    fs::remove(dir_.path() / "z_ini.txt");
    fs::remove(dir_.path() / "z_cmd.txt");
    dir_.Write("collector.txt", "r\r\n");
    StartCollector({"--records", dir_.File("collector.txt")});
    WriteIni("Plik_INI_ważniejszy_od_parametrów="_w1250 + std::to_string(priority) +
             "\r\nPlik_DOWNLOAD=z_ini.txt\r\n");
    const ProgramRun run = Run("vendrix", {"z_cmd.txt,2"});
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(fs::exists(dir_.path() / "z_ini.txt"), priority == 1);
    EXPECT_EQ(fs::exists(dir_.path() / "z_cmd.txt"), priority == 2);
  }
}

TEST_F(ProgramTest, ReceiveIntoATableAndSendFromIt) {
  if (system("python3 -c 'import struct' 2>/dev/null") != 0)
    GTEST_SKIP() << "python3 is not installed: the table is not checked by another reader";
  dir_.Write("collector.txt", Lines({"A,1", "BB,22,x"}));
  StartCollector({"--records", dir_.File("collector.txt")});
  WriteIni();
  ProgramRun run = Run("vendrix", {"dane.dbf,2"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_FALSE(fs::exists(dir_.path() / "dane.txt"));

  const ProgramRun reader = RunProgram({"/usr/bin/env", "python3", VENDRIX_DBF_READER, "dane.dbf"},
                                       dir_.path().string());
  ASSERT_EQ(reader.exitCode, 0) << reader.err;
  EXPECT_NE(reader.out.find("field POLE1 C 2 0\nfield POLE2 C 2 0\nfield POLE3 C 1 0\n"),
            std::string::npos)
      << reader.out;
  EXPECT_NE(reader.out.find("row  |A |1 | \nrow  |BB|22|x\n"), std::string::npos) << reader.out;

  collector_.reset();
  StartCollector({"--store", dir_.File("store.txt")});
  WriteIni();
  run = Run("vendrix-send", {"dane.dbf,2"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  CollectorSummary();
  EXPECT_EQ(TempDir::Read(dir_.File("store.txt")), Lines({"A,1,", "BB,22,x"}));
}
