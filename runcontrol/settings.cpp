#include "runcontrol/settings.h"

#include "polish/cp1250.h"
#include "runcontrol/inifile.h"
#include "runcontrol/program_path.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <limits>

TRunSettings RunSettings;

void ResetRunSettings() { RunSettings = TRunSettings{}; }

namespace {

std::optional<SettingsPlaces> placesInUse;

bool IsFile(const std::string& path) {
  struct stat st {};
  return stat(NativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int DigitValue(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d < base ? d : -1;
}

std::vector<std::string> g_notes;

// A value as a note shows it: a long one is cut.
std::string Shown(const std::string& value) {
  constexpr std::size_t kMost = 40;
  return value.size() <= kMost ? value : value.substr(0, kMost) + "...";
}

void NoteUnused(std::string_view key, const std::string& value, std::string_view why, std::int32_t used) {
  g_notes.push_back("INFO: " + std::string(key) + "=" + Shown(value) + std::string(why) + ", użyto "_w1250 +
                    std::to_string(used));
}

// The value, or def when the key is missing or empty; a value that is no
// number gives def as well, and a note.
std::int32_t ReadInteger(const TIniFile& ini, std::string_view section, std::string_view key,
                         std::int32_t def) {
  const auto value = ini.Find(section, key);
  if (!value || value->empty()) return def;
  std::int32_t number = def;
  if (TryStrToInt(*value, number)) return number;
  NoteUnused(key, *value, " w pliku ustawień to nie liczba"_w1250, def);
  return def;
}

// Case and the dash do not matter: "utf8", "UTF-8", "windows-1250"...
TextEncoding ReadEncoding(const TIniFile& ini) {
  const std::string value = ini.ReadString("Software", "Kodowanie", "");
  std::string key;
  for (const char c : value)
    if (c != '-') key += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (key == "UTF8") return TextEncoding::Utf8;
  if (!key.empty() && key != "WINDOWS1250" && key != "CP1250")
    g_notes.push_back("INFO: Kodowanie=" + Shown(value) + " to nie Windows-1250 ani UTF-8, użyto Windows-1250"_w1250);
  return TextEncoding::Windows1250;
}

const char* SpeedCodeOf(std::int32_t baudRate) {
  switch (baudRate) {
    case 9600: return "5";
    case 19200: return "4";
    case 38400: return "3";
    case 57600: return "2";
    case 115200: return "1";
    default: return nullptr;
  }
}

}  // namespace

bool TryStrToInt(std::string_view text, std::int32_t& value) {
  std::size_t i = 0;
  // Leading blanks are skipped, as the system's own conversion does;
  // anything after the digits makes the text no number.
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i == text.size()) return false;

  // The magnitude is checked on every digit, so a long text cannot wrap.
  constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 31;  // of -2147483648
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int d = DigitValue(text[i], base);
    if (d < 0) return false;
    magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    if (magnitude > kMaxMagnitude) return false;
  }
  if (negative) {
    value = static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude));
    return true;
  }
  if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
  value = static_cast<std::int32_t>(magnitude);
  return true;
}

std::int32_t StrToIntDef(std::string_view text, std::int32_t def) {
  std::int32_t value = def;
  return TryStrToInt(text, value) ? value : def;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string path(dir);
  path += kPathSeparator;
  path += name;
  return path;
}

SettingsPlaces SettingsPlacesOfThisProcess() {
  SettingsPlaces places;
#ifndef _WIN32
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  // A relative XDG_CONFIG_HOME is invalid and is to be ignored.
  const std::string xdg = variable("XDG_CONFIG_HOME");
  const std::string home = variable("HOME");
  if (!xdg.empty() && xdg[0] == '/')
    places.userConfigDir = ParameterFromSystem(xdg);
  else if (!home.empty())
    places.userConfigDir = ParameterFromSystem(home) + "/.config";
  places.systemDir = "/etc/vendrix";
#endif
  return places;
}

void SetSettingsPlaces(std::optional<SettingsPlaces> places) { placesInUse = std::move(places); }

SettingsLookup FindSettingsFile(std::string_view programDir, const SettingsPlaces& places) {
  SettingsLookup lookup;
  // Directory, separator and name even when the directory is empty: a
  // program whose path names no directory looks in the root.
  lookup.candidates.push_back(std::string(programDir) + kPathSeparator + "maltor.ini");
  // An installed program's directory is no place for the user's settings
  // (Windows has no such places: its installer installs per user).
  if (!places.userConfigDir.empty()) lookup.candidates.push_back(places.userConfigDir + "/vendrix/maltor.ini");
  if (!places.systemDir.empty()) lookup.candidates.push_back(places.systemDir + "/maltor.ini");
  for (const std::string& candidate : lookup.candidates) {
    if (IsFile(candidate)) {
      lookup.file = candidate;
      break;
    }
  }
  return lookup;
}

