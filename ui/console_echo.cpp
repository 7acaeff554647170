/*
 * Writes counts and status lines to one stream and gives that stream up at the first failed write.
 * EchoCount and EchoLine both end in WriteConsole, which flushes every write and, on failure, sets
 * the lost flag and keeps the error for TakeConsoleLoss. When the stream is no terminal, counts
 * pass through g_progress, and EchoLine first takes out the count still held there, so counts and
 * lines keep their order. The state is shared in plain globals without a lock.
 */
#include "ui/console_echo.h"

#include <cerrno>
#include <chrono>

#include "polish/cp1250.h"
#include "polish/polskie.h"
#include "polish/system_error_text.h"

namespace {

std::FILE* g_console = nullptr;
bool g_consoleThrottled = false;
ProgressThrottle g_progress;
// The echo is a report: once the console refuses a write (a closed pipe, a
// full device, a terminal gone) nothing more is written there, and the
// transfer goes on. The reason waits to be told once.
bool g_consoleLost = false;
std::optional<int> g_lossUntold;

std::FILE* Console() { return g_console ? g_console : stdout; }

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
  if (g_consoleLost) return;
  std::FILE* out = Console();
  // Cleared first, so a value left by an earlier call is not taken for this failure's reason; a
  // failure that sets none is told as EIO.
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size() && std::fflush(out) == 0) return;
  g_consoleLost = true;
  g_lossUntold = errno != 0 ? errno : EIO;
}

}  // namespace

std::string ConsoleText(const std::string& cp1250) { return ConvertPolish(cp1250, kWindows1250Row, kPlainAsciiRow); }

void SetConsoleStream(std::FILE* stream, bool throttled) {
  g_console = stream;
  g_consoleThrottled = throttled;
  g_progress = ProgressThrottle{};
  g_consoleLost = false;
  g_lossUntold.reset();
}

std::optional<std::string> TakeConsoleLoss() {
  if (!g_lossUntold) return std::nullopt;
  const int err = *g_lossUntold;
  g_lossUntold.reset();
  return "INFO: Konsola nie przyjmuje komunikatów ("_w1250 + SystemErrorText(err) +
         "); dalsze są tylko w logu"_w1250;
}

void EchoCount(const std::string& count) {
  // The blanks cover the tail of a longer count: "99" after "100" leaves no stray digit.
  const std::string shown = count + "   \r";
  if (ConsoleIsTerminal()) {
    WriteConsole(shown);
  } else if (const std::optional<std::string> now = g_progress.Count(shown, NowMs())) {
    WriteConsole(*now);
  }
}

void EchoLine(const std::string& line) {
  std::string bytes = ConsoleText(line) + "\r\n";
  if (const std::optional<std::string> held = g_progress.TakeHeld()) bytes = *held + bytes;
  WriteConsole(bytes);
}

void PrintError(const std::string& message) {
  std::fprintf(stderr, "%s\n", ConsoleText(message).c_str());
  std::fflush(stderr);
}

std::optional<std::string> ProgressThrottle::Count(const std::string& text, std::uint64_t nowMs) {
  // This also drops a held count: 5 written, 6 held, then 5 again leaves nothing to write.
  if (lastWrittenMs_ && text == lastWritten_) {
    held_.reset();
    return std::nullopt;
  }
  // Counts at 0, 100 and 260 ms: the first and third are written, the second is held and then
  // dropped.
  if (lastWrittenMs_ && nowMs - *lastWrittenMs_ < kIntervalMs) {
    held_ = text;
    return std::nullopt;
  }
  lastWrittenMs_ = nowMs;
  lastWritten_ = text;
  held_.reset();
  return text;
}

std::optional<std::string> ProgressThrottle::TakeHeld() {
  std::optional<std::string> held = std::move(held_);
  // A moved-from optional still counts as filled; the reset is what empties it.
  held_.reset();
  if (held) lastWritten_ = *held;
  return held;
}
