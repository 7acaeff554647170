// Replacing a file whole: the bytes go to a temporary file in the target's
// directory, which is then renamed over the target. A failure at any step
// leaves the old file as it was and throws AtomicWriteError (the temporary
// file is removed).
//
// A symbolic link stays a link: the file it leads to is replaced; in a
// sticky world-writable directory only a link of the running user or of the
// directory's owner is followed (as the kernel does for open()), any other
// fails with the permission text. The replaced file's permission bits are
// kept (and its owner, for a program run by root; on Windows its
// attributes). A file the user made read-only (no write right for the
// program, no write bit at all, the read-only attribute) is refused with the
// permission text, though the directory would take the rename. Where no
// new file can be made in the directory but the file itself can be written,
// it is written in place: then a failure half-way can leave it cut short.
//
// A target that is no regular file (a device such as /dev/null or NUL, a
// named pipe to another program, a terminal) is written in place, as a
// shell's ">" writes it: never renamed over, truncated or backed up. A pipe
// nobody reads is an error, not a wait.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "files/file_error.h"

class AtomicWriteError : public FileError {
 public:
  using FileError::FileError;
};

void WriteFileAtomically(const std::string& path, std::string_view bytes);

// Whether WriteFileAtomically could write path, found out the way it would
// do it: the temporary file is made and removed again, or, where that fails,
// the file itself is opened for writing and closed unchanged. Throws
// AtomicWriteError when neither works; leaves nothing behind.
void CheckFileReplaceable(const std::string& path);

// The file exists and the user made it read-only: WriteFileAtomically and
// CheckFileReplaceable refuse it.
bool MadeReadOnly(const std::string& path);

// The file WriteFileAtomically replaces for path: the end of its links.
// Throws AtomicWriteError for a link it would refuse.
std::string ReplacedFile(const std::string& path);

// The file path names (the end of its links) is there and is neither a
// regular file nor a directory: a device, a pipe, a terminal, written in
// place. False for a link WriteFileAtomically would refuse.
bool WrittenInPlace(const std::string& path);

// Such a file opened for writing, at its start as the system has it (a
// pipe's reader gets what follows). Throws AtomicWriteError.
std::FILE* OpenInPlace(const std::string& path);

// The path (through its links) names a directory.
bool NamesADirectory(const std::string& path);

// bytes added at the end of file, open for writing at its end, whole or not
// at all: a write that fails half-way is cut back where the file allows it
// (a regular one). False with the errno value in err when it failed.
bool AppendWhole(std::FILE* file, std::string_view bytes, int& err);

// The temporary files a run of this program killed outright left beside
// path (of their shape only, and of a process that is gone) removed. The
// atomic write does it for its own target; a caller does it for a file it
// may not write this time (a backup).
void RemoveLeftTemporaries(const std::string& path);
