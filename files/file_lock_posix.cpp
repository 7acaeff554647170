#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/atomic_file.h"
#include "files/file_lock.h"

struct FileLock::Held {
  int fd = -1;
  std::string lockFile;  // empty: the written file itself is locked
};

namespace {

bool SameFile(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
         opened.st_ino == named.st_ino;
}

}  // namespace

std::unique_ptr<FileLock> FileLock::TakeInPlace(const std::string& path) {
  std::unique_ptr<FileLock> lock(new FileLock);
  std::FILE* held = OpenInPlace(path);
  const int fd = dup(fileno(held));
  std::fclose(held);
  if (fd < 0) return lock;
  // A pipe has one reader to feed: one run at a time. A device (/dev/null)
  // takes any number.
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    close(fd);
    return nullptr;
  }
  lock->held_ = std::make_unique<Held>(Held{fd, std::string()});
  return lock;
}

std::unique_ptr<FileLock> FileLock::Take(const std::string& path) {
  if (WrittenInPlace(path)) return TakeInPlace(path);
  const std::string target = ReplacedFile(path);
  const std::string lockFile = target + ".lock";
  std::unique_ptr<FileLock> lock(new FileLock);
  // A run that ends removes its lock file: one opened just before that is
  // no longer the one a new run finds, and is opened again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool own = true;
    int fd = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      own = false;
      fd = open(target.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return lock;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      close(fd);
      if (err == EWOULDBLOCK) return nullptr;
      return lock;
    }
    if (SameFile(fd, own ? lockFile : target)) {
      lock->held_ = std::make_unique<Held>(Held{fd, own ? lockFile : std::string()});
      return lock;
    }
    close(fd);
  }
  return lock;
}

FileLock::~FileLock() {
  if (!held_) return;
  if (!held_->lockFile.empty()) unlink(held_->lockFile.c_str());
  close(held_->fd);
}
