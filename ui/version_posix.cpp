// Without a resource section the version table is compiled in.
#include <iterator>

#include "runcontrol/unattended.h"
#include "ui/unit1.h"
#include "ui/version_info.h"

const char* const kProgramPathSeparators = "/\\:";

std::string GetVersionField(int index) {
  if (index < 1 || index > static_cast<int>(std::size(kVersionKeys))) return std::string();
  const std::string key = UpperAscii(kVersionKeys[index - 1]);
  for (const VersionString& s : kVersionStrings)
    if (UpperAscii(s.name) == key) return s.value;
  return std::string();
}
