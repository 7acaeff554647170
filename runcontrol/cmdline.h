// The process's parameters and the command-line parser.
//
//   ProcessParameters      parameter 0 (the program's own path) and 1..n,
//                          as the platform split them; tests set their own
//   ParseCommandLine       reads parameters 1..n into RunSettings
//   SplitCommandLine       a whole command line as its parameters
//   InfoRequestOf          a sole parameter that asks for the usage or the
//                          version instead of a transfer
#pragma once

#include <string>
#include <string_view>
#include <vector>

const std::vector<std::string>& ProcessParameters();
void SetProcessParameters(std::vector<std::string> params);

// Sets PortNumber 1 and SpeedCode "5", then reads parameters 1..n: "/" or
// "-" first in parameter 1 selects the switch syntax (/Pn, /Bspeed, a file
// name upper-cased in ASCII), anything else the positional one
// (file,port,speed,TYLKO1POLE in parameter 1 alone, blanks removed). On
// POSIX a parameter 1 that starts with "/" and holds a further "/" is an
// absolute path: the positional syntax.
void ParseCommandLine();

// The parameters of a command line as one text (Windows gives it so): blanks
// (spaces and tabs) separate them, a double quote starts or ends a part in
// which blanks are kept and is itself removed, and every other byte, a
// backslash too, is taken as it is. Parameter 0 is the program as the line
// names it.
std::vector<std::string> SplitCommandLine(std::string_view line);

enum class InfoRequest { None, Help, Version, Ports };

// A sole parameter "--help", "-h", "-?" or "/?" asks for the usage,
// "--version" for the version, "--ports" for the serial ports; anything
// else is a run's parameters.
InfoRequest InfoRequestOf(const std::vector<std::string>& params);
