#include "files/atomic_file.h"

#include <fcntl.h>
#include <io.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "files/atomic_write_failure.h"
#include "platform/windows_api.h"
#include "polish/system_error_text.h"

using atomic_write::Fail;
using atomic_write::RequireName;
using atomic_write::TemporaryOwner;
using atomic_write::TemporaryPrefix;

namespace {

// What a replaced file keeps of its attributes (a read-only one is never
// replaced: the system refuses).
constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// A name the system takes for a device rather than a file: the device
// namespace (\\.\pipe\..., \\.\COM3) and the reserved names, in
// any directory and with any extension (NUL, CON, nul.txt, C:\dane\PRN).
bool IsDeviceName(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0) return true;
  const std::size_t sep = path.find_last_of("\\/:");
  std::string name = path.substr(sep == std::string::npos ? 0 : sep + 1);
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const char* device : kDevices)
    if (name == device) return true;
  return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) && name[3] >= '1' &&
         name[3] <= '9';
}

// A device or a pipe opened to be written as it is; the pipe's other end
// sees one client.
HANDLE OpenSpecial(const std::string& path) {
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    Fail(path, error == ERROR_PIPE_BUSY ? NoPipeReaderText() : WindowsErrorText(error));
  }
  return h;
}

// A new file beside path; INVALID_HANDLE_VALUE (and the error) when the
// directory takes none.
HANDLE CreateTemporary(const std::string& path, DWORD flags, std::string& temp, DWORD& error) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    temp = TemporaryPrefix(path, GetCurrentProcessId()) + std::to_string(attempt);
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

// The read-only attribute is the user's word: the rename would drop it.
bool IsReadOnly(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
         (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

void RefuseReadOnly(const std::string& path, DWORD attributes) {
  if (IsReadOnly(attributes)) Fail(path, WindowsErrorText(ERROR_ACCESS_DENIED));
}

// A rename refused for a file another program holds open says so, rather
// than "no permission": the error of opening it is the telling one.
DWORD TellingError(const std::string& path, DWORD error) {
  if (error != ERROR_ACCESS_DENIED) return error;
  const HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return error;
  }
  const DWORD opening = GetLastError();
  return opening == ERROR_SHARING_VIOLATION || opening == ERROR_LOCK_VIOLATION ? opening : error;
}

// Written in place, nothing cut or flushed: a device or a pipe has no
// contents to replace.
void WriteSpecial(const std::string& path, std::string_view bytes) {
  const HANDLE h = OpenSpecial(path);
  DWORD error = 0;
  const bool ok = WriteAll(h, bytes, error);
  CloseHandle(h);
  if (!ok) Fail(path, WindowsErrorText(error));
}

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  RequireName(path);
  if (IsDeviceName(path)) return WriteSpecial(path, bytes);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (IsDirectory(attributes)) Fail(path, IsADirectoryText());
  RefuseReadOnly(path, attributes);
  RemoveLeftTemporaries(path);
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
    error = TellingError(path, GetLastError());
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
  // Opening a pipe to try it would be a client come and gone to its server.
  if (IsDeviceName(path)) return;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (IsDirectory(attributes)) Fail(path, IsADirectoryText());
  RefuseReadOnly(path, attributes);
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

std::string ReplacedFile(const std::string& path) {
  RequireName(path);
  return path;
}

bool MadeReadOnly(const std::string& path) {
  return !IsDeviceName(path) && IsReadOnly(GetFileAttributesA(path.c_str()));
}

bool WrittenInPlace(const std::string& path) { return IsDeviceName(path); }

std::FILE* OpenInPlace(const std::string& path) {
  RequireName(path);
  const HANDLE h = OpenSpecial(path);
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    Fail(path, WindowsErrorText(ERROR_INVALID_HANDLE));
  }
  std::FILE* file = _fdopen(fd, "wb");
  if (!file) {
    _close(fd);
    Fail(path, WindowsErrorText(ERROR_INVALID_HANDLE));
  }
  return file;
}

bool NamesADirectory(const std::string& path) { return IsDirectory(GetFileAttributesA(path.c_str())); }

bool AppendWhole(std::FILE* file, std::string_view bytes, int& err) {
  const int fd = _fileno(file);
  struct _stat64 st {};
  const bool regular = _fstat64(fd, &st) == 0 && (st.st_mode & _S_IFREG) != 0;
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const unsigned chunk = left > 0x100000 ? 0x100000u : static_cast<unsigned>(left);
    const int n = _write(fd, p, chunk);
    if (n <= 0) {
      err = n < 0 ? errno : ENOSPC;
      if (regular) _chsize_s(fd, st.st_size);
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  err = 0;
  return true;
}

void RemoveLeftTemporaries(const std::string& path) {
  if (IsDeviceName(path)) return;
  const std::size_t sep = path.find_last_of("\\/:");
  const std::string dir = sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
  const std::string base = sep == std::string::npos ? path : path.substr(sep + 1);
  WIN32_FIND_DATAA found{};
  const HANDLE search = FindFirstFileA((dir + base + ".tmp*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  const DWORD own = GetCurrentProcessId();
  do {
    const std::optional<unsigned long> owner = TemporaryOwner(found.cFileName, base);
    if (!owner || *owner == own || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
    // A process that is still there may be writing it.
    if (const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(*owner))) {
      const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
      CloseHandle(process);
      if (running) continue;
    } else if (GetLastError() == ERROR_ACCESS_DENIED) {
      continue;
    }
    DeleteFileA((dir + found.cFileName).c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
}
