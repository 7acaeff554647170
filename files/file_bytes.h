// Reading a whole file as bytes, with the reason when it fails.
#pragma once

#include <string>

// Fills bytes with the file's contents. On failure (missing, a directory,
// unreadable) returns false, leaves bytes empty and puts the reason in error
// (polish/system_error_text.h).
bool ReadFileBytes(const std::string& path, std::string& bytes, std::string& error);
