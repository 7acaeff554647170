#include "files/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "files/atomic_write_failure.h"
#include "polish/system_error_text.h"

using atomic_write::Fail;
using atomic_write::RequireName;
using atomic_write::TemporaryOwner;
using atomic_write::TemporaryPrefix;

namespace {

// Whether the kernel would follow a link for open() with
// fs.protected_symlinks on: in a sticky world-writable directory (/tmp, a
// shared drop folder) only a link of our own or of the directory's owner,
// so no other user can point our writes at a file of theirs choosing.
bool MayFollowLink(const std::string& link, const struct stat& linkStat) {
  const std::size_t slash = link.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : link.substr(0, slash);
  struct stat dirStat {};
  if (stat(dir.c_str(), &dirStat) != 0) return false;
  const bool shared = (dirStat.st_mode & S_ISVTX) != 0 && (dirStat.st_mode & S_IWOTH) != 0;
  return !shared || linkStat.st_uid == geteuid() || linkStat.st_uid == dirStat.st_uid;
}

// The file path leads to through its symbolic links; a link leading nowhere
// leads to the name it holds.
std::string FinalTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    if (!MayFollowLink(current, st)) Fail(path, SystemErrorText(EACCES));
    std::vector<char> buffer(256);
    ssize_t n = 0;
    while ((n = readlink(current.c_str(), buffer.data(), buffer.size())) == static_cast<ssize_t>(buffer.size()))
      buffer.resize(buffer.size() * 2);
    if (n <= 0) return current;
    std::string next(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t slash = current.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next = current.substr(0, slash + 1) + next;
    current = std::move(next);
  }
  Fail(path, SystemErrorText(ELOOP));
}

// A file the user took the write right from, or every write bit (which root
// would otherwise write over), stays as it is.
bool IsReadOnly(const std::string& target, const struct stat& st) {
  return S_ISREG(st.st_mode) && ((st.st_mode & 0222) == 0 || access(target.c_str(), W_OK) != 0);
}

void RefuseReadOnly(const std::string& path, const std::string& target, const struct stat& st) {
  if (IsReadOnly(target, st)) Fail(path, SystemErrorText(EACCES));
}

bool IsSpecial(const struct stat& st) { return !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode); }

// A device, a pipe or a terminal opened to be written as it is, as a
// shell's ">" opens it: without waiting for a pipe's reader (none is an
// error, not a wait) and without making a terminal ours.
int OpenSpecial(const std::string& path, const std::string& target) {
  const int fd = open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) Fail(path, errno == ENXIO ? NoPipeReaderText() : SystemErrorText(errno));
  // Once open, a slow reader makes a write wait rather than fail half-way.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Writes every byte; 0 or the error.
int WriteAll(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

// The file itself, written from its start and cut at the new end; false
// when it cannot be opened for writing.
bool WriteInPlace(const std::string& path, const std::string& target, const struct stat& old,
                  std::string_view bytes) {
  const int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int err = 0;
  // Room first, so a full disk is found before the old contents are touched
  // (a file system that cannot reserve it is written all the same).
  if (static_cast<std::uintmax_t>(old.st_size) < bytes.size()) {
    const int r = posix_fallocate(fd, 0, static_cast<off_t>(bytes.size()));
    if (r == ENOSPC || r == EFBIG) err = r;
  }
  if (err == 0) err = WriteAll(fd, bytes);
  if (err == 0 && ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) err = errno;
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) Fail(path, SystemErrorText(err));
  return true;
}

