// Any bytes as a base file: LoadFromFile splits them into lines as a text
// file is split (a file with a byte-order mark converted first), refuses a
// byte 0, and a save and a reload give the very same lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "polish/cp1250.h"
#include "runcontrol/recordlist.h"

namespace {

bool Marked(std::string_view bytes) {
  return bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

// Split written apart from the code under test: CR LF, CR and LF end a line,
// a last line without an end counts.
std::vector<std::string> ReferenceLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::string current;
  bool open = false;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\n' || c == '\r') {
      lines.push_back(current);
      current.clear();
      open = false;
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      current += c;
      open = true;
    }
  }
  if (open) lines.push_back(current);
  return lines;
}

// Valid UTF-8 holding a byte above 127 is converted, like a marked file.
bool ReadsAsUtf8(std::string_view bytes) {
  return IsValidUtf8(bytes) &&
         std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string base = FuzzPath("baza.txt");
  WriteBytes(base, bytes);

  TRecordList list;
  list.Add("left over from before");
  try {
    list.LoadFromFile(base);
  } catch (const BaseFileRefused&) {
    FUZZ_CHECK(Marked(bytes) || bytes.find('\0') != std::string_view::npos, "refused without a byte 0");
    FUZZ_CHECK(list.Count() == 0, "a refused file left lines");
    return 0;
  }
  std::string joined;
  for (const std::string& line : list.Lines()) {
    FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos, "a line holds a line end or 0");
    joined += line + "\r\n";
  }
  if (!Marked(bytes) && !ReadsAsUtf8(bytes)) {
    FUZZ_CHECK(bytes.find('\0') == std::string_view::npos, "a byte 0 was not refused");
    const std::vector<std::string> expected = ReferenceLines(bytes);
    FUZZ_CHECK(list.Lines() == expected, std::to_string(list.Count()) + " lines instead of " +
                                             std::to_string(expected.size()));
  }

  // Saved: every line followed by CR LF, nothing else.
  const std::string data1 = FuzzPath("dane.txt");
  list.SaveToFile(data1);
  FUZZ_CHECK(ReadBytes(data1) == joined, "saved bytes differ");

  // Read back as it was written, unless its first bytes read as a mark or
  // its Windows-1250 bytes happen to be valid UTF-8 (then it is converted).
  if (!Marked(joined) && !ReadsAsUtf8(joined)) {
    TRecordList again;
    again.LoadFromFile(data1);
    FUZZ_CHECK(again.Lines() == list.Lines(), "reload differs");
  }
  return 0;
}
