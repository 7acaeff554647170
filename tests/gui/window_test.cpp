// The presenter driven through the real Qt window on the offscreen platform,
// against the collector-sim program on a pseudo-terminal. The dialogs and
// the error box are replaced through the window's seams.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QTranslator>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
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

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

struct DialogCall {
  FileDialogKind kind;
  QString startFile;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRunSettings();
    RecordList.reset();
    console_.Open();
    SetConsoleStream(console_.stream());
    dir_.Write("maltor.ini", "[Software]\r\nLog=" + dir_.File("log.txt") + "\r\n");
    SetProcessParameters({dir_.File("vendrix")});
    SetPlatform(&platform_);
    window_.SetPresenter(&form_);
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
    hiddenDuringStartUp_ = !window_.isVisible();
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }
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
    ASSERT_TRUE(sim_->Started());
    RunSettings.ComDevices[1] = sim_->SlavePath();
  }

  QStringList ShownLines() const {
    QStringList lines;
    const QTextDocument* doc = window_.LSTAT->document();
    if (doc->isEmpty()) return lines;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) lines << b.text();
    return lines;
  }
  QString LastShownLine() const {
    const QStringList lines = ShownLines();
    return lines.isEmpty() ? QString() : lines.last();
  }
  void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }

  CaptureFile console_;
  TempDir dir_;
  PosixPlatform posix_{RunSettings.ComDevices};
  QtPlatform platform_{posix_};
  TMainWindow window_;
  TForm1 form_{window_};
  std::unique_ptr<CollectorSimProcess> sim_;
  std::vector<DialogCall> dialogs_;
  std::deque<QString> answers_;
  std::vector<QString> errors_;
  std::vector<QString> questions_;
  std::deque<bool> yesNo_;  // answers to the questions: true is "Tak"
  bool hiddenDuringStartUp_ = false;
};

}  // namespace

TEST_F(WindowTest, StartUpFillsTheHiddenWindowAndSelectsTheFirstPortAndSpeed) {
  EXPECT_TRUE(hiddenDuringStartUp_);
  EXPECT_FALSE(window_.TerminateRequested());
  EXPECT_EQ(ShownLines(), (QStringList{U("Ścieżka: ") + QString::fromStdString(dir_.File("vendrix")),
                                       U("Linia poleceń:     "), "Zinterpretowano parametry: ",
                                       "VENDRIX,,1,5 (9600)"}));
  EXPECT_EQ(TempDir::Read(dir_.File("log.txt")).substr(0, 10), "Ścieżka: /"_w1250);
  EXPECT_EQ(window_.windowTitle(), "VENDRIX v2.0.0.63");

  EXPECT_EQ(window_.Port->currentIndex(), 0);
  EXPECT_EQ(window_.Port->currentText(), "COM1:");
  EXPECT_EQ(window_.Speed->currentText(), "115200");
  ASSERT_EQ(window_.Port->count(), 20);
  EXPECT_EQ(window_.Port->itemText(19), "COM20:");
  QStringList speeds;
  for (int i = 0; i < window_.Speed->count(); ++i) speeds << window_.Speed->itemText(i);
  EXPECT_EQ(speeds, (QStringList{"115200", "57600", "38400", "19200", "9600"}));
  EXPECT_TRUE(window_.Port->isEditable());
  EXPECT_TRUE(window_.Speed->isEditable());
}

