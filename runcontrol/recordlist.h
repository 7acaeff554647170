// The record list: ordered text lines, one record each.
//
// Load replaces the contents with the file's lines (split at CR LF, CR or LF;
// a last line without a line end counts). A file that starts with a
// byte-order mark (UTF-8, or UTF-16 in either byte order, as editors save
// "Unicode") is converted to Windows-1250 first, the mark left out; so is a
// file without a mark in the UTF-8 encoding, and, in the Windows-1250 one, a
// file that is valid UTF-8 holding bytes above 127 (what Linux editors and
// today's Notepad save). Any other file is taken byte for byte. A character
// with no Windows-1250 form becomes "?". A byte 0 belongs to no record: such
// a file is refused (BaseFileRefused) rather than cut short.
// Save writes every line followed by CR LF, in the encoding given,
// atomically (files/atomic_file.h), so a failed save leaves the old
// file as it was.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "polish/cp1250.h"
#include "files/file_error.h"

// The file could not be read or written.
class RecordListError : public FileError {
 public:
  using FileError::FileError;
};

// The file was read but holds what no record may; what() is the "ERR: "
// text that says so.
class BaseFileRefused : public std::runtime_error {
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

  // On failure the list is left empty and RecordListError or
  // BaseFileRefused is thrown.
  void LoadFromFile(const std::string& path, TextEncoding encoding = TextEncoding::Windows1250);
  void SaveToFile(const std::string& path, TextEncoding encoding = TextEncoding::Windows1250) const;
  // How many records of the last load held a "?" put for a character with
  // no Windows-1250 form.
  std::size_t UnmappedRecords() const { return unmappedRecords_; }

 private:
  std::vector<std::string> lines_;
  std::size_t unmappedRecords_ = 0;
};

// The "INFO: " text of a load that put "?" into records; empty when it put
// none.
std::string UnmappedRecordsText(std::size_t records);

// The "ERR: " text of a base that holds no record: nothing to send.
std::string EmptyBaseText();

// The "ERR: " texts of a base file that could not be read and of a data
// file or table that could not be written; where and why follow them
// (FileErrorInfo).
std::string CannotReadBaseText();
std::string CannotWriteDataText();

// The "INFO: " text of records saved after a failure: a failed receive, or a
// save in the window that failed before. where is the path as shown.
std::string SavedRecordsText(std::size_t records, const std::string& where);

// The shared list: created by the unattended run, freed by ShutdownLink.
extern std::unique_ptr<TRecordList> RecordList;
