// The run's log file (Log of the settings): replaced once the settings name
// it, then every line added as it is reported, flushed line by line so a
// run killed half-way leaves what it reported; a line that does not fit
// whole is taken back, so the file holds whole lines only. When a write on
// the way failed, the file is written whole again where it can be (a
// regular file), and a failure that stays is the caller's to report, once.
//
// A device, a pipe or a terminal named as the log (/dev/null, a pipe to
// another program) is opened once and written as it is, never replaced.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "files/file_lock.h"
#include "runcontrol/unattended.h"

// The log could not be written; what() is the text after "ERR: ".
class LogWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RunLog {
 public:
  RunLog() = default;
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // A new start-up: no line, no write failed yet.
  void Begin();
  // The file the settings name, locked for this run, replaced by the lines
  // reported so far and kept open to add to; a failure is left for Check.
  // A file another run holds, or one that cannot be a log (made read-only,
  // a directory, a pipe nobody reads), is left alone: what forbids the run
  // is returned (else nothing).
  std::optional<RunRefusal> Start(const std::vector<std::string>& linesSoFar);
  // One more line; before Start only kept.
  void Append(const std::string& line);
  // Every line so far is in the file: after a failed write the file is
  // written whole again (kept open to add to). Throws LogWriteError when it
  // cannot be, the first time only: a failure is reported once.
  void Check();
  // The line of that failure, added if any of the file takes it whole.
  void AppendIfItFits(const std::string& line);
  // The file closed and its lock let go: the run is over.
  void Close();
  // The start-up failed: the file is closed as it is.
  void Abandon();

 private:
  // The line at the end of the file, or nothing of it; the reason when not.
  bool Write(const std::string& line, int& err);
  void Save();
  std::string ErrorText(const std::string& reason) const;

  std::string path_;
  std::vector<std::string> lines_;
  std::FILE* file_ = nullptr;
  bool started_ = false;
  bool inPlace_ = false;
  bool broken_ = false;
  bool reported_ = false;
  bool leftAlone_ = false;
  std::string reason_;  // of the write that failed
  std::unique_ptr<FileLock> lock_;
};
