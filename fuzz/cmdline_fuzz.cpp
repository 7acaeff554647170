// Any parameters: a byte blob split at NUL bytes, the first piece the
// program's own path. ParseCommandLine reads them without fault, and what it
// sets is what the two syntaxes say.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "polish/cp1250.h"
#include "runcontrol/cmdline.h"
#include "runcontrol/settings.h"
#include "runcontrol/speeds.h"
#include "runcontrol/unattended.h"

namespace {

std::vector<std::string> SplitAtNul(std::string_view blob) {
  std::vector<std::string> parts;
  for (;;) {
    const std::size_t nul = blob.find('\0');
    parts.emplace_back(blob.substr(0, nul));
    if (nul == std::string_view::npos) return parts;
    blob.remove_prefix(nul + 1);
  }
}

bool IsSwitchSyntax(const std::vector<std::string>& params) {
  if (params.size() < 2 || params[1].empty()) return false;
  const std::string& first = params[1];
  // An absolute path starts with "/" too; no switch holds a second one.
  return first[0] == '-' || (first[0] == '/' && first.find('/', 1) == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> params =
      SplitAtNul(std::string_view(reinterpret_cast<const char*>(data), size));
  SetProcessParameters(params);
  ResetRunSettings();
  RunSettings.FirstFieldOnly = 7;  // a value neither syntax would set
  ParseCommandLine();
  const TRunSettings& s = RunSettings;

  const std::string speedName = SpeedNameOf(s.SpeedCode);
  bool known = speedName == kUnknownSpeedName;
  for (const SpeedOfCode& speed : kSpeedCodes) known = known || speedName == std::to_string(speed.rate);
  FUZZ_CHECK(known, Printable(speedName));

  if (params.size() < 2) {
    FUZZ_CHECK(s.PortNumber == 1 && s.SpeedCode == "5" && s.CommandLineFile.empty(), "no parameters");
  } else if (IsSwitchSyntax(params)) {
    // Switches leave the first-field flag alone; a file name comes upper-cased.
    FUZZ_CHECK(s.FirstFieldOnly == 7, "switch syntax changed FirstFieldOnly");
    FUZZ_CHECK(UpperAscii(s.CommandLineFile) == s.CommandLineFile, Printable(s.CommandLineFile));
    const char* codes[] = {"1", "2", "3", "4", "5"};
    bool code = false;
    for (const char* c : codes) code = code || s.SpeedCode == c;
    FUZZ_CHECK(code, Printable(s.SpeedCode));
  } else {
    // Positional: parameter 1 alone, blanks removed, split at commas.
    FUZZ_CHECK(s.FirstFieldOnly == 0 || s.FirstFieldOnly == 1, "FirstFieldOnly");
    std::string text;
    for (const char c : params[1])
      if (c != ' ') text += c;
    FUZZ_CHECK(text.compare(0, s.CommandLineFile.size(), s.CommandLineFile) == 0 &&
                   s.CommandLineFile.find(',') == std::string::npos,
               Printable(text) + " -> " + Printable(s.CommandLineFile));
    FUZZ_CHECK(s.SpeedCode.find(',') == std::string::npos && s.SpeedCode.find(' ') == std::string::npos,
               Printable(s.SpeedCode));
  }

  // What the run makes of the names: a path the file system takes (UTF-8,
  // "/" for "\\").
  for (const std::string& p : params) {
    const std::string native = NativePath(p);
    FUZZ_CHECK(IsValidUtf8(native) && native.find('\\') == std::string::npos, Printable(p));
    const std::string upper = ComparableProgramName(p);
    FUZZ_CHECK(upper.size() <= p.size(), Printable(p));
  }
  return 0;
}
