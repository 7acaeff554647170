// The start-up's log file (Log of the settings): replaced once the settings
// name it, then every line added as it is reported, flushed line by line so
// a run killed half-way leaves what it reported; written whole at the end
// instead when a write on the way failed.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_lock.h"
#include "runcontrol/unattended.h"

class RunLog {
 public:
  RunLog() = default;
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // A new start-up: no write has failed yet.
  void Begin();
  // The file the settings name, locked for this run, replaced by the lines
  // reported so far and kept open to add to; a failure is left for Finish.
  // A file another run holds, or one the user made read-only, is left
  // alone: what forbids the run is returned (else nothing).
  std::optional<RunRefusal> Start(const std::vector<std::string>& linesSoFar);
  void Append(const std::string& line);
  // Closes the file and lets its lock go; when a write on the way failed,
  // writes lines whole, and throws std::runtime_error, the box's text, when
  // that fails too. A file left alone by Start stays so.
  void Finish(const std::vector<std::string>& lines);
  // The start-up failed: the file is closed as it is.
  void Abandon();

 private:
  void Save(const std::vector<std::string>& lines);

  std::string path_;
  std::FILE* file_ = nullptr;
  bool broken_ = false;
  bool leftAlone_ = false;
  std::unique_ptr<FileLock> lock_;
};
