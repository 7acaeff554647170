/*
 * Gives system parameters the same conversion as paths.
 */
#include "files/program_path.h"

#include "files/file_names.h"

std::string ParameterFromSystem(const std::string& parameter) { return TextOfNativePath(parameter); }
