// The program's own path as the run splits it into directory and name.
#pragma once

#include <string>

// argv[0] as it is when it names a directory; otherwise the first match on
// PATH, made absolute. Links are not resolved: a link's own name is what
// selects the direction of an unattended run.
std::string ResolveProgramPath(const std::string& argv0);
