#include "ui/unit1.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <exception>
#include <iterator>
#include <ios>

#include "link/opening.h"
#include "link/transactions.h"
#include "polish/cp1250.h"
#include "polish/polskie.h"
#include "files/atomic_file.h"
#include "runcontrol/cmdline.h"
#include "files/file_error.h"
#include "runcontrol/recordlist.h"
#include "runcontrol/settings.h"
#include "runcontrol/unattended.h"

TForm1* Form1 = nullptr;
std::int32_t ErrorSeen = 0;

namespace {

std::FILE* g_console = nullptr;
bool g_consoleThrottled = false;
ProgressThrottle g_progress;

std::FILE* Console() { return g_console ? g_console : stdout; }

bool StdoutIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(fileno(stdout)) != 0;
#endif
}

bool ConsoleIsTerminal() {
  if (g_console) return !g_consoleThrottled;
  static const bool terminal = StdoutIsTerminal();
  return terminal;
}

std::uint64_t NowMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

void WriteConsole(const std::string& bytes) {
  std::FILE* out = Console();
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fflush(out) != 0)
    throw std::ios_base::failure("cannot write to the console");
}

// The conversion the window applies to the speed text: a whole number or an
// error whose message the error box shows.
bool SpeedFromText(const std::string& text, int& baud) {
  return TryStrToInt(text, baud);
}

// The error box of a file that failed: what, then where and why.
std::string FileErrorBoxText(const std::string& what, const FileError& error) {
  return what + "\n" + FullPathText(error.Path()) + ": " + error.Reason();
}

// In the language of the program's other texts.
std::string NotAnInteger(const std::string& text) {
  return "'" + text + "' nie jest poprawną liczbą całkowitą"_w1250;
}

}  // namespace

void SetConsoleStream(std::FILE* stream, bool throttled) {
  g_console = stream;
  g_consoleThrottled = throttled;
  g_progress = ProgressThrottle{};
}

std::optional<std::string> ProgressThrottle::Count(const std::string& text, std::uint64_t nowMs) {
  if (lastWrittenMs_ && nowMs - *lastWrittenMs_ < kIntervalMs) {
    held_ = text;
    return std::nullopt;
  }
  lastWrittenMs_ = nowMs;
  held_.reset();
  return text;
}

std::optional<std::string> ProgressThrottle::TakeHeld() {
  std::optional<std::string> held = std::move(held_);
  held_.reset();
  return held;
}

void ShowStatus(const std::string& text) {
  if (text.size() >= 4 && text.compare(0, 4, "ERR:") == 0) ErrorSeen = 1;
  if (!text.empty() && text[0] == '%') {
    const std::string count = text.substr(1, 99);
    if (Form1) Form1->SetCounterText(count);
    const std::string shown = count + "   \r";
    if (ConsoleIsTerminal()) {
      WriteConsole(shown);
    } else if (const std::optional<std::string> now = g_progress.Count(shown, NowMs())) {
      WriteConsole(*now);
    }
  } else {
    if (Form1) Form1->AddStatusText(text);
    std::string line = ConvertPolish(text, 1, 7) + "\r\n";
    if (const std::optional<std::string> held = g_progress.TakeHeld()) line = *held + line;
    WriteConsole(line);
  }
}

std::string CaptionFor(const std::string& programPath) {
#ifdef _WIN32
  const std::size_t sep = programPath.find_last_of("\\:");
#else
  const std::size_t sep = programPath.find_last_of("/\\:");
#endif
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

int StartUpExitCode(const TForm1& form) {
  const bool withParameters = ProcessParameters().size() > 1;
  return form.LogFailed() || (withParameters && ErrorSeen != 0) ? 1 : 0;
}

TForm1::~TForm1() {
  if (log_) std::fclose(log_);
}

void TForm1::AddStatusText(const std::string& text) {
  // A text holding CR LF is several lines of the status view.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    lines_.push_back(line);
    AppendToLog(line);
    view_.AppendStatusLine(line);
    if (end == std::string::npos) break;
    start = end + 2;
  }
}

void TForm1::SetCounterText(const std::string& count) {
  counter_ = count;
  view_.SetCounter(count);
}

namespace {

std::string LogBytes(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return FileTextOf(bytes, RunSettings.FileEncoding);
}

}  // namespace

void TForm1::StartLog() {
  logPath_ = NamedFilePath(RunSettings.LogFile);
  try {
    // Replaced first (a link and the file's mode kept), then added to.
    WriteFileAtomically(logPath_, LogBytes(lines_));
    log_ = std::fopen(logPath_.c_str(), "ab");
  } catch (const FileError&) {
    // Tried once more, whole, at the end: a failure there is reported.
  }
  if (!log_) logBroken_ = true;
}

void TForm1::AppendToLog(const std::string& line) {
  if (!log_) return;
  // Flushed line by line: a run killed half-way leaves what it reported.
  const std::string bytes = FileTextOf(line + "\r\n", RunSettings.FileEncoding);
  if (std::fwrite(bytes.data(), 1, bytes.size(), log_) == bytes.size() && std::fflush(log_) == 0) return;
  std::fclose(log_);
  log_ = nullptr;
  logBroken_ = true;
}

void TForm1::FinishLog() {
  if (log_) {
    if (std::fclose(log_) != 0) logBroken_ = true;
    log_ = nullptr;
  }
  if (logPath_.empty()) logPath_ = NamedFilePath(RunSettings.LogFile);
  if (logBroken_) SaveLog();
}

