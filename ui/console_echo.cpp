#include "ui/console_echo.h"

#include <chrono>
#include <ios>

#include "polish/polskie.h"

namespace {

std::FILE* g_console = nullptr;
bool g_consoleThrottled = false;
ProgressThrottle g_progress;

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
  std::FILE* out = Console();
  if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fflush(out) != 0)
    throw std::ios_base::failure("cannot write to the console");
}

}  // namespace

std::string ConsoleText(const std::string& cp1250) { return ConvertPolish(cp1250, kWindows1250Row, kPlainAsciiRow); }

void SetConsoleStream(std::FILE* stream, bool throttled) {
  g_console = stream;
  g_consoleThrottled = throttled;
  g_progress = ProgressThrottle{};
}

void EchoCount(const std::string& count) {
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
  if (lastWrittenMs_ && text == lastWritten_) {
    held_.reset();
    return std::nullopt;
  }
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
  held_.reset();
  if (held) lastWritten_ = *held;
  return held;
}
