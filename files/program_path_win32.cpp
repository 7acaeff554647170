/*
 * Hands both names back unchanged, with no PATH search.
 */
#include "files/program_path.h"

std::string ResolveProgramPath(const std::string& argv0) { return argv0; }

std::string ProgramNameOnThisSystem(std::string name) { return name; }
