// The presenter's view through the Win32 window: its texts, start-up,
// transfers, the dialogs and the error box, the status view, and closing
// during a transfer.

#include <chrono>
#include <thread>

#include "win32/win32_window_fixture.h"

TEST(Win32TextTest, Windows1250GoesToUtf16AndBack) {
  const std::string polish = "Zażółć gęślą jaźń ŁÓDŹ €"_w1250;
  EXPECT_EQ(WideFromCp1250(polish), L"Zażółć gęślą jaźń ŁÓDŹ €");
  EXPECT_EQ(Cp1250FromWide(WideFromCp1250(polish)), polish);
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Cp1250FromWide(WideFromCp1250(all)), all);
  // No Windows-1250 form: one '?' each, a surrogate pair included.
  EXPECT_EQ(Cp1250FromWide(L"a\u0416b\U0001F600c\xD800"), "a?b?c?");
}

TEST_F(WindowTest, StartUpFillsTheHiddenWindowAndSelectsTheFirstPortAndSpeed) {
  EXPECT_TRUE(hiddenDuringStartUp_);
  EXPECT_FALSE(window_.TerminateRequested());
  EXPECT_EQ(ShownLines(), (std::vector<std::string>{"Ścieżka: "_w1250 + dir_.File("vendrix.exe"),
                                                    "Linia poleceń:     "_w1250, "Zinterpretowano parametry: ",
                                                    "VENDRIX.EXE,,1,5 (9600)"}));
  EXPECT_EQ(TempDir::Read(dir_.File("log.txt")).substr(0, 9), "Ścieżka: "_w1250);
  EXPECT_EQ(Text(window_.Handle()), "VENDRIX.EXE v2.0.0.63");

  EXPECT_EQ(SendMessageW(window_.Port, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(Text(window_.Port), "COM1:");
  EXPECT_EQ(Text(window_.Speed), "115200");
  const std::vector<std::string> ports = ItemTexts(window_.Port);
  ASSERT_EQ(ports.size(), 20u);
  EXPECT_EQ(ports[0], "COM1:");
  EXPECT_EQ(ports[19], "COM20:");
  EXPECT_EQ(ItemTexts(window_.Speed), (std::vector<std::string>{"115200", "57600", "38400", "19200", "9600"}));
}

TEST_F(WindowTest, StartsOnThePortAndSpeedOfTheSettings) {
  dir_.Write("maltor.ini", "[Hardware]\r\nNumer_portu=3\r\nPrędkość=19200\r\n[Software]\r\nLog="_w1250 +
                               dir_.File("log.txt") + "\r\n");
  form_.FormCreate();
  EXPECT_EQ(Text(window_.Port), "COM3:");
  EXPECT_EQ(Text(window_.Speed), "19200");
}


TEST_F(WindowTest, SendsTheChosenFileToTheCollector) {
  UseCollector();
  const std::string base = dir_.Write("baza.txt", "1,Łódź\r\n2,ABC\r\n3,xyz\r\n"_w1250);
  answers_.push_back(base);
  Click(window_.Button1);

  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].kind, FileDialogKind::Open);
  EXPECT_EQ(dialogs_[0].startFile, "baza.txt");
  EXPECT_EQ(LastShownLine(), "Transmisja OK. Wysłano 3 rekordów"_w1250);
  EXPECT_EQ(Text(window_.CNT_Label), "3");
  EXPECT_TRUE(errors_.empty());
  // The collector writes what it stored after the session.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (TempDir::Read(store_) != "1,Łódź\r\n2,ABC\r\n3,xyz\r\n"_w1250 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(TempDir::Read(store_), "1,Łódź\r\n2,ABC\r\n3,xyz\r\n"_w1250);
}

TEST_F(WindowTest, AReceiveIsSavedWhereTheOperatorChooses) {
  UseCollector();
  const std::string chosen = dir_.File("odebrane.txt");
  answers_.push_back(chosen);
  Click(window_.Button2);
  EXPECT_EQ(LastShownLine(), "Transmisja OK. Odczytano 3 rekordów"_w1250);
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].kind, FileDialogKind::Save);
  EXPECT_EQ(dialogs_[0].startFile, "dane.txt");
  EXPECT_EQ(TempDir::Read(chosen), TempDir::Read(records_));
  EXPECT_NE(TempDir::Read(chosen).find("Żółw"_w1250), std::string::npos);
  // The window's transfer reached the run's log as it went.
  EXPECT_NE(TempDir::Read(dir_.File("log.txt")).find("Transmisja OK. Odczytano 3 rekordów\r\n"_w1250),
            std::string::npos);

  // The next save starts from the file chosen last; a cancel asks before
  // the records are dropped: "Nie" brings the dialog back, "Tak" drops them.
  yesNo_ = {false, true};
  Click(window_.Button2);
  ASSERT_EQ(dialogs_.size(), 3u);
  EXPECT_EQ(dialogs_[1].startFile, chosen);
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_EQ(questions_[0], "Odebrane rekordy (3) nie zostały zapisane. Czy je porzucić?"_w1250);
  EXPECT_EQ(RecordList->Count(), 0u);
  EXPECT_TRUE(errors_.empty());
}