// Written in place, with no temporary beside it and nothing cut: a device
// or a pipe has no contents to replace.
void WriteSpecial(const std::string& path, const std::string& target, std::string_view bytes) {
  const int fd = OpenSpecial(path, target);
  int err = WriteAll(fd, bytes);
  if (close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) Fail(path, SystemErrorText(err));
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  RequireName(path);
  const std::string target = FinalTarget(path);
  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) Fail(path, IsADirectoryText());
  if (exists && IsSpecial(old)) return WriteSpecial(path, target, bytes);
  if (exists) RefuseReadOnly(path, target, old);
  // A new file gets the mode an ordinary create would give it; a replaced
  // one keeps its own.
  mode_t mode = 0;
  if (exists) {
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  RemoveLeftTemporaries(path);
  std::string temp = TemporaryPrefix(target, static_cast<unsigned long>(getpid())) + "XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    const int err = errno;
    if (exists && S_ISREG(old.st_mode) && WriteInPlace(path, target, old, bytes)) return;
    Fail(path, SystemErrorText(err));
  }
  int err = WriteAll(fd, bytes);
  // Root makes the new file its own: the old owner gets it back. A file
  // system without owners refuses, and the contents count more.
  if (err == 0 && exists && geteuid() == 0) {
    [[maybe_unused]] const int ignored = fchown(fd, old.st_uid, old.st_gid);
  }
  if (err == 0 && fchmod(fd, mode) != 0) err = errno;
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && rename(temp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    unlink(temp.c_str());
    Fail(path, SystemErrorText(err));
  }
}

void CheckFileReplaceable(const std::string& path) {
  RequireName(path);
  const std::string target = FinalTarget(path);
  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) Fail(path, IsADirectoryText());
  // Opening a pipe to try it would be a writer come and gone to its reader.
  if (exists && IsSpecial(old)) {
    if (access(target.c_str(), W_OK) != 0) Fail(path, SystemErrorText(errno));
    return;
  }
  if (exists) RefuseReadOnly(path, target, old);
  std::string temp = TemporaryPrefix(target, static_cast<unsigned long>(getpid())) + "XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd >= 0) {
    close(fd);
    unlink(temp.c_str());
    return;
  }
  const int err = errno;
  if (exists && S_ISREG(old.st_mode)) {
    const int file = open(target.c_str(), O_WRONLY | O_CLOEXEC);
    if (file >= 0) {
      close(file);
      return;
    }
  }
  Fail(path, SystemErrorText(err));
}

std::string ReplacedFile(const std::string& path) {
  RequireName(path);
  return FinalTarget(path);
}

bool MadeReadOnly(const std::string& path) {
  const std::string target = ReplacedFile(path);
  struct stat st {};
  return stat(target.c_str(), &st) == 0 && IsReadOnly(target, st);
}

bool WrittenInPlace(const std::string& path) {
  try {
    struct stat st {};
    return stat(ReplacedFile(path).c_str(), &st) == 0 && IsSpecial(st);
  } catch (const AtomicWriteError&) {
    return false;
  }
}

std::FILE* OpenInPlace(const std::string& path) {
  RequireName(path);
  const int fd = OpenSpecial(path, FinalTarget(path));
  std::FILE* file = fdopen(fd, "wb");
  if (!file) {
    const int err = errno;
    close(fd);
    Fail(path, SystemErrorText(err));
  }
  return file;
}

bool NamesADirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool AppendWhole(std::FILE* file, std::string_view bytes, int& err) {
  const int fd = fileno(file);
  struct stat st {};
  const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  err = WriteAll(fd, bytes);
  if (err == 0) return true;
  if (regular) {
    [[maybe_unused]] const int ignored = ftruncate(fd, st.st_size);
  }
  return false;
}

void RemoveLeftTemporaries(const std::string& path) {
  std::string target;
  try {
    target = ReplacedFile(path);
  } catch (const AtomicWriteError&) {
    return;
  }
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  const auto own = static_cast<unsigned long>(getpid());
  while (const dirent* entry = readdir(d)) {
    const std::optional<unsigned long> owner = TemporaryOwner(entry->d_name, base);
    if (!owner || *owner == own) continue;
    // A process that is still there (anyone's: EPERM) may be writing it.
    if (*owner <= 0x7fffffffUL && (kill(static_cast<pid_t>(*owner), 0) == 0 || errno == EPERM)) continue;
    const std::string name = dir + "/" + entry->d_name;
    struct stat st {};
    if (lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(name.c_str());
  }
  closedir(d);
}