TEST_F(WindowTest, ControlsSitWhereDesignedAndTheAnchoredOnesFollowAResize) {
  struct Case {
    QWidget* control;
    QRect designed;
    QRect grown;  // after the client area grew by 100 x 50
  };
  const QRect label1 = window_.Label1->geometry();
  const QRect label2 = window_.Label2->geometry();
  // The lists end where designed and are as wide as designed unless their
  // items need more (ListItemsAndTypedPortsShowWhole): both alike.
  const int grown = 355 - window_.Port->x();
  EXPECT_GE(grown, 0);
  const std::vector<Case> cases = {
      {window_.Label1, label1, label1.translated(100, 0)},
      {window_.Label2, label2, label2.translated(100, 0)},
      {window_.CNT_Label, {80, 28, 116, 21}, {80, 28, 116, 21}},
      {window_.Port, {355 - grown, 16, 61 + grown, 21}, {455 - grown, 16, 61 + grown, 21}},
      {window_.Button2, {8, 40, 61, 20}, {8, 40, 61, 20}},
      {window_.Speed, {355 - grown, 40, 61 + grown, 21}, {455 - grown, 40, 61 + grown, 21}},
      {window_.LSTAT, {8, 72, 408, 145}, {8, 72, 508, 195}},
      {window_.Button1, {8, 16, 61, 20}, {8, 16, 61, 20}},
  };
  // The labels size themselves to their text and keep their designed
  // distance to their list.
  EXPECT_EQ(label1.right() + 1, 323 + 22 - grown);
  EXPECT_EQ(label2.right() + 1, 299 + 48 - grown);
  EXPECT_EQ(label1.top(), 20);
  EXPECT_EQ(label2.top(), 44);

  EXPECT_EQ(window_.size(), QSize(423, 231));
  for (const Case& c : cases) EXPECT_EQ(c.control->geometry(), c.designed) << c.control->metaObject()->className();
  window_.resize(523, 281);
  QTest::qWait(0);
  for (const Case& c : cases) EXPECT_EQ(c.control->geometry(), c.grown) << c.control->metaObject()->className();
  window_.resize(423, 231);
  QTest::qWait(0);
  for (const Case& c : cases) EXPECT_EQ(c.control->geometry(), c.designed) << c.control->metaObject()->className();
}

// A list's field shows an item, or a port typed by hand, whole: the text is
// not scrolled to make room for the cursor after it (a typed "COM99:" read
// ":OM99:").
TEST_F(WindowTest, ListItemsAndTypedPortsShowWhole) {
  // Scrolled, the field cuts the first letter at its left edge: ink in the
  // field's first columns, where the text's margin should be blank.
  const auto shownWhole = [](QComboBox* combo, const QString& text) {
    QLineEdit* field = combo->lineEdit();
    field->setFocus();
    field->clear();
    QTest::keyClicks(field, text);
    const QImage image = field->grab().toImage();
    for (int x = 0; x < 2; ++x)
      for (int y = 0; y < image.height(); ++y)
        if (qGray(image.pixel(x, y)) < 160) return false;
    return field->text() == text;
  };
  QStringList ports{"COM99:", "COM88:"};
  for (int i = 0; i < window_.Port->count(); ++i) ports << window_.Port->itemText(i);
  for (const QString& text : ports) EXPECT_TRUE(shownWhole(window_.Port, text)) << text.toStdString();
  for (int i = 0; i < window_.Speed->count(); ++i)
    EXPECT_TRUE(shownWhole(window_.Speed, window_.Speed->itemText(i))) << window_.Speed->itemText(i).toStdString();
}

// However narrow the window is made, the lists and their labels, which
// follow its right edge, stop short of the counter and the buttons.
TEST_F(WindowTest, ANarrowWindowLeavesTheCounterInSight) {
  ShowStatus("%65536");
  window_.resize(100, 231);
  QTest::qWait(0);
  EXPECT_EQ(window_.width(), window_.minimumWidth());
  EXPECT_LT(window_.minimumWidth(), 423);
  for (QWidget* left : std::initializer_list<QWidget*>{window_.CNT_Label, window_.Button1, window_.Button2})
    for (QWidget* right : std::initializer_list<QWidget*>{window_.Label1, window_.Label2, window_.Port, window_.Speed})
      EXPECT_FALSE(left->geometry().intersects(right->geometry()))
          << left->metaObject()->className() << " " << right->metaObject()->className();
  EXPECT_EQ(window_.CNT_Label->text(), "65536");
  EXPECT_TRUE(window_.CNT_Label->isVisible());
  window_.resize(423, 231);
}

