#include "runcontrol/unattended.h"

#include <algorithm>
#include <string>

#include "dbase/xbase.h"
#include "files/atomic_file.h"
#include "files/file_bytes.h"
#include "files/file_error.h"
#include "files/file_names.h"
#include "files/program_path.h"
#include "link/opening.h"
#include "link/primitives.h"
#include "link/transactions.h"
#include "polish/cp1250.h"
#include "runcontrol/cmdline.h"
#include "runcontrol/interrupts.h"
#include "runcontrol/recordlist.h"
#include "runcontrol/settings.h"

std::int32_t DownloadIsDbf = 0;
std::int32_t UploadIsDbf = 0;

std::string ComparableProgramName(const std::string& name) {
  return UpperAscii(ProgramNameOnThisSystem(name));
}

std::string SpeedNameOf(const std::string& speedCode) {
  const std::int32_t code = StrToIntDef(speedCode, 1);
  if (code < 1 || code > 5) return kUnknownSpeedName;
  return kSpeedNames[code - 1];
}

namespace {

// The name is that of a dBase table: it holds ".DBF", in any case.
bool IsDbfFileName(const std::string& fileName) {
  return UpperAscii(fileName).find(".DBF") != std::string::npos;
}

// The table's name: directory, "\\" and file, cut to 255 bytes. Without a
// directory the file name stands alone, as for a text file: a leading "\\"
// would put the table in the root directory.
std::string TableNameOf(const std::string& dir, const std::string& file) {
  return (dir.empty() ? file : dir + "\\" + file).substr(0, 255);
}

char SeparatorByte() {
  return RunSettings.Separator.empty() ? ',' : RunSettings.Separator[0];
}

void ReportCannotWrite(const StatusSink& sink, const FileError* error) {
  sink("ERR: Nie można zapisać pliku danych z kolektora!"_w1250);
  if (error) sink(FileErrorInfo(*error));
}

void ReportCannotRead(const StatusSink& sink, const FileError* error) {
  sink("ERR: Nie można odczytać pliku bazy dla kolektora!"_w1250);
  if (error) sink(FileErrorInfo(*error));
}

// A sink that notes whether an "ERR: " text passed through it.
class ErrorWatch {
 public:
  explicit ErrorWatch(const StatusSink& sink)
      : sink_([this, &sink](const std::string& text) {
          if (text.starts_with("ERR: ")) seen_ = true;
          sink(text);
        }) {}
  ErrorWatch(const ErrorWatch&) = delete;
  ErrorWatch& operator=(const ErrorWatch&) = delete;
  const StatusSink& Sink() const { return sink_; }
  bool Seen() const { return seen_; }

