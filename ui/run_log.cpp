/*
 * Keeps a run's log both in memory and in a file, so that a file that fails can be written again
 * whole. Begin resets the state, Start takes the lock and opens the file, and Append adds lines
 * without reporting a failure. Check is where a failure comes out: it first tries to rewrite the
 * file from the lines in memory, and throws if that fails too. A target written in place gets no
 * such second try.
 */
#include "ui/run_log.h"

#include <cerrno>

#include "files/atomic_file.h"
#include "files/file_error.h"
#include "polish/cp1250.h"
#include "polish/system_error_text.h"
#include "runcontrol/settings.h"
#include "runcontrol/unattended.h"

namespace {

std::string LineBytes(const std::string& line) { return FileTextOf(line + "\r\n", RunSettings.FileEncoding); }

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
  Close();
  path_.clear();
  lines_.clear();
  started_ = false;
  inPlace_ = false;
  broken_ = false;
  reported_ = false;
  leftAlone_ = false;
  reason_.clear();
}

std::string RunLog::ErrorText(const std::string& reason) const {
  return "Nie można zapisać pliku logu "_w1250 + FullPathText(path_) + ": " + reason;
}

std::optional<RunRefusal> RunLog::Start(const std::vector<std::string>& linesSoFar) {
  path_ = NamedFilePath(RunSettings.LogFile);
  lines_ = linesSoFar;
  started_ = true;
  // After a refusal leftAlone_ keeps Check and AppendIfItFits off the file.
  const auto refuse = [this](const std::string& reason) {
    leftAlone_ = true;
    lock_.reset();
    return RunRefusal{"ERR: " + ErrorText(reason), RunOutcome::FileFault};
  };
  // What can never be a log is said before anything is done.
  if (NamesADirectory(path_)) return refuse(IsADirectoryText());
  inPlace_ = WrittenInPlace(path_);
  try {
    lock_ = FileLock::Take(path_);
    if (!lock_) {
      leftAlone_ = true;
      return RunRefusal{FileInUseText(path_), RunOutcome::FileInUse};
    }
    if (MadeReadOnly(path_)) return refuse(SystemErrorText(EACCES));
  } catch (const FileError& e) {
    // A pipe nobody reads; a link that is refused: the write below says so.
    if (inPlace_) return refuse(e.Reason());
  }
  try {
    if (inPlace_) {
      file_ = OpenInPlace(path_);
    } else {
      // Replaced first (a link and the file's mode kept), then added to.
      WriteFileAtomically(path_, LogBytes(lines_));
      // Cleared so that an fopen that sets no errno is reported as EIO, not as some earlier error.
      errno = 0;
      file_ = std::fopen(path_.c_str(), "ab");
      if (!file_) reason_ = SystemErrorText(errno != 0 ? errno : EIO);
    }
  } catch (const FileError& e) {
    if (inPlace_) return refuse(e.Reason());
    reason_ = e.Reason();
  }
  if (!file_) {
    // No refusal here: the run starts, and the next Check tries the file again or throws.
    broken_ = true;
    return std::nullopt;
  }
  if (inPlace_) {
    int err = 0;
    for (const std::string& line : lines_)
      if (!Write(line, err)) break;
  }
  return std::nullopt;
}

// A failure closes the file and sets file_ to null, so callers must not write on; later lines are
// only kept in memory.
bool RunLog::Write(const std::string& line, int& err) {
  if (AppendWhole(file_, LineBytes(line), err)) return true;
  std::fclose(file_);
  file_ = nullptr;
  broken_ = true;
  reason_ = SystemErrorText(err);
  return false;
}

void RunLog::Append(const std::string& line) {
  if (!started_) return;
  // Kept before it is written, so a line whose write fails is still there for Save.
  lines_.push_back(line);
  int err = 0;
  if (file_) Write(line, err);
}

void RunLog::Save() {
  WriteFileAtomically(path_, LogBytes(lines_));
  errno = 0;
  file_ = std::fopen(path_.c_str(), "ab");
  if (!file_) throw FileError(path_, SystemErrorText(errno != 0 ? errno : EIO));
  // Cleared last: a throw from either step above leaves it set, and the next Check tries again.
  broken_ = false;
}

void RunLog::Check() {
  if (!started_ || leftAlone_ || !broken_) return;
  // A pipe or a device has taken the lines before: they are not given
  // again.
  if (!inPlace_) {
    try {
      Save();
      return;
    } catch (const FileError& e) {
      reason_ = e.Reason();
    }
  }
  // One throw per Begin, even if a Save succeeds in between; later Checks still retry, silently.
  if (reported_) return;
  reported_ = true;
  throw LogWriteError(ErrorText(reason_));
}

void RunLog::AppendIfItFits(const std::string& line) {
  if (!started_ || leftAlone_) return;
  lines_.push_back(line);
  // With no open file, an ordinary path is opened for this line alone, and a failed write is
  // ignored.
  std::FILE* file = file_ ? file_ : inPlace_ ? nullptr : std::fopen(path_.c_str(), "ab");
  if (!file) return;
  int err = 0;
  AppendWhole(file, LineBytes(line), err);
  if (file != file_) std::fclose(file);
}

void RunLog::Close() {
  // The file is closed before the lock is released, so the next holder does not meet it still open
  // here.
  if (file_) std::fclose(file_);
  file_ = nullptr;
  lock_.reset();
}

void RunLog::Abandon() { Close(); }
