// The start-up driver: settings, command line, start-up texts and, with
// parameters, one transfer between a file and the collector without any
// dialog. ShutdownLink ends the link module at program exit.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "link/sink.h"
#include "polish/ascii_case.h"

// The file of each direction is a dBase table rather than a text file.
extern std::int32_t DownloadIsDbf;
extern std::int32_t UploadIsDbf;

// How the last unattended run ended, each a case a script may act on
// differently (the exit code).
enum class RunOutcome {
  NoTransfer,       // started without parameters
  Success,          // "Transmisja OK" and no "ERR: " text
  PossibleCopy,     // every record moved, one of them maybe twice
  CollectorSilent,  // the port opened, the collector did not answer: nothing moved
  PortFault,        // the port missing, busy or refused
  FileFault,        // the base or data file could not be read or written
  FileInUse,        // another run writes the data file or the log
  Interrupted,      // Ctrl+C, a closed terminal, kill
  FailedMidway,     // the transfer failed after it began
};
RunOutcome LastRunOutcome();

// "ERR: " and the text that another run of the program uses the file.
std::string FileInUseText(const std::string& path);

// What forbids a run to write anything: its "ERR: " text, and how the run
// ends.
struct RunRefusal {
  std::string text;
  RunOutcome outcome = RunOutcome::FileFault;
};

// settingsRead, when given, is called once the settings are final (the log
// file's path among them), before the first start-up text. It returns what
// forbids the transfer (the log is another run's, or read-only), or
// nothing.
using SettingsReadHook = std::function<std::optional<RunRefusal>()>;
void RunUnattended(const StatusSink& sink, const SettingsReadHook& settingsRead = {});
// The run's log has its last line: interrupts are the system's again. The
// transfer takes them at its start and keeps them past its end, so the
// save and the log are never cut short by one (ShutdownLink lets them go
// too).
void EndUnattendedRun();
void ShutdownLink();

// The program name compared with DOWNLOAD_Program: upper-cased, and on
// POSIX without a trailing ".EXE", so the binary "vendrix" matches the
// configured "vendrix.exe".
std::string ComparableProgramName(const std::string& name);
