// The unattended run: its start-up texts, the direction its name chooses,
// the outcomes of a receive and an interrupt mid-transfer.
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
#include "runcontrol/settings_places.h"
#include "runcontrol/speeds.h"
#include "runcontrol/unattended_outcome.h"
#include "support/collector_peer.h"
#include "support/sim_platform.h"
#include "support/temp_dir.h"
#include "unit/unattended_fixture.h"

namespace fs = std::filesystem;

TEST_F(UnattendedTest, WithoutParametersOnlyTheStartUpTextsAreReported) {
  dir_.Write("baza.txt", "a\r\n");
  dir_.Write("dane.txt", "old\r\n");
  // Settings only beside the program: none of this machine's.
  SetSettingsPlaces(SettingsPlaces{"", ""});
  Run("vendrix.exe", {});
  SetSettingsPlaces(std::nullopt);
  EXPECT_EQ(texts_, (std::vector<std::string>{
                        "Ścieżka: "_w1250 + dir_.File("vendrix.exe"),
                        "Linia poleceń:     "_w1250,
                        "Zinterpretowano parametry: \r\nVENDRIX.EXE,,1,5 (9600)",
                        "INFO: Brak pliku ustawień "_w1250 + dir_.File("maltor.ini") +
                            ", użyto wartości domyślnych"_w1250,
                    }));
  EXPECT_TRUE(sim_.OpenedNames().empty());
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), "old\r\n");
  EXPECT_FALSE(StopRequested);
  ASSERT_NE(RecordList, nullptr);
  EXPECT_EQ(RecordList->Count(), 0u);
}

// Read twice (the settings preferred), the file still has its say once,
// after the start-up texts.
TEST_F(UnattendedTest, SettingsNotesFollowTheStartUpTextsOnce) {
  dir_.Write("maltor.ini", "[Hardware]\r\nNumer_portu=1x\r\nPrędkość=fast\r\nNieznany=1\r\n"
                           "[Software]\r\nPlik_INI_ważniejszy_od_parametrów=1\r\nSeparator=;\r\n"_w1250);
  Run("vendrix.exe", {});
  EXPECT_EQ(texts_, (std::vector<std::string>{
                        "Ścieżka: "_w1250 + dir_.File("vendrix.exe"),
                        "Linia poleceń:     "_w1250,
                        "Zinterpretowano parametry: \r\nVENDRIX.EXE,,1,1 (115200)",
                        "INFO: Numer_portu=1x w pliku ustawień to nie liczba, użyto 1"_w1250,
                        "INFO: Prędkość=fast w pliku ustawień to nie liczba, użyto 115200"_w1250,
                        "INFO: Separator=; w pliku ustawień to nie liczba, użyto 44"_w1250,
                    }));
}

TEST_F(UnattendedTest, StartUpTextsShowParametersAndTheirInterpretation) {
  struct Case {
    std::vector<std::string> args;
    std::string commandLine;
    std::string interpreted;
  };
  const Case cases[] = {
      {{"x.txt"}, "x.txt    ", "VENDRIX-SEND,x.txt,1,5 (9600)"},
      {{"x.txt,2,x"}, "x.txt,2,x    ", "VENDRIX-SEND,x.txt,2,x (115200)"},
      {{"x.txt,2,7"}, "x.txt,2,7    ", "VENDRIX-SEND,x.txt,2,7 (?)"},
      {{"x.txt,,2"}, "x.txt,,2    ", "VENDRIX-SEND,x.txt,1,2 (57600)"},
      {{"/P3", "/B19200", "x.txt", "d", "e", "f"}, "/P3 /B19200 x.txt d e", "VENDRIX-SEND,F,3,4 (19200)"},
  };
  dir_.Write("maltor.ini", "[Software]\r\nPrefix=<\r\nSuffix=>\r\n");
  for (const Case& c : cases) {
    texts_.clear();
    Run("vendrix-send", c.args);
    ASSERT_GE(texts_.size(), 5u);
    EXPECT_EQ(texts_[1], "Linia poleceń: "_w1250 + c.commandLine);
    EXPECT_EQ(texts_[2], "Zinterpretowano parametry: \r\n" + c.interpreted);
    EXPECT_EQ(texts_[3], "Prefix: <");
    EXPECT_EQ(texts_[4], "Suffix: >");
  }
}

