// The program's input: parameters, the bases it sends and their encodings,
// file names, signals mid-transfer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "polish/cp1250.h"
#include "program/program_fixture.h"
#include "program/run_program.h"
#include "support/temp_dir.h"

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
      // The terminal of the Ctrl+C closing is no second request: the save
      // and the log go on to their end.
      {"Ctrl+C, then the terminal closed", "vendrix", {SIGINT, SIGHUP}},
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
    // A send is stopped once its first record went: mid-send.
    const ProgramRun run =
        RunProgram({dir_.File(c.program), receive ? "dane.txt,2" : "baza.txt,2"}, dir_.path().string(),
                   {"VENDRIX_HEADLESS=1"}, std::chrono::seconds(30), false,
                   {receive ? kOpened : kOpened + "1   \r", c.signals});
    const std::string log = Log();
    EXPECT_EQ(log.find("Transmisja OK"), std::string::npos) << log;
    if (c.signals.back() == SIGTERM && c.signals.size() > 1) {
      EXPECT_FALSE(run.exitCode) << "the second signal did not end the program: " << log;
      continue;
    }
    EXPECT_EQ(run.exitCode, 7) << log;
    EXPECT_NE(run.out.find("ERR: Transmisja przerwana.\r\n"), std::string::npos) << run.out;
    const std::string error = "ERR: Transmisja przerwana.\r\n";
    ASSERT_NE(log.find(error), std::string::npos) << log;
    if (!receive) {
      // Then where to send again from: after the last record the collector
      // confirmed, which is the last it stored (or the one before, when
      // the line says it may hold the next).
      const std::string info = log.substr(log.find(error) + error.size());
      std::smatch m;
      ASSERT_TRUE(std::regex_match(info, m,
                                   std::regex("INFO: (?:Ostatni rekord potwierdzony przez kolektor: nr (\\d+)|"
                                              "Kolektor nie potwierdził żadnego rekordu); wyślij ponownie od "
                                              "rekordu nr (\\d+)( \\(sprawdź.*\\))?\r\n"_w1250)))
          << log;
      const int confirmed = m[1].matched ? std::stoi(m[1]) : 0;
      EXPECT_EQ(std::stoi(m[2]), confirmed + 1);
      CollectorSummary();
      const std::string stored = TempDir::Read(dir_.File("store.txt"));
      const int storedCount = static_cast<int>(std::count(stored.begin(), stored.end(), '\n'));
      EXPECT_EQ(stored.substr(0, Lines(std::vector<std::string>(base.begin(), base.begin() + confirmed)).size()),
                Lines(std::vector<std::string>(base.begin(), base.begin() + confirmed)));
      EXPECT_TRUE(storedCount == confirmed || (storedCount == confirmed + 1 && m[3].matched)) << stored << info;
      EXPECT_LT(confirmed, 200);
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

// Keys written as a console without Polish letters shows them are the keys:
// the speed and the folder are used, and the log says which key each was
// taken for. A hint never names the word that was written.
TEST_F(ProgramTest, KeysWithoutPolishLettersAreReadAsTheKeys) {
  fs::create_directory(dir_.path() / "wms");
  StartCollector({"--generate", "2"});
  dir_.Write("maltor.ini", "[Hardware]\r\nCOM2=" + device_ + "\r\nPredkosc=57600\r\n[Software]\r\nSciezka_DOWNLOAD=" +
                               dir_.File("wms") + "\r\nPlik_DOLOAD=x\r\n");
  const ProgramRun run = Run("vendrix", {"dane.txt,2"});
  EXPECT_EQ(run.exitCode, 0) << run.out;
  EXPECT_TRUE(fs::exists(dir_.path() / "wms" / "dane.txt"));
  const std::string log = Log();
  EXPECT_NE(log.find("INFO: klucz Predkosc odczytano jako Prędkość\r\nINFO: klucz Sciezka_DOWNLOAD odczytano jako "
                     "Ścieżka_DOWNLOAD\r\nINFO: nieznany klucz Plik_DOLOAD - czy chodziło o Plik_UPLOAD?\r\n"_w1250),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("9600:  <15 :57600\r\n"), std::string::npos) << log;
  EXPECT_EQ(run.out.find("czy chodzilo o Predkosc"), std::string::npos) << run.out;
}
