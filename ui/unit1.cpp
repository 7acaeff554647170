#include "ui/unit1.h"

#include <exception>
#include <ios>

#include "link/transactions.h"
#include "polish/cp1250.h"
#include "polish/polskie.h"
#include "runcontrol/atomic_file.h"
#include "runcontrol/cmdline.h"
#include "runcontrol/file_error.h"
#include "runcontrol/recordlist.h"
#include "runcontrol/settings.h"
#include "runcontrol/unattended.h"

TForm1* Form1 = nullptr;
std::int32_t ErrorSeen = 0;

namespace {

std::FILE* g_console = nullptr;

std::FILE* Console() { return g_console ? g_console : stdout; }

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

std::string NotAnInteger(const std::string& text) {
  return "'" + text + "' is not a valid integer value";
}

}  // namespace

void SetConsoleStream(std::FILE* stream) { g_console = stream; }

void ShowStatus(const std::string& text) {
  if (text.size() >= 4 && text.compare(0, 4, "ERR:") == 0) ErrorSeen = 1;
  if (!text.empty() && text[0] == '%') {
    const std::string count = text.substr(1, 99);
    if (Form1) Form1->SetCounterText(count);
    WriteConsole(count + "   \r");
  } else {
    if (Form1) Form1->AddStatusText(text);
    WriteConsole(ConvertPolish(text, 1, 7) + "\r\n");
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
  return bytes;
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
  const std::string bytes = line + "\r\n";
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
  view_.SelectFirstPortAndSpeed();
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
      RecordList->LoadFromFile(NativePath(name));
    } catch (const RecordListError& e) {
      view_.ShowError("Nie można odczytać pliku bazy dla kolektora!\n"_w1250 + FullPathText(e.Path()) + ": " +
                      e.Reason());
      return;
    } catch (const BaseFileRefused& e) {
      ShowStatus(e.what());
      return;
    }
    if (RecordList->Count() == 0) {
      ShowStatus(EmptyBaseText());
      return;
    }
    const int port = view_.PortItemIndex() + 1;
    TransferGuard guard(transferRunning_, view_);
    SendRecords(port, baud, *RecordList, ShowStatus);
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
    try {
      RecordList->SaveToFile(NativePath(name));
      return;
    } catch (const RecordListError& e) {
      ShowStatus("ERR: Nie można zapisać pliku danych z kolektora!"_w1250);
      ShowStatus(FileErrorInfo(e));
    }
  }
}

void TForm1::LSTATDblClick() {
  lines_.clear();
  view_.ClearStatusLines();
}
