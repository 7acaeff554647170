#include "runcontrol/unattended.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbase/xbase.h"
#include "link/comm.h"
#include "link/transactions.h"
#include "polish/cp1250.h"
#include "runcontrol/cmdline.h"
#include "runcontrol/program_path.h"
#include "runcontrol/recordlist.h"
#include "runcontrol/settings.h"
#include "support/sim_platform.h"
#include "support/temp_dir.h"

namespace {

class UnattendedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlatform(&sim_);
    ResetRunSettings();
    ResetDM();
    RecordList.reset();
  }
  void TearDown() override {
    RecordList.reset();
    ResetRunSettings();
    ResetDM();
    SetPlatform(nullptr);
  }

  // Runs the start-up as the program named `name` in the test directory.
  void Run(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), dir_.File(name));
    SetProcessParameters(args);
    RunUnattended([this](const std::string& t) { texts_.push_back(t); });
  }
  // Command-line names stay plain (on POSIX an absolute path would read as
  // a switch); the directories come from the settings.
  void WriteIni(const std::string& software = "", const std::string& dir = "") {
    const std::string d = dir.empty() ? dir_.path().string() : dir;
    dir_.Write("maltor.ini", "[Software]\r\n" + "Ścieżka_UPLOAD="_w1250 + d + "\r\n" +
                                 "Ścieżka_DOWNLOAD="_w1250 + d + "\r\n" + software);
  }
  bool Reported(const std::string& text) const {
    return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
  }

  SimPlatform sim_;
  TempDir dir_;
  std::vector<std::string> texts_;
};

}  // namespace

TEST_F(UnattendedTest, WithoutParametersOnlyTheStartUpTextsAreReported) {
  dir_.Write("baza.txt", "a\r\n");
  dir_.Write("dane.txt", "old\r\n");
  Run("vendrix.exe", {});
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

TEST_F(UnattendedTest, FailedReceiveStillRewritesTheDataFileEmpty) {
  WriteIni();
  const std::string data = dir_.Write("dane.txt", "old record\r\n");
  SimPort port(sim_);  // nobody answers
  sim_.Attach("COM2:", port);
  Run("vendrix.exe", {"dane.txt,2"});
  EXPECT_TRUE(Reported("ERR: Kolektor nie jest gotów: \"\""_w1250));
  EXPECT_EQ(TempDir::Read(data), "");
  EXPECT_FALSE(port.IsOpen());
}

TEST_F(UnattendedTest, UnwritableDataFileIsReported) {
  SimPort port(sim_);
  sim_.Attach("COM1:", port);
  WriteIni("", dir_.File("brak"));
  Run("vendrix.exe", {"dane.txt"});
  EXPECT_EQ(texts_.back(), "ERR: Nie można zapisać pliku danych z kolektora!"_w1250);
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
