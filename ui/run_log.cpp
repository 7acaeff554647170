#include "ui/run_log.h"

#include <cerrno>
#include <stdexcept>

#include "polish/cp1250.h"
#include "files/atomic_file.h"
#include "files/file_error.h"
#include "polish/system_error_text.h"
#include "runcontrol/settings.h"
#include "runcontrol/unattended.h"

namespace {

std::string LogBytes(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return FileTextOf(bytes, RunSettings.FileEncoding);
}

}  // namespace

RunLog::~RunLog() {
  if (file_) std::fclose(file_);
}

void RunLog::Begin() {
  broken_ = false;
  leftAlone_ = false;
}

std::optional<RunRefusal> RunLog::Start(const std::vector<std::string>& linesSoFar) {
  path_ = NamedFilePath(RunSettings.LogFile);
  try {
    lock_ = FileLock::Take(path_);
    if (!lock_) {
      leftAlone_ = true;
      return RunRefusal{FileInUseText(path_), RunOutcome::FileInUse};
    }
    if (MadeReadOnly(path_)) {
      leftAlone_ = true;
      return RunRefusal{"ERR: Nie można zapisać pliku logu "_w1250 + FullPathText(path_) + ": " +
                            SystemErrorText(EACCES),
                        RunOutcome::FileFault};
    }
  } catch (const FileError&) {
    // A link that is refused: the write below says so.
  }
  try {
    // Replaced first (a link and the file's mode kept), then added to.
    WriteFileAtomically(path_, LogBytes(linesSoFar));
    file_ = std::fopen(path_.c_str(), "ab");
  } catch (const FileError&) {
    // Tried once more, whole, at the end: a failure there is reported.
  }
  if (!file_) broken_ = true;
  return std::nullopt;
}

void RunLog::Append(const std::string& line) {
  if (!file_) return;
  const std::string bytes = FileTextOf(line + "\r\n", RunSettings.FileEncoding);
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size() && std::fflush(file_) == 0) return;
  std::fclose(file_);
  file_ = nullptr;
  broken_ = true;
}

void RunLog::Finish(const std::vector<std::string>& lines) {
  if (file_) {
    if (std::fclose(file_) != 0) broken_ = true;
    file_ = nullptr;
  }
  if (path_.empty()) path_ = NamedFilePath(RunSettings.LogFile);
  if (broken_ && !leftAlone_) Save(lines);
  lock_.reset();
}

void RunLog::Abandon() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  lock_.reset();
}

void RunLog::Save(const std::vector<std::string>& lines) {
  try {
    WriteFileAtomically(path_, LogBytes(lines));
  } catch (const FileError& e) {
    throw std::runtime_error("Nie można zapisać pliku logu "_w1250 + FullPathText(e.Path()) + ": " + e.Reason());
  }
}
