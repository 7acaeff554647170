// The presenter without a window toolkit: the start-up's log as the run goes,
// and a send refused before the port is opened. The window's dialogs and
// boxes are a recording view; the collector is simulated.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dbase/xbase.h"
#include "polish/cp1250.h"
#include "runcontrol/cmdline.h"
#include "runcontrol/recordlist.h"
#include "runcontrol/settings.h"
#include "runcontrol/unattended.h"
#include "support/capture_file.h"
#include "support/collector_peer.h"
#include "support/sim_platform.h"
#include "support/temp_dir.h"
#include "ui/console_echo.h"
#include "ui/unit1.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the window: it reports the first port and 115200, cancels every save dialog,
// leaves questions unanswered and keeps only the error messages. An empty openAnswer cancels the
// open dialog as well, so a test that sends must set it first.
class ScriptedView : public TForm1View {
 public:
  void SetCaption(const std::string&) override {}
  void SelectPortAndSpeed(int, int) override {}
  int PortItemIndex() override { return 0; }
  std::string SpeedText() override { return "115200"; }
  void AppendStatusLine(const std::string&) override {}
  void ClearStatusLines() override {}
  void SetCounter(const std::string&) override {}
  bool RunOpenDialog(std::string& fileName) override {
    if (openAnswer.empty()) return false;
    fileName = openAnswer;
    return true;
  }
  bool RunSaveDialog(std::string&) override { return false; }
  void ShowError(const std::string& message) override { errors.push_back(message); }
  std::optional<bool> AskYesNo(const std::string&) override { return std::nullopt; }
  void SetTransferRunning(bool) override {}
  void ProcessMessages() override {}
  void Terminate() override {}

  std::string openAnswer;
  std::vector<std::string> errors;
};

// Runs the form against a simulated platform, a captured console and a temporary directory. The
// program keeps its state in globals, so SetUp resets what an earlier test may have left and
// points Form1, the platform and the console at this fixture's members.
class PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_.Open();
    SetConsoleStream(console_.stream());
    SetPlatform(&sim_);
    ResetRunSettings();
    ResetDM();
    RecordList.reset();
    Form1 = &form_;
  }
  void TearDown() override {
    // First, while the form, platform and console are still installed; the pointers are cleared
    // afterwards because the members they refer to are about to be destroyed.
    ShutdownLink();
    Form1 = nullptr;
    SetPlatform(nullptr);
    SetConsoleStream(nullptr);
    ResetRunSettings();
  }
  // The ini file and the parameters must be in place before FormCreate, which does the whole
  // start-up: given a file name, it has also finished the transfer when it returns. Without a log
  // path the log goes to log.txt in the temporary directory.
  void Start(const std::vector<std::string>& args, const std::string& log = "") {
    dir_.Write("maltor.ini", "[Software]\r\nLog=" + (log.empty() ? dir_.File("log.txt") : log) + "\r\n" +
                                 "Ścieżka_DOWNLOAD="_w1250 + dir_.path().string() + "\r\n");
    std::vector<std::string> params{dir_.File("vendrix.exe")};
    params.insert(params.end(), args.begin(), args.end());
    SetProcessParameters(params);
    form_.FormCreate();
  }
  std::string Log() const { return TempDir::Read(dir_.File("log.txt")); }
  // Joins the status lines with CRLF, the form they have in the log, so the two can be compared
  // byte for byte.
  std::string Lines() const {
    std::string all;
    for (const std::string& line : form_.StatusLines()) all += line + "\r\n";
    return all;
  }

  CaptureFile console_;
  SimPlatform sim_;
  TempDir dir_;
  ScriptedView view_;
  // Takes view_ by reference, so it has to be declared after it.
  TForm1 form_{view_};
};

}  // namespace

// A run killed half-way leaves its own lines, never the previous run's.
TEST_F(PresenterTest, TheLogIsReplacedAtTheStartAndGrowsLineByLine) {
  dir_.Write("log.txt", "Transmisja OK. Odczytano 9 rekordów\r\n"_w1250);
  AttachedCollector collector(sim_, "COM1:", {"1", "2"});
  std::string logWhileOpen;
  // Keeps the first log text found while the port is open, which is a moment in the middle of the
  // run. Later dispatches leave it alone.
  sim_.onDispatch = [&] {
    if (logWhileOpen.empty() && collector.port.IsOpen()) logWhileOpen = Log();
  };
  Start({"dane.txt"});
  // The hook refers to locals of this test, while sim_ outlives them.
  sim_.onDispatch = nullptr;

  // The start-up's lines are already on disk before the transfer ends, and the old line about 9
  // records is gone.
  EXPECT_EQ(logWhileOpen, "Ścieżka: "_w1250 + dir_.File("vendrix.exe") +
                              "\r\nLinia poleceń: dane.txt    \r\nZinterpretowano parametry: \r\n"_w1250
                              "VENDRIX.EXE,dane.txt,1,5 (9600)\r\nŚcieżka: "_w1250 +
                              dir_.path().string() + "\r\n");
  // At the end the log holds what one write at the end would hold.
  EXPECT_EQ(Log(), Lines());
  EXPECT_NE(Log().find("Transmisja OK. Odczytano 2 rekordów\r\n"_w1250), std::string::npos);
  EXPECT_FALSE(form_.LogFailed());

  // The window's transfers add their lines as they come, to the same log.
  ShowStatus("INFO: later");
  EXPECT_EQ(Log(), Lines());
}

