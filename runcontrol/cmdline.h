// The process's parameters and the command-line parser.
//
//   ProcessParameters      parameter 0 (the program's own path) and 1..n,
//                          as the platform split them; tests set their own
//   ParseCommandLine       reads parameters 1..n into RunSettings
#pragma once

#include <string>
#include <vector>

const std::vector<std::string>& ProcessParameters();
void SetProcessParameters(std::vector<std::string> params);

void ParseCommandLine();
