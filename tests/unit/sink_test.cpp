#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "polish/cp1250.h"
#include "runcontrol/cmdline.h"
#include "runcontrol/settings.h"
#include "runcontrol/unattended.h"
#include "tests/support/capture_file.h"
#include "tests/support/sim_platform.h"
#include "tests/support/temp_dir.h"
#include "ui/console_echo.h"
#include "ui/designed_form.h"
#include "ui/unit1.h"
#include "ui/version_info.h"

namespace {

// A window that only remembers what the presenter showed it.
class RecordingView : public TForm1View {
 public:
  void SetCaption(const std::string& c) override { caption = c; }
  void SelectPortAndSpeed(int port, int speed) override { selected = {port, speed}; }
  int PortItemIndex() override { return 0; }
  std::string SpeedText() override { return "115200"; }
  void AppendStatusLine(const std::string& line) override { shown.push_back(line); }
  void ClearStatusLines() override { shown.clear(); }
  void SetCounter(const std::string& c) override { counter = c; }
  bool RunOpenDialog(std::string&) override { return false; }
  bool RunSaveDialog(std::string&) override { return false; }
  void ShowError(const std::string&) override {}
  std::optional<bool> AskYesNo(const std::string&) override { return std::nullopt; }
  void SetTransferRunning(bool) override {}
  void ProcessMessages() override {}
  void Terminate() override {}

  std::pair<int, int> selected{-1, -1};
  std::string caption;
  std::string counter;
  std::vector<std::string> shown;
};

class SinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console_.Open();
    SetConsoleStream(console_.stream());
    Form1 = &form_;
    ErrorSeen = 0;
  }
  void TearDown() override {
    SetConsoleStream(nullptr);
    Form1 = nullptr;
    ErrorSeen = 0;
  }
  CaptureFile console_;
  RecordingView view_;
  TForm1 form_{view_};
};

}  // namespace

TEST_F(SinkTest, ErrorTextGoesToTheViewAndToTheConsoleInAscii) {
  ShowStatus("ERR: Błąd otwarcia portu."_w1250);
  EXPECT_EQ(ErrorSeen, 1);
  EXPECT_EQ(form_.StatusLines(), std::vector<std::string>{"ERR: Błąd otwarcia portu."_w1250});
  EXPECT_EQ(view_.shown, form_.StatusLines());
  EXPECT_EQ(console_.Contents(), "ERR: Blad otwarcia portu.\r\n");
}

TEST_F(SinkTest, ProgressGoesToTheCounterOnlyAndOverwritesItsConsoleLine) {
  ShowStatus("%12");
  ShowStatus("%");
  ShowStatus("%" + std::string(150, '7'));
  EXPECT_EQ(form_.Counter(), std::string(99, '7'));
  EXPECT_EQ(view_.counter, std::string(99, '7'));
  EXPECT_TRUE(form_.StatusLines().empty());
  EXPECT_EQ(console_.Contents(), "12   \r   \r" + std::string(99, '7') + "   \r");
  EXPECT_EQ(ErrorSeen, 0);
}

TEST_F(SinkTest, OnlyAnExactLeadingErrColonSetsTheFlag) {
  for (const char* text : {"ERR", "err: x", " ERR: x", "INFO: Nie wykryto doku IR", "", "%ERR:"})
    ShowStatus(text);
  EXPECT_EQ(ErrorSeen, 0);
  ShowStatus("ERR:");
  ShowStatus("later text");
  EXPECT_EQ(ErrorSeen, 1);
}

TEST_F(SinkTest, CrLfInATextMakesTwoLines) {
  ShowStatus("Zinterpretowano parametry: \r\nVENDRIX,dane.txt,2,5 (9600)");
  ShowStatus("");
  EXPECT_EQ(form_.StatusLines(),
            (std::vector<std::string>{"Zinterpretowano parametry: ", "VENDRIX,dane.txt,2,5 (9600)", ""}));
  EXPECT_EQ(console_.Contents(), "Zinterpretowano parametry: \r\nVENDRIX,dane.txt,2,5 (9600)\r\n\r\n");
}