TEST_F(WindowTest, StartsOnThePortAndSpeedOfTheSettings) {
  dir_.Write("maltor.ini", "[Hardware]\r\nNumer_portu=3\r\nPrędkość=19200\r\n[Software]\r\nLog="_w1250 +
                               dir_.File("log.txt") + "\r\n");
  form_.FormCreate();
  EXPECT_EQ(window_.Port->currentText(), "COM3:");
  EXPECT_EQ(window_.Speed->currentText(), "19200");
}

TEST_F(WindowTest, ControlsLookAndTabAsDesigned) {
  EXPECT_EQ(window_.Label1->text(), "Port:");
  EXPECT_EQ(window_.Label2->text(), U("Prędkość:"));
  EXPECT_EQ(window_.Button1->text(), U("Wyślij"));
  EXPECT_EQ(window_.Button2->text(), "Odbierz");
  EXPECT_EQ(window_.CNT_Label->text(), "");
  EXPECT_TRUE(window_.CNT_Label->alignment() & Qt::AlignRight);

  EXPECT_EQ(QFontInfo(window_.font()).pixelSize(), 11);
  EXPECT_EQ(QFontInfo(window_.CNT_Label->font()).pixelSize(), 16);
  EXPECT_EQ(QFontInfo(window_.LSTAT->font()).pixelSize(), 10);
  EXPECT_TRUE(QFontInfo(window_.LSTAT->font()).fixedPitch());
  EXPECT_EQ(window_.LSTAT->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(window_.LSTAT->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(window_.LSTAT->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

  // Tab order: Port, Button2, Speed, LSTAT, Button1 (a combo box's own edit
  // field sits in the chain behind it).
  const std::vector<QWidget*> designed = {window_.Port, window_.Button2, window_.Speed, window_.LSTAT,
                                          window_.Button1};
  std::vector<QWidget*> order;
  QWidget* w = window_.Port;
  do {
    if (std::find(designed.begin(), designed.end(), w) != designed.end() &&
        std::find(order.begin(), order.end(), w) == order.end())
      order.push_back(w);
    w = w->nextInFocusChain();
  } while (w != window_.Port);
  EXPECT_EQ(order, designed);
}

TEST_F(WindowTest, SendsTheChosenFileToTheCollector) {
  StartCollector({});
  const std::string base = dir_.Write("baza.txt", "1,Łódź\r\n2,ABC\r\n3,xyz\r\n"_w1250);
  answers_.push_back(QString::fromStdString(base));
  Click(window_.Button1);

  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].kind, FileDialogKind::Open);
  EXPECT_EQ(dialogs_[0].startFile, "baza.txt");
  EXPECT_EQ(LastShownLine(), U("Transmisja OK. Wysłano 3 rekordów"));
  EXPECT_EQ(window_.CNT_Label->text(), "3");
  EXPECT_TRUE(errors_.empty());
  // The collector writes what it stored when it ends. (Not at the end of
  // the session: on a pty the closing OVER may be judged at the rate the
  // port is reset to on closing, and lost.)
  sim_->Signal(SIGTERM);
  ASSERT_TRUE(sim_->WaitExit(5s));
  EXPECT_EQ(TempDir::Read(dir_.File("stored.txt")), "1,Łódź\r\n2,ABC\r\n3,xyz\r\n"_w1250);
}

TEST_F(WindowTest, AReceiveStartsAfreshAndIsSavedWhereTheOperatorChooses) {
  StartCollector({"7,Żółw"_w1250, "8,B"});
  // A send first leaves its records in the list.
  answers_.push_back(QString::fromStdString(dir_.Write("baza.txt", "old-1\r\nold-2\r\n")));
  Click(window_.Button1);
  ASSERT_EQ(RecordList->Count(), 2u);

  const QString chosen = QString::fromStdString(dir_.File("odebrane_ś.txt"));
  answers_.push_back(chosen);
  Click(window_.Button2);
  EXPECT_EQ(LastShownLine(), U("Transmisja OK. Odczytano 2 rekordów"));
  ASSERT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(dialogs_[1].kind, FileDialogKind::Save);
  EXPECT_EQ(dialogs_[1].startFile, "dane.txt");
  // The name arrives in the file system as the operator chose it.
  EXPECT_EQ(TempDir::Read(chosen.toStdString()), "7,Żółw\r\n8,B\r\n"_w1250);

  // The next save starts from the file chosen last.
  answers_.push_back(chosen);
  Click(window_.Button2);
  ASSERT_EQ(dialogs_.size(), 3u);
  EXPECT_EQ(dialogs_[2].startFile, chosen);
  EXPECT_TRUE(errors_.empty());
  EXPECT_TRUE(questions_.empty());
}

// The collector has handed its records over: a save that fails says where
// and why in the error box, before the dialog opens again (the status view
// lies under it), until the records are saved or the operator lets them go;
// the good save after it is the status view's last word.
TEST_F(WindowTest, AFailedSaveIsReportedInTheBoxAndTheDialogOpensAgain) {
  StartCollector({"1,A", "2,B"});
  std::vector<std::size_t> dialogsBeforeBox;
  window_.SetErrorBoxRunner([this, &dialogsBeforeBox](QWidget*, const QString& message) {
    errors_.push_back(message);
    dialogsBeforeBox.push_back(dialogs_.size());
  });
  const QString unwritable = QString::fromStdString(dir_.File("brak/dane.txt"));
  const QString good = QString::fromStdString(dir_.File("dane.txt"));
  answers_ = {unwritable, good};
  Click(window_.Button2);

  ASSERT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(dialogs_[1].startFile, unwritable);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], U("Nie można zapisać pliku danych z kolektora!\n") + unwritable +
                            U(": nie ma takiego pliku ani katalogu"));
  EXPECT_EQ(dialogsBeforeBox, std::vector<std::size_t>{1});
  const QStringList lines = ShownLines();
  ASSERT_GE(lines.size(), 4);
  EXPECT_EQ(lines[lines.size() - 4], U("Transmisja OK. Odczytano 2 rekordów"));
  EXPECT_EQ(lines[lines.size() - 3], U("ERR: Nie można zapisać pliku danych z kolektora!"));
  EXPECT_EQ(lines[lines.size() - 2], "INFO: " + unwritable + ": nie ma takiego pliku ani katalogu");
  EXPECT_EQ(lines.last(), U("INFO: Zapisano 2 rekordów w ") + good);
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), "1,A\r\n2,B\r\n");

  // A save that goes well at once adds no line.
  answers_ = {good};
  Click(window_.Button2);
  EXPECT_EQ(dialogs_.size(), 3u);
  EXPECT_EQ(LastShownLine(), U("Transmisja OK. Odczytano 2 rekordów"));
}

