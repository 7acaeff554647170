// The record list: ordered text lines, one record each.
//
// Load replaces the contents with the file's lines (split at CR LF, CR or LF;
// reading stops at the first byte 0; a last line without a line end counts).
// Save writes every line followed by CR LF, atomically: a temporary file in
// the same directory renamed over the target, so a failed save leaves the old
// file as it was. Both throw RecordListError on failure.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class RecordListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRecordList {
 public:
  void Clear() { lines_.clear(); }
  void Add(std::string line) { lines_.push_back(std::move(line)); }
  std::size_t Count() const { return lines_.size(); }
  const std::string& operator[](std::size_t i) const { return lines_[i]; }
  const std::vector<std::string>& Lines() const { return lines_; }

  // On failure the list is left empty and RecordListError is thrown.
  void LoadFromFile(const std::string& path);
  void SaveToFile(const std::string& path) const;

 private:
  std::vector<std::string> lines_;
};

// The shared list: created by the unattended run, freed by ShutdownLink.
extern std::unique_ptr<TRecordList> RecordList;
