// The console's share of the status: what ShowStatus echoes, and the error
// texts that have no window to show them.
//
//   SetConsoleStream    where the echo goes (standard output unless a test
//                       says otherwise)
//   EchoCount/EchoLine  a progress count and a status line on the console;
//                       a console that refuses a write gets no more
//   TakeConsoleLoss     the "INFO: " text that the console was lost, once
//   PrintError          an error text on standard error
//   ConsoleText         a Windows-1250 text as the console gets it: Polish
//                       letters as the plain ones they are built on
//   ProgressThrottle    counts for a console that is a file or a pipe
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// The rows of PolishCodeTable the console's texts are converted between.
inline constexpr int kWindows1250Row = 1;
inline constexpr int kPlainAsciiRow = 7;

std::string ConsoleText(const std::string& cp1250);

// Progress counts go to a terminal as they come; to a file or a pipe
// through a ProgressThrottle. A stream a test sets counts as a terminal
// unless throttled says otherwise.
void SetConsoleStream(std::FILE* stream, bool throttled = false);

// count as the counter shows it; written over the last one.
void EchoCount(const std::string& count);
// A status line, Windows-1250; after the count held back, if any.
void EchoLine(const std::string& line);
// Neither throws: the console is a report, and a write it refuses (a closed
// pipe, a full device, a terminal gone) must not end a transfer. From the
// first refusal on nothing is written there; the "INFO: " text saying so
// and why is given here once, for the lines that still reach the log.
std::optional<std::string> TakeConsoleLoss();

// The message and a new line on standard error, flushed.
void PrintError(const std::string& message);

// Progress counts for a console that is a file or a pipe: the first count,
// then one at most every kIntervalMs, and the last one before the next log
// line, so a long transfer leaves a few counts a second in a redirected log
// rather than one per record. A count equal to the one written last is not
// written again: a stalled transfer repeats nothing.
class ProgressThrottle {
 public:
  static constexpr std::uint64_t kIntervalMs = 250;
  // The count to write now, or nothing: the count is held back.
  std::optional<std::string> Count(const std::string& text, std::uint64_t nowMs);
  // The count held back, if any, to be written before a log line.
  std::optional<std::string> TakeHeld();

 private:
  std::optional<std::uint64_t> lastWrittenMs_;
  std::string lastWritten_;
  std::optional<std::string> held_;
};

// Standard output is a terminal (one file per system).
bool StdoutIsTerminal();
