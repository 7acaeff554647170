// The settings record and the settings file.
//
//   TRunSettings / RunSettings   the one settings record of the run
//   ResetRunSettings             every field back to 0 or empty (tests)
//   LoadSettings                 reads the settings file into it
//   FindSettingsFile             which maltor.ini a run reads, and where it
//                                looked for one
//   SettingsNotes                what the last reading has to tell the user
//   StrToIntDef                  the integer conversion of settings values,
//                                command-line numbers and the speed code
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "polish/cp1250.h"
#include "files/file_names.h"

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

// Reads the file FindSettingsFile finds (see runcontrol/inifile.h for the
// syntax); every key overwrites its field, with its default when missing. A
// number key whose value is no number, a Prędkość no serial port takes and a
// Separator outside 1..255 give the default too; an empty "COMn" value adds
// no device. SpeedCode follows BaudRate for the five known rates and is kept
// otherwise.
void LoadSettings();

// What the last LoadSettings has to tell the user, as "INFO: " texts: no
// settings file where it looked (every path looked at), or one it could not
// read, and each value it could not use, with what it used instead. Keys it
// does not know are no news: other programs may keep theirs in the file.
const std::vector<std::string>& SettingsNotes();

// A rate some serial port can be set to (the standard rates of termios and
// of the Windows drivers).
bool IsSerialRate(std::int32_t rate);

// The places of an installed program's settings, as the program's texts. On
// POSIX userConfigDir is $XDG_CONFIG_HOME (when absolute), else
// $HOME/.config, empty when neither is set, and systemDir is /etc/vendrix;
// on Windows both are empty.
struct SettingsPlaces {
  std::string userConfigDir;
  std::string systemDir;
};
SettingsPlaces SettingsPlacesOfThisProcess();
// Tests: places that LoadSettings uses instead of the process's own;
// nullopt goes back to the process's.
void SetSettingsPlaces(std::optional<SettingsPlaces> places);

struct SettingsLookup {
  std::string file;                     // the file read; empty when none exists
  std::vector<std::string> candidates;  // every path looked at, in order
};

// programDir + separator + "maltor.ini" (the separator even when the
// directory is empty, as the file beside the program always was); when that
// is no file, userConfigDir/vendrix/maltor.ini and then systemDir/maltor.ini
// (each only when its place is not empty): the first that is a file is read.
SettingsLookup FindSettingsFile(std::string_view programDir, const SettingsPlaces& places);
// The lookup LoadSettings makes: ProgramDir and the places in use.
SettingsLookup FindSettingsFileOfThisRun();

// An optional sign and decimal digits, or hexadecimal digits after "$",
// "0x" or "0X" (the sign comes first: "-$10" is -16). Leading blanks are
// skipped; an empty text, any other text (trailing blanks included), or a
// value outside -2147483648..2147483647 ("$FFFFFFFF" too) gives def.
std::int32_t StrToIntDef(std::string_view text, std::int32_t def);
// The same conversion; false (value untouched) where StrToIntDef gives def.
bool TryStrToInt(std::string_view text, std::int32_t& value);