TEST_F(UnattendedTest, MissingBaseFileIsReportedOnceAndNoPortIsOpened) {
  WriteIni();
  Run("vendrix-send", {"brak.txt"});
  EXPECT_EQ(std::count(texts_.begin(), texts_.end(),
                       "ERR: Nie można odczytać pliku bazy dla kolektora!"_w1250),
            1);
  EXPECT_EQ(texts_.back(), "INFO: " + dir_.File("brak.txt") + ": nie ma takiego pliku ani katalogu");
  EXPECT_TRUE(Reported("Ścieżka: "_w1250 + dir_.path().string()));
  EXPECT_TRUE(sim_.OpenedNames().empty());
}

TEST_F(UnattendedTest, ProgramNameChoosesTheDirection) {
  struct Case {
    std::string name;
    std::string downloadProgram;  // empty: the default
    bool receives;
  };
  const Case cases[] = {
      {"vendrix.exe", "", true},
      {"VENDRIX.EXE", "", true},
      {"vendrix-send", "", false},
      {"vendrix-send.exe", "vendrix-send.exe", true},
      {"vendrix.exe", "vendrix-send.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.downloadProgram);
    texts_.clear();
    ResetRunSettings();
    WriteIni(c.downloadProgram.empty() ? std::string()
                                       : "DOWNLOAD_Program=" + c.downloadProgram + "\r\n");
    dir_.Write("baza.txt", "rekord\r\n");
    SimPort port(sim_);
    sim_.Attach("COM1:", port);
    Run(c.name, {c.receives ? "dane.txt" : "baza.txt"});
    EXPECT_EQ(port.Written().find("GETD\r") != std::string::npos, c.receives);
    EXPECT_EQ(port.Written().find("METROL\r") != std::string::npos, !c.receives);
  }
}

// Scripts rely on a failed receive emptying the data file; the records it
// held are kept as <name>.bak first, and without that copy the file stays.
TEST_F(UnattendedTest, FailedReceiveStillRewritesTheDataFileEmptyAndKeepsTheOldOne) {
  WriteIni();
  const std::string data = dir_.Write("dane.txt", "old record\r\n");
  SimPort port(sim_);  // nobody answers
  sim_.Attach("COM2:", port);
  Run("vendrix.exe", {"dane.txt,2"});
  EXPECT_TRUE(Reported("ERR: Kolektor nie jest gotów: \"\""_w1250));
  EXPECT_EQ(TempDir::Read(data), "");
  EXPECT_EQ(TempDir::Read(data + ".bak"), "old record\r\n");
  EXPECT_EQ(texts_.back(), "INFO: Poprzedni plik danych zachowano jako "_w1250 + data + ".bak");
  EXPECT_FALSE(port.IsOpen());

  // No room for the copy: the old file is not replaced.
  dir_.Write("dane.txt", "old record\r\n");
  fs::remove(data + ".bak");
  fs::create_directory(data + ".bak");
  texts_.clear();
  Run("vendrix.exe", {"dane.txt,2"});
  EXPECT_EQ(TempDir::Read(data), "old record\r\n");
  ASSERT_GE(texts_.size(), 2u);
  EXPECT_EQ(texts_[texts_.size() - 2], "ERR: Nie można zapisać pliku danych z kolektora!"_w1250);
  EXPECT_EQ(texts_.back(), "INFO: " + data + ".bak: to jest katalog");
}

// A receive that brought every record but may hold one twice still ends
// with an "ERR: " text: the old data file is kept as after any failure, and
// the outcome says what happened. A failure that brought nothing says it
// saved nothing.
TEST_F(UnattendedTest, EachOutcomeIsToldApartAndAPossibleCopyKeepsTheOldFile) {
  WriteIni();
  const std::string data = dir_.Write("dane.txt", "old record\r\n");
  {
    // The ACK for record 2 garbled: record 1 comes again, and is kept.
    CollectorConfig config;
    config.records = {"A", "A", "A", "B", "C", "D"};
    config.dockRate = 9600;
    config.faults.placedIn = {{10, 'x'}};
    CollectorSimPeer peer(config);
    SimPort port(sim_);
    port.SetPeer(&peer);
    sim_.Attach("COM1:", port);
    Run("vendrix.exe", {"dane.txt"});
  }
  EXPECT_EQ(LastRunOutcome(), RunOutcome::PossibleCopy);
  EXPECT_TRUE(Reported("ERR: Możliwa kopia rekordu. Rekord nr: 2"_w1250));
  EXPECT_TRUE(Reported("Transmisja OK. Odczytano 7 rekordów"_w1250));
  EXPECT_EQ(TempDir::Read(data), "A\r\nA\r\nA\r\nA\r\nB\r\nC\r\nD\r\n");
  EXPECT_EQ(TempDir::Read(data + ".bak"), "old record\r\n");
  EXPECT_EQ(texts_.back(), "INFO: Poprzedni plik danych zachowano jako "_w1250 + data + ".bak");

  // Each case on a port of its own: nothing is left attached where the
  // next one looks.
  const struct {
    const char* what;
    std::string program;
    std::string file;
    bool collector;  // else nothing answers on the port
    bool port;
    RunOutcome outcome;
  } cases[] = {
      {"a clean receive", "vendrix.exe", "dane.txt", true, true, RunOutcome::Success},
      {"a clean send", "vendrix-send.exe", "baza.txt", true, true, RunOutcome::Success},
      {"no collector", "vendrix.exe", "dane.txt", false, true, RunOutcome::CollectorSilent},
      {"no port", "vendrix.exe", "dane.txt", false, false, RunOutcome::PortFault},
      {"no base file", "vendrix-send.exe", "brak.txt", true, true, RunOutcome::FileFault},
  };
  dir_.Write("baza.txt", "b1\r\n");
  int portNumber = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    texts_.clear();
    ResetRunSettings();
    WriteIni();
    const std::string device = "COM" + std::to_string(++portNumber) + ":";
    AttachedCollector collector(sim_, c.collector ? device : "COM99:", {"1"});
    SimPort silent(sim_);
    if (c.port && !c.collector) sim_.Attach(device, silent);
    Run(c.program, {c.file + "," + std::to_string(portNumber)});
    EXPECT_EQ(LastRunOutcome(), c.outcome);
    for (const std::string& t : texts_) EXPECT_FALSE(t.starts_with("INFO: Zapisano"_w1250)) << t;
  }
  texts_.clear();
  SetProcessParameters({dir_.File("vendrix.exe")});
  RunUnattended([this](const std::string& t) { texts_.push_back(t); });
  EXPECT_EQ(LastRunOutcome(), RunOutcome::NoTransfer);
}

