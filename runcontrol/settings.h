// The settings record and the reading of the settings file.
//
//   TRunSettings / RunSettings   the one settings record of the run
//   ResetRunSettings             every field back to 0 or empty (tests)
//   LoadSettings                 reads the settings file into it, and says
//                                what the user should know of the reading
//
// Beside it: setting_keys.h (the keys and their defaults), key_hints.h (a
// misspelt name), setting_numbers.h (numbers of the file and the command
// line), speeds.h (speed codes and rates), settings_places.h (which file).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "files/file_names.h"
#include "polish/cp1250.h"

struct TRunSettings {
  std::int32_t PortNumber = 0;
  // "Numer_portu" as the settings file gave it: the command line changes
  // PortNumber, the window starts on this one.
  std::int32_t SettingsPortNumber = 0;
  std::int32_t BaudRate = 0;
  std::string SpeedCode;
  std::int32_t MetrologicMode = 0;
  std::int32_t IniPriority = 0;
  std::string UploadDir;
  std::string DownloadDir;
  std::string UploadFile;
  std::string DownloadFile;
  std::string DownloadProgram;
  std::string Prefix;
  std::string Suffix;
  std::int32_t FirstFieldOnly = 0;
  std::string LogFile;
  std::string CommandLineFile;
  std::string ProgramDir;
  // [Software] keys of the dBase storage and the companion program name.
  std::string Separator;          // "Separator", one byte, default 44 (",")
  std::int32_t Nadpisywanie = 0;  // "Nadpisywanie", default 1
  std::string UploadProgram;      // "UPLOAD_Program", default "vendrix-send.exe"
  // [Software] "Kodowanie": "Windows-1250" (default) or "UTF-8", the
  // encoding of the data file, a saved receive, the log and of base files
  // without a byte-order mark. The wire keeps Windows-1250.
  TextEncoding FileEncoding = TextEncoding::Windows1250;
  // [Software] "Okno_po_bledzie", default 1: a start with parameters that
  // reported an error keeps the window open for the operator; 0 ends it as
  // after a clean one, so no script waits for a person.
  std::int32_t WindowAfterError = 1;
  // [Hardware] "COM1" .. "COM99": the POSIX device of each port, when set.
  std::map<int, std::string> ComDevices;
};

extern TRunSettings RunSettings;

void ResetRunSettings();

// Reads the file FindSettingsFileOfThisRun finds (see runcontrol/inifile.h
// for the syntax); every key overwrites its field, with its default when
// missing. A number key whose value is no number, a Prędkość no serial port
// takes and a Separator outside 1..255 give the default too; an empty "COMn"
// value adds no device. SpeedCode follows BaudRate for the five known rates
// and is kept otherwise.
//
// Returns what the reading has to tell the user, as "INFO: " texts: no
// settings file where it looked (every path looked at), or one it could not
// read, and each value it could not use, with what it used instead. Keys it
// does not know are no news: other programs may keep theirs in the file.
std::vector<std::string> LoadSettings();
