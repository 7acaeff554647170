#include "runcontrol/atomic_file.h"

#include <cerrno>
#include <cstdint>

#include "polish/system_error_text.h"

#ifdef _WIN32
#include "platform/windows_api.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>
#endif

namespace {

[[noreturn]] void Fail(const std::string& path, std::string reason) {
  throw AtomicWriteError(path, std::move(reason));
}

// No name names no file (a temporary one would still be made beside it).
void RequireName(const std::string& path) {
  if (path.empty()) Fail(path, SystemErrorText(ENOENT));
}

}  // namespace

#ifdef _WIN32

namespace {

// What a replaced file keeps of its attributes (a read-only one is never
// replaced: the system refuses).
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A new file beside path; INVALID_HANDLE_VALUE (and the error) when the
// directory takes none.
HANDLE CreateTemporary(const std::string& path, DWORD flags, std::string& temp, DWORD& error) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temp = path + ".tmp" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(attempt);
    const HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    error = GetLastError();
    if (error != ERROR_FILE_EXISTS) break;
  }
  return INVALID_HANDLE_VALUE;
}

// Writes every byte; false with the error when a write fails.
bool WriteAll(HANDLE h, std::string_view bytes, DWORD& error) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const DWORD chunk = left > 0x100000 ? 0x100000 : static_cast<DWORD>(left);
    DWORD written = 0;
    if (!WriteFile(h, p, chunk, &written, nullptr) || written != chunk) {
      error = GetLastError();
      return false;
    }
    p += written;
    left -= written;
  }
  return true;
}

// The file itself, written from its start and cut at the new end; false
// when it cannot be opened for writing.
bool WriteInPlace(const std::string& path, std::string_view bytes) {
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD error = 0;
  bool ok = WriteAll(h, bytes, error);
  if (ok && !(SetEndOfFile(h) && FlushFileBuffers(h))) {
    ok = false;
    error = GetLastError();
  }
  CloseHandle(h);
  if (!ok) Fail(path, WindowsErrorText(error));
  return true;
}

bool IsDirectory(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  RequireName(path);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (IsDirectory(attributes)) Fail(path, IsADirectoryText());
  std::string temp;
  DWORD error = 0;
  const HANDLE h = CreateTemporary(path, FILE_ATTRIBUTE_NORMAL, temp, error);
  if (h == INVALID_HANDLE_VALUE) {
    if (exists && WriteInPlace(path, bytes)) return;
    Fail(path, WindowsErrorText(error));
  }
  bool ok = WriteAll(h, bytes, error);
  if (ok && !FlushFileBuffers(h)) {
    ok = false;
    error = GetLastError();
  }
  CloseHandle(h);
  if (ok && !MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ok = false;
    error = GetLastError();
  }
  if (!ok) {
    DeleteFileA(temp.c_str());
    Fail(path, WindowsErrorText(error));
  }
  // The contents are in place; attributes that do not come back are no
  // reason to call the write failed.
  if (exists && (attributes & kKeptAttributes) != 0) SetFileAttributesA(path.c_str(), attributes & kKeptAttributes);
}

void CheckFileReplaceable(const std::string& path) {
  RequireName(path);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (IsDirectory(attributes)) Fail(path, IsADirectoryText());
  std::string temp;
  DWORD error = 0;
  const HANDLE h = CreateTemporary(path, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, temp, error);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return;
  }
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    const HANDLE file =
        CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      return;
    }
  }
  Fail(path, WindowsErrorText(error));
}

#else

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

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  RequireName(path);
  const std::string target = FinalTarget(path);
  struct stat old {};
  const bool exists = stat(target.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) Fail(path, IsADirectoryText());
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

  std::string temp = target + ".XXXXXX";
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
  std::string temp = target + ".XXXXXX";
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

#endif
