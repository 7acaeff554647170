/*
 * Turns a path and a reason into the exception's text and an INFO line.
 */
#include "files/file_error.h"

#include "files/file_names.h"

// The base is built first, so it reads both strings before the members move them.
FileError::FileError(std::string path, std::string reason)
    : std::runtime_error(path.empty() ? reason : path + ": " + reason),
      path_(std::move(path)),
      reason_(std::move(reason)) {}

std::string FileErrorInfo(const FileError& error) {
  if (error.Path().empty()) return "INFO: " + error.Reason();
  return "INFO: " + FullPathText(error.Path()) + ": " + error.Reason();
}