void TForm1::SaveLog() {
  try {
    WriteFileAtomically(logPath_, LogBytes(lines_));
  } catch (const FileError& e) {
    throw std::runtime_error("Nie można zapisać pliku logu "_w1250 + FullPathText(e.Path()) + ": " + e.Reason());
  }
}

void TForm1::FormCreate() {
  view_.SelectPortAndSpeed(0, 0);
  ErrorSeen = 0;
  const std::vector<std::string>& params = ProcessParameters();
  view_.SetCaption(CaptionFor(params.empty() ? std::string() : params[0]));
  logBroken_ = false;
  try {
    RunUnattended(ShowStatus, [this] { StartLog(); });
  } catch (...) {
    if (log_) std::fclose(log_);
    log_ = nullptr;
    throw;
  }
  SelectSettingsPortAndSpeed();
  // The log is the start-up's: the lines of later transfers stay in the
  // window.
  try {
    FinishLog();
  } catch (const std::exception& e) {
    logFailed_ = true;
    view_.ShowError(e.what());
    return;
  }
  view_.ProcessMessages();
  if (params.size() > 1 && ErrorSeen == 0) {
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

int MinimumClientWidth(int designedWidth, const std::vector<DesignedSpan>& spans, int gap) {
  int leftGroupEnd = 0;
  int rightGroupStart = designedWidth;
  for (const DesignedSpan& s : spans) {
    if (s.followsLeft && s.followsRight) continue;
    if (s.followsRight)
      rightGroupStart = std::min(rightGroupStart, s.left);
    else
      leftGroupEnd = std::max(leftGroupEnd, s.end);
  }
  return designedWidth - std::max(0, rightGroupStart - leftGroupEnd - gap);
}

void TForm1::SelectSettingsPortAndSpeed() {
  // The operator starts where the settings say they work; a port or a rate
  // the lists do not hold leaves the first item.
  const int port = RunSettings.SettingsPortNumber;
  const int portIndex = port >= 1 && port <= kPortItems ? port - 1 : 0;
  const auto speed = std::find(std::begin(kSpeedItems), std::end(kSpeedItems), RunSettings.BaudRate);
  const int speedIndex = speed == std::end(kSpeedItems) ? 0 : static_cast<int>(speed - std::begin(kSpeedItems));
  view_.SelectPortAndSpeed(portIndex, speedIndex);
}

bool TForm1::ReadBaud(int& baud) {
  const std::string speed = view_.SpeedText();
  if (SpeedFromText(speed, baud)) return true;
  view_.ShowError(NotAnInteger(speed));
  return false;
}

void TForm1::Button1Click() {
  if (transferRunning_ || !RecordList) return;
  try {
    int baud = 0;
    if (!ReadBaud(baud)) return;
    std::string name = openFileName_;
    if (!view_.RunOpenDialog(name)) return;
    openFileName_ = name;
    RecordList->Clear();
    try {
      RecordList->LoadFromFile(NativePath(name), RunSettings.FileEncoding);
    } catch (const RecordListError& e) {
      view_.ShowError(FileErrorBoxText("Nie można odczytać pliku bazy dla kolektora!"_w1250, e));
      return;
    } catch (const BaseFileRefused& e) {
      ShowStatus(e.what());
      return;
    }
    if (RecordList->Count() == 0) {
      ShowStatus(EmptyBaseText());
      return;
    }
    if (RecordList->UnmappedRecords() > 0) ShowStatus(UnmappedRecordsText(RecordList->UnmappedRecords()));
    const int port = view_.PortItemIndex() + 1;
    TransferGuard guard(transferRunning_, view_);
    if (SendRecords(port, baud, *RecordList, ShowStatus) == 0) ReportPortFault(port, ShowStatus);
  } catch (const std::exception& e) {
    view_.ShowError(e.what());
  }
}

void TForm1::Button2Click() {
  if (transferRunning_ || !RecordList) return;
  try {
    int baud = 0;
    if (!ReadBaud(baud)) return;
    const int port = view_.PortItemIndex() + 1;
    // A manual receive starts afresh: records of an earlier transfer are
    // not saved again with the new ones.
    RecordList->Clear();
    int result = 0;
    {
      TransferGuard guard(transferRunning_, view_);
      result = ReceiveRecords(port, baud, *RecordList, ShowStatus);
      if (result == 0) ReportPortFault(port, ShowStatus);
    }
    if (result == 0 || result != baud) return;
    SaveReceivedRecords();
  } catch (const std::exception& e) {
    view_.ShowError(e.what());
  }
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
      if (RecordList->Count() == 0) return;
      const std::optional<bool> drop = view_.AskYesNo(DropRecordsQuestion(RecordList->Count()));
      // No answer: the program is ending; the records stay in the list.
      if (!drop) return;
      if (*drop) {
        RecordList->Clear();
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
      ShowStatus("ERR: Nie można zapisać pliku danych z kolektora!"_w1250);
      ShowStatus(FileErrorInfo(e));
      view_.ShowError(FileErrorBoxText("Nie można zapisać pliku danych z kolektora!"_w1250, e));
      failedBefore = true;
      continue;
    }
    // Otherwise the last line would still be the failure.
    if (failedBefore)
      ShowStatus("INFO: Zapisano "_w1250 + std::to_string(RecordList->Count()) + " rekordów do pliku "_w1250 +
                 FullPathText(path));
    return;
  }
}

void TForm1::LSTATDblClick() {
  lines_.clear();
  view_.ClearStatusLines();
}
