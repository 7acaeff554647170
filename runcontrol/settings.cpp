#include "runcontrol/settings.h"

#include "polish/ascii_case.h"
#include "polish/cp1250.h"
#include "runcontrol/inifile.h"
#include "runcontrol/key_hints.h"
#include "runcontrol/setting_keys.h"
#include "runcontrol/setting_numbers.h"
#include "runcontrol/settings_places.h"
#include "runcontrol/speeds.h"

TRunSettings RunSettings;

void ResetRunSettings() { RunSettings = TRunSettings{}; }

namespace {

using Notes = std::vector<std::string>;

// A value as a note shows it: a long one is cut.
std::string Shown(const std::string& value) {
  constexpr std::size_t kMost = 40;
  return value.size() <= kMost ? value : value.substr(0, kMost) + "...";
}

void NoteUnused(Notes& notes, std::string_view key, const std::string& value, std::string_view why,
                std::int32_t used) {
  notes.push_back("INFO: " + std::string(key) + "=" + Shown(value) + std::string(why) + ", użyto "_w1250 +
                  std::to_string(used));
}

std::int32_t DefaultNumber(SettingKey key) { return StrToIntDef(KeyInfo(key).defaultValue, 0); }

// The key's value; a key written without its Polish letters (as a console
// without them shows it) is read too, and a note says which it was taken
// for.
std::optional<std::string> FindValue(const TIniFile& ini, SettingKey key, Notes& notes) {
  const SettingKeyInfo& info = KeyInfo(key);
  if (auto value = ini.Find(info.section, info.name)) return value;
  const std::optional<std::string> other = KeyWrittenOtherwise(ini, info.section, info.name);
  if (!other) return std::nullopt;
  notes.push_back("INFO: klucz " + *other + " odczytano jako " + std::string(info.name));
  return ini.Find(info.section, *other);
}

// The value, or the default when the key is missing or empty; a value that
// is no number gives the default as well, and a note.
std::int32_t ReadInteger(const TIniFile& ini, SettingKey key, Notes& notes) {
  const SettingKeyInfo& info = KeyInfo(key);
  const std::int32_t def = DefaultNumber(key);
  const auto value = FindValue(ini, key, notes);
  if (!value || value->empty()) return def;
  std::int32_t number = def;
  if (TryStrToInt(*value, number)) return number;
  NoteUnused(notes, info.name, *value, " w pliku ustawień to nie liczba"_w1250, def);
  return def;
}

std::string ReadString(const TIniFile& ini, SettingKey key, Notes& notes) {
  return FindValue(ini, key, notes).value_or(std::string(KeyInfo(key).defaultValue));
}

// A number key whose value must pass check: another gives the default, and
// a note saying why.
template <typename Check>
std::int32_t ReadCheckedInteger(const TIniFile& ini, SettingKey key, Notes& notes, Check check,
                                std::string_view why) {
  const std::int32_t value = ReadInteger(ini, key, notes);
  if (check(value)) return value;
  NoteUnused(notes, KeyInfo(key).name, std::to_string(value), why, DefaultNumber(key));
  return DefaultNumber(key);
}

// Case and the dash do not matter: "utf8", "UTF-8", "windows-1250"...
TextEncoding ReadEncoding(const TIniFile& ini, Notes& notes) {
  const std::string value = ReadString(ini, SettingKey::Encoding, notes);
  std::string key;
  for (const char c : value)
    if (c != '-') key += UpperAscii(c);
  if (key == "UTF8") return TextEncoding::Utf8;
  if (!key.empty() && key != "WINDOWS1250" && key != "CP1250")
    notes.push_back("INFO: " + std::string(KeyInfo(SettingKey::Encoding).name) + "=" + Shown(value) +
                    " to nie Windows-1250 ani UTF-8, użyto Windows-1250"_w1250);
  return TextEncoding::Windows1250;
}

}  // namespace

std::vector<std::string> LoadSettings() {
  Notes notes;
  const SettingsLookup lookup = FindSettingsFileOfThisRun();
  if (lookup.file.empty()) {
    std::string looked;
    for (const std::string& candidate : lookup.candidates) looked += (looked.empty() ? "" : ", ") + candidate;
    notes.push_back("INFO: Brak pliku ustawień "_w1250 + looked + ", użyto wartości domyślnych"_w1250);
  }
  const TIniFile ini = lookup.file.empty() ? TIniFile::FromBytes("") : TIniFile(NativePath(lookup.file));
  if (!ini.ReadError().empty())
    notes.push_back("INFO: Nie można odczytać pliku ustawień "_w1250 + lookup.file + ": " + ini.ReadError() +
                    ", użyto wartości domyślnych"_w1250);
  TRunSettings& s = RunSettings;

  s.PortNumber = ReadInteger(ini, SettingKey::PortNumber, notes);
  s.SettingsPortNumber = s.PortNumber;
  s.BaudRate = ReadCheckedInteger(ini, SettingKey::Speed, notes, IsSerialRate,
                                  ": tej prędkości nie przyjmuje żaden port"_w1250);
  s.MetrologicMode = ReadInteger(ini, SettingKey::Metrologic, notes);
  s.IniPriority = ReadInteger(ini, SettingKey::IniPriority, notes);
  s.UploadDir = ReadString(ini, SettingKey::UploadDir, notes);
  s.DownloadDir = ReadString(ini, SettingKey::DownloadDir, notes);
  s.UploadFile = ReadString(ini, SettingKey::UploadFile, notes);
  s.DownloadFile = ReadString(ini, SettingKey::DownloadFile, notes);
  s.DownloadProgram = ReadString(ini, SettingKey::DownloadProgram, notes);
  s.Prefix = ReadString(ini, SettingKey::Prefix, notes);
  s.Suffix = ReadString(ini, SettingKey::Suffix, notes);
  s.FirstFieldOnly = ReadInteger(ini, SettingKey::FirstFieldOnly, notes);
  s.LogFile = ReadString(ini, SettingKey::Log, notes);

  // A separator must be one byte of a record; 0 or a value past 255 has none.
  const std::int32_t separator = ReadCheckedInteger(
      ini, SettingKey::Separator, notes, [](std::int32_t byte) { return byte >= 1 && byte <= 255; },
      " to nie kod znaku (od 1 do 255)");
  s.Separator = std::string(1, static_cast<char>(separator));
  s.Nadpisywanie = ReadInteger(ini, SettingKey::Overwrite, notes);
  s.UploadProgram = ReadString(ini, SettingKey::UploadProgram, notes);
  s.FileEncoding = ReadEncoding(ini, notes);
  s.WindowAfterError = ReadInteger(ini, SettingKey::WindowAfterError, notes);
  AddKeyHints(ini, notes);

  // An empty device name would only hide the default device of the port.
  s.ComDevices.clear();
  for (int n = 1; n <= kMostComKey; ++n) {
    std::string device = ini.ReadString(kHardwareSection, ComKeyName(n), "");
    if (!device.empty()) s.ComDevices[n] = std::move(device);
  }

  // Another rate keeps the code it had: the rate itself still drives the link.
  if (const auto code = SpeedCodeOf(s.BaudRate)) s.SpeedCode = *code;
  return notes;
}
