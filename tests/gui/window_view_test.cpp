// The presenter's view through the Qt window: start-up, transfers, the
// dialogs and the error box, the status view, and closing during a
// transfer.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>

#include "gui/window_fixture.h"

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


TEST_F(WindowTest, StartsOnThePortAndSpeedOfTheSettings) {
  dir_.Write("maltor.ini", "[Hardware]\r\nNumer_portu=3\r\nPrędkość=19200\r\n[Software]\r\nLog="_w1250 +
                               dir_.File("log.txt") + "\r\n");
  form_.FormCreate();
  EXPECT_EQ(window_.Port->currentText(), "COM3:");
  EXPECT_EQ(window_.Speed->currentText(), "19200");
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
  // The window's transfers reach the run's log as they go, after its
  // start-up lines.
  const std::string log = TempDir::Read(dir_.File("log.txt"));
  const std::string received = "Transmisja OK. Odczytano 2 rekordów\r\n"_w1250;
  EXPECT_EQ(log.rfind("Ścieżka: "_w1250, 0), 0u) << log;
  EXPECT_NE(log.find(received), log.rfind(received)) << log;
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

// Closing the window during a receive asks first, saying what becomes of
// the records. "Nie": the receive runs to its end and is saved as usual.
// "Tak": the transfer stops at its next check and what arrived is offered
// for saving as after a finished receive (a cancel asks before dropping);
// then the window closes, the port let go.
TEST_F(WindowTest, ClosingTheWindowDuringATransferAsksFirst) {
  const QString closeQuestion =
      U("Trwa transmisja. Przerwać ją i zamknąć program?\nOdebrane dotąd rekordy będzie można zapisać przed "
        "zamknięciem.");
  // "Nie" first: a closed window stays closed.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "Tak" : "Nie");
    std::vector<std::string> records;
    for (int i = 1; i <= 400; ++i) records.push_back(std::to_string(i) + ",rekord");
    StartCollector(records, {"--reply-delay", "20"});
    questions_.clear();
    std::filesystem::remove(dir_.path() / "dane.txt");
    // "Tak": the first dialog cancelled, the records kept, then saved.
    yesNo_ = stop ? std::deque<bool>{true, false} : std::deque<bool>{false};
    answers_ = stop ? std::deque<QString>{"", QString::fromStdString(dir_.File("dane.txt"))}
                    : std::deque<QString>{QString::fromStdString(dir_.File("dane.txt"))};
    window_.show();
    std::chrono::steady_clock::time_point closedAt, returnedAt;
    std::size_t countAtClose = 0;
    bool handlerReturned = false;
    bool gaveUp = false;
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (!RecordList || RecordList->Count() < 5) return;
      closer.stop();
      closedAt = std::chrono::steady_clock::now();
      countAtClose = RecordList->Count();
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
    EXPECT_EQ(window_.Closed(), stop);
    if (stop) {
      // The whole receive takes 400 x 20 ms at least.
      EXPECT_LT(returnedAt - closedAt, std::chrono::seconds(4));
      const std::size_t count = RecordList->Count();
      EXPECT_LT(count, records.size());
      EXPECT_GE(count, countAtClose);
      EXPECT_EQ(questions_, (std::vector<QString>{closeQuestion, U(("Odebrane rekordy (" + std::to_string(count) +
                                                                     ") nie zostały zapisane. Czy je porzucić?")
                                                                        .c_str())}));
      ASSERT_EQ(dialogs_.size(), 2u);
      EXPECT_EQ(dialogs_[1].kind, FileDialogKind::Save);
      std::string expected;
      for (std::size_t i = 0; i < count; ++i) expected += records[i] + "\r\n";
      EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), expected);
      // The port is free again.
      const int fd = open(sim_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
      close(fd);
    } else {
      EXPECT_EQ(questions_, std::vector<QString>{closeQuestion});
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

// The desktop session ends during a receive: no dialog, no question; what
// arrived is saved beside the log in a file named by the time, and the log
// says where.
TEST_F(WindowTest, AtTheSessionsEndWhatArrivedIsSavedBesideTheLog) {
  std::vector<std::string> records;
  for (int i = 1; i <= 400; ++i) records.push_back(std::to_string(i) + ",rekord");
  StartCollector(records, {"--reply-delay", "20"});
  QTimer ender;
  ender.setInterval(20);
  QObject::connect(&ender, &QTimer::timeout, [&] {
    if (!RecordList || RecordList->Count() < 5) return;
    ender.stop();
    form_.SessionEnding();
  });
  ender.start();
  Click(window_.Button2);
  ender.stop();

  EXPECT_TRUE(questions_.empty());
  EXPECT_TRUE(dialogs_.empty());
  const std::size_t count = RecordList->Count();
  ASSERT_GE(count, 5u);
  EXPECT_LT(count, records.size());
  std::vector<std::filesystem::path> saved;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (e.path().filename().string().rfind("odebrane_", 0) == 0) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_TRUE(std::regex_match(saved[0].filename().string(),
                               std::regex(R"(odebrane_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.txt)")))
      << saved[0];
  std::string expected;
  for (std::size_t i = 0; i < count; ++i) expected += records[i] + "\r\n";
  EXPECT_EQ(TempDir::Read(saved[0].string()), expected);
  const std::string line = "INFO: Zapisano " + std::to_string(count) + " rekordów w "_w1250 + saved[0].string();
  EXPECT_EQ(LastShownLine(), QStringFromCp1250(line));
  const std::string log = TempDir::Read(dir_.File("log.txt"));
  EXPECT_TRUE(log.ends_with(line + "\r\n")) << log;
}
