// The lock a run of this program holds on a file it writes (the data file,
// the table, the log) for as long as it runs, so a second run that would
// write the same file can be refused before it touches anything.
//
// The lock lives in a file beside the one written, <name>.lock, removed when
// the lock ends: the written file itself is replaced by a rename and has no
// lasting identity to lock. Where no such file can be made, the written file
// itself is locked (it is then written in place, so it keeps its identity).
// Other programs are not stopped: the lock is one that runs of this program
// respect.
//
// A file that is no regular one (a device, a named pipe) gets no lock file
// beside it. On POSIX it is held open for writing for the lock's length, so
// a pipe's reader sees one writer from before the port opens to the run's
// end, and a pipe nobody reads is found out before anything arrives
// (AtomicWriteError); a pipe is held by one run at a time, a device by any
// number.
#pragma once

#include <memory>
#include <string>

class FileLock {
 public:
  // Locks path (the file a link leads to); nothing when another run holds
  // it. A file that cannot be locked at all gives a lock that holds nothing:
  // whether the file can be written is found out when it is written.
  static std::unique_ptr<FileLock> Take(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  FileLock() = default;
  static std::unique_ptr<FileLock> TakeInPlace(const std::string& path);
  struct Held;
  std::unique_ptr<Held> held_;
};
