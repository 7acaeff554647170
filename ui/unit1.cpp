#include "ui/unit1.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <functional>
#include <iterator>

#include "link/transactions.h"
#include "polish/cp1250.h"
#include "runcontrol/cmdline.h"
#include "files/file_error.h"
#include "runcontrol/recordlist.h"
#include "runcontrol/send_base.h"
#include "runcontrol/setting_numbers.h"
#include "runcontrol/settings.h"
#include "runcontrol/unattended.h"
#include "runcontrol/unattended_outcome.h"
#include "ui/console_echo.h"
#include "ui/designed_form.h"
#include "ui/session_end.h"
#include "ui/version_info.h"

TForm1* Form1 = nullptr;
std::int32_t ErrorSeen = 0;

namespace {

// The error box of a file that failed: the status view's error without its
// "ERR: ", then where and why.
std::string FileErrorBoxText(const std::string& errorText, const FileError& error) {
  return errorText.substr(errorText.find(' ') + 1) + "\n" + FullPathText(error.Path()) + ": " + error.Reason();
}

// Runs its action when the scope ends, however it ends.
class AtScopeEnd {
 public:
  explicit AtScopeEnd(std::function<void()> action) : action_(std::move(action)) {}
  ~AtScopeEnd() { action_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  std::function<void()> action_;
};

// In the language of the program's other texts.
std::string NotAnInteger(const std::string& text) {
  return "'" + text + "' nie jest poprawną liczbą całkowitą"_w1250;
}

}  // namespace

void ShowStatus(const std::string& text) {
  if (text.size() >= 4 && text.compare(0, 4, "ERR:") == 0) ErrorSeen = 1;
  if (!text.empty() && text[0] == '%') {
    const std::string count = text.substr(1, 99);
    if (Form1) Form1->SetCounterText(count);
    EchoCount(count);
  } else {
    if (Form1) Form1->AddStatusText(text);
    EchoLine(text);
  }
  // Said where the lines still go; the console gets it no more.
  if (const std::optional<std::string> lost = TakeConsoleLoss())
    if (Form1) Form1->AddStatusText(*lost);
}

std::string CaptionFor(const std::string& programPath) {
  const std::size_t sep = programPath.find_last_of(kProgramPathSeparators);
  const std::string name = sep == std::string::npos ? programPath : programPath.substr(sep + 1);
  return UpperAscii(name) + " v" + GetVersionField(3);
}

int TForm1::StartUp() {
  Form1 = this;
  try {
    FormCreate();
    return StartUpExitCode(*this);
  } catch (const std::exception& e) {
    view_.ShowError(e.what());
    return 1;
  }
}

int ExitCodeOf(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::NoTransfer:
    case RunOutcome::Success: return kExitOk;
    case RunOutcome::PossibleCopy: return kExitPossibleCopy;
    case RunOutcome::CollectorSilent: return kExitCollectorSilent;
    case RunOutcome::PortFault: return kExitPortFault;
    case RunOutcome::FileFault: return kExitFileFault;
    case RunOutcome::FileInUse: return kExitFileInUse;
    case RunOutcome::Interrupted: return kExitInterrupted;
    case RunOutcome::FailedMidway: break;
  }
  return kExitFailed;
}

int StartUpExitCode(const TForm1& form) {
  const bool withParameters = ProcessParameters().size() > 1;
  int code = ExitCodeOf(LastRunOutcome());
  // An "ERR: " text no outcome accounts for is still a failure.
  if (code == kExitOk && withParameters && ErrorSeen != 0) code = kExitFailed;
  // A log that could not be written is told apart only when all else went
  // well: a failed transfer keeps its own code.
  if (code == kExitOk && form.LogFailed()) code = kExitLogOnly;
  return code;
}

void TForm1::AddStatusText(const std::string& text) {
  // A text holding CR LF is several lines of the status view.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    lines_.push_back(line);
    log_.Append(line);
    view_.AppendStatusLine(line);
    if (end == std::string::npos) break;
    start = end + 2;
  }
}

void TForm1::SetCounterText(const std::string& count) {
  counter_ = count;
  view_.SetCounter(count);
}

