#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "polish/cp1250.h"
#include "tests/support/capture_file.h"
#include "ui/unit1.h"
#include "ui/version_info.h"

namespace {

// A window that only remembers what the presenter showed it.
class RecordingView : public TForm1View {
 public:
  void SetCaption(const std::string& c) override { caption = c; }
  void SelectFirstPortAndSpeed() override {}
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

TEST_F(SinkTest, AFailedConsoleWriteIsAnError) {
  std::FILE* readOnly = std::fopen(console_.path().c_str(), "r");
  ASSERT_NE(readOnly, nullptr);
  SetConsoleStream(readOnly);
  EXPECT_ANY_THROW(ShowStatus("ERR: x"));
  EXPECT_EQ(ErrorSeen, 1);
  EXPECT_EQ(form_.StatusLines().size(), 1u);
  std::fclose(readOnly);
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
