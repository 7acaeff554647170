#include "ui/unit1.h"

#include <exception>
#include <ios>

#include "link/transactions.h"
#include "polish/cp1250.h"
#include "polish/polskie.h"
#include "runcontrol/atomic_file.h"
#include "runcontrol/cmdline.h"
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

void TForm1::AddStatusText(const std::string& text) {
  // A text holding CR LF is several lines of the status view.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    lines_.push_back(line);
    view_.AppendStatusLine(line);
    if (end == std::string::npos) break;
    start = end + 2;
  }
}

void TForm1::SetCounterText(const std::string& count) {
  counter_ = count;
  view_.SetCounter(count);
}

void TForm1::SaveLog() {
  std::string bytes;
  for (const std::string& line : lines_) bytes += line + "\r\n";
  try {
    WriteFileAtomically(NativePath(RunSettings.LogFile), bytes);
  } catch (const std::exception& e) {
    throw std::runtime_error("Nie można zapisać pliku logu "_w1250 + RunSettings.LogFile + ": " + e.what());
  }
}

void TForm1::FormCreate() {
  view_.SelectFirstPortAndSpeed();
  ErrorSeen = 0;
  const std::vector<std::string>& params = ProcessParameters();
  view_.SetCaption(CaptionFor(params.empty() ? std::string() : params[0]));
  RunUnattended(ShowStatus);
  try {
    SaveLog();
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
    RecordList->LoadFromFile(NativePath(name));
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
    std::string name = saveFileName_;
    if (!view_.RunSaveDialog(name)) return;
    saveFileName_ = name;
    RecordList->SaveToFile(NativePath(name));
  } catch (const std::exception& e) {
    view_.ShowError(e.what());
  }
}

void TForm1::LSTATDblClick() {
  lines_.clear();
  view_.ClearStatusLines();
}
