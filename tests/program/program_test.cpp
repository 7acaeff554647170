// The program as a script runs it: no display, parameters, a settings file
// beside the binary, the simulated collector on a pseudo-terminal.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "polish/cp1250.h"
#include "polish/polskie.h"
#include "posix/collector_sim_process.h"
#include "program/run_program.h"
#include "ui/ports_posix.h"
#include "ui/unit1.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"vendrix", "vendrix-send"})
      fs::create_symlink(VENDRIX_PROGRAM, dir_.path() / name);
  }

  // The collector on COM2, behind a dock at 9600 so the opening is short.
  void StartCollector(std::vector<std::string> args) {
    args.insert(args.end(), {"--dock", "9600", "--sessions", "1", "--idle-timeout", "30"});
    collector_ = std::make_unique<CollectorSimProcess>(args);
    ASSERT_TRUE(collector_->Started());
    device_ = collector_->SlavePath();
  }
  void WriteIni(const std::string& software = "") {
    dir_.Write("maltor.ini", "[Hardware]\r\nCOM1=" + device_ + "\r\nCOM2=" + device_ +
                                 "\r\n[Software]\r\n" + software);
  }
  // In English unless a test asks for a language (env entries come last).
  ProgramRun Run(const std::string& name, std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), dir_.File(name));
    env.insert(env.begin(), {"VENDRIX_HEADLESS=1", "LC_ALL=", "LC_MESSAGES=", "LANG=C.UTF-8"});
    return RunProgram(args, dir_.path().string(), env);
  }
  // The collector's summary once its one session has ended; stopped at once
  // when no session is due.
  std::string CollectorSummary(bool sessionDue = true) {
    if (!sessionDue || !collector_->WaitExit(std::chrono::seconds(5))) {
      collector_->Signal(SIGTERM);
      collector_->WaitExit(std::chrono::seconds(5));
    }
    return collector_->SummaryLine();
  }
  std::string Log() const { return TempDir::Read(dir_.File("log.txt")); }

  TempDir dir_;
  std::unique_ptr<CollectorSimProcess> collector_;
  std::string device_ = "/nonexistent/tty";
};

}  // namespace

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