TEST_F(PresenterTest, ALogThatCannotBeWrittenIsReportedWithItsPathAndReason) {
  // The directory is never created, so the log file cannot be created either.
  const std::string log = dir_.File("brak") + kPathSeparator + "log.txt";
  Start({}, log);
  EXPECT_TRUE(form_.LogFailed());
  EXPECT_EQ(view_.errors, std::vector<std::string>{"Nie można zapisać pliku logu "_w1250 + log +
                                                   ": nie ma takiego pliku ani katalogu"});
  // Nothing else went wrong: the code says only the log failed.
  EXPECT_EQ(StartUpExitCode(form_), 6);
}

TEST_F(PresenterTest, TheWindowRefusesABaseItCannotSendBeforeThePortIsOpened) {
  Start({});
  const struct {
    const char* what;
    std::string file;  // empty: no such file
    std::string status;
    std::string error;
  } cases[] = {
      {"byte 0", std::string("a\r\n\0", 4), "ERR: Niedozwolony znak (0) w pliku bazy. Rekord nr: 2", ""},
      {"empty", "", "ERR: Plik bazy jest pusty.", ""},
      {"missing", "-", "",
       "Nie można odczytać pliku bazy dla kolektora!\n"_w1250 + dir_.File("baza.txt") +
           ": nie ma takiego pliku ani katalogu"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    view_.errors.clear();
    // Removes what the previous case wrote, so that the missing case really finds nothing.
    fs::remove(dir_.path() / "baza.txt");
    // "-" leaves the file absent, while an empty string writes a file of zero bytes. In the first
    // case the explicit length 4 keeps the NUL, which stands after the first CRLF and so counts as
    // record 2.
    if (c.file != "-") dir_.Write("baza.txt", c.file);
    view_.openAnswer = dir_.File("baza.txt");
    const std::size_t lines = form_.StatusLines().size();
    form_.Button1Click();
    if (c.status.empty()) {
      // An unreadable file is told in an error box alone; the other two cases add a status line
      // and no box.
      EXPECT_EQ(form_.StatusLines().size(), lines);
    } else {
      EXPECT_EQ(form_.StatusLines().back(), c.status);
    }
    EXPECT_EQ(view_.errors, c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error});
    EXPECT_TRUE(sim_.OpenedNames().empty());
  }
}

// A transfer in the window that fails as one in a script does says the same
// "what to check" line after its error.
TEST_F(PresenterTest, AWindowTransferSaysWhatToCheckAsAScriptDoes) {
  Start({});
  SimPort silent(sim_);  // a port on which nothing answers
  sim_.Attach("COM1:", silent);
  const std::string notReady = "ERR: Kolektor nie jest gotów: \"\""_w1250;
  const std::string check =
      "INFO: Sprawdź, czy kolektor jest w trybie transmisji i w doku, a także kabel, numer portu (vendrix --ports) "
      "i prędkość"_w1250;
  // Needs no file, unlike Button1Click below, which sends the one named by the open dialog. That
  // file holds a valid record, so the send gets past the checks on the base and fails on the
  // silent collector.
  form_.Button2Click();
  ASSERT_GE(form_.StatusLines().size(), 2u);
  EXPECT_EQ(std::vector<std::string>(form_.StatusLines().end() - 2, form_.StatusLines().end()),
            (std::vector<std::string>{notReady, check}));
  dir_.Write("baza.txt", "a\r\n");
  view_.openAnswer = dir_.File("baza.txt");
  form_.Button1Click();
  EXPECT_EQ(std::vector<std::string>(form_.StatusLines().end() - 2, form_.StatusLines().end()),
            (std::vector<std::string>{notReady, check}));
  // One opening for each transfer shows that both failed at the collector and not before the port.
  EXPECT_EQ(sim_.OpenedNames(), (std::vector<std::string>{"COM1:", "COM1:"}));
}
