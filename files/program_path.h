// The program's own path as the run splits it into directory and name.
#pragma once

#include <string>

// argv[0] as it is when it names a directory; otherwise the first match on
// PATH, made absolute. Links are not resolved: a link's own name is what
// selects the direction of an unattended run.
std::string ResolveProgramPath(const std::string& argv0);

// A parameter as the system passed it, as the program's Windows-1250 text:
// TextOfNativePath (files/file_names.h), so NativePath gives the
// system's bytes back when a file is opened.
std::string ParameterFromSystem(const std::string& parameter);

// A program's configured name as this system names its file: a POSIX
// binary has no extension, so a trailing ".exe" (any case) is dropped;
// Windows keeps the name whole.
std::string ProgramNameOnThisSystem(std::string name);