// A cancel asks once whether to drop the records: "Nie" brings the dialog
// back, only "Tak" drops them.
TEST_F(WindowTest, ACancelAsksBeforeTheRecordsAreDropped) {
  StartCollector({"1,A", "2,B"});
  yesNo_ = {false, true};
  Click(window_.Button2);  // cancel, "Nie", cancel, "Tak"
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_EQ(questions_[0], U("Odebrane rekordy (2) nie zostały zapisane. Czy je porzucić?"));
  EXPECT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(RecordList->Count(), 0u);

  yesNo_ = {false};
  answers_ = {QString(), QString::fromStdString(dir_.File("dane.txt"))};
  Click(window_.Button2);  // cancel, "Nie", save
  EXPECT_EQ(questions_.size(), 3u);
  EXPECT_EQ(dialogs_.size(), 4u);
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), "1,A\r\n2,B\r\n");
  EXPECT_TRUE(errors_.empty());
}

TEST_F(WindowTest, AFileNameWithoutAWindows1250FormIsRefusedAndChosenAgain) {
  StartCollector({"1,A"});
  answers_.push_back(QString::fromStdString(dir_.File("данные.txt")));
  answers_.push_back(QString::fromStdString(dir_.File("dane.txt")));
  Click(window_.Button2);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_TRUE(errors_[0].contains(U("данные.txt"))) << errors_[0].toStdString();
  ASSERT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(dialogs_[1].startFile, "dane.txt");
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), "1,A\r\n");
}

