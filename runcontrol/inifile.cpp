/*
 * Parses INI text once, at construction, into sections with their entries, and answers lookups by
 * searching that list in file order. A path and bytes already held both end in Parse, which stores
 * repeated names too; Find, SectionNames and KeyNames settle them by taking the first. They share
 * SameName, so lookups and listings agree on which names are equal.
 */
#include "runcontrol/inifile.h"

#include "files/file_bytes.h"
#include "polish/ascii_case.h"
#include "polish/cp1250.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool TIniFile::SameName(std::string_view a, std::string_view b) { return EqualsIgnoringAsciiCase(a, b); }

TIniFile::TIniFile(const std::string& path) {
  std::string bytes;
  if (ReadFileBytes(path, bytes, readError_)) Parse(bytes);
}

TIniFile TIniFile::FromBytes(std::string_view bytes) {
  TIniFile ini;
  ini.Parse(bytes);
  return ini;
}

void TIniFile::Parse(std::string_view bytes) {
  // Editors that save UTF-8 would otherwise hide every key with a Polish letter.
  const std::string text = DecodeTextFile(bytes, ByteOrderMarks::Utf8).text;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\r\n");
    std::string_view line = rest.substr(0, end);
    if (end == std::string_view::npos) {
      rest = {};
    } else {
      // CR LF counts as one line end: in "a\r\nb" end is 1, and three bytes go, leaving "b".
      const bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
      rest.remove_prefix(end + (crlf ? 2 : 1));
    }

    line = line.substr(0, line.find('\0'));
    line = Trim(line);
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      line.remove_prefix(1);
      // Anything after the "]" is dropped, and a repeated name still opens a section of its own,
      // so its keys do not join the earlier one.
      sections_.push_back(Section{std::string(Trim(line.substr(0, line.find(']')))), {}});
      continue;
    }
    // The first "=" divides the line, so "k=a=b" gives key "k" and value "a=b".
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || sections_.empty()) continue;
    const std::string_view key = Trim(line.substr(0, eq));
    std::string_view value = Trim(line.substr(eq + 1));
    if (key.empty()) continue;
    // A lone quote is both front and back of its value; the size test keeps it from passing for a
    // pair. Trimming came first, so blanks inside the quotes stay.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    // Copied, because key and value point into text, which is gone when Parse returns.
    sections_.back().entries.push_back(Entry{std::string(key), std::string(value)});
  }
}

std::optional<std::string> TIniFile::Find(std::string_view section, std::string_view key) const {
  // Only the first section of the name is read, as Windows reads one.
  for (const Section& s : sections_) {
    if (!SameName(s.name, section)) continue;
    for (const Entry& e : s.entries)
      if (SameName(e.key, key)) return e.value;
    return std::nullopt;
  }
  return std::nullopt;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 const std::string& def) const {
  return Find(section, key).value_or(def);
}

std::vector<std::string> TIniFile::SectionNames() const {
  std::vector<std::string> names;
  for (const Section& s : sections_) {
    bool seen = false;
    for (const std::string& name : names) seen = seen || SameName(name, s.name);
    if (!seen) names.push_back(s.name);
  }
  return names;
}

std::vector<std::string> TIniFile::KeyNames(std::string_view section) const {
  std::vector<std::string> names;
  for (const Section& s : sections_) {
    if (!SameName(s.name, section)) continue;
    for (const Entry& e : s.entries) {
      bool seen = false;
      for (const std::string& name : names) seen = seen || SameName(name, e.key);
      if (!seen) names.push_back(e.key);
    }
    // Stops after the first section of the name, so no key is listed that Find would not reach.
    break;
  }
  return names;
}
