// The start-up's log file (Log of the settings): replaced once the settings
// name it, then every line added as it is reported, flushed line by line so
// a run killed half-way leaves what it reported; written whole at the end
// instead when a write on the way failed.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class RunLog {
 public:
  RunLog() = default;
  ~RunLog();
  RunLog(const RunLog&) = delete;
  RunLog& operator=(const RunLog&) = delete;

  // A new start-up: no write has failed yet.
  void Begin();
  // The file the settings name, replaced by the lines reported so far and
  // kept open to add to; a failure is left for Finish.
  void Start(const std::vector<std::string>& linesSoFar);
  void Append(const std::string& line);
  // Closes the file; when a write on the way failed, writes lines whole,
  // and throws std::runtime_error, the box's text, when that fails too.
  void Finish(const std::vector<std::string>& lines);
  // The start-up failed: the file is closed as it is.
  void Abandon();

 private:
  void Save(const std::vector<std::string>& lines);

  std::string path_;
  std::FILE* file_ = nullptr;
  bool broken_ = false;
};
