#include "runcontrol/unattended.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "dbase/xbase.h"
#include "files/atomic_file.h"
#include "files/file_bytes.h"
#include "files/file_error.h"
#include "files/file_lock.h"
#include "files/file_names.h"
#include "files/program_path.h"
#include "link/primitives.h"
#include "link/transactions.h"
#include "polish/cp1250.h"
#include "runcontrol/cmdline.h"
#include "runcontrol/interrupts.h"
#include "runcontrol/recordlist.h"
#include "runcontrol/send_base.h"
#include "runcontrol/settings.h"
#include "runcontrol/speeds.h"
#include "runcontrol/unattended_outcome.h"

std::int32_t DownloadIsDbf = 0;
std::int32_t UploadIsDbf = 0;

std::string ComparableProgramName(const std::string& name) {
  return UpperAscii(ProgramNameOnThisSystem(name));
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

// The file of one direction: the command line's unless the settings take
// priority; its folder said. 1 when it names a dBase table.
std::int32_t TakeDirectionFile(std::string& file, const std::string& dir, const StatusSink& sink) {
  const TRunSettings& s = RunSettings;
  if (!s.CommandLineFile.empty() && s.IniPriority != 1) file = s.CommandLineFile;
  if (!dir.empty()) sink("Ścieżka: "_w1250 + dir);
  return IsDbfFileName(file) ? 1 : 0;
}

RunOutcome g_outcome = RunOutcome::NoTransfer;

// Held from the transfer's start to the run's log's last line
// (EndUnattendedRun): an interrupt during the save or the log is held off
// until they are done, not let end the process half-way.
std::unique_ptr<InterruptGuard> g_interrupts;

// The transfer, ended early by an interrupt that comes while it runs. The
// interrupt is said before what the transfer says of where it stopped.
template <typename Transfer>
void RunInterruptibly(const StatusSink& sink, Transfer transfer) {
  bool said = false;
  const StatusSink saying = [&](const std::string& text) {
    if (!said && TransferInterrupted()) {
      said = true;
      sink(InterruptedText());
    }
    sink(text);
  };
  g_interrupts = std::make_unique<InterruptGuard>();
  transfer(saying);
  if (TransferInterrupted() && !said) sink(InterruptedText());
}

// Generations of backups: <name>.bak the newest, then <name>.bak.1 to
// <name>.bak.8, older as the number grows.
constexpr int kBackupGenerations = 9;

std::string BackupName(const std::string& dataFile, int generation) {
  return dataFile + ".bak" + (generation == 0 ? std::string() : "." + std::to_string(generation));
}

// A receive rewrites the data file whatever its end (a failed one too:
// scripts rely on that), and records in it may not have been imported yet,
// so they go to <name>.bak first, the backups before it one generation
// down: receives in a row keep every earlier content up to the bound. True
// when a copy was made; throws when one was due and could not be made (the
// data file then stays as it was). A device or a pipe holds nothing to keep.
bool KeepOldDataFile(const std::string& dataFile) {
  if (WrittenInPlace(dataFile)) return false;
  std::string old;
  std::string error;
  if (!ReadFileBytes(dataFile, old, error) || old.empty()) return false;
  for (int generation = kBackupGenerations - 1; generation > 0; --generation) {
    std::string older;
    if (ReadFileBytes(BackupName(dataFile, generation - 1), older, error))
      WriteFileAtomically(BackupName(dataFile, generation), older);
  }
  WriteFileAtomically(BackupName(dataFile, 0), old);
  return true;
}

void ReceiveIntoDataFile(const StatusSink& sink) {
  TRunSettings& s = RunSettings;
  DownloadIsDbf = TakeDirectionFile(s.DownloadFile, s.DownloadDir, sink);
  RecordList->Clear();
  if (DownloadIsDbf == 1) DM.DBF.SetTableName(TableNameOf(s.DownloadDir, s.DownloadFile));
  const std::string dataFile = NamedFilePath(JoinPath(s.DownloadDir, s.DownloadFile));
  const std::string written = DownloadIsDbf == 1 ? NamedFilePath(DM.DBF.TableName()) : dataFile;

  // The collector hands its records over once: they must have somewhere to
  // go before it is asked for them, and no other run may write there.
  std::unique_ptr<FileLock> lock;
  try {
    lock = FileLock::Take(written);
    if (!lock) {
      sink(FileInUseText(written));
      g_outcome = RunOutcome::FileInUse;
      SayWhatToCheck(g_outcome, sink);
      return;
    }
    if (DownloadIsDbf == 1)
      DM.DBF.CheckWritable();
    else
      CheckFileReplaceable(dataFile);
  } catch (const FileError& e) {
    ReportCannotWrite(sink, &e);
    g_outcome = RunOutcome::FileFault;
    return;
  }
  // What a run killed outright left of this file and its backups goes now
  // that no other run writes them.
  for (int generation = -1; generation < kBackupGenerations; ++generation)
    RemoveLeftTemporaries(generation < 0 ? dataFile : BackupName(dataFile, generation));

  TransferResult transfer;
  RunInterruptibly(sink, [&](const StatusSink& transferSink) {
    transfer = ReceiveRecords(s.PortNumber, s.BaudRate, *RecordList, transferSink);
  });
  g_outcome = OutcomeOf(transfer, TransferInterrupted());
  SayWhatToCheck(g_outcome, sink);
  const bool received = transfer.rate != 0;

  // Written whatever the transfer returned: after a failure the file holds
  // what arrived before it, or nothing.
  const std::string backup = BackupName(dataFile, 0);
  bool backedUp = false;
  try {
    if (DownloadIsDbf == 1) {
      DM.DBF.WriteRecords(RecordList->Lines(), SeparatorByte(), s.Nadpisywanie);
    } else {
      // Without its copy the old file stays as it was.
      backedUp = KeepOldDataFile(dataFile);
      RecordList->SaveToFile(dataFile, s.FileEncoding);
    }
    // A failed receive says what it kept, so nobody takes the file for all.
    if (!received && RecordList->Count() > 0) {
      sink(SavedRecordsText(RecordList->Count(), DownloadIsDbf == 1 ? DM.DBF.TableName() : FullPathText(dataFile)));
    }
  } catch (const FileError& e) {
    ReportCannotWrite(sink, &e);
    g_outcome = RunOutcome::FileFault;
  } catch (...) {
    ReportCannotWrite(sink, nullptr);
    g_outcome = RunOutcome::FileFault;
  }
  if (backedUp) sink("INFO: Poprzedni plik danych zachowano jako "_w1250 + FullPathText(backup));
}

void SendBaseFile(const StatusSink& sink) {
  TRunSettings& s = RunSettings;
  UploadIsDbf = TakeDirectionFile(s.UploadFile, s.UploadDir, sink);
  const auto load = [&s](TRecordList& list) {
    if (UploadIsDbf == 1) {
      DM.DBF.SetTableName(TableNameOf(s.UploadDir, s.UploadFile));
      for (std::string& row : DM.DBF.ReadRecords(SeparatorByte())) list.Add(std::move(row));
    } else {
      list.LoadFromFile(NamedFilePath(JoinPath(s.UploadDir, s.UploadFile)), s.FileEncoding);
    }
    return true;
  };
  try {
    const auto scope = [&sink, &s](const SendCall& send) {
      TransferResult sent;
      RunInterruptibly(sink, [&](const StatusSink& transferSink) {
        sent = send(s.PortNumber, s.BaudRate, transferSink);
      });
      return sent;
    };
    const std::optional<TransferResult> sent = SendBase(*RecordList, load, sink, scope);
    if (!sent) {
      g_outcome = RunOutcome::FileFault;
      return;
    }
    g_outcome = OutcomeOf(*sent, TransferInterrupted());
    SayWhatToCheck(g_outcome, sink);
  } catch (const FileError& e) {
    ReportCannotRead(sink, &e);
    g_outcome = RunOutcome::FileFault;
  } catch (...) {
    ReportCannotRead(sink, nullptr);
    g_outcome = RunOutcome::FileFault;
  }
}

}  // namespace

