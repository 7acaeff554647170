// The fixture of the Qt window's tests: the presenter driven through the
// real window on the offscreen platform, against the collector-sim program
// on a pseudo-terminal. The dialogs and the error box are replaced through
// the window's seams.
#pragma once

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/posix/posix_platform.h"
#include "link/transactions.h"
#include "polish/cp1250.h"
#include "posix/collector_sim_process.h"
#include "runcontrol/cmdline.h"
#include "runcontrol/recordlist.h"
#include "runcontrol/settings.h"
#include "runcontrol/unattended.h"
#include "support/capture_file.h"
#include "support/temp_dir.h"
#include "ui/console_echo.h"
#include "ui/qt/main_window.h"
#include "ui/qt/qt_platform.h"
#include "ui/qt/qt_text.h"
#include "ui/unit1.h"

inline QString U(const char* utf8) { return QString::fromUtf8(utf8); }

struct DialogCall {
  FileDialogKind kind;
  QString startFile;
};

class WindowTest : public ::testing::Test {
 protected:
  // Settings, log path, platform and box runners are all in place before FormCreate runs the
  // start-up, so a dialog or error it raises lands in the fixture's queues instead of blocking on
  // a real box.
  void SetUp() override {
    ResetRunSettings();
    RecordList.reset();
    console_.Open();
    SetConsoleStream(console_.stream());
    dir_.Write("maltor.ini", "[Software]\r\nLog=" + dir_.File("log.txt") + "\r\n");
    SetProcessParameters({dir_.File("vendrix")});
    SetPlatform(&platform_);
    window_.SetPresenter(&form_);
    // Each call is recorded and takes one answer from the front. With answers_ holding "" and
    // "a.txt", the first dialog is cancelled, the second returns a.txt and a third is cancelled
    // again.
    window_.SetFileDialogRunner([this](QWidget*, FileDialogKind kind, const QString& start) {
      dialogs_.push_back({kind, start});
      std::optional<QString> answer;
      // An empty answer is a cancel, as running out of answers is.
      if (!answers_.empty()) {
        if (!answers_.front().isEmpty()) answer = answers_.front();
        answers_.pop_front();
      }
      return answer;
    });
    window_.SetErrorBoxRunner([this](QWidget*, const QString& message) { errors_.push_back(message); });
    window_.SetQuestionBoxRunner([this](QWidget*, const QString& question) {
      questions_.push_back(question);
      if (yesNo_.empty()) {
        ADD_FAILURE() << "unexpected question: " << question.toStdString();
        return true;  // ends the dialog loop
      }
      const bool yes = yesNo_.front();
      yesNo_.pop_front();
      return yes;
    });
    Form1 = &form_;
    form_.FormCreate();
    // Read before show() below, which would hide whether the start-up had shown the window by
    // itself.
    hiddenDuringStartUp_ = !window_.isVisible();
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }
  // The link is shut down while its platform is still set. The global pointers are then cleared,
  // because the objects they point to are members that die with the fixture.
  void TearDown() override {
    ShutdownLink();
    Form1 = nullptr;
    SetPlatform(nullptr);
    SetConsoleStream(nullptr);
    ResetRunSettings();
  }

  // A collector behind an IR dock at 115200 on COM1:, delivering records.
  void StartCollector(const std::vector<std::string>& records, const std::vector<std::string>& more = {}) {
    std::string text;
    for (const std::string& r : records) text += r + "\r\n";
    std::vector<std::string> args{"--records", dir_.Write("records.txt", text), "--dock", "115200",
                                  "--store",   dir_.File("stored.txt"),           "--idle-timeout", "20"};
    args.insert(args.end(), more.begin(), more.end());
    sim_ = std::make_unique<CollectorSimProcess>(args);
    // A failed assertion leaves only this function, not the test that called it; COM1 then stays
    // unmapped.
    ASSERT_TRUE(sim_->Started());
    RunSettings.ComDevices[1] = sim_->SlavePath();
  }

  QStringList ShownLines() const {
    QStringList lines;
    const QTextDocument* doc = window_.LSTAT->document();
    // An empty document still has one block, which would otherwise count as one empty line.
    if (doc->isEmpty()) return lines;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) lines << b.text();
    return lines;
  }
  // A null string when nothing is shown, which also compares equal to an empty last line.
  QString LastShownLine() const {
    const QStringList lines = ShownLines();
    return lines.isEmpty() ? QString() : lines.last();
  }
  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  // The order of the members matters: platform_ is built on posix_ and form_ on window_, and
  // destruction runs the other way round.
  CaptureFile console_;
  TempDir dir_;
  PosixPlatform posix_{RunSettings.ComDevices};
  QtPlatform platform_{posix_};
  TMainWindow window_;
  TForm1 form_{window_};
  // Null until StartCollector is called; a second call replaces the simulator and the mapping of
  // COM1.
  std::unique_ptr<CollectorSimProcess> sim_;
  std::vector<DialogCall> dialogs_;
  std::deque<QString> answers_;
  std::vector<QString> errors_;
  std::vector<QString> questions_;
  std::deque<bool> yesNo_;  // answers to the questions: true is "Tak"
  bool hiddenDuringStartUp_ = false;
};
