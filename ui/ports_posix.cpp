/*
 * Turns the system's serial devices and the settings' COM keys into the text of the port listing.
 * PortsListing sets the program directory, loads the settings, reads the devices and hands
 * everything to DescribeSerialPorts, which only builds text. There a key and a device belong
 * together when their paths resolve to the same file, so a key naming a link finds the node behind
 * it. Listed devices come first, then the keys that matched none of them.
 */
#include "ui/ports_posix.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "runcontrol/settings.h"
#include "ui/ports.h"

namespace fs = std::filesystem;

namespace {

// What a path names once links are followed; empty when it names nothing.
std::string Resolved(const std::string& path) {
  // With an error_code canonical does not throw for a missing path; a key whose device is
  // unplugged is an ordinary case here.
  std::error_code ec;
  const fs::path p = fs::canonical(path, ec);
  return ec ? std::string() : p.string();
}

// The number n when name is "ttyS<n-1>": the port a ttyS is without a key.
int DefaultPortOf(const std::string& name) {
  // "ttyS0" gives 1 and "ttyS15" gives 16. 0 means no default number, as for "ttyUSB0" or a bare
  // "ttyS".
  constexpr std::string_view kPrefix = "ttyS";
  if (name.compare(0, kPrefix.size(), kPrefix) != 0 || name.size() == kPrefix.size() ||
      name.size() > kPrefix.size() + 6)
    return 0;
  // At most six digits get this far, so the result is at most 1000000 and an int cannot overflow.
  int n = 0;
  for (std::size_t i = kPrefix.size(); i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n + 1;
}

std::string Joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) {
    // Skipped parts leave no separator, so a device without a manufacturer text shows no double
    // blank.
    if (part.empty()) continue;
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// The listing's words in each language.
struct PortTexts {
  // Both tables below fill these fields by position: a new field needs its text at the same place
  // in each, and one left out at the end would be a null pointer.
  const char* settings;
  const char* noneFound;  // then the places looked at, then ")"
  const char* serialNumber;
  const char* driver;
  const char* noNumber;
  const char* setInSettings;
  const char* byDefault;
  const char* toUseAs;    // "COMn" follows, then addTo
  const char* addTo;      // the settings file follows, then ":"
  const char* noSuchDevice;
  const char* pseudoTerminal;
  const char* device;     // the device follows, then notListed
  const char* notListed;
  const char* notADevice;
  const char* noPorts;
  const char* onlySettingsPorts;
};

constexpr PortTexts kEnglish = {
    "Settings: ", "Settings: none found (looked for ", "serial number ", "driver ", "no COM number",
    "set in the settings", "default", "To use it as ", ", add to [Hardware] in ", "no such device",
    "pseudo-terminal ", "device ", ", not a serial port the system lists", " is not a device",
    "No serial ports found.", "The system lists no serial port: only the settings' devices above.",
};
constexpr PortTexts kPolish = {
    "Ustawienia: ", "Ustawienia: nie znaleziono (szukano ", "numer seryjny ", "sterownik ", "bez numeru COM",
    "z ustawień", "domyślnie", "Aby był portem ", ", dodaj do [Hardware] w ", "nie ma takiego urządzenia",
    "pseudoterminal ", "urządzenie ", ", nie port szeregowy z listy systemu", " nie jest urządzeniem",
    "Nie znaleziono portów szeregowych.",
    "System nie wymienia żadnego portu szeregowego: są tylko urządzenia z ustawień powyżej.",
};

// The manufacturer and product texts appear only together with a USB vendor. An empty result means
// nothing is known, and the caller then writes no line.
std::string Identity(const SerialDevice& d, const PortTexts& t) {
  std::vector<std::string> parts;
  if (!d.usbVendor.empty())
    parts.push_back(Joined({"USB " + d.usbVendor + ":" + d.usbProduct, d.manufacturer, d.product}, " "));
  if (!d.serialNumber.empty()) parts.push_back(t.serialNumber + d.serialNumber);
  if (!d.uart.empty()) parts.push_back("UART " + d.uart);
  if (!d.driver.empty()) parts.push_back(t.driver + d.driver);
  return Joined(parts, ", ");
}

// A device can have several numbers, one for each key that leads to it, for example "COM3
// (default), COM7 (set in the settings)".
struct Numbers {
  std::vector<std::string> texts;
  void Add(int n, const char* how) { texts.push_back("COM" + std::to_string(n) + " (" + how + ")"); }
  std::string Text(const PortTexts& t) const { return texts.empty() ? t.noNumber : Joined(texts, ", "); }
};

// A mapped path that is none of the listed devices.
struct OtherMapping {
  std::string path;      // as the settings give it, in the system's form
  std::string resolved;  // empty when it names nothing
  Numbers numbers;
};

}  // namespace

std::string DescribeSerialPorts(const std::vector<SerialDevice>& devices, int placeholders,
                                const std::map<int, std::string>& comDevices,
                                const SettingsLookup& settings, Language language) {
  const PortTexts& t = language == Language::Polish ? kPolish : kEnglish;
  std::string out;
  if (!settings.file.empty()) {
    out += t.settings + NativePath(settings.file) + "\n";
  } else {
    std::vector<std::string> looked;
    for (const std::string& c : settings.candidates) looked.push_back(NativePath(c));
    out += t.noneFound + Joined(looked, ", ") + ")\n";
  }
  // Where a new key goes: the file in use, else the user's own.
  const std::string settingsToEdit =
      NativePath(!settings.file.empty()      ? settings.file
                 : settings.candidates.size() > 1 ? settings.candidates[1]
                 : settings.candidates.empty()    ? std::string("maltor.ini")
                                                  : settings.candidates[0]);

  // Numbers in use: every key, and the default of every listed ttyS that
  // no key takes away.
  std::set<int> taken;
  for (const auto& [n, path] : comDevices) taken.insert(n);
  for (const SerialDevice& d : devices) {
    const int n = DefaultPortOf(d.name);
    if (n != 0) taken.insert(n);
  }
  // insert tells whether the number was new, so finding a number also reserves it and two devices
  // are not offered the same one. With 1, 2 and 4 taken, the calls give 3, then 5; 0 means 1 to 99
  // are used up.
  const auto nextFree = [&taken]() {
    for (int n = 1; n <= 99; ++n)
      if (taken.insert(n).second) return n;
    return 0;
  };

  std::map<int, std::string> mappedTo;  // COM number -> what its key resolves to
  for (const auto& [n, path] : comDevices) mappedTo[n] = Resolved(NativePath(path));

  std::set<int> shown;
  for (const SerialDevice& d : devices) {
    Numbers numbers;
    const std::string node = Resolved(d.node);
    const int byDefault = DefaultPortOf(d.name);
    for (const auto& [n, target] : mappedTo) {
      // The empty test is needed because a node that does not resolve is empty too and would
      // otherwise match every key whose device is missing.
      if (target.empty() || target != node) continue;
      numbers.Add(n, t.setInSettings);
      shown.insert(n);
    }
    // A key takes its number away from the default even when it leads elsewhere: with COM1 set to
    // /dev/ttyUSB0, ttyS0 is not shown as COM1.
    if (byDefault != 0 && comDevices.count(byDefault) == 0) numbers.Add(byDefault, t.byDefault);

    out += "\n" + d.node + ": " + numbers.Text(t) + "\n";
    const std::string identity = Identity(d, t);
    if (!identity.empty()) out += "    " + identity + "\n";
    for (const std::string& link : d.byId) out += "    " + link + "\n";
    if (numbers.texts.empty()) {
      const int n = nextFree();
      if (n != 0) {
        out += "    " + std::string(t.toUseAs) + "COM" + std::to_string(n) + t.addTo + settingsToEdit + ":\n";
        // A by-id link is preferred because its name follows the device, while a ttyUSB number
        // depends on the order of plugging in.
        out += "    COM" + std::to_string(n) + "=" + (d.byId.empty() ? d.node : d.byId.front()) + "\n";
      }
    }
  }

  // Keys that name no listed device, one entry per thing they name.
  std::vector<OtherMapping> others;
  for (const auto& [n, path] : comDevices) {
    if (shown.count(n) != 0) continue;
    const std::string& target = mappedTo[n];
    auto it = std::find_if(others.begin(), others.end(), [&](const OtherMapping& o) {
      // Keys that resolve are grouped by target, so two links to one device share an entry, headed
      // by the path of the lowest number. Keys that name nothing all have an empty target and are
      // told apart by their path instead.
      return target.empty() ? o.path == NativePath(path) : o.resolved == target;
    });
    if (it == others.end()) it = others.insert(others.end(), OtherMapping{NativePath(path), target, {}});
    it->numbers.Add(n, t.setInSettings);
  }
  for (const OtherMapping& o : others) {
    out += "\n" + o.path + ": " + o.numbers.Text(t) + "\n";
    // The order of the tests below matters: a pseudo-terminal is a character device as well, so
    // its path is tested before stat is asked.
    struct stat st {};
    if (o.resolved.empty())
      out += "    " + std::string(t.noSuchDevice) + "\n";
    else if (o.resolved.compare(0, 9, "/dev/pts/") == 0)
      out += std::string("    ") + t.pseudoTerminal + o.resolved + "\n";
    else if (stat(o.resolved.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
      out += std::string("    ") + t.device + o.resolved + t.notListed + "\n";
    else
      out += "    " + o.resolved + t.notADevice + "\n";
  }

  // What is true of the system's own list, whatever the settings name.
  if (devices.empty()) out += "\n" + std::string(others.empty() ? t.noPorts : t.onlySettingsPorts) + "\n";
  // The Polish text puts the count after a colon, so its wording is the same for every count; the
  // English one chooses between port and ports.
  if (placeholders > 0) {
    const std::string count = std::to_string(placeholders);
    out += "\n" + (language == Language::Polish ? "Pominięto porty ttyS bez układu UART: " + count + "."
                    : count + (placeholders == 1 ? " ttyS port" : " ttyS ports") + " without a UART chip not listed.") +
           "\n";
  }
  return out;
}

std::string PortsListing(const std::string& programPath, Language language) {
  const std::size_t sep = programPath.find_last_of("/\\");
  // "/opt/vendrix/vendrix" gives "/opt/vendrix"; a path without a separator leaves ProgramDir as
  // it was. This precedes LoadSettings because the settings are looked for in the program's
  // directory.
  if (sep != std::string::npos) RunSettings.ProgramDir = programPath.substr(0, sep);
  LoadSettings();
  int placeholders = 0;
  const std::vector<SerialDevice> devices = ListSerialDevices("/sys", "/dev", &placeholders);
  return DescribeSerialPorts(devices, placeholders, RunSettings.ComDevices, FindSettingsFileOfThisRun(),
                             language);
}