TEST_F(SinkTest, DoubleClickClearsTheViewButNotTheCounter) {
  ShowStatus("one");
  ShowStatus("%5");
  form_.LSTATDblClick();
  EXPECT_TRUE(form_.StatusLines().empty());
  EXPECT_TRUE(view_.shown.empty());
  EXPECT_EQ(form_.Counter(), "5");
}

// The console is a report: a write it refuses ends nothing. The status view
// (and so the log) says once that it was lost and why; nothing more is
// written there, counts included.
TEST_F(SinkTest, AConsoleThatRefusesAWriteIsNotedOnceAndLeftAlone) {
  std::FILE* readOnly = std::fopen(console_.path().c_str(), "r");
  ASSERT_NE(readOnly, nullptr);
  SetConsoleStream(readOnly);
  EXPECT_NO_THROW(ShowStatus("ERR: x"));
  EXPECT_NO_THROW(ShowStatus("%5"));
  EXPECT_NO_THROW(ShowStatus("Transmisja OK"));
  EXPECT_EQ(ErrorSeen, 1);
  ASSERT_EQ(form_.StatusLines().size(), 3u);
  EXPECT_EQ(form_.StatusLines()[0], "ERR: x");
  EXPECT_TRUE(form_.StatusLines()[1].starts_with("INFO: Konsola nie przyjmuje komunikatów ("_w1250))
      << form_.StatusLines()[1];
  EXPECT_TRUE(form_.StatusLines()[1].ends_with("); dalsze są tylko w logu"_w1250)) << form_.StatusLines()[1];
  EXPECT_EQ(form_.StatusLines()[2], "Transmisja OK");
  EXPECT_EQ(form_.Counter(), "5");
  std::fclose(readOnly);

  // A console of its own again: written to as before.
  SetConsoleStream(console_.stream());
  ShowStatus("next");
  EXPECT_EQ(form_.StatusLines().back(), "next");
  EXPECT_EQ(console_.Contents(), "next\r\n");
}

TEST(VersionTest, FieldsAndCaption) {
  EXPECT_EQ(GetVersionField(3), "2.0.0.63");
  EXPECT_EQ(GetVersionField(2), "Vendrix   Win + console");
  EXPECT_EQ(GetVersionField(7), "Vendrix.exe");  // key spelt in another case
  EXPECT_EQ(GetVersionField(6), "");
  EXPECT_EQ(GetVersionField(0), "");
  EXPECT_EQ(GetVersionField(11), "");
  // Every text of the table as the program reads it: on Windows from the
  // resource, which must agree with the table.
  for (int i = 1; i <= 10; ++i) {
    const VersionString& entry = kVersionStrings[i - 1];
    EXPECT_EQ(GetVersionField(i), entry.value) << entry.name;
  }
  EXPECT_EQ(GetVersionField(1), "vendrix developers");
  EXPECT_EQ(CaptionFor("C:\\Program Files\\vendrix.exe"), "VENDRIX.EXE v2.0.0.63");
#ifndef _WIN32
  // "/" separates names only on POSIX; a Windows program path uses backslashes.
  EXPECT_EQ(CaptionFor("/usr/bin/vendrix-send"), "VENDRIX-SEND v2.0.0.63");
#endif
}

// The window starts on the port and speed of the settings when its lists
// hold them; left open after a scripted run, on those that run used.
TEST(FormCreateTest, StartsOnThePortAndSpeedOfTheSettings) {
  struct Case {
    std::string hardware;
    std::pair<int, int> selected;
    std::string parameter;  // a scripted run (its port not there: an error)
  };
  const Case cases[] = {
      {"", {0, 0}, ""},
      {"Numer_portu=3\r\nPrędkość=19200\r\n"_w1250, {2, 3}, ""},
      {"Numer_portu=20\r\nPrędkość=9600\r\n"_w1250, {19, 4}, ""},
      {"Numer_portu=21\r\nPrędkość=4800\r\n"_w1250, {0, 0}, ""},
      {"Numer_portu=0\r\nPrędkość=57600\r\n"_w1250, {0, 1}, ""},
      {"Numer_portu=x\r\nPrędkość=fast\r\n"_w1250, {0, 0}, ""},
      {"Prędkość=38400\r\n"_w1250, {2, 2}, "dane.txt,3"},
      {"Numer_portu=2\r\n", {6, 0}, "/P7"},
  };
  SimPlatform sim;
  SetPlatform(&sim);
  CaptureFile console;
  console.Open();
  SetConsoleStream(console.stream());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hardware);
    TempDir dir;
    dir.Write("maltor.ini", "[Hardware]\r\n" + c.hardware + "[Software]\r\nLog=" + dir.File("log.txt") + "\r\n");
    ResetRunSettings();
    std::vector<std::string> params{dir.File("vendrix")};
    if (!c.parameter.empty()) params.push_back(c.parameter);
    SetProcessParameters(params);
    RecordingView view;
    TForm1 form(view);
    Form1 = &form;
    form.FormCreate();
    EXPECT_EQ(view.selected, c.selected);
    ShutdownLink();
    Form1 = nullptr;
  }
  SetConsoleStream(nullptr);
  SetPlatform(nullptr);
  ResetRunSettings();
}

