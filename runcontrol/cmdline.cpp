/*
 * Keeps the process's parameters and turns them into RunSettings. SetProcessParameters must run
 * before ParseCommandLine, which otherwise finds an empty list and sets just its defaults.
 * Parameter 1 alone decides between the two syntaxes, ParseSwitches or ParsePositional.
 * SplitCommandLine and InfoRequestOf work on their arguments and touch neither the stored list nor
 * RunSettings.
 */
#include "runcontrol/cmdline.h"

#include "polish/ascii_case.h"
#include "runcontrol/setting_numbers.h"
#include "runcontrol/settings.h"
#include "runcontrol/switch_syntax.h"

#include <string_view>

namespace {

std::vector<std::string>& Parameters() {
  static std::vector<std::string> params;
  return params;
}

// The byte at a 1-based position, or 0 past the end (no switch letter is 0).
char At(std::string_view s, std::size_t position) {
  // Positions start at 1; a 0 would index before the text.
  return position <= s.size() ? s[position - 1] : '\0';
}

void ApplySpeedSwitch(std::string_view param) {
  // One digit is enough except after a 1: "/B19200" has 9 at position 4 and gives "4", "/B1200"
  // has 2 there and gives "1". Any other digit leaves the code already set.
  switch (At(param, 3)) {
    case '1': RunSettings.SpeedCode = At(param, 4) == '9' ? "4" : "1"; break;
    case '3': RunSettings.SpeedCode = "3"; break;
    case '5': RunSettings.SpeedCode = "2"; break;
    case '9': RunSettings.SpeedCode = "5"; break;
    default: break;  // names no rate
  }
}

void ParseSwitches(const std::vector<std::string>& params) {
  for (std::size_t i = 1; i < params.size(); ++i) {
    const std::string param = UpperAscii(params[i]);
    // Only the second character classifies a parameter, whatever the first.
    if (At(param, 2) == 'B') {
      ApplySpeedSwitch(param);
    } else if (At(param, 2) == 'P') {
      // A second character was found, so substr(2) cannot throw, even for a bare "/P".
      RunSettings.PortNumber = StrToIntDef(std::string_view(param).substr(2), 1);
    } else {
      RunSettings.CommandLineFile = param;
    }
  }
}

// Cuts the next comma-separated field off rest; false when rest held none.
bool NextField(std::string_view& rest, bool& more, std::string_view& field) {
  // An empty rest does not mean the end: "a," yields "a", then an empty field, and then false. The
  // flag more tells the two apart.
  if (!more) return false;
  const std::size_t comma = rest.find(',');
  field = rest.substr(0, comma);
  more = comma != std::string_view::npos;
  rest = more ? rest.substr(comma + 1) : std::string_view();
  return true;
}

void ParsePositional(const std::string& first) {
  std::string text;
  for (const char c : first)
    if (c != ' ') text += c;

  std::string_view rest = text;
  bool more = true;
  std::string_view field;
  NextField(rest, more, field);
  RunSettings.CommandLineFile = std::string(field);
  if (NextField(rest, more, field)) RunSettings.PortNumber = StrToIntDef(field, 1);
  if (NextField(rest, more, field)) RunSettings.SpeedCode = std::string(field);
  RunSettings.FirstFieldOnly = 0;
  if (NextField(rest, more, field) && field == "TYLKO1POLE") RunSettings.FirstFieldOnly = 1;
}

bool IsSwitchSyntax(std::string_view first) {
  if (first.empty()) return false;
  if (first[0] == '-') return true;
  return first[0] == '/' && SlashSwitchOnThisSystem(first);
}

}  // namespace

const std::vector<std::string>& ProcessParameters() { return Parameters(); }

void SetProcessParameters(std::vector<std::string> params) { Parameters() = std::move(params); }

void ParseCommandLine() {
  RunSettings.PortNumber = 1;
  RunSettings.SpeedCode = "5";
  const std::vector<std::string>& params = ProcessParameters();
  // With the program's path alone the defaults above stand, and the file name is left as it was.
  if (params.size() < 2) return;
  if (IsSwitchSyntax(params[1])) {
    ParseSwitches(params);
  } else {
    ParsePositional(params[1]);
  }
}

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> params;
  std::size_t i = 0;
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) return params;
    std::string param;
    bool quoted = false;
    // Quotes toggle anywhere in a parameter, so a" b"c becomes the single parameter "a bc". An
    // unclosed quote runs to the end of the line, and a bare pair gives an empty parameter.
    for (; i < line.size() && (quoted || !blank(line[i])); ++i) {
      if (line[i] == '"')
        quoted = !quoted;
      else
        param += line[i];
    }
    params.push_back(std::move(param));
  }
}

InfoRequest InfoRequestOf(const std::vector<std::string>& params) {
  // Two entries mean the program's path and one parameter; "--help" with a second parameter is a
  // run.
  if (params.size() != 2) return InfoRequest::None;
  const std::string& p = params[1];
  if (p == "--help" || p == "-h" || p == "-?" || p == "/?") return InfoRequest::Help;
  if (p == "--version") return InfoRequest::Version;
  if (p == "--ports") return InfoRequest::Ports;
  return InfoRequest::None;
}