TEST_F(WindowTest, AFailedReceiveReportsAndOpensNoDialog) {
  RunSettings.ComDevices[1] = dir_.File("no-such-port");
  Click(window_.Button2);
  const QStringList lines = ShownLines();
  ASSERT_GE(lines.size(), 2);
  EXPECT_EQ(lines[lines.size() - 2], U("ERR: Błąd otwarcia portu."));
  EXPECT_EQ(lines.back().toStdString(), "INFO: COM1 = " + dir_.File("no-such-port") + ": nie ma takiego urządzenia");
  EXPECT_EQ(ErrorSeen, 1);
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_TRUE(errors_.empty());
}

TEST_F(WindowTest, APortTypedByHandSelectsTheItemItNames) {
  const std::vector<std::pair<QString, int>> cases = {
      {"COM3:", 2}, {"com20:", 19}, {"COM99:", -1}, {"COM3", -1}, {"", -1}};
  for (const auto& [text, index] : cases) {
    window_.Port->setEditText(text);
    EXPECT_EQ(window_.PortItemIndex(), index) << text.toStdString();
  }
  // Port 0 names no device: the opening fails.
  window_.Port->setEditText("COM99:");
  Click(window_.Button2);
  EXPECT_EQ(LastShownLine(), U("INFO: COM0: nie ma portu o tym numerze (1 do 999)"));
}

TEST_F(WindowTest, ASpeedThatIsNoNumberShowsTheErrorBoxAndStartsNothing) {
  const int lines = ShownLines().size();
  window_.Speed->setEditText("12x");
  for (QPushButton* button : {window_.Button1, window_.Button2}) Click(button);
  EXPECT_EQ(errors_, (std::vector<QString>{U("'12x' nie jest poprawną liczbą całkowitą"),
                                           U("'12x' nie jest poprawną liczbą całkowitą")}));
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(ShownLines().size(), lines);
  EXPECT_EQ(ErrorSeen, 0);
}

TEST_F(WindowTest, ADoubleClickClearsTheStatusViewButNotTheCounter) {
  ShowStatus("%12");
  ASSERT_FALSE(ShownLines().isEmpty());
  QTest::mouseDClick(window_.LSTAT->viewport(), Qt::LeftButton);
  EXPECT_TRUE(ShownLines().isEmpty());
  EXPECT_TRUE(form_.StatusLines().empty());
  EXPECT_EQ(window_.CNT_Label->text(), "12");
  ShowStatus("INFO: Nie wykryto doku IR");
  EXPECT_EQ(ShownLines(), QStringList{"INFO: Nie wykryto doku IR"});
}

// After a long line (the program's path) every line shows from its start;
// the view goes sideways only while the operator scrolls it.
TEST_F(WindowTest, EveryLineShowsFromItsStartAfterALongOne) {
  window_.show();
  ShowStatus("Sciezka: /" + std::string(300, 'x'));
  QScrollBar* sideways = window_.LSTAT->horizontalScrollBar();
  ASSERT_GT(sideways->maximum(), 0);
  EXPECT_EQ(sideways->value(), 0);
  sideways->setValue(sideways->maximum());
  ShowStatus("Zinterpretowano parametry");
  EXPECT_EQ(sideways->value(), 0);
}