// A save that fails says where and why in the standard error box before the
// dialog opens again (the status view lies under it, and keeps the record);
// the good save after it is the status view's last line.
TEST_F(WindowTest, AFailedSaveIsReportedInTheBoxAndTheDialogOpensAgain) {
  UseCollector();
  std::vector<std::size_t> dialogsBeforeBox;
  window_.SetErrorBoxRunner([this, &dialogsBeforeBox](HWND, const std::string& message) {
    errors_.push_back(message);
    dialogsBeforeBox.push_back(dialogs_.size());
  });
  const std::string unwritable = dir_.File("brak") + "\\dane.txt";
  const std::string good = dir_.File("dane.txt");
  answers_ = {unwritable, good};
  Click(window_.Button2);
  ASSERT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(dialogs_[1].startFile, unwritable);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "Nie można zapisać pliku danych z kolektora!\n"_w1250 + unwritable +
                            ": nie ma takiego pliku ani katalogu");
  EXPECT_EQ(dialogsBeforeBox, std::vector<std::size_t>{1});
  const std::vector<std::string> lines = ShownLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "ERR: Nie można zapisać pliku danych z kolektora!"_w1250);
  EXPECT_EQ(lines[lines.size() - 2], "INFO: " + unwritable + ": nie ma takiego pliku ani katalogu");
  const std::string saved = TempDir::Read(good);
  EXPECT_EQ(saved, TempDir::Read(records_));
  EXPECT_EQ(lines.back(), "INFO: Zapisano "_w1250 + std::to_string(std::count(saved.begin(), saved.end(), '\n')) +
                              " rekordów w "_w1250 + good);
}

TEST_F(WindowTest, APortTypedByHandSelectsTheItemItNames) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"COM3:", 2}, {"com20:", 19}, {"COM99:", -1}, {"COM3", -1}, {"", -1}};
  for (const auto& [text, index] : cases) {
    SetText(window_.Port, text);
    EXPECT_EQ(window_.PortItemIndex(), index) << text;
  }
  // Port 0 names no device: the opening fails, and no dialog opens.
  SetText(window_.Port, "COM99:");
  Click(window_.Button2);
  const std::vector<std::string> lines = ShownLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "ERR: Błąd otwarcia portu."_w1250);
  EXPECT_EQ(lines.back(), "INFO: COM0: nie ma portu o tym numerze (1 do 999)");
  EXPECT_EQ(ErrorSeen, 1);
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(WindowTest, ASpeedThatIsNoNumberShowsTheErrorBoxAndStartsNothing) {
  const std::size_t lines = ShownLines().size();
  SetText(window_.Speed, "12x");
  for (HWND button : {window_.Button1, window_.Button2}) Click(button);
  EXPECT_EQ(errors_, (std::vector<std::string>{"'12x' nie jest poprawną liczbą całkowitą"_w1250,
                                               "'12x' nie jest poprawną liczbą całkowitą"_w1250}));
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(ShownLines().size(), lines);
  EXPECT_EQ(ErrorSeen, 0);
}

TEST_F(WindowTest, ADoubleClickClearsTheStatusViewButNotTheCounter) {
  ShowStatus("%12");
  ASSERT_FALSE(ShownLines().empty());
  DoubleClick(window_.LSTAT);
  EXPECT_TRUE(ShownLines().empty());
  EXPECT_TRUE(form_.StatusLines().empty());
  EXPECT_EQ(Text(window_.CNT_Label), "12");
  ShowStatus("INFO: Nie wykryto doku IR");
  ShowStatus("");
  ShowStatus("Zinterpretowano parametry: \r\nX");
  EXPECT_EQ(ShownLines(), (std::vector<std::string>{"INFO: Nie wykryto doku IR", "", "Zinterpretowano parametry: ",
                                                    "X"}));
}

// After a long line (the program's path) every line shows from its start;
// the view goes sideways only while the operator scrolls it.
TEST_F(WindowTest, EveryLineShowsFromItsStartAfterALongOne) {
  const HWND view = window_.LSTAT;
  // Where the first character of a line (from the end) is drawn: left of
  // the view's edge when the view is scrolled past it.
  const auto left = [view](int fromEnd) {
    const auto lines = static_cast<int>(SendMessageW(view, EM_GETLINECOUNT, 0, 0));
    const LRESULT start = SendMessageW(view, EM_LINEINDEX, static_cast<WPARAM>(lines - 1 - fromEnd), 0);
    return static_cast<short>(LOWORD(SendMessageW(view, EM_POSFROMCHAR, static_cast<WPARAM>(start), 0)));
  };
  ShowStatus("Sciezka: Z:\\" + std::string(300, 'x'));
  EXPECT_GE(left(0), 0);
  ShowStatus("Zinterpretowano parametry");
  EXPECT_GE(left(0), 0);
  EXPECT_GE(left(1), 0);
  SendMessageW(view, WM_HSCROLL, SB_RIGHT, 0);
  EXPECT_LT(left(1), 0) << "the operator's scroll shows the end of the long line";
  ShowStatus("INFO: Nie wykryto doku IR");
  EXPECT_GE(left(0), 0);
  EXPECT_GE(left(2), 0);
}