 private:
  StatusSink sink_;
  bool seen_ = false;
};

// The transfer, ended early by an interrupt that comes while it runs.
template <typename Transfer>
void RunInterruptibly(const StatusSink& sink, Transfer transfer) {
  {
    const InterruptGuard guard;
    transfer();
  }
  if (TransferInterrupted()) sink(InterruptedText());
}

// A failed receive still rewrites the data file (scripts rely on that), so
// the records it held go to <name>.bak first. True when a copy was made;
// throws when one was due and could not be made.
bool KeepOldDataFile(const std::string& dataFile, const std::string& backup) {
  std::string old;
  std::string error;
  if (!ReadFileBytes(dataFile, old, error) || old.empty()) return false;
  WriteFileAtomically(backup, old);
  return true;
}

void ReceiveIntoDataFile(const StatusSink& sink) {
  TRunSettings& s = RunSettings;
  if (!s.CommandLineFile.empty() && s.IniPriority != 1) s.DownloadFile = s.CommandLineFile;
  if (!s.DownloadDir.empty()) sink("Ścieżka: "_w1250 + s.DownloadDir);
  if (IsDbfFileName(s.DownloadFile)) DownloadIsDbf = 1;
  RecordList->Clear();
  if (DownloadIsDbf == 1) DM.DBF.SetTableName(TableNameOf(s.DownloadDir, s.DownloadFile));
  const std::string dataFile = NamedFilePath(JoinPath(s.DownloadDir, s.DownloadFile));

  // The collector hands its records over once: they must have somewhere to
  // go before it is asked for them.
  try {
    if (DownloadIsDbf == 1)
      DM.DBF.CheckWritable();
    else
      CheckFileReplaceable(dataFile);
  } catch (const FileError& e) {
    ReportCannotWrite(sink, &e);
    return;
  }

  ErrorWatch watch(sink);
  bool received = false;
  RunInterruptibly(watch.Sink(), [&] {
    received = ReceiveRecords(s.PortNumber, s.BaudRate, *RecordList, watch.Sink()) != 0;
    if (!received) ReportPortFault(s.PortNumber, watch.Sink());
  });

  // Written whatever the transfer returned: after a failure the file holds
  // what arrived before it, or nothing.
  const std::string backup = dataFile + ".bak";
  bool backedUp = false;
  try {
    if (DownloadIsDbf == 1) {
      DM.DBF.WriteRecords(RecordList->Lines(), SeparatorByte(), s.Nadpisywanie);
    } else {
      // Without its copy the old file stays as it was.
      if (watch.Seen()) backedUp = KeepOldDataFile(dataFile, backup);
      RecordList->SaveToFile(dataFile, s.FileEncoding);
    }
    // A failed receive says what it kept, so nobody takes the file for all.
    if (!received && RecordList->Count() > 0) {
      sink("INFO: Zapisano "_w1250 + std::to_string(RecordList->Count()) + " rekordów w "_w1250 +
           (DownloadIsDbf == 1 ? DM.DBF.TableName() : FullPathText(dataFile)));
    }
  } catch (const FileError& e) {
    ReportCannotWrite(sink, &e);
  } catch (...) {
    ReportCannotWrite(sink, nullptr);
  }
  if (backedUp) sink("INFO: Poprzedni plik danych zachowano jako "_w1250 + FullPathText(backup));
}

void SendBaseFile(const StatusSink& sink) {
  TRunSettings& s = RunSettings;
  if (!s.CommandLineFile.empty() && s.IniPriority != 1) s.UploadFile = s.CommandLineFile;
  if (!s.UploadDir.empty()) sink("Ścieżka: "_w1250 + s.UploadDir);
  if (IsDbfFileName(s.UploadFile)) UploadIsDbf = 1;
  RecordList->Clear();
  try {
    if (UploadIsDbf == 1) {
      DM.DBF.SetTableName(TableNameOf(s.UploadDir, s.UploadFile));
      for (std::string& row : DM.DBF.ReadRecords(SeparatorByte())) RecordList->Add(std::move(row));
    } else {
      RecordList->LoadFromFile(NamedFilePath(JoinPath(s.UploadDir, s.UploadFile)), s.FileEncoding);
    }
    // Nothing to send is no transfer: the collector would be left waiting
    // for records that never come.
    if (RecordList->Count() == 0) {
      sink(EmptyBaseText());
      return;
    }
    if (RecordList->UnmappedRecords() > 0) sink(UnmappedRecordsText(RecordList->UnmappedRecords()));
    RunInterruptibly(sink, [&] {
      if (SendRecords(s.PortNumber, s.BaudRate, *RecordList, sink) == 0) ReportPortFault(s.PortNumber, sink);
    });
  } catch (const BaseFileRefused& e) {
    sink(e.what());
  } catch (const FileError& e) {
    ReportCannotRead(sink, &e);
  } catch (...) {
    ReportCannotRead(sink, nullptr);
  }
}

}  // namespace

void RunUnattended(const StatusSink& sink, const std::function<void()>& settingsRead) {
  StopRequested = false;

  const std::vector<std::string>& params = ProcessParameters();
  const std::string ownPath = params.empty() ? std::string() : params[0];
  std::string programName;
  const std::size_t sep = ownPath.find_last_of("/\\");
  if (sep != std::string::npos) {
    RunSettings.ProgramDir = ownPath.substr(0, sep);
    programName = UpperAscii(ownPath.substr(sep + 1));
  }

  RecordList = std::make_unique<TRecordList>();

  LoadSettings();
  ParseCommandLine();
  if (RunSettings.IniPriority != 0) LoadSettings();
  if (settingsRead) settingsRead();

  PumpWait(1);

  sink("Ścieżka: "_w1250 + ownPath);

  std::string commandLine = "Linia poleceń: "_w1250;
  for (std::size_t i = 1; i <= 5; ++i) {
    if (i > 1) commandLine += ' ';
    if (i < params.size()) commandLine += params[i];
  }
  sink(commandLine);

  const TRunSettings& s = RunSettings;
  sink("Zinterpretowano parametry: \r\n"_w1250 + programName + "," + s.CommandLineFile + "," +
       std::to_string(s.PortNumber) + "," + s.SpeedCode + " (" + SpeedNameOf(s.SpeedCode) + ")");
  if (!s.Prefix.empty()) sink("Prefix: " + s.Prefix);
  if (!s.Suffix.empty()) sink("Suffix: " + s.Suffix);
  // After the start-up texts, which scripts may read by their place.
  for (const std::string& note : SettingsNotes()) sink(note);

  if (params.size() <= 1) return;

  DownloadIsDbf = 0;
  UploadIsDbf = 0;
  if (ComparableProgramName(programName) == ComparableProgramName(s.DownloadProgram))
    ReceiveIntoDataFile(sink);
  else
    SendBaseFile(sink);
}

void ShutdownLink() {
  RecordList.reset();
  StopRequested = true;
  CurrentPlatform().Sleep(10);
}
