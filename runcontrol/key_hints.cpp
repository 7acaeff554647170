#include "runcontrol/key_hints.h"

#include <algorithm>
#include <optional>

#include "polish/cp1250.h"
#include "polish/polskie.h"
#include "runcontrol/inifile.h"
#include "runcontrol/setting_keys.h"

namespace {

// A name as a typist may have meant it: Polish letters as the plain ones
// they are built on, and no case.
std::string Folded(std::string_view name) {
  std::string folded = ConvertPolish(std::string(name), 1, 7);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return folded;
}

// Edits (a letter added, dropped, changed, or two swapped) from a to b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The sections of the table, each once, in its order.
std::vector<std::string_view> KnownSections() {
  std::vector<std::string_view> sections;
  for (const SettingKeyInfo& info : kSettingKeys)
    if (std::find(sections.begin(), sections.end(), info.section) == sections.end())
      sections.push_back(info.section);
  return sections;
}

std::vector<std::string_view> KnownKeys(std::string_view section) {
  std::vector<std::string_view> keys;
  for (const SettingKeyInfo& info : kSettingKeys)
    if (info.section == section) keys.push_back(info.name);
  return keys;
}

// The known name that name was most likely meant to be: the same letters
// but for case and Polish marks, or a slip of one letter (two in a long
// name). Short names must match but for case and marks: "Log" is no typo
// of another program's "Logo".
std::optional<std::string> MeantName(std::string_view name, const std::vector<std::string_view>& known) {
  const std::string folded = Folded(name);
  std::optional<std::string> best;
  std::size_t bestDistance = 0;
  for (std::string_view candidate : known) {
    const std::string target = Folded(candidate);
    const std::size_t allowed = target.size() < 5 ? 0 : target.size() < 9 ? 1 : 2;
    const std::size_t distance = EditDistance(folded, target);
    if (distance <= allowed && (!best || distance < bestDistance)) {
      best = std::string(candidate);
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace

std::optional<std::string> KeyWrittenOtherwise(const TIniFile& ini, std::string_view section, std::string_view name) {
  if (ini.Find(section, name)) return std::nullopt;
  const std::string folded = Folded(name);
  for (const std::string& key : ini.KeyNames(section))
    if (Folded(key) == folded) return key;
  return std::nullopt;
}

void AddKeyHints(const TIniFile& ini, std::vector<std::string>& notes) {
  const std::vector<std::string_view> sections = KnownSections();
  const auto note = [&notes](std::string_view what, const std::string& name, const std::string& meant) {
    const std::string line = std::string(what) + name + " - czy chodziło o "_w1250 + meant + "?";
    if (std::find(notes.begin(), notes.end(), line) == notes.end()) notes.push_back(line);
  };
  for (const std::string& section : ini.SectionNames()) {
    const auto own = std::find_if(sections.begin(), sections.end(),
                                  [&](std::string_view known) { return TIniFile::SameName(known, section); });
    if (own == sections.end()) {
      if (const auto meant = MeantName(section, sections))
        note("INFO: nieznana sekcja ", "[" + section + "]", "[" + *meant + "]");
      continue;
    }
    const std::vector<std::string_view> keys = KnownKeys(*own);
    for (const std::string& key : ini.KeyNames(section)) {
      if (*own == kHardwareSection && IsComKeyName(key)) continue;
      const auto same = [&](std::string_view k) { return Folded(k) == Folded(key); };
      if (std::any_of(keys.begin(), keys.end(), same)) continue;
      if (const auto meant = MeantName(key, keys)) note("INFO: nieznany klucz ", key, *meant);
    }
  }
}