// A failed receive says how many records it kept and where, one as well:
// nobody takes the file for all of them.
TEST_F(UnattendedTest, AFailedReceiveCountsTheRecordsItKeptEvenOne) {
  WriteIni();
  const std::string data = dir_.File("dane.txt");
  CollectorConfig config;
  config.records = {"A", "B", "C"};
  config.faults.silentAfter = 1;
  CollectorSimPeer peer(config);
  SimPort port(sim_);
  port.SetPeer(&peer);
  sim_.Attach("COM1:", port);
  Run("vendrix.exe", {"dane.txt"});
  EXPECT_EQ(LastRunOutcome(), RunOutcome::FailedMidway);
  EXPECT_EQ(TempDir::Read(data), "A\r\n");
  EXPECT_EQ(texts_.back(), "INFO: Zapisano 1 rekordów w "_w1250 + data);
}

#ifndef _WIN32
// An interrupt mid-transfer (here SIGINT raised while the collector hands
// its records over) ends the transfer at its next check; the run reports it
// and saves what arrived. The handlers live from the transfer's start to
// the run's end (the log's last line, EndUnattendedRun), so no interrupt
// cuts the save short; the interrupt only as long as its run: whatever ran
// before comes back.
static void NoteNothing(int) {}

TEST_F(UnattendedTest, AnInterruptEndsTheTransferWhichIsReportedAndSaved) {
  WriteIni();
  const std::string data = dir_.Write("dane.txt", "old\r\n");
  std::vector<std::string> records;
  for (int i = 1; i <= 50; ++i) records.push_back(std::to_string(i));
  AttachedCollector collector(sim_, "COM1:", records);
  // A handler of our own: what comes back after the run is known, not what
  // an earlier test left.
  struct sigaction before {};
  before.sa_handler = NoteNothing;
  sigemptyset(&before.sa_mask);
  struct sigaction original {};
  ASSERT_EQ(sigaction(SIGINT, &before, &original), 0);
  bool raised = false;
  sim_.onDispatch = [&] {
    if (!raised && collector.peer.Sim().Stats().bytesOut > 40) {
      raised = true;
      raise(SIGINT);
    }
  };
  Run("vendrix.exe", {"dane.txt"});
  sim_.onDispatch = nullptr;
  ASSERT_TRUE(raised);
  EXPECT_EQ(LastRunOutcome(), RunOutcome::Interrupted);
  const auto error = std::find(texts_.begin(), texts_.end(), "ERR: Transmisja przerwana.");
  ASSERT_NE(error, texts_.end());
  EXPECT_FALSE(Reported("Transmisja OK. Odczytano 50 rekordów"_w1250));
  EXPECT_EQ(texts_.back(), "INFO: Poprzedni plik danych zachowano jako "_w1250 + data + ".bak");
  const std::string saved = TempDir::Read(data);
  EXPECT_FALSE(saved.empty());
  EXPECT_LT(saved.size(), 50u * 3);
  struct sigaction during {};
  sigaction(SIGINT, nullptr, &during);
  EXPECT_NE(during.sa_handler, &NoteNothing) << "the save and the log are not guarded";
  EndUnattendedRun();
  struct sigaction after {};
  sigaction(SIGINT, &original, &after);
  EXPECT_EQ(after.sa_handler, &NoteNothing);

  // The next run is not interrupted.
  texts_.clear();
  AttachedCollector next(sim_, "COM2:", {"a", "b"});
  Run("vendrix.exe", {"dane.txt,2"});
  EXPECT_EQ(LastRunOutcome(), RunOutcome::Success);
  EXPECT_FALSE(Reported("ERR: Transmisja przerwana."));
  EXPECT_EQ(TempDir::Read(data), "a\r\nb\r\n");
}
#endif