TEST_F(WindowTest, DuringATransferTheButtonsAreDisabledAndTheWindowResponds) {
  StartCollector({"1,A", "2,B", "3,C"});
  answers_.push_back(QString::fromStdString(dir_.File("dane.txt")));
  int ticks = 0;
  bool anyEnabled = false;
  QTimer probe;
  probe.setInterval(20);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    ++ticks;
    anyEnabled = anyEnabled || window_.Button1->isEnabled() || window_.Button2->isEnabled();
    // Neither button starts a second transaction inside the first.
    Click(window_.Button1);
    Click(window_.Button2);
    // The status view's own handler still runs.
    if (ticks == 1) QTest::mouseDClick(window_.LSTAT->viewport(), Qt::LeftButton);
  });
  probe.start();
  Click(window_.Button2);
  probe.stop();

  EXPECT_GE(ticks, 3);
  EXPECT_FALSE(anyEnabled);
  EXPECT_TRUE(window_.Button1->isEnabled());
  EXPECT_TRUE(window_.Button2->isEnabled());
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].kind, FileDialogKind::Save);
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), "1,A\r\n2,B\r\n3,C\r\n");
  // Cleared in the middle: only what came after the double-click is left.
  EXPECT_FALSE(ShownLines().contains("Zinterpretowano parametry: "));
  EXPECT_EQ(LastShownLine(), U("Transmisja OK. Odczytano 3 rekordów"));
}

// Closing the window during a receive asks first. "Tak": the transfer
// stops at its next check, the port is let go and the program ends, the
// status saying what was not saved. "Nie": the receive runs to its end and
// is saved as usual.
TEST_F(WindowTest, ClosingTheWindowDuringATransferAsksFirst) {
  // "Nie" first: a closed window stays closed.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "Tak" : "Nie");
    std::vector<std::string> records;
    for (int i = 1; i <= 400; ++i) records.push_back(std::to_string(i) + ",rekord");
    StartCollector(records, {"--reply-delay", "20"});
    questions_.clear();
    std::filesystem::remove(dir_.path() / "dane.txt");
    yesNo_ = {stop};
    answers_ = {QString::fromStdString(dir_.File("dane.txt"))};
    window_.show();
    std::chrono::steady_clock::time_point closedAt, returnedAt;
    bool handlerReturned = false;
    bool gaveUp = false;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (!RecordList || RecordList->Count() < 5) return;
      closer.stop();
      closedAt = std::chrono::steady_clock::now();
      window_.close();
    });
    QTimer::singleShot(0, &window_, [&] {
      closer.start();
      Click(window_.Button2);
      returnedAt = std::chrono::steady_clock::now();
      handlerReturned = true;
      // exit, not quit: quit would close the window.
      if (!stop) QCoreApplication::exit(0);
    });
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [&] {
      gaveUp = true;
      QCoreApplication::exit(0);
    });
    failsafe.start(60000);
    QApplication::exec();

    ASSERT_FALSE(gaveUp);
    ASSERT_TRUE(handlerReturned);
    EXPECT_EQ(questions_, std::vector<QString>{U("Trwa transmisja. Przerwać ją i zamknąć program?")});
    EXPECT_EQ(window_.Closed(), stop);
    if (stop) {
      // The whole receive takes 400 x 20 ms at least.
      EXPECT_LT(returnedAt - closedAt, std::chrono::seconds(4));
      const std::size_t count = RecordList->Count();
      EXPECT_LT(count, records.size());
      const std::string notSaved = "INFO: Odebrane rekordy (" + std::to_string(count) + ") nie zostały zapisane";
      EXPECT_EQ(LastShownLine(), U(notSaved.c_str()));
      EXPECT_TRUE(dialogs_.empty());
      EXPECT_FALSE(std::filesystem::exists(dir_.path() / "dane.txt"));
      // The port is free again.
      const int fd = open(sim_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
      close(fd);
    } else {
      EXPECT_EQ(LastShownLine(), U("Transmisja OK. Odczytano 400 rekordów"));
      ASSERT_EQ(dialogs_.size(), 1u);
      std::string expected;
      for (const std::string& r : records) expected += r + "\r\n";
      EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), expected);
    }
    dialogs_.clear();
    StopRequested = false;
  }
}

