#include "files/file_lock.h"

#include "files/atomic_file.h"
#include "platform/windows_api.h"

// Opened without sharing and deleted when closed: the system keeps a
// second run out and removes the file however the run ends.
struct FileLock::Held {
  HANDLE handle = INVALID_HANDLE_VALUE;
};

// A device or a pipe is not locked: NUL takes any number of writers, and a
// pipe's server decides how many clients it serves.
std::unique_ptr<FileLock> FileLock::TakeInPlace(const std::string&) { return std::unique_ptr<FileLock>(new FileLock); }

std::unique_ptr<FileLock> FileLock::Take(const std::string& path) {
  if (WrittenInPlace(path)) return TakeInPlace(path);
  const std::string lockFile = ReplacedFile(path) + ".lock";
  std::unique_ptr<FileLock> lock(new FileLock);
  const HANDLE h = CreateFileA(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (GetLastError() == ERROR_SHARING_VIOLATION) return nullptr;
    return lock;
  }
  lock->held_ = std::make_unique<Held>(Held{h});
  return lock;
}

FileLock::~FileLock() {
  if (held_) CloseHandle(held_->handle);
}