// How a transfer ended reads as the run's outcome (its exit code); an
// interrupt during it outweighs the rest.
TEST(OutcomeOf, EachTransferEndIsARunOutcome) {
  const struct {
    TransferEnd end;
    bool setupRefused;
    RunOutcome outcome;
  } cases[] = {
      {TransferEnd::Done, false, RunOutcome::Success},
      // The port's error said, the records all moved: never exit 0.
      {TransferEnd::Done, true, RunOutcome::PossibleCopy},
      {TransferEnd::DonePossibleCopy, false, RunOutcome::PossibleCopy},
      {TransferEnd::CollectorNotReady, false, RunOutcome::CollectorSilent},
      {TransferEnd::PortFault, true, RunOutcome::PortFault},
      {TransferEnd::ListRefused, false, RunOutcome::FileFault},
      {TransferEnd::FailedFromSilence, false, RunOutcome::FailedMidway},
      {TransferEnd::FailedFromRefusals, true, RunOutcome::FailedMidway},
      {TransferEnd::Stopped, false, RunOutcome::FailedMidway},
      {TransferEnd::EmptyList, false, RunOutcome::FailedMidway},
  };
  for (const auto& c : cases) {
    const TransferResult transfer{0, c.end, c.setupRefused};
    EXPECT_EQ(OutcomeOf(transfer), c.outcome) << static_cast<int>(c.end) << c.setupRefused;
    EXPECT_EQ(OutcomeOf(transfer, true), RunOutcome::Interrupted) << static_cast<int>(c.end);
  }
}