namespace {

// What the standard dialog showed, and the operator's answer: a file in
// the dialog's directory, or a cancel.
struct DialogSeen {
  QString title;
  QFileDialog::AcceptMode acceptMode;
  QFileDialog::FileMode fileMode;
  bool confirmsOverwrite;
  QString directory;
  QStringList selected;
};

std::optional<DialogSeen> RunAndAnswer(FileDialogKind kind, const QString& startFile,
                                       const std::optional<QString>& answer, std::optional<QString>& result) {
  std::optional<DialogSeen> seen;
  QTimer poll;
  poll.setInterval(10);
  int turns = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      if (++turns > 500) QApplication::closeAllWindows();
      return;
    }
    poll.stop();
    seen = DialogSeen{dialog->windowTitle(), dialog->acceptMode(), dialog->fileMode(),
                      !dialog->testOption(QFileDialog::DontConfirmOverwrite),
                      dialog->directory().absolutePath(), dialog->selectedFiles()};
    if (answer) {
      dialog->selectFile(*answer);
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, checks included
    } else {
      dialog->reject();
    }
  });
  poll.start();
  result = RunStandardFileDialog(nullptr, kind, startFile);
  return seen;
}

}  // namespace

TEST(StandardDialogTest, OpenAndSaveStartFromTheGivenFileAndReturnTheChoice) {
  TempDir dir;
  const QString base = QString::fromStdString(dir.Write("baza.txt", "x\r\n"));
  const QString dirPath = QString::fromStdString(dir.path().string());

  std::optional<QString> result;
  const std::optional<DialogSeen> open = RunAndAnswer(FileDialogKind::Open, base, std::nullopt, result);
  ASSERT_TRUE(open);
  EXPECT_EQ(result, std::nullopt);
  EXPECT_EQ(open->title, "Open");  // Qt's own title
  EXPECT_EQ(open->acceptMode, QFileDialog::AcceptOpen);
  EXPECT_EQ(open->directory, dirPath);
  EXPECT_EQ(open->selected, QStringList{base});

  const QString saved = dirPath + "/dane.txt";
  const std::optional<DialogSeen> save = RunAndAnswer(FileDialogKind::Save, saved, saved, result);
  ASSERT_TRUE(save);
  EXPECT_EQ(result, saved);
  EXPECT_EQ(save->title, "Zapisz plik...");
  EXPECT_EQ(save->acceptMode, QFileDialog::AcceptSave);
  EXPECT_EQ(save->fileMode, QFileDialog::AnyFile);
  EXPECT_TRUE(save->confirmsOverwrite);
  EXPECT_EQ(save->selected, QStringList{saved});
}


// Qt's own words (the buttons of a box, the file dialog) follow the user's
// language; ours are Polish already.
TEST(QtTranslationsTest, QtsOwnWordsInTheUsersLanguage) {
  const auto cancelOf = [] {
    QMessageBox box(QMessageBox::Critical, "t", "m", QMessageBox::Ok | QMessageBox::Cancel);
    return box.button(QMessageBox::Cancel)->text();
  };
  const auto fileDialogCancel = [] {
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    return buttons ? buttons->button(QDialogButtonBox::Cancel)->text() : QString();
  };
  EXPECT_EQ(cancelOf(), "Cancel");
  QTranslator* polish = InstallQtTranslations(*QCoreApplication::instance(), QLocale(QLocale::Polish, QLocale::Poland));
  ASSERT_NE(polish, nullptr) << "Qt's translations are not installed (scripts/setup.sh: qt6-translations-l10n)";
  EXPECT_EQ(cancelOf(), "Anuluj");
  EXPECT_EQ(fileDialogCancel(), "Anuluj");
  QCoreApplication::removeTranslator(polish);
  delete polish;
  EXPECT_EQ(cancelOf(), "Cancel");
  // A language Qt has no words for leaves its own.
  EXPECT_EQ(InstallQtTranslations(*QCoreApplication::instance(), QLocale(QLocale::Zulu)), nullptr);
}