RunOutcome LastRunOutcome() { return g_outcome; }

std::string FileInUseText(const std::string& path) {
  return "ERR: Plik jest używany przez inną kopię programu: "_w1250 + FullPathText(path);
}

void RunUnattended(const StatusSink& sink, const SettingsReadHook& settingsRead) {
  StopRequested = false;
  g_outcome = RunOutcome::NoTransfer;

  const std::vector<std::string>& params = ProcessParameters();
  const std::string ownPath = params.empty() ? std::string() : params[0];
  std::string programName;
  const std::size_t sep = ownPath.find_last_of("/\\");
  if (sep != std::string::npos) {
    RunSettings.ProgramDir = ownPath.substr(0, sep);
    programName = UpperAscii(ownPath.substr(sep + 1));
  }

  RecordList = std::make_unique<TRecordList>();

  std::vector<std::string> settingsNotes = LoadSettings();
  ParseCommandLine();
  if (RunSettings.IniPriority != 0) settingsNotes = LoadSettings();
  const std::optional<RunRefusal> refusal = settingsRead ? settingsRead() : std::nullopt;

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
  for (const std::string& note : settingsNotes) sink(note);

  // Nothing is written where another run writes, or where the user said
  // no: not even without a transfer.
  if (refusal) {
    sink(refusal->text);
    g_outcome = refusal->outcome;
    SayWhatToCheck(g_outcome, sink);
    return;
  }
  if (params.size() <= 1) return;

  DownloadIsDbf = 0;
  UploadIsDbf = 0;
  if (ComparableProgramName(programName) == ComparableProgramName(s.DownloadProgram))
    ReceiveIntoDataFile(sink);
  else
    SendBaseFile(sink);
}

void EndUnattendedRun() { g_interrupts.reset(); }

void ShutdownLink() {
  EndUnattendedRun();
  RecordList.reset();
  StopRequested = true;
  CurrentPlatform().Sleep(10);
}