TEST_F(ProgramTest, ASuccessfulReceiveReplacesTheDataFileWithoutACopy) {
  dir_.Write("dane.txt", "old\r\n");
  StartCollector({"--generate", "2"});
  WriteIni();
  EXPECT_EQ(Run("vendrix", {"dane.txt,2"}).exitCode, 0) << Log();
  EXPECT_NE(TempDir::Read(dir_.File("dane.txt")), "old\r\n");
  EXPECT_FALSE(fs::exists(dir_.path() / "dane.txt.bak"));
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

TEST_F(ProgramTest, BadInputIsReportedAndNoPortIsOpened) {
  struct Case {
    std::string name;
    std::string program;
    std::string software;  // extra settings
    std::string expected;  // in the log, with the line that follows it
  };
  fs::create_directory(dir_.path() / "katalog");
  dir_.Write("dluga.txt", std::string(10 * 1024 * 1024, 'x') + "\r\n");
  const Case cases[] = {
      {"missing base", "vendrix-send", "Plik_UPLOAD=brak.txt\r\n",
       "ERR: Nie można odczytać pliku bazy dla kolektora!\r\nINFO: "_w1250 + dir_.File("brak.txt") +
           ": nie ma takiego pliku ani katalogu"},
      {"base is a directory", "vendrix-send", "Plik_UPLOAD=katalog\r\n",
       "ERR: Nie można odczytać pliku bazy dla kolektora!\r\nINFO: "_w1250 + dir_.File("katalog") +
           ": to jest katalog"},
      {"10 MB line", "vendrix-send", "Plik_UPLOAD=dluga.txt\r\n",
       "ERR: Za długi rekord (długość 10485760, najwyżej 253). Rekord nr: 1"_w1250},
      {"data file in a missing directory", "vendrix",
       "Ścieżka_DOWNLOAD="_w1250 + dir_.File("brak") + "\r\n",
       "ERR: Nie można zapisać pliku danych z kolektora!\r\nINFO: "_w1250 + dir_.File("brak/dane.txt") +
           ": nie ma takiego pliku ani katalogu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteIni(c.software);  // COM2 maps to a device that does not exist
    const ProgramRun run = Run(c.program, {"/P2"});
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_NE(Log().find(c.expected + "\r\n"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("ERR: Błąd otwarcia portu."_w1250), std::string::npos);
  }
}

// The collector hands its records over once: with nowhere to put them it is
// not asked for them.
TEST_F(ProgramTest, AReceiveIntoADirectoryThatCannotBeWrittenLeavesTheRecordsInTheCollector) {
  StartCollector({"--generate", "5"});
  // Anyone may use the port, as the members of dialout may use a real one.
  ASSERT_EQ(chmod(device_.c_str(), 0666), 0);
  fs::create_directory(dir_.path() / "dane");
  fs::create_directory(dir_.path() / "logi");
  fs::permissions(dir_.path() / "logi", fs::perms::all);
  fs::permissions(dir_.path() / "dane", fs::perms::owner_write, fs::perm_options::remove);
  WriteIni("Ścieżka_DOWNLOAD="_w1250 + dir_.File("dane") + "\r\nLog=" + dir_.File("logi/log.txt") + "\r\n");
  const ProgramRun run = RunProgram({dir_.File("vendrix"), "dane.txt,2"}, dir_.path().string(),
                                    {"VENDRIX_HEADLESS=1"}, std::chrono::seconds(30), true);
  EXPECT_EQ(run.exitCode, 5) << run.out << run.err;
  const std::string log = TempDir::Read(dir_.File("logi/log.txt"));
  EXPECT_NE(log.find("ERR: Nie można zapisać pliku danych z kolektora!\r\nINFO: "_w1250 + dir_.File("dane/dane.txt") +
                     ": brak uprawnień\r\n"_w1250),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Odczytano"), std::string::npos) << log;
  EXPECT_EQ(SummaryValue(CollectorSummary(false), "bytes_in"), "0");
  EXPECT_TRUE(fs::is_empty(dir_.path() / "dane"));
}

TEST_F(ProgramTest, BasesThatAreNoTextOrEmptyAreRefusedBeforeThePortIsOpened) {
  StartCollector({});
  WriteIni();
  const std::pair<std::string, std::string> cases[] = {
      {std::string("L1\r\nL2\0X\r\nL3\r\nL4\r\n", 18), "ERR: Niedozwolony znak (0) w pliku bazy. Rekord nr: 2"},
      {"", "ERR: Plik bazy jest pusty."},
  };
  for (const auto& [base, error] : cases) {
    dir_.Write("baza.txt", base);
    const ProgramRun run = Run("vendrix-send", {"baza.txt,2"});
    EXPECT_EQ(run.exitCode, 5) << error;
    EXPECT_NE(Log().find("\r\n" + error + "\r\n"), std::string::npos) << Log();
    EXPECT_EQ(Log().find("Transmisja OK"), std::string::npos) << Log();
  }
  EXPECT_EQ(SummaryValue(CollectorSummary(false), "bytes_in"), "0");
}

// Notepad's "Unicode": UTF-16 with its byte-order mark.
TEST_F(ProgramTest, AUtf16BaseIsSentLineByLine) {
  const std::u16string text = u"Łódź,1\r\nżółw\r\nx\r\n";
  std::string base = "\xFF\xFE";
  for (const char16_t c : text) {
    base += static_cast<char>(c & 0xFF);
    base += static_cast<char>(c >> 8);
  }
  dir_.Write("baza.txt", base);
  StartCollector({"--store", dir_.File("store.txt")});
  WriteIni();
  const ProgramRun run = Run("vendrix-send", {"baza.txt,2"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("Transmisja OK. Wyslano 3 rekordow"), std::string::npos) << run.out;
  CollectorSummary();
  EXPECT_EQ(TempDir::Read(dir_.File("store.txt")), Lines({"Łódź,1"_w1250, "żółw"_w1250, "x"}));
}

// What Linux editors and today's Notepad save: UTF-8 without a mark. The
// collector keeps Windows-1250; a letter it has no form for arrives as "?",
// and the log says how many records held one.
TEST_F(ProgramTest, AUtf8BaseWithoutAMarkReachesTheCollectorInWindows1250) {
  const std::string kCounted =
      "INFO: Znaki bez odpowiednika w Windows-1250 zastąpiono \"?\". Rekordów z nimi: 1\r\n"_w1250;
  dir_.Write("baza.txt", Lines({"1,Łódź;Żółć", "2,Жук", "3,ok"}));
  StartCollector({"--store", dir_.File("store.txt")});
  WriteIni();
  const ProgramRun run = Run("vendrix-send", {"baza.txt,2"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  CollectorSummary();
  EXPECT_EQ(TempDir::Read(dir_.File("store.txt")), Lines({"1,Łódź;Żółć"_w1250, "2,???", "3,ok"}));
  EXPECT_NE(Log().find(kCounted), std::string::npos) << Log();
}

// Kodowanie=UTF-8: the files a Linux desk reads are UTF-8; the wire and the
// collector stay Windows-1250.
TEST_F(ProgramTest, TheUtf8SettingMakesTheDataFileAndTheLogUtf8) {
  const std::string software = "Kodowanie=UTF-8\r\n";
  dir_.Write("baza.txt", Lines({"Zażółć,1", "x"}));
  StartCollector({"--store", dir_.File("store.txt")});
  WriteIni(software);
  ASSERT_EQ(Run("vendrix-send", {"baza.txt,2"}).exitCode, 0) << Log();
  CollectorSummary();
  EXPECT_EQ(TempDir::Read(dir_.File("store.txt")), Lines({"Zażółć,1"_w1250, "x"}));

  dir_.Write("collector.txt", Lines({"Gęś,2"_w1250, "y"}));
  StartCollector({"--records", dir_.File("collector.txt")});
  WriteIni(software);
  ASSERT_EQ(Run("vendrix", {"dane.txt,2"}).exitCode, 0) << Log();
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), Lines({"Gęś,2", "y"}));
  EXPECT_EQ(Log().rfind("Ścieżka: " + dir_.File("vendrix") + "\r\n", 0), 0u) << Log();
  EXPECT_NE(Log().find("Transmisja OK. Odczytano 2 rekordów\r\n"), std::string::npos) << Log();
}

// Ctrl+C, a closed terminal or kill mid-transfer: the transfer ends at its
// next check, what arrived is saved by the usual rules, and the log says
// why. A second signal ends the program at once.
TEST_F(ProgramTest, ASignalMidTransferEndsItWithAnErrorAndACompleteLog) {
  struct Case {
    const char* name;
    const char* program;
    std::vector<int> signals;
  };
  const Case cases[] = {
      {"Ctrl+C during a receive", "vendrix", {SIGINT}},
      {"kill during a receive", "vendrix", {SIGTERM}},
      {"terminal closed during a send", "vendrix-send", {SIGHUP}},
      // Two of one kind could merge into one while pending.
      {"Ctrl+C, then kill", "vendrix", {SIGINT, SIGTERM}},
  };
  // The opening's last line: the transfer runs (the start-up lines before it
  // hold other blanks and CRs).
  const std::string kOpened = "9600:  <15 :115200\r\n";
  std::vector<std::string> base;
  for (int i = 1; i <= 200; ++i) base.push_back(std::to_string(i) + ",rekord");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool receive = std::string(c.program) == "vendrix";
    dir_.Write("dane.txt", "old\r\n");
    fs::remove(dir_.path() / "dane.txt.bak");
    dir_.Write("baza.txt", Lines(base));
    if (receive)
      StartCollector({"--generate", "200", "--late", "20"});
    else
      StartCollector({"--store", dir_.File("store.txt"), "--late", "20"});
    WriteIni();
    const ProgramRun run =
        RunProgram({dir_.File(c.program), receive ? "dane.txt,2" : "baza.txt,2"}, dir_.path().string(),
                   {"VENDRIX_HEADLESS=1"}, std::chrono::seconds(30), false, {kOpened, c.signals});
    const std::string log = Log();
    EXPECT_EQ(log.find("Transmisja OK"), std::string::npos) << log;
    if (c.signals.size() > 1) {
      EXPECT_FALSE(run.exitCode) << "the second signal did not end the program: " << log;
      continue;
    }
    EXPECT_EQ(run.exitCode, 7) << log;
    EXPECT_NE(run.out.find("ERR: Transmisja przerwana.\r\n"), std::string::npos) << run.out;
    const std::string error = "ERR: Transmisja przerwana.\r\n";
    ASSERT_NE(log.find(error), std::string::npos) << log;
    if (!receive) {
      EXPECT_EQ(log.substr(log.size() - error.size()), error) << log;
      continue;
    }
    const std::string kept = "INFO: Poprzedni plik danych zachowano jako "_w1250 + dir_.File("dane.txt.bak") + "\r\n";
    EXPECT_EQ(log.substr(log.size() - kept.size()), kept) << log;
    EXPECT_EQ(TempDir::Read(dir_.File("dane.txt.bak")), "old\r\n");
    // What arrived before the stop: the collector's first records, whole.
    const std::string saved = TempDir::Read(dir_.File("dane.txt"));
    std::size_t at = 0;
    for (int n = 1; at < saved.size(); ++n) {
      const std::size_t end = saved.find("\r\n", at);
      ASSERT_NE(end, std::string::npos) << saved;
      EXPECT_EQ(saved.compare(at, std::to_string(n).size() + 1, std::to_string(n) + ","), 0) << saved;
      at = end + 2;
    }
    EXPECT_LT(std::count(saved.begin(), saved.end(), '\n'), 200) << "the stop came too late to be seen";
  }
}

// A run killed half-way (timeout, Ctrl-C) leaves its own lines in the log,
// not the previous run's.
TEST_F(ProgramTest, AKilledRunLeavesItsOwnLinesInTheLog) {
  dir_.Write("log.txt", "Transmisja OK. Odczytano 25 rekordów\r\n"_w1250);
  StartCollector({"--no-handshake"});
  WriteIni();
  const ProgramRun run = RunProgram({dir_.File("vendrix"), "dane.txt,2"}, dir_.path().string(),
                                    {"VENDRIX_HEADLESS=1"}, std::chrono::milliseconds(1500));
  ASSERT_FALSE(run.exitCode) << "the run ended before it was killed: " << run.out;
  const std::string startUp = Lines({"Ścieżka: "_w1250 + dir_.File("vendrix"), "Linia poleceń: dane.txt,2    "_w1250,
                                     "Zinterpretowano parametry: ", "VENDRIX,dane.txt,2,5 (9600)"});
  EXPECT_EQ(Log().substr(0, startUp.size()), startUp);
  EXPECT_EQ(Log().find("Odczytano 25"), std::string::npos);
}

// The switch syntax upper-cases the file name, as Windows, whose names
// ignore case, takes it; here the file is found in the case it has.
TEST_F(ProgramTest, NamesUpperCasedBySwitchesFindTheirFiles) {
  const std::string base = Lines({"a", "b"});
  dir_.Write("baza.txt", base);
  StartCollector({"--store", dir_.File("store.txt")});
  WriteIni();
  ProgramRun run = Run("vendrix-send", {"/P2", "baza.txt"});  // BAZA.TXT
  ASSERT_EQ(run.exitCode, 0) << run.out;
  CollectorSummary();
  EXPECT_EQ(TempDir::Read(dir_.File("store.txt")), base);

  // A receive replaces the file that is there, in its own case.
  collector_.reset();
  dir_.Write("collector.txt", Lines({"r"}));
  dir_.Write("dane.txt", "old\r\n");
  StartCollector({"--records", dir_.File("collector.txt")});
  WriteIni();
  run = Run("vendrix", {"/P2", "dane.txt"});  // DANE.TXT
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), Lines({"r"}));
  EXPECT_FALSE(fs::exists(dir_.path() / "DANE.TXT"));
}

// A directory ("muñoz") and a file ("файл.txt") whose names have no
// Windows-1250 form: the settings beside the program are found and the
// file is sent.
TEST_F(ProgramTest, NamesWithoutAWindows1250FormReachTheSystemAsTheyCame) {
  const fs::path home = dir_.path() / "mu\xC3\xB1oz";
  fs::create_directory(home);
  fs::create_symlink(VENDRIX_PROGRAM, home / "vendrix-send");
  const std::string base = Lines({"1", "2"});
  dir_.Write("mu\xC3\xB1oz/\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt", base);
  StartCollector({"--store", dir_.File("store.txt")});
  // Without the settings port 2 would be /dev/ttyS1.
  dir_.Write("mu\xC3\xB1oz/maltor.ini", "[Hardware]\r\nCOM2=" + device_ + "\r\n");
  const ProgramRun run = RunProgram({(home / "vendrix-send").string(), "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.txt,2"},
                                    home.string(), {"VENDRIX_HEADLESS=1"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  CollectorSummary();
  EXPECT_EQ(TempDir::Read(dir_.File("store.txt")), base);
}

TEST_F(ProgramTest, UnwritableLogIsAnErrorOnTheConsole) {
  WriteIni("Log=" + dir_.File("brak") + "/log.txt\r\n");
  const ProgramRun run = Run("vendrix", {});
  EXPECT_EQ(run.exitCode, 6);
  EXPECT_NE(run.err.find("log.txt"), std::string::npos) << run.err;
}

// Why the port did not open, after the error: a device that is not there,
// one another program holds.
TEST_F(ProgramTest, AFailedOpeningSaysWhichDeviceAndWhy) {
  StartCollector({});
  const int holder = open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  dir_.Write("maltor.ini", "[Hardware]\r\nCOM1=" + dir_.File("brak-tty") + "\r\nCOM2=" + device_ + "\r\n");
  struct Case {
    std::string param;
    std::string why;
  };
  const Case cases[] = {
      {"dane.txt,1", "INFO: COM1 = " + dir_.File("brak-tty") + ": nie ma takiego urządzenia"_w1250},
      {"dane.txt,2", "INFO: COM2 = " + device_ + ": port jest zajęty przez inny program"_w1250},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.param);
    const ProgramRun run = Run("vendrix", {c.param});
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_NE(Log().find("ERR: Błąd otwarcia portu.\r\n"_w1250 + c.why + "\r\n"), std::string::npos) << Log();
    // The console has the same line, its Polish letters plain.
    EXPECT_NE(run.out.find(ConvertPolish(c.why, 1, 7) + "\r\n"), std::string::npos) << run.out;
  }
  close(holder);
  EXPECT_EQ(SummaryValue(CollectorSummary(false), "bytes_in"), "0");
}

// What the settings file could not give is said once, with what was used;
// the run goes on with it.
TEST_F(ProgramTest, SettingsThatCannotBeUsedAreSaidOnce) {
  dir_.Write("collector.txt", Lines({"r1"}));
  StartCollector({"--records", dir_.File("collector.txt")});
  dir_.Write("maltor.ini", "[Hardware]\r\nCOM2=" + device_ + "\r\nPrędkość=fast\r\nInny_program=x\r\n"_w1250);
  const ProgramRun run = Run("vendrix", {"dane.txt,2"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), Lines({"r1"}));
  const std::string note = "INFO: Prędkość=fast w pliku ustawień to nie liczba, użyto 115200\r\n"_w1250;
  const std::size_t at = Log().find(note);
  ASSERT_NE(at, std::string::npos) << Log();
  EXPECT_EQ(Log().find(note, at + 1), std::string::npos);
  EXPECT_NE(Log().find("9600:  <15 :115200"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("Inny_program"), std::string::npos);

  // No settings anywhere: every place looked at is named.
  fs::remove(dir_.path() / "maltor.ini");
  if (fs::exists("/etc/vendrix/maltor.ini")) GTEST_SKIP() << "this machine has /etc/vendrix/maltor.ini";
  const ProgramRun bare = RunProgram({dir_.File("vendrix")}, dir_.path().string(),
                                     {"VENDRIX_HEADLESS=1", "XDG_CONFIG_HOME=" + dir_.File("config")});
  EXPECT_EQ(bare.exitCode, 0);
  EXPECT_NE(Log().find("INFO: Brak pliku ustawień "_w1250 + dir_.File("maltor.ini") + ", " +
                       dir_.File("config") + "/vendrix/maltor.ini, /etc/vendrix/maltor.ini" +
                       ", użyto wartości domyślnych\r\n"_w1250),
            std::string::npos)
      << Log();
}

// Written to a file or a pipe, the counts of a long receive come a few a
// second and the last one; the status lines are all there.
TEST_F(ProgramTest, ARedirectedConsoleGetsAFewCountsASecond) {
  StartCollector({"--generate", "10000"});
  WriteIni();
  const ProgramRun run = Run("vendrix", {"dane.txt,2"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_LT(run.out.size(), 20u * 1024) << run.out.substr(0, 2000);
  EXPECT_NE(run.out.find("10000   \rTransmisja OK. Odczytano 10000 rekordow\r\n"), std::string::npos)
      << run.out.substr(run.out.size() > 300 ? run.out.size() - 300 : 0);
  EXPECT_EQ(run.out.find("0   \r"), run.out.find("9600:  <15 :115200\r\n") + 20);
}

TEST_F(ProgramTest, HelpAndVersionAskedAnyUsualWayTouchNothing) {
  dir_.Write("collector.txt", Lines({"r1", "r2"}));
  StartCollector({"--records", dir_.File("collector.txt")});
  WriteIni("Numer_portu=1\r\n");
  const std::vector<std::string> before = Entries(dir_.path());
  const std::string help = Run("vendrix", {"--help"}).out;
  for (const char* option : {"--help", "-h", "-?", "/?", "--version"}) {
    SCOPED_TRACE(option);
    for (const char* program : {"vendrix", "vendrix-send"}) {
      const ProgramRun run = Run(program, {option});
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_EQ(run.out, std::string(option) == "--version" ? "vendrix 2.0.0.63\n" : help);
      EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(Entries(dir_.path()), before);
  }
  EXPECT_EQ(SummaryValue(CollectorSummary(false), "bytes_in"), "0");
}

// Each fact a user needs to run a transfer, on one screen.
TEST_F(ProgramTest, HelpFitsAScreenAndSaysWhatATransferNeeds) {
  const std::string help = Run("vendrix", {"--help"}).out;
  const std::string facts[] = {
      "vendrix dane.txt,2",        // the positional syntax, with an example
      "vendrix /P2 dane.txt",      // the switch syntax, with an example
      "TYLKO1POLE",
      "removes all blanks",        // positional
      "upper-cases FILE",          // switches
      "Prędkość in the settings",  // the line speed's source ...
      "only show in the log",      // ... and what the command line's speed does
      "253 bytes",
      "65,536 records",
      "maltor.ini in the program's directory",
      "log.txt in the current directory",
      "Exit code: 0 done",
      "4 port missing/busy/refused",
      "VENDRIX_HEADLESS=1",
      "Okno_po_bledzie=0",
      "DOWNLOAD_Program",
      "vendrix-send",
      "COMn=/dev/ttyUSB0",
      "~/.config/vendrix/ or /etc/vendrix/",  // an installed program's settings
      "--ports",
  };
  for (const std::string& fact : facts) EXPECT_NE(help.find(fact), std::string::npos) << fact;

  for (const std::string& text : {help, Run("vendrix", {"--help"}, {"LANG=pl_PL.UTF-8"}).out}) {
    std::size_t lines = 0;
    for (std::size_t start = 0; start < text.size(); ++lines) {
      const std::size_t end = text.find('\n', start);
      ASSERT_NE(end, std::string::npos) << "the last line has no line end";
      const std::string line = text.substr(start, end - start);
      std::size_t columns = 0;  // UTF-8: count the characters, not the bytes
      for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
      EXPECT_LE(columns, 80u) << line;
      start = end + 1;
    }
    EXPECT_LE(lines, 24u);
  }
}

// A Polish user reads --help and --ports in Polish, as every other text of
// the program; anyone else in English. The locale of messages decides.
TEST_F(ProgramTest, HelpAndPortsSpeakTheUsersLanguage) {
  StartCollector({"--generate", "1"});
  WriteIni();
  struct Case {
    std::vector<std::string> env;
    bool polish;
  };
  const Case cases[] = {
      {{"LANG=pl_PL.UTF-8"}, true},
      {{"LANG=en_US.UTF-8", "LC_MESSAGES=pl_PL.UTF-8"}, true},
      {{"LANG=pl_PL.UTF-8", "LC_ALL=C"}, false},
      {{"LANG=de_DE.UTF-8"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.back());
    const ProgramRun help = Run("vendrix", {"--help"}, c.env);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind(c.polish ? "Użycie: vendrix PLIK" : "Usage: vendrix FILE", 0), 0u) << help.out;
    const ProgramRun ports = Run("vendrix", {"--ports"}, c.env);
    EXPECT_EQ(ports.exitCode, 0);
    const std::string expected =
        c.polish ? "Ustawienia: " + dir_.File("maltor.ini") + "\n" : "Settings: " + dir_.File("maltor.ini") + "\n";
    EXPECT_EQ(ports.out.rfind(expected, 0), 0u) << ports.out;
    const std::string mapped = c.polish ? ": COM1 (z ustawień), COM2 (z ustawień)\n    pseudoterminal "
                                        : ": COM1 (set in the settings), COM2 (set in the settings)\n    pseudo-terminal ";
    EXPECT_NE(ports.out.find(device_ + mapped + device_ + "\n"), std::string::npos) << ports.out;
  }
  // Every option of the English help is in the Polish one.
  const std::string polish = Run("vendrix", {"--help"}, {"LANG=pl_PL.UTF-8"}).out;
  for (const char* option : {"--help", "-h", "-?", "/?", "--version", "--ports", "VENDRIX_HEADLESS=1",
                             "DOWNLOAD_Program", "vendrix-send", "COMn=/dev/ttyUSB0", "253", "65 536",
                             "~/.config/vendrix/ lub /etc/vendrix/", "log.txt", "TYLKO1POLE"})
    EXPECT_NE(polish.find(option), std::string::npos) << option;
}

TEST_F(ProgramTest, PortsNamesTheMappedPseudoTerminalAndTouchesNothing) {
  StartCollector({"--generate", "1"});
  WriteIni();
  const ProgramRun run = Run("vendrix", {"--ports"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The whole text: this machine's own ports as the library describes them
  // (its wording is pinned by the posix tests), nothing more.
  int placeholders = 0;
  const std::vector<SerialDevice> devices = ListSerialDevices("/sys", "/dev", &placeholders);
  const std::string expected =
      DescribeSerialPorts(devices, placeholders, {{1, device_}, {2, device_}},
                          SettingsLookup{dir_.File("maltor.ini"), {dir_.File("maltor.ini")}});
  EXPECT_EQ(run.out, expected);
  EXPECT_NE(run.out.find("\n" + device_ + ": COM1 (set in the settings), COM2 (set in the settings)\n" +
                         "    pseudo-terminal " + device_ + "\n"),
            std::string::npos)
      << run.out;
  std::vector<std::string> files;
  for (const fs::directory_entry& e : fs::directory_iterator(dir_.path()))
    files.push_back(e.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"maltor.ini", "vendrix", "vendrix-send"}));
  // The port was only named, never opened: the collector saw no session.
  EXPECT_NE(CollectorSummary(false).find(" bytes_in=0 "), std::string::npos);
}

TEST_F(ProgramTest, ManualPageNamesEveryOptionOfTheHelp) {
  const ProgramRun help = Run("vendrix", {"--help"});
  std::string page = TempDir::Read(VENDRIX_MAN_DIR "/vendrix.1");
  ASSERT_FALSE(page.empty());
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.erase(at, 1);  // roff's "-"
  int options = 0;
  for (std::size_t at = help.out.find("--"); at != std::string::npos; at = help.out.find("--", at + 2)) {
    const std::size_t end = help.out.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
    const std::string option = help.out.substr(at, end - at);
    ++options;
    EXPECT_NE(page.find(option), std::string::npos) << option;
  }
  EXPECT_GE(options, 3);
}

// One table of exit codes: the README's rows, the manual page's and the
// help's are the program's codes, in order, each with its meaning.
TEST_F(ProgramTest, TheExitCodeTablesOfTheReadmeTheManualAndTheHelpAgree) {
  const std::pair<int, std::string> codes[] = {
      {kExitOk, "Transmisja OK"},
      {kExitFailed, "failed midway"},
      {kExitPossibleCopy, "stored twice"},
      {kExitCollectorSilent, "did not answer"},
      {kExitPortFault, "missing, busy or refused"},
      {kExitFileFault, "cannot be read or written"},
      {kExitLogOnly, "log could not be written"},
      {kExitInterrupted, "nterrupted"},
      {kExitFileInUse, "run of the program writes"},
  };
  const auto rows = [](const std::string& text, const std::regex& row) {
    std::vector<std::pair<int, std::string>> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it)
      found.emplace_back(std::stoi((*it)[1]), (*it)[2]);
    return found;
  };
  const std::string readme = TempDir::Read(VENDRIX_README);
  std::string page = TempDir::Read(VENDRIX_MAN_DIR "/vendrix.1");
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.erase(at, 1);
  const std::size_t status = page.find(".SH EXIT STATUS");
  ASSERT_NE(status, std::string::npos);
  page = page.substr(status, page.find(".SH", status + 1) - status);
  const std::vector<std::pair<int, std::string>> tables[] = {
      rows(readme, std::regex(R"(\n\| (\d+) \| ([^\n]*) \|)")),
      rows(page, std::regex(R"(\.TP\n\.B (\d+)\n([^.]*))")),
  };
  for (const auto& table : tables) {
    ASSERT_EQ(table.size(), std::size(codes));
    for (std::size_t i = 0; i < table.size(); ++i) {
      EXPECT_EQ(table[i].first, codes[i].first) << table[i].second;
      std::string meaning = table[i].second;
      std::replace(meaning.begin(), meaning.end(), '\n', ' ');
      EXPECT_NE(meaning.find(codes[i].second), std::string::npos) << meaning;
    }
  }
  for (const std::string& help :
       {Run("vendrix", {"--help"}).out, Run("vendrix", {"--help"}, {"LANG=pl_PL.UTF-8"}).out}) {
    std::size_t at = help.find(": 0 ");
    ASSERT_NE(at, std::string::npos) << help;
    for (const auto& [code, meaning] : codes) {
      if (code == 0) continue;
      const std::size_t next = help.find(std::to_string(code) + " ", at);
      EXPECT_NE(next, std::string::npos) << code;
      EXPECT_LT(next - at, 80u) << code;
      at = next;
    }
  }
}

// Every "ERR: " and "INFO: " text of the program's sources, and the lines
// of the dock probe, in the README's table and the manual page's.
TEST_F(ProgramTest, TheReadmeAndTheManualPageListEveryStatusText) {
  const std::string readme = TempDir::Read(VENDRIX_README);
  std::string page = TempDir::Read(VENDRIX_MAN_DIR "/vendrix.1");
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.erase(at, 1);
  ASSERT_FALSE(readme.empty());
  ASSERT_FALSE(page.empty());
  const std::regex literal(R"re("((?:ERR|INFO): (?:[^"\\]|\\.)*)")re");
  int texts = 0;
  for (const char* source : {"link/opening.cpp", "link/handshake.h", "link/handshake.cpp", "link/receive.cpp",
                             "link/send.cpp", "runcontrol/interrupts.cpp", "runcontrol/recordlist.cpp",
                             "runcontrol/send_base.cpp", "runcontrol/settings.cpp",
                             "runcontrol/key_hints.cpp", "runcontrol/unattended.cpp", "ui/run_log.cpp", "ui/unit1.cpp",
                             "files/file_error.cpp"}) {
    const std::string code = TempDir::Read(std::string(VENDRIX_SOURCE_DIR) + "/" + source);
    ASSERT_FALSE(code.empty()) << source;
    for (auto it = std::sregex_iterator(code.begin(), code.end(), literal); it != std::sregex_iterator(); ++it) {
      std::string text = (*it)[1];
      for (std::size_t at; (at = text.find("\\\"")) != std::string::npos;) text.erase(at, 1);
      // "INFO: " alone begins a text made of parts: the parts are listed.
      if (text.size() < text.find(' ') + 4) continue;
      ++texts;
      EXPECT_NE(readme.find(text), std::string::npos) << source << ": " << text;
      EXPECT_NE(page.find(text), std::string::npos) << source << ": " << text;
    }
  }
  EXPECT_GT(texts, 30);
  for (const char* probe : {"9600:  <15 :115200", "<-1"}) {
    EXPECT_NE(readme.find(probe), std::string::npos) << probe;
    EXPECT_NE(page.find(probe), std::string::npos) << probe;
  }
}

// Two runs in one folder (one log), or two folders naming one data file:
// the second is refused before it opens its port, and the first runs on
// undisturbed to the end.
TEST_F(ProgramTest, ASecondRunOfTheSameFilesIsRefusedBeforeItsPortOpens) {
  std::vector<std::string> records;
  for (int i = 1; i <= 150; ++i) records.push_back(std::to_string(i) + ",pierwszy");
  dir_.Write("collector.txt", Lines(records));
  StartCollector({"--records", dir_.File("collector.txt"), "--reply-delay", "40"});
  CollectorSimProcess second({"--dock", "9600", "--generate", "5", "--sessions", "1", "--idle-timeout", "30"});
  ASSERT_TRUE(second.Started());
  dir_.Write("maltor.ini", "[Hardware]\r\nCOM1=" + second.SlavePath() + "\r\nCOM2=" + device_ + "\r\n");
  TempDir other;
  fs::create_symlink(VENDRIX_PROGRAM, other.path() / "vendrix");
  other.Write("maltor.ini", "[Hardware]\r\nCOM1=" + second.SlavePath() + "\r\n");

  ProgramRun first;
  std::thread firstRun([&] { first = Run("vendrix", {"dane.txt,2"}); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(dir_.path() / "dane.txt.lock") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const bool held = fs::exists(dir_.path() / "dane.txt.lock");

  const ProgramRun sameFolder = Run("vendrix", {"dane.txt,1"});
  const ProgramRun sameData = RunProgram({other.File("vendrix"), dir_.File("dane.txt") + ",1"},
                                         other.path().string(), {"VENDRIX_HEADLESS=1"});
  const bool stillRunning = fs::exists(dir_.path() / "dane.txt.lock");
  firstRun.join();
  ASSERT_TRUE(held) << first.out;
  EXPECT_TRUE(stillRunning) << "the first run ended before the others were tried: " << first.out;

  EXPECT_EQ(sameFolder.exitCode, 8) << sameFolder.out;
  EXPECT_NE(sameFolder.out.find("ERR: Plik jest uzywany przez inna kopie programu: " + dir_.File("log.txt") +
                                "\r\nINFO: Poczekaj, az tamta kopia programu skonczy, albo podaj inny plik\r\n"),
            std::string::npos)
      << sameFolder.out;
  EXPECT_EQ(sameData.exitCode, 8) << sameData.out;
  EXPECT_NE(TempDir::Read(other.File("log.txt"))
                .find("ERR: Plik jest używany przez inną kopię programu: "_w1250 + dir_.File("dane.txt") + "\r\n"),
            std::string::npos)
      << TempDir::Read(other.File("log.txt"));
  second.Signal(SIGTERM);
  second.WaitExit(std::chrono::seconds(5));
  EXPECT_EQ(SummaryValue(second.SummaryLine(), "bytes_in"), "0") << second.SummaryLine();

  EXPECT_EQ(first.exitCode, 0) << first.out;
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), Lines(records));
  const std::string log = Log();
  EXPECT_EQ(log.find("dane.txt,1"), std::string::npos) << log;
  const std::string end = "Transmisja OK. Odczytano 150 rekordów\r\n"_w1250;
  ASSERT_GE(log.size(), end.size()) << log;
  EXPECT_EQ(log.substr(log.size() - end.size()), end);
  EXPECT_FALSE(fs::exists(dir_.path() / "dane.txt.lock"));
  EXPECT_FALSE(fs::exists(dir_.path() / "log.txt.lock"));
}

// Receives cut short (records kept) and failed ones (the file emptied) in
// turns over a data file with records: each earlier content lives on in a
// backup, the newest in .bak, up to nine.
TEST_F(ProgramTest, FailedReceivesInARowLoseNoEarlierContent) {
  dir_.Write("dane.txt", "OLD1\r\nOLD2\r\n");
  std::vector<std::string> contents{"OLD1\r\nOLD2\r\n"};  // oldest first
  const auto absent = [&] {
    dir_.Write("maltor.ini", "[Hardware]\r\nCOM2=" + dir_.File("brak-tty") + "\r\n");
    EXPECT_EQ(Run("vendrix", {"dane.txt,2"}).exitCode, 4) << Log();
    EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), "");
  };
  for (int round = 1; round <= 9; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::string> records;
    for (int i = 1; i <= round + 3; ++i) records.push_back("g" + std::to_string(round) + "r" + std::to_string(i));
    dir_.Write("collector.txt", Lines(records));
    StartCollector({"--records", dir_.File("collector.txt"), "--hangup-after", std::to_string(round)});
    WriteIni();
    EXPECT_EQ(Run("vendrix", {"dane.txt,2"}).exitCode, 1) << Log();
    const std::string kept = TempDir::Read(dir_.File("dane.txt"));
    EXPECT_EQ(kept, Lines(std::vector<std::string>(records.begin(), records.begin() + round)));
    contents.push_back(kept);
    absent();
    absent();  // an empty file has nothing to keep: the backups stay
  }
  // Ten contents, nine backups: the oldest one went.
  for (int generation = 0; generation < 9; ++generation) {
    const std::string name = "dane.txt.bak" + (generation == 0 ? std::string() : "." + std::to_string(generation));
    EXPECT_EQ(TempDir::Read(dir_.File(name)), contents[contents.size() - 1 - generation]) << name;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "dane.txt.bak.9"));
}

// A file the user made read-only stays as it is, and the collector is not
// asked for anything.
TEST_F(ProgramTest, AReadOnlyDataFileOrLogIsRefusedBeforeThePortIsOpened) {
  StartCollector({"--generate", "3"});
  WriteIni();
  dir_.Write("dane.txt", "old\r\n");
  ASSERT_EQ(chmod(dir_.File("dane.txt").c_str(), 0444), 0);
  const ProgramRun data = Run("vendrix", {"dane.txt,2"});
  EXPECT_EQ(data.exitCode, 5) << data.out;
  EXPECT_NE(Log().find("ERR: Nie można zapisać pliku danych z kolektora!\r\nINFO: "_w1250 + dir_.File("dane.txt") +
                       ": brak uprawnień\r\n"_w1250),
            std::string::npos)
      << Log();
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), "old\r\n");

  const std::string oldLog = Log();
  ASSERT_EQ(chmod(dir_.File("log.txt").c_str(), 0444), 0);
  const ProgramRun log = Run("vendrix", {"inne.txt,2"});
  EXPECT_EQ(log.exitCode, 5) << log.out;
  EXPECT_NE(log.out.find("ERR: Nie mozna zapisac pliku logu " + dir_.File("log.txt") + ": brak uprawnien\r\n"),
            std::string::npos)
      << log.out;
  EXPECT_EQ(Log(), oldLog);
  EXPECT_FALSE(fs::exists(dir_.path() / "inne.txt"));
  struct stat st {};
  ASSERT_EQ(stat(dir_.File("dane.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  ASSERT_EQ(stat(dir_.File("log.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(SummaryValue(CollectorSummary(false), "bytes_in"), "0");
}

// The outcomes a script acts on, each with its own exit code (the others:
// the tests of each failure above).
TEST_F(ProgramTest, AGoodTransferWithAPossibleCopyOrWithoutItsLogHasACodeOfItsOwn) {
  std::vector<std::string> base;
  for (int i = 1; i <= 10; ++i) base.push_back(std::to_string(i) + ",rek");
  dir_.Write("baza.txt", Lines(base));
  // Damaged ACKs: every record is stored, some maybe twice.
  StartCollector({"--store", dir_.File("store.txt"), "--corrupt-acks", "0.3", "--seed", "1"});
  WriteIni();
  const ProgramRun copy = Run("vendrix-send", {"baza.txt,2"});
  EXPECT_EQ(copy.exitCode, 2) << copy.out;
  EXPECT_NE(Log().find("Transmisja OK"), std::string::npos) << Log();
  EXPECT_NE(Log().find("ERR: Kolektor mógł zapisać rekord dwukrotnie"_w1250), std::string::npos) << Log();
  CollectorSummary();

  // The log's directory is not there: the records are saved all the same.
  StartCollector({"--records", dir_.File("baza.txt")});
  WriteIni("Log=" + dir_.File("brak/log.txt") + "\r\n");
  const ProgramRun noLog = Run("vendrix", {"dane.txt,2"});
  EXPECT_EQ(noLog.exitCode, 6) << noLog.out << noLog.err;
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), Lines(base));
  EXPECT_NE(noLog.err.find(dir_.File("brak/log.txt")), std::string::npos) << noLog.err;
}