TEST_F(WindowTest, DuringATransferTheButtonsAreDisabledAndTheWindowResponds) {
  UseCollector();
  answers_.push_back(dir_.File("dane.txt"));
  int ticks = 0;
  bool anyEnabled = false;
  Ticker probe(20, [&] {
    ++ticks;
    anyEnabled = anyEnabled || IsWindowEnabled(window_.Button1) || IsWindowEnabled(window_.Button2);
    // Neither button starts a second transaction inside the first.
    Click(window_.Button1);
    Click(window_.Button2);
    // The status view's own handler still runs.
    if (ticks == 1) DoubleClick(window_.LSTAT);
  });
  Click(window_.Button2);
  probe.Stop();

  EXPECT_GE(ticks, 3);
  EXPECT_FALSE(anyEnabled);
  EXPECT_TRUE(IsWindowEnabled(window_.Button1));
  EXPECT_TRUE(IsWindowEnabled(window_.Button2));
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].kind, FileDialogKind::Save);
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), TempDir::Read(records_));
  // Cleared in the middle: only what came after the double-click is left.
  const std::vector<std::string> lines = ShownLines();
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "Zinterpretowano parametry: "), lines.end());
  EXPECT_EQ(LastShownLine(), "Transmisja OK. Odczytano 3 rekordów"_w1250);
}

// Closing the window during a receive asks first, saying what becomes of
// the records. "Nie": the receive runs to its end and is saved as usual.
// "Tak": the transfer stops at its next check, what arrived is offered for
// saving as after a finished receive, and then the window closes.
TEST_F(WindowTest, ClosingTheWindowDuringATransferAsksFirst) {
  UseCollector();
  const std::string question =
      "Trwa transmisja. Przerwać ją i zamknąć program?\nOdebrane dotąd rekordy będzie można zapisać przed "
      "zamknięciem."_w1250;
  // "Nie" first: a closed window stays closed.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "Tak" : "Nie");
    questions_.clear();
    yesNo_ = {stop};
    answers_ = {dir_.File("dane.txt")};
    DeleteFileA(dir_.File("dane.txt").c_str());
    bool posted = false;
    Ticker closer(10, [&] {
      if (posted || !form_.TransferRunning() || RecordList->Count() == 0) return;
      posted = true;
      PostMessageW(window_.Handle(), WM_CLOSE, 0, 0);
    });
    Click(window_.Button2);
    closer.Stop();
    window_.ProcessMessages();

    ASSERT_TRUE(posted);
    EXPECT_EQ(questions_, std::vector<std::string>{question});
    EXPECT_EQ(window_.Closed(), stop);
    EXPECT_EQ(window_.QuitSeen(), stop);
    EXPECT_EQ(IsWindowVisible(window_.Handle()) != FALSE, !stop);
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].kind, FileDialogKind::Save);
    if (stop) {
      EXPECT_LT(RecordList->Count(), 3u);
      std::string arrived;
      for (const std::string& line : RecordList->Lines()) arrived += line + "\r\n";
      EXPECT_EQ(TempDir::Read(records_).rfind(arrived, 0), 0u);
      EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), arrived);
    } else {
      EXPECT_EQ(LastShownLine(), "Transmisja OK. Odczytano 3 rekordów"_w1250);
      EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), TempDir::Read(records_));
    }
    dialogs_.clear();
    StopRequested = false;
  }
}

// The session ends (the system's WM_ENDSESSION) during a receive: no
// question, no dialog; what arrived is saved beside the log in a file named
// by the time, and the log says where.
TEST_F(WindowTest, AtTheSessionsEndWhatArrivedIsSavedBesideTheLog) {
  UseCollector();
  bool sent = false;
  Ticker ender(10, [&] {
    if (sent || !form_.TransferRunning() || RecordList->Count() == 0) return;
    sent = true;
    EXPECT_EQ(SendMessageW(window_.Handle(), WM_QUERYENDSESSION, 0, 0), TRUE);
    SendMessageW(window_.Handle(), WM_ENDSESSION, TRUE, 0);
  });
  Click(window_.Button2);
  ender.Stop();

  ASSERT_TRUE(sent);
  EXPECT_TRUE(questions_.empty());
  EXPECT_TRUE(dialogs_.empty());
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA(dir_.File("odebrane_*.txt").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  const std::string saved = dir_.File(found.cFileName);
  EXPECT_FALSE(FindNextFileA(search, &found));
  FindClose(search);
  std::string arrived;
  for (const std::string& line : RecordList->Lines()) arrived += line + "\r\n";
  EXPECT_FALSE(arrived.empty());
  EXPECT_EQ(TempDir::Read(saved), arrived);
  const std::string line = "INFO: Zapisano " + std::to_string(RecordList->Count()) + " rekordów w "_w1250 + saved;
  EXPECT_EQ(LastShownLine(), line);
  const std::string log = TempDir::Read(dir_.File("log.txt"));
  EXPECT_TRUE(log.ends_with(line + "\r\n")) << log;
}
