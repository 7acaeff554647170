#include "runcontrol/settings.h"

#include "polish/ascii_case.h"
#include "polish/cp1250.h"
#include "polish/polskie.h"
#include "runcontrol/inifile.h"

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
    if (c != '-') key += UpperAscii(c);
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

bool IsComKey(std::string_view key) {
  if (key.size() < 4 || !TIniFile::SameName(key.substr(0, 3), "COM")) return false;
  return std::all_of(key.begin() + 3, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Sections and keys the program does not know but that look like one it
// does (a Polish letter typed plain, a letter missed) are said once each:
// the setting they were meant to change keeps its default. Names far from
// any are another program's, and left alone.
void NoteMisspelledNames(const TIniFile& ini) {
  struct Known {
    std::string_view section;
    std::vector<std::string_view> keys;
  };
  static const std::string speed = "Prędkość"_w1250, priority = "Plik_INI_ważniejszy_od_parametrów"_w1250,
                           uploadDir = "Ścieżka_UPLOAD"_w1250, downloadDir = "Ścieżka_DOWNLOAD"_w1250;
  const Known known[] = {
      {"Hardware", {"Numer_portu", speed, "Metrologic"}},
      {"Software",
       {priority, uploadDir, downloadDir, "Plik_UPLOAD", "Plik_DOWNLOAD", "DOWNLOAD_Program", "UPLOAD_Program",
        "Prefix", "Suffix", "Tylko_Pierwsze_Pole", "Log", "Separator", "Nadpisywanie", "Kodowanie",
        "Okno_po_bledzie"}},
  };
  const std::vector<std::string_view> sectionNames = {known[0].section, known[1].section};
  const auto note = [](std::string_view what, const std::string& name, const std::string& meant) {
    const std::string line = std::string(what) + name + " - czy chodziło o "_w1250 + meant + "?";
    if (std::find(g_notes.begin(), g_notes.end(), line) == g_notes.end()) g_notes.push_back(line);
  };
  for (const std::string& section : ini.SectionNames()) {
    const Known* own = nullptr;
    for (const Known& k : known)
      if (TIniFile::SameName(k.section, section)) own = &k;
    if (!own) {
      if (const auto meant = MeantName(section, sectionNames))
        note("INFO: nieznana sekcja ", "[" + section + "]", "[" + *meant + "]");
      continue;
    }
    for (const std::string& key : ini.KeyNames(section)) {
      if (own->section == "Hardware" && IsComKey(key)) continue;
      const auto same = [&](std::string_view k) { return TIniFile::SameName(k, key); };
      if (std::any_of(own->keys.begin(), own->keys.end(), same)) continue;
      if (const auto meant = MeantName(key, own->keys)) note("INFO: nieznany klucz ", key, *meant);
    }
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
  s.WindowAfterError = ReadInteger(ini, "Software", "Okno_po_bledzie", 1);
  NoteMisspelledNames(ini);

  // An empty device name would only hide the default device of the port.
  s.ComDevices.clear();
  for (int n = 1; n <= 99; ++n) {
    std::string device = ini.ReadString("Hardware", "COM" + std::to_string(n), "");
    if (!device.empty()) s.ComDevices[n] = std::move(device);
  }

  // Another rate keeps the code it had: the rate itself still drives the link.
  if (const char* code = SpeedCodeOf(s.BaudRate)) s.SpeedCode = code;
}
