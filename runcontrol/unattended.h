// The start-up driver: settings, command line, start-up texts and, with
// parameters, one transfer between a file and the collector without any
// dialog. ShutdownLink ends the link module at program exit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "link/sink.h"
#include "polish/ascii_case.h"

// The file of each direction is a dBase table rather than a text file.
extern std::int32_t DownloadIsDbf;
extern std::int32_t UploadIsDbf;

// Speed names of the speed codes 1..5.
inline constexpr const char* kSpeedNames[] = {"115200", "57600", "38400", "19200", "9600"};

// What the third start-up text shows for a speed code outside 1..5.
inline constexpr const char* kUnknownSpeedName = "?";

// The speed name shown for a speed code (its integer value, 1 when it is
// not a number).
std::string SpeedNameOf(const std::string& speedCode);

// settingsRead, when given, is called once the settings are final (the log
// file's path among them), before the first start-up text.
void RunUnattended(const StatusSink& sink, const std::function<void()>& settingsRead = {});
void ShutdownLink();

// The program name compared with DOWNLOAD_Program: upper-cased, and on
// POSIX without a trailing ".EXE", so the binary "vendrix" matches the
// configured "vendrix.exe".
std::string ComparableProgramName(const std::string& name);
