// The main window's presenter, toolkit-free, and the message sink.
//
//   TForm1View     what the presenter needs of a window (Qt, Win32, or none)
//   TForm1         FormCreate, Button1Click, Button2Click, LSTATDblClick;
//                  keeps the status view's lines and the counter itself, so
//                  the log file has them even without a window
//   Form1          the one window, set before FormCreate runs
//   ErrorSeen      1 once an "ERR:" text was reported
//   ShowStatus     the StatusSink of the window and the console
//   GetVersionField  one text of the program's version information
//   StartUpExitCode  the exit code a start-up earns, for every face
//   CaptionFor       the window's caption
//   kApplicationTitle  the text the desktop shows for the running program
//
// Beside it in ui/: the console echo (console_echo.h), the start-up's log
// (run_log.h), the designed form both windows build (designed_form.h), and
// a presenter's life as every face runs it (presenter_life.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runcontrol/unattended.h"
#include "ui/run_log.h"

inline constexpr const char* kApplicationTitle = "Vendrix   RS232/IR";

class TForm1View {
 public:
  virtual ~TForm1View() = default;
  // Texts are Windows-1250; a face converts them at its edge.
  virtual void SetCaption(const std::string& caption) = 0;
  // Selects item portIndex of Port and item speedIndex of Speed.
  virtual void SelectPortAndSpeed(int portIndex, int speedIndex) = 0;
  // Position of the selected item of Port; -1 when the text selects none.
  virtual int PortItemIndex() = 0;
  virtual std::string SpeedText() = 0;
  virtual void AppendStatusLine(const std::string& line) = 0;
  virtual void ClearStatusLines() = 0;
  virtual void SetCounter(const std::string& count) = 0;
  // The standard dialogs; fileName holds the initial name and receives the
  // chosen one, both Windows-1250 text. False when the operator cancels.
  virtual bool RunOpenDialog(std::string& fileName) = 0;
  virtual bool RunSaveDialog(std::string& fileName) = 0;
  // The platform's standard error box.
  virtual void ShowError(const std::string& message) = 0;
  // A question answered "Tak" (true) or "Nie" (false); nothing when there is
  // no one to ask (no window, or it was closed).
  virtual std::optional<bool> AskYesNo(const std::string& question) = 0;
  // Both buttons, disabled while a transfer runs.
  virtual void SetTransferRunning(bool running) = 0;
  // Dispatches the pending messages once.
  virtual void ProcessMessages() = 0;
  // Asks the message loop to end.
  virtual void Terminate() = 0;
  // False for the face without a window: an error box would only repeat
  // on standard error what the status lines say on the console.
  virtual bool HasWindow() const { return true; }
  // Closes the window for good, asking nothing: the program ends.
  virtual void CloseWindow() {}
};

class TForm1 {
 public:
  explicit TForm1(TForm1View& view) : view_(view) {}
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  void FormCreate();
  // Program start as every face runs it: Form1 set first (the sink writes
  // into the still hidden window), FormCreate, and the exit code it earns;
  // an exception from it goes to the error box and earns 1.
  int StartUp();
  void Button1Click();  // send
  void Button2Click();  // receive
  void LSTATDblClick();

  // The sink's targets.
  void AddStatusText(const std::string& text);
  void SetCounterText(const std::string& count);

  const std::vector<std::string>& StatusLines() const { return lines_; }
  const std::string& Counter() const { return counter_; }
  bool TransferRunning() const { return transferRunning_; }
  // The log file could not be written at start-up.
  bool LogFailed() const { return logFailed_; }
  // The text of the question asked before received records are dropped.
  static std::string DropRecordsQuestion(std::size_t count);
  // The window is being closed (title bar, Alt+F4): true when it may close.
  // While a transfer runs the operator is asked first, "Nie" the default,
  // and told what becomes of the records; on "Tak" the transfer stops at its
  // next check, the records that arrived are offered for saving as after a
  // finished receive, and then the window closes (CloseWindow).
  bool FormCloseQuery();
  static std::string CloseDuringTransferQuestion(bool receiving);
  // The system's session ends: no dialog can be shown. A transfer stops at
  // its next check; records that arrived and are not saved yet go to a new
  // file beside the log (session_end.h), and the status line saying where
  // goes to the log.
  void SessionEnding();
  // Said after a failed receive in the window: the records that arrived
  // are not saved (no save dialog opens there).
  static std::string NotSavedText(std::size_t count);
  // FormCreate asked the message loop to end.
  bool TerminateRequested() const { return terminateRequested_; }

 private:
  void SelectSettingsPortAndSpeed();
  // After a receive: the save dialog until the records are saved or the
  // operator lets them go.
  void SaveReceivedRecords();
  // The received records, or those that came since, to the session's end
  // file.
  void SaveBesideLog();
  // After each window transfer: the log checked, and the window closed when
  // the operator closed it during the transfer.
  void WindowTransferEnded();
  // The speed text as a whole number; false, after the error box, when it
  // is none.
  bool ReadBaud(int& baud);
  // The log holds every line so far; false when it cannot, said once: an
  // "ERR: " line in the status view, on the console and in the log if it
  // still takes it, and the error box.
  bool CheckLog();
  TForm1View& view_;
  std::vector<std::string> lines_;
  std::string counter_;
  std::string openFileName_ = "baza.txt";
  std::string saveFileName_ = "dane.txt";
  bool transferRunning_ = false;
  RunLog log_;
  bool logFailed_ = false;
  bool terminateRequested_ = false;
  bool asking_ = false;
  bool receiving_ = false;        // the transfer running is a receive
  bool closeRequested_ = false;   // "Tak": the window closes after it
  bool sessionEnding_ = false;
  bool recordsUnsaved_ = false;   // received, neither saved nor let go
  std::string besideLog_;         // the session's end file, once made
  std::size_t savedBesideLog_ = 0;
};

extern TForm1* Form1;
extern std::int32_t ErrorSeen;

void ShowStatus(const std::string& text);

// Version key table entries 1..10; "Brak tej informacji..." when the program
// has no version information, empty for a key it does not hold.
std::string GetVersionField(int index);

// The caption: the program file's name (after the last "\", "/" or ":"),
// upper-cased, " v", and the file version.
std::string CaptionFor(const std::string& programPath);

// The exit codes a script can act on; every failure is non-zero. The table
// of --help, the manual page and the README lists them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;           // failed midway, or any other error
inline constexpr int kExitPossibleCopy = 2;     // complete, one record maybe twice
inline constexpr int kExitCollectorSilent = 3;  // the collector did not answer
inline constexpr int kExitPortFault = 4;        // the port missing, busy or refused
inline constexpr int kExitFileFault = 5;        // base, data file or table
inline constexpr int kExitLogOnly = 6;          // all went well but the log
inline constexpr int kExitInterrupted = 7;
inline constexpr int kExitFileInUse = 8;        // another run writes the file

// The exit code of a run's outcome.
int ExitCodeOf(RunOutcome outcome);

// Right after FormCreate: the outcome's code, 1 for an "ERR:" text no
// outcome accounts for, and 6 when only the log could not be written.
int StartUpExitCode(const TForm1& form);