namespace {

// One step of a throttle's table: a count (or a log line) at a time, and
// what is written then.
struct ThrottleStep {
  std::uint64_t atMs;
  const char* count;  // nullptr: a log line comes
  const char* written;
};

void ExpectWritten(const std::vector<ThrottleStep>& steps) {
  ProgressThrottle throttle;
  for (const ThrottleStep& s : steps) {
    SCOPED_TRACE(s.atMs);
    std::optional<std::string> out = s.count ? throttle.Count(s.count, s.atMs) : throttle.TakeHeld();
    EXPECT_EQ(out.value_or(""), s.written);
  }
}

}  // namespace

// Counts written to a file or a pipe: a few a second, and the last one.
TEST(ProgressThrottleTest, FirstThenOneAQuarterSecondAndTheLastBeforeALine) {
  ExpectWritten({
      {0, "1", "1"},      {10, "2", ""},     {249, "3", ""},  {250, "4", "4"}, {260, "5", ""},
      {270, nullptr, "5"}, {280, nullptr, ""}, {300, "6", ""},  {600, "7", "7"}, {601, nullptr, ""},
  });
}

// A stalled transfer says its count again and again: a file or a pipe gets
// it once, and again only when it changed.
TEST(ProgressThrottleTest, ACountThatDidNotChangeIsNotWrittenAgain) {
  ExpectWritten({
      {0, "300", "300"},   {500, "300", ""}, {1000, "300", ""}, {1100, nullptr, ""}, {1500, "300", ""},
      {2000, "301", "301"}, {2100, "302", ""}, {2200, "301", ""}, {2300, nullptr, ""},   {3000, "302", "302"},
  });
}

TEST_F(SinkTest, ACountHeldBackOnAFileConsoleComesBeforeTheNextLine) {
  SetConsoleStream(console_.stream(), true);
  for (int i = 1; i <= 1000; ++i) ShowStatus("%" + std::to_string(i));
  ShowStatus("Transmisja OK");
  const std::string out = console_.Contents();
  EXPECT_EQ(out.substr(0, 5), "1   \r");
  EXPECT_NE(out.find("1000   \rTransmisja OK\r\n"), std::string::npos) << out;
  EXPECT_LT(out.size(), 100u) << out;
  EXPECT_EQ(form_.Counter(), "1000");
}

TEST(MinimumClientWidthTest, RightGroupStopsAGapShortOfTheLeftGroup) {
  // Buttons and counter at the left up to 196, labels and lists from 290,
  // the status view stretching across.
  const std::vector<DesignedSpan> form = {
      {8, 69, true, false}, {80, 196, true, false}, {290, 347, false, true}, {355, 416, false, true},
      {8, 416, true, true},
  };
  EXPECT_EQ(MinimumClientWidth(423, form, 8), 423 - (290 - 196 - 8));
  // Groups already closer than the gap: the designed width is the least.
  EXPECT_EQ(MinimumClientWidth(423, {{8, 300, true, false}, {295, 416, false, true}}, 8), 423);
  // Nothing follows the right edge: any width.
  EXPECT_EQ(MinimumClientWidth(423, {{8, 69, true, false}, {8, 416, true, true}}, 8), 423 - (423 - 69 - 8));
}