SettingsLookup FindSettingsFileOfThisRun() {
  return FindSettingsFile(RunSettings.ProgramDir, placesInUse ? *placesInUse : SettingsPlacesOfThisProcess());
}

const std::vector<std::string>& SettingsNotes() { return g_notes; }

bool IsSerialRate(std::int32_t rate) {
  static constexpr std::int32_t kRates[] = {
      50,     75,     110,    134,    150,     200,     300,     600,     1200,    1800,    2400,    4800,
      9600,   14400,  19200,  38400,  56000,   57600,   115200,  128000,  230400,  256000,  460800,  500000,
      576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
  return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

void LoadSettings() {
  g_notes.clear();
  const SettingsLookup lookup = FindSettingsFileOfThisRun();
  if (lookup.file.empty()) {
    std::string looked;
    for (const std::string& candidate : lookup.candidates) looked += (looked.empty() ? "" : ", ") + candidate;
    g_notes.push_back("INFO: Brak pliku ustawień "_w1250 + looked + ", użyto wartości domyślnych"_w1250);
  }
  const TIniFile ini = lookup.file.empty() ? TIniFile::FromBytes("") : TIniFile(NativePath(lookup.file));
  if (!ini.ReadError().empty())
    g_notes.push_back("INFO: Nie można odczytać pliku ustawień "_w1250 + lookup.file + ": " + ini.ReadError() +
                      ", użyto wartości domyślnych"_w1250);
  TRunSettings& s = RunSettings;

  s.PortNumber = ReadInteger(ini, "Hardware", "Numer_portu", 1);
  s.SettingsPortNumber = s.PortNumber;
  s.BaudRate = ReadInteger(ini, "Hardware", "Prędkość"_w1250, 115200);
  if (!IsSerialRate(s.BaudRate)) {
    NoteUnused("Prędkość"_w1250, std::to_string(s.BaudRate), ": tej prędkości nie przyjmuje żaden port"_w1250,
               115200);
    s.BaudRate = 115200;
  }
  s.MetrologicMode = ReadInteger(ini, "Hardware", "Metrologic", 0);
  s.IniPriority = ReadInteger(ini, "Software", "Plik_INI_ważniejszy_od_parametrów"_w1250, 0);
  s.UploadDir = ini.ReadString("Software", "Ścieżka_UPLOAD"_w1250, "");
  s.DownloadDir = ini.ReadString("Software", "Ścieżka_DOWNLOAD"_w1250, "");
  s.UploadFile = ini.ReadString("Software", "Plik_UPLOAD", "baza.txt");
  s.DownloadFile = ini.ReadString("Software", "Plik_DOWNLOAD", "dane.txt");
  s.DownloadProgram = ini.ReadString("Software", "DOWNLOAD_Program", "vendrix.exe");
  s.Prefix = ini.ReadString("Software", "Prefix", "");
  s.Suffix = ini.ReadString("Software", "Suffix", "");
  s.FirstFieldOnly = ReadInteger(ini, "Software", "Tylko_Pierwsze_Pole", 0);
  s.LogFile = ini.ReadString("Software", "Log", ".\\log.txt");

  // A separator must be one byte of a record; 0 or a value past 255 has none.
  std::int32_t separator = ReadInteger(ini, "Software", "Separator", 44);
  if (separator < 1 || separator > 255) {
    NoteUnused("Separator", std::to_string(separator), " to nie kod znaku (od 1 do 255)", 44);
    separator = 44;
  }
  s.Separator = std::string(1, static_cast<char>(separator));
  s.Nadpisywanie = ReadInteger(ini, "Software", "Nadpisywanie", 1);
  s.UploadProgram = ini.ReadString("Software", "UPLOAD_Program", "vendrix-send.exe");
  s.FileEncoding = ReadEncoding(ini);

  // An empty device name would only hide the default device of the port.
  s.ComDevices.clear();
  for (int n = 1; n <= 99; ++n) {
    std::string device = ini.ReadString("Hardware", "COM" + std::to_string(n), "");
    if (!device.empty()) s.ComDevices[n] = std::move(device);
  }

  // Another rate keeps the code it had: the rate itself still drives the link.
  if (const char* code = SpeedCodeOf(s.BaudRate)) s.SpeedCode = code;
}
