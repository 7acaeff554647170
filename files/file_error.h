// A file that could not be read or written, and the line that tells why.
//
//   FileError      the path as the system names it and the reason (Polish
//                  for the usual troubles, polish/system_error_text.h)
//   FileErrorInfo  "INFO: " + the full path + ": " + the reason, the line
//                  that follows the "ERR: " text of the failure
#pragma once

#include <stdexcept>
#include <string>

class FileError : public std::runtime_error {
 public:
  // An empty path: the failure concerns no one file.
  FileError(std::string path, std::string reason);
  const std::string& Path() const { return path_; }
  const std::string& Reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

std::string FileErrorInfo(const FileError& error);
