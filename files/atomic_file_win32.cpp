#include "files/atomic_file.h"

#include <cstdint>

#include "files/atomic_write_failure.h"
#include "platform/windows_api.h"
#include "polish/system_error_text.h"

using atomic_write::Fail;
using atomic_write::RequireName;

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

}  // namespace

void WriteFileAtomically(const std::string& path, std::string_view bytes) {
  RequireName(path);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (IsDirectory(attributes)) Fail(path, IsADirectoryText());
  RefuseReadOnly(path, attributes);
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

bool MadeReadOnly(const std::string& path) { return IsReadOnly(GetFileAttributesA(path.c_str())); }