void TForm1::FormCreate() {
  view_.SelectPortAndSpeed(0, 0);
  ErrorSeen = 0;
  const std::vector<std::string>& params = ProcessParameters();
  view_.SetCaption(CaptionFor(params.empty() ? std::string() : params[0]));
  log_.Begin();
  // The transfer holds the interrupts until the log's last line is in.
  const AtScopeEnd runEnded(EndUnattendedRun);
  try {
    RunUnattended(ShowStatus, [this] { return log_.Start(lines_); });
  } catch (...) {
    log_.Abandon();
    throw;
  }
  SelectSettingsPortAndSpeed();
  // The log stays open for the window's transfers, whose lines it gets too.
  if (!CheckLog()) {
    logFailed_ = true;
    return;
  }
  view_.ProcessMessages();
  if (params.size() > 1 && (ErrorSeen == 0 || RunSettings.WindowAfterError == 0)) {
    terminateRequested_ = true;
    view_.Terminate();
  }
}

namespace {

// Keeps the buttons disabled for the life of one transfer, whatever way it
// ends.
class TransferGuard {
 public:
  TransferGuard(bool& running, TForm1View& view) : running_(running), view_(view) {
    running_ = true;
    view_.SetTransferRunning(true);
  }
  ~TransferGuard() {
    running_ = false;
    view_.SetTransferRunning(false);
  }
  TransferGuard(const TransferGuard&) = delete;
  TransferGuard& operator=(const TransferGuard&) = delete;

 private:
  bool& running_;
  TForm1View& view_;
};

}  // namespace

void TForm1::SelectSettingsPortAndSpeed() {
  // The operator starts where the settings say they work, or, after a
  // scripted run, where that run worked; a port or a rate the lists do not
  // hold leaves the first item.
  const bool scripted = ProcessParameters().size() > 1;
  const int port = scripted ? RunSettings.PortNumber : RunSettings.SettingsPortNumber;
  const int portIndex = port >= 1 && port <= kPortItems ? port - 1 : 0;
  const auto speed = std::find(std::begin(kSpeedItems), std::end(kSpeedItems), RunSettings.BaudRate);
  const int speedIndex = speed == std::end(kSpeedItems) ? 0 : static_cast<int>(speed - std::begin(kSpeedItems));
  view_.SelectPortAndSpeed(portIndex, speedIndex);
}

bool TForm1::CheckLog() {
  try {
    log_.Check();
    return true;
  } catch (const LogWriteError& e) {
    // Not through the sink: the log failing is no failure of a transfer.
    const std::string line = "ERR: " + std::string(e.what());
    log_.AppendIfItFits(line);
    lines_.push_back(line);
    view_.AppendStatusLine(line);
    EchoLine(line);
    if (view_.HasWindow()) view_.ShowError(e.what());
    return false;
  }
}

bool TForm1::ReadBaud(int& baud) {
  const std::string speed = view_.SpeedText();
  if (TryStrToInt(speed, baud)) return true;
  view_.ShowError(NotAnInteger(speed));
  return false;
}

void TForm1::Button1Click() {
  if (transferRunning_ || !RecordList) return;
  const AtScopeEnd ended([this] { WindowTransferEnded(); });
  receiving_ = false;
  try {
    int baud = 0;
    if (!ReadBaud(baud)) return;
    std::string name = openFileName_;
    if (!view_.RunOpenDialog(name)) return;
    openFileName_ = name;
    const auto load = [this, &name](TRecordList& list) {
      try {
        list.LoadFromFile(NativePath(name), RunSettings.FileEncoding);
      } catch (const RecordListError& e) {
        view_.ShowError(FileErrorBoxText(CannotReadBaseText(), e));
        return false;
      }
      return true;
    };
    const std::optional<TransferResult> sent =
        SendBase(*RecordList, load, ShowStatus, [this, baud](const SendCall& send) {
          const int port = view_.PortItemIndex() + 1;
          TransferGuard guard(transferRunning_, view_);
          return send(port, baud, ShowStatus);
        });
    if (sent) SayWhatToCheck(OutcomeOf(*sent), ShowStatus);
  } catch (const std::exception& e) {
    view_.ShowError(e.what());
  }
}

void TForm1::Button2Click() {
  if (transferRunning_ || !RecordList) return;
  const AtScopeEnd ended([this] { WindowTransferEnded(); });
  receiving_ = true;
  try {
    int baud = 0;
    if (!ReadBaud(baud)) return;
    const int port = view_.PortItemIndex() + 1;
    // A manual receive starts afresh: records of an earlier transfer are
    // not saved again with the new ones.
    RecordList->Clear();
    recordsUnsaved_ = true;
    TransferResult received;
    {
      TransferGuard guard(transferRunning_, view_);
      received = ReceiveRecords(port, baud, *RecordList, ShowStatus);
    }
    SayWhatToCheck(OutcomeOf(received), ShowStatus);
    if (sessionEnding_) return SaveBesideLog();
    // Stopped by the operator's close: what arrived is offered as after a
    // finished receive.
    if (closeRequested_ && RecordList->Count() > 0) return SaveReceivedRecords();
    if (received.rate == 0 || received.rate != baud) {
      recordsUnsaved_ = false;
      // The operator must know to receive again: nothing of this is kept.
      if (RecordList->Count() > 0) ShowStatus(NotSavedText(RecordList->Count()));
      return;
    }
    SaveReceivedRecords();
  } catch (const std::exception& e) {
    view_.ShowError(e.what());
  }
}

