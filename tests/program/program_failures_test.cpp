// What stops the program or its files: a log, a port or settings it cannot
// use, a second run of the same files, failed receives in a row, read-only
// files; and the exit codes of the outcomes a script acts on.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "polish/cp1250.h"
#include "polish/polskie.h"
#include "program/program_fixture.h"
#include "program/run_program.h"
#include "support/temp_dir.h"

TEST_F(ProgramTest, UnwritableLogIsAnErrorOnTheConsole) {
  WriteIni("Log=" + dir_.File("brak") + "/log.txt\r\n");
  const ProgramRun run = Run("vendrix", {});
  EXPECT_EQ(run.exitCode, 6);
  EXPECT_NE(run.out.find("ERR: Nie mozna zapisac pliku logu " + dir_.File("brak") +
                         "/log.txt: nie ma takiego pliku ani katalogu\r\n"),
            std::string::npos)
      << run.out;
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
  EXPECT_NE(noLog.out.find("ERR: Nie mozna zapisac pliku logu " + dir_.File("brak/log.txt")), std::string::npos)
      << noLog.out;
}

// The console is a report: a reader that goes away (head -c 200) or a full
// device under standard output ends nothing. Every record is saved, the
// exit code is the transfer's, and the log says the console was lost.
TEST_F(ProgramTest, AConsoleThatGoesAwayEndsNoTransfer) {
  struct Case {
    const char* what;
    ProgramIo io;
    std::string why;
  };
  const Case cases[] = {
      {"a pipe closed after 200 bytes", {200, "", {}}, "odbiorca zamknął potok"_w1250},
      {"a full device", {{}, "/dev/full", {}}, "brak miejsca na dysku"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StartCollector({"--generate", "3000"});
    WriteIni();
    dir_.Write("dane.txt", "old\r\n");
    const ProgramRun run = RunProgram({dir_.File("vendrix"), "dane.txt,2"}, dir_.path().string(),
                                      {"VENDRIX_HEADLESS=1"}, std::chrono::seconds(60), false, {}, c.io);
    const std::string log = Log();
    EXPECT_EQ(run.exitCode, 0) << run.err << log;
    const std::string data = TempDir::Read(dir_.File("dane.txt"));
    EXPECT_EQ(std::count(data.begin(), data.end(), '\n'), 3000);
    EXPECT_EQ(SummaryValue(CollectorSummary(), "records_delivered"), "3000");
    EXPECT_NE(log.find("INFO: Konsola nie przyjmuje komunikatów ("_w1250 + c.why +
                       "); dalsze są tylko w logu\r\n"_w1250),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Transmisja OK. Odczytano 3000 rekordów\r\n"_w1250), std::string::npos) << log;
    EXPECT_EQ(run.err, "");
    collector_.reset();
  }
}

// A device or a named pipe given as the log or the data file is written as
// a shell's ">" writes it: the null device stays a device, the pipe's
// reader gets the lines, nothing is made beside either. A directory as the
// log is refused before the port is opened.
TEST_F(ProgramTest, ADeviceOrAPipeAsTheLogOrDataFileIsWrittenInPlace) {
  // As root a rename would replace the system's own null device: one here.
  const std::string null = geteuid() == 0 ? dir_.File("null") : "/dev/null";
  if (geteuid() == 0) {
    ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  const std::string fifo = dir_.File("potok");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::vector<std::string> records{"1,A", "2,B", "3,C"};
  dir_.Write("collector.txt", Lines(records));
  const auto entries = [&] {
    std::vector<std::string> names = Entries(dir_.path());
    names.erase(std::remove(names.begin(), names.end(), "collector.txt"), names.end());
    return names;
  };
  const std::vector<std::string> before = [&] {
    std::vector<std::string> names = entries();
    names.push_back("maltor.ini");
    std::sort(names.begin(), names.end());
    return names;
  }();
  struct Case {
    const char* what;
    std::string log;
    std::string data;
  };
  const Case cases[] = {
      {"the log a null device, the data file a pipe", null, fifo},
      {"the log a pipe, the data file a null device", fifo, null},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    StartCollector({"--records", dir_.File("collector.txt")});
    WriteIni("Log=" + c.log + "\r\n");
    const ProgramRun run = Run("vendrix", {c.data + ",2"});
    std::string piped;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) piped.append(buffer, static_cast<std::size_t>(n));
    close(reader);
    EXPECT_EQ(run.exitCode, 0) << run.out;
    if (c.data == fifo) {
      EXPECT_EQ(piped, Lines(records));
    } else {
      EXPECT_EQ(piped.rfind("Ścieżka: "_w1250 + dir_.File("vendrix") + "\r\n", 0), 0u) << piped;
      EXPECT_NE(piped.find("Transmisja OK. Odczytano 3 rekordów\r\n"_w1250), std::string::npos) << piped;
    }
    struct stat st {};
    ASSERT_EQ(stat(null.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(entries(), before);
    CollectorSummary();
  }

  // Nobody reads the pipe: the collector is not asked for its records.
  StartCollector({"--records", dir_.File("collector.txt")});
  WriteIni();
  const ProgramRun unread = Run("vendrix", {fifo + ",2"});
  EXPECT_EQ(unread.exitCode, 5) << unread.out;
  EXPECT_NE(Log().find("ERR: Nie można zapisać pliku danych z kolektora!\r\nINFO: "_w1250 + fifo +
                       ": nikt nie czyta z tego potoku\r\n"),
            std::string::npos)
      << Log();

  // A directory can be no log.
  fs::create_directory(dir_.path() / "logi");
  WriteIni("Log=" + dir_.File("logi") + "\r\n");
  const ProgramRun refused = Run("vendrix", {"dane.txt,2"});
  EXPECT_EQ(refused.exitCode, 5) << refused.out;
  EXPECT_NE(refused.out.find("ERR: Nie mozna zapisac pliku logu " + dir_.File("logi") + ": to jest katalog\r\n"),
            std::string::npos)
      << refused.out;
  EXPECT_FALSE(fs::exists(dir_.path() / "dane.txt"));
  EXPECT_TRUE(fs::is_empty(dir_.path() / "logi"));
  EXPECT_EQ(SummaryValue(CollectorSummary(false), "bytes_in"), "0");
}

// A log that stops taking lines mid-run (a file-size limit, as a full disk
// would): whole lines only in it, an "ERR: " line with the reason in
// Polish on the console, the records saved. A transfer that went well then
// ends with 6; one that failed keeps its own code.
TEST_F(ProgramTest, ALogThatFillsMidRunIsAnErrorOfItsOwn) {
  dir_.Write("collector.txt", Lines({"1,A", "2,B", "3,C"}));
  for (const int code : {6, 4}) {
    SCOPED_TRACE(code == 6 ? "a good receive" : "a port that does not open");
    const auto start = [&] {
      fs::remove(dir_.path() / "dane.txt");
      if (code == 6) {
        StartCollector({"--records", dir_.File("collector.txt")});
        WriteIni();
      } else {
        dir_.Write("maltor.ini", "[Hardware]\r\nCOM2=" + dir_.File("brak-tty") + "\r\n");
      }
    };
    start();
    ASSERT_EQ(Run("vendrix", {"dane.txt,2"}).exitCode, code == 6 ? 0 : code);
    const std::string whole = Log();
    if (code == 6) CollectorSummary();
    // Room for all but the last lines.
    start();
    const ProgramRun run = RunProgram({dir_.File("vendrix"), "dane.txt,2"}, dir_.path().string(),
                                      {"VENDRIX_HEADLESS=1"}, std::chrono::seconds(30), false, {},
                                      {{}, "", whole.size() - 40});
    const std::string log = Log();
    EXPECT_EQ(run.exitCode, code) << run.out << log;
    EXPECT_LT(log.size(), whole.size());
    EXPECT_EQ(whole.rfind(log, 0), 0u) << log;
    EXPECT_TRUE(log.ends_with("\r\n")) << log;
    EXPECT_NE(run.out.find("ERR: Nie mozna zapisac pliku logu " + dir_.File("log.txt") +
                           ": plik przekroczyl dozwolony rozmiar\r\n"),
              std::string::npos)
        << run.out;
    if (code == 6) {
      EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), Lines({"1,A", "2,B", "3,C"}));
      CollectorSummary();
    }
  }
}

// A run killed outright (kill -9) may leave its temporary files beside the
// data file and its backups; the next receive into that file removes them,
// and nothing else.
TEST_F(ProgramTest, TheNextReceiveRemovesTheTemporariesOfAKilledRun) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string left[] = {"dane.txt.tmp" + dead + "_Ab12Cd", "dane.txt.bak.tmp" + dead + "_Zz9Yy8",
                              "dane.txt.bak.4.tmp" + dead + "_k3k3k3", "dane.txt.tmp1_Ab12Cd", "dane.txt.tmpl"};
  for (const std::string& name : left) dir_.Write(name, "left\r\n");
  StartCollector({"--generate", "2"});
  WriteIni();
  ASSERT_EQ(Run("vendrix", {"dane.txt,2"}).exitCode, 0) << Log();
  EXPECT_EQ(Entries(dir_.path()), (std::vector<std::string>{"dane.txt", "dane.txt.tmp1_Ab12Cd", "dane.txt.tmpl",
                                                            "log.txt", "maltor.ini", "vendrix", "vendrix-send"}));
}
