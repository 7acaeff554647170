// The Polish words for the usual troubles with files, shared by the errno
// half (system_error_text.cpp) and the GetLastError half
// (system_error_text_win32.cpp). Windows-1250.
#pragma once

#include <string>

namespace system_error_words {

std::string NoSuchFile();
std::string NoPermission();
std::string ReadOnly();
std::string DiskFull();
std::string TooLarge();
std::string QuotaExceeded();
std::string DeviceFailed();
std::string PipeClosed();

}  // namespace system_error_words
