// Runs a program to its end with a deadline and collects what it printed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ProgramRun {
  std::optional<int> exitCode;  // nothing: killed at the deadline or by a signal
  std::string out;
  std::string err;
};

// Signals sent to the program once its standard output holds a text: what
// an operator's Ctrl+C, a closed terminal or kill does mid-transfer.
struct SignalsOnOutput {
  std::string seen;
  std::vector<int> signals;  // sent one after another
};

// Where the program's output goes, and the limits it runs under, when not
// the usual pipes.
struct ProgramIo {
  // Standard output read up to this many bytes, then its pipe closed: a
  // reader that went away (head -c).
  std::optional<std::size_t> stdoutClosedAfter;
  // Standard output on this file instead (/dev/full); out stays empty.
  std::string stdoutFile;
  // The largest file the program may write (RLIMIT_FSIZE), in bytes.
  std::optional<std::uint64_t> fileSizeLimit;
};

// argv[0] is the path to execute (and the program's own path); cwd is the
// working directory; env entries "NAME=value" are added to the environment.
// Killed at the deadline. Unprivileged: run as "nobody" when the caller is
// root (root writes where no one else may).
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::vector<std::string>& env = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(30), bool unprivileged = false,
                      const SignalsOnOutput& interrupt = {}, const ProgramIo& io = {});
