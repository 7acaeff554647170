// Why a system call failed, as the status lines say it after the path.
//
//   SystemErrorText    a C library errno value (both systems)
//   WindowsErrorText   a GetLastError value (Windows only)
//
// The usual troubles with files (no such file, no permission, a read-only
// file system, a directory where a file belongs, a full disk, a file-size
// limit or quota reached, a device failing, a pipe whose reader left) are
// told in Polish; any other is the system's own text. Windows-1250, no line
// end.
#pragma once

#include <string>

std::string SystemErrorText(int errnum);

#ifdef _WIN32
std::string WindowsErrorText(unsigned long code);
#endif

// A directory stands where a file was meant: Windows has no code of its own
// for it (it says "access denied"), so the callers that can tell say this.
std::string IsADirectoryText();

// A named pipe that no program has open for reading: a write would wait
// for one, or go nowhere.
std::string NoPipeReaderText();