bool TForm1::FormCloseQuery() {
  if (!transferRunning_) return true;
  // A second close while the question is open, or while the transfer stops
  // for the first, is the same close.
  if (asking_ || closeRequested_) return false;
  asking_ = true;
  const std::optional<bool> stop = view_.AskYesNo(CloseDuringTransferQuestion(receiving_));
  asking_ = false;
  if (!stop || !*stop) return false;
  // The window stays for the records' dialog; it closes after it.
  StopRequested = true;
  closeRequested_ = true;
  return false;
}

std::string TForm1::CloseDuringTransferQuestion(bool receiving) {
  return "Trwa transmisja. Przerwać ją i zamknąć program?\n"_w1250 +
         (receiving ? "Odebrane dotąd rekordy będzie można zapisać przed zamknięciem."_w1250
                    : "Kolektor zachowa przyjęte dotąd rekordy; log powie, od którego wysłać resztę."_w1250);
}

void TForm1::SessionEnding() {
  sessionEnding_ = true;
  if (transferRunning_) StopRequested = true;
  // Saved now: the system may end the program before the transfer
  // returns.
  if (recordsUnsaved_) SaveBesideLog();
}

void TForm1::SaveBesideLog() {
  if (!RecordList || RecordList->Count() == 0 || RecordList->Count() == savedBesideLog_) return;
  try {
    if (besideLog_.empty()) besideLog_ = SessionEndFile(NamedFilePath(RunSettings.LogFile), std::time(nullptr));
    RecordList->SaveToFile(besideLog_, RunSettings.FileEncoding);
    savedBesideLog_ = RecordList->Count();
    ShowStatus(SavedRecordsText(savedBesideLog_, FullPathText(besideLog_)));
  } catch (const RecordListError& e) {
    ReportCannotWrite(ShowStatus, &e);
  }
}

void TForm1::WindowTransferEnded() {
  CheckLog();
  if (closeRequested_ && !transferRunning_) view_.CloseWindow();
}

std::string TForm1::NotSavedText(std::size_t count) {
  return "INFO: Odebrane rekordy ("_w1250 + std::to_string(count) + ") nie zostały zapisane"_w1250;
}

std::string TForm1::DropRecordsQuestion(std::size_t count) {
  return "Odebrane rekordy ("_w1250 + std::to_string(count) + ") nie zostały zapisane. Czy je porzucić?"_w1250;
}

void TForm1::SaveReceivedRecords() {
  // The collector has handed its records over: they are gone only when the
  // operator says so.
  bool failedBefore = false;
  for (;;) {
    std::string name = saveFileName_;
    if (!view_.RunSaveDialog(name)) {
      if (RecordList->Count() == 0) {
        recordsUnsaved_ = false;
        return;
      }
      const std::optional<bool> drop = view_.AskYesNo(DropRecordsQuestion(RecordList->Count()));
      // No answer: the program is ending; the records stay in the list.
      if (!drop) return;
      if (*drop) {
        RecordList->Clear();
        recordsUnsaved_ = false;
        return;
      }
      continue;
    }
    saveFileName_ = name;
    const std::string path = NativePath(name);
    try {
      RecordList->SaveToFile(path, RunSettings.FileEncoding);
    } catch (const RecordListError& e) {
      // The status view lies under the dialog that opens again: the box
      // says why, and the status view keeps the record of it.
      ReportCannotWrite(ShowStatus, &e);
      view_.ShowError(FileErrorBoxText(CannotWriteDataText(), e));
      failedBefore = true;
      continue;
    }
    recordsUnsaved_ = false;
    // Otherwise the last line would still be the failure.
    if (failedBefore) ShowStatus(SavedRecordsText(RecordList->Count(), FullPathText(path)));
    return;
  }
}

void TForm1::LSTATDblClick() {
  lines_.clear();
  view_.ClearStatusLines();
}
