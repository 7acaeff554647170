#include "ui/ports_posix.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "ui/ports.h"

namespace fs = std::filesystem;

namespace {

// What a path names once links are followed; empty when it names nothing.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  const fs::path p = fs::canonical(path, ec);
  return ec ? std::string() : p.string();
}

// The number n when name is "ttyS<n-1>": the port a ttyS is without a key.
int DefaultPortOf(const std::string& name) {
  constexpr std::string_view kPrefix = "ttyS";
  if (name.compare(0, kPrefix.size(), kPrefix) != 0 || name.size() == kPrefix.size() ||
      name.size() > kPrefix.size() + 6)
    return 0;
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
    if (part.empty()) continue;
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

std::string Identity(const SerialDevice& d) {
  std::vector<std::string> parts;
  if (!d.usbVendor.empty())
    parts.push_back(Joined({"USB " + d.usbVendor + ":" + d.usbProduct, d.manufacturer, d.product}, " "));
  if (!d.serialNumber.empty()) parts.push_back("serial number " + d.serialNumber);
  if (!d.uart.empty()) parts.push_back("UART " + d.uart);
  if (!d.driver.empty()) parts.push_back("driver " + d.driver);
  return Joined(parts, ", ");
}

struct Numbers {
  std::vector<std::string> texts;
  void Add(int n, const char* how) { texts.push_back("COM" + std::to_string(n) + " (" + how + ")"); }
  std::string Text() const { return texts.empty() ? "no COM number" : Joined(texts, ", "); }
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
                                const SettingsLookup& settings) {
  std::string out;
  if (!settings.file.empty()) {
    out += "Settings: " + NativePath(settings.file) + "\n";
  } else {
    std::vector<std::string> looked;
    for (const std::string& c : settings.candidates) looked.push_back(NativePath(c));
    out += "Settings: none found (looked for " + Joined(looked, ", ") + ")\n";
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
      if (target.empty() || target != node) continue;
      numbers.Add(n, "set in the settings");
      shown.insert(n);
    }
    if (byDefault != 0 && comDevices.count(byDefault) == 0) numbers.Add(byDefault, "default");

    out += "\n" + d.node + ": " + numbers.Text() + "\n";
    const std::string identity = Identity(d);
    if (!identity.empty()) out += "    " + identity + "\n";
    for (const std::string& link : d.byId) out += "    " + link + "\n";
    if (numbers.texts.empty()) {
      const int n = nextFree();
      if (n != 0) {
        out += "    To use it as COM" + std::to_string(n) + ", add to [Hardware] in " + settingsToEdit + ":\n";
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
      return target.empty() ? o.path == NativePath(path) : o.resolved == target;
    });
    if (it == others.end()) it = others.insert(others.end(), OtherMapping{NativePath(path), target, {}});
    it->numbers.Add(n, "set in the settings");
  }
  for (const OtherMapping& o : others) {
    out += "\n" + o.path + ": " + o.numbers.Text() + "\n";
    struct stat st {};
    if (o.resolved.empty())
      out += "    no such device\n";
    else if (o.resolved.compare(0, 9, "/dev/pts/") == 0)
      out += "    pseudo-terminal " + o.resolved + "\n";
    else if (stat(o.resolved.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
      out += "    device " + o.resolved + ", not a serial port the system lists\n";
    else
      out += "    " + o.resolved + " is not a device\n";
  }

  // What is true of the system's own list, whatever the settings name.
  if (devices.empty())
    out += others.empty() ? "\nNo serial ports found.\n"
                          : "\nThe system lists no serial port: only the settings' devices above.\n";
  if (placeholders > 0)
    out += "\n" + std::to_string(placeholders) + (placeholders == 1 ? " ttyS port" : " ttyS ports") +
           " without a UART chip not listed.\n";
  return out;
}

int ListPorts(const std::string& programPath, std::FILE* out) {
  const std::size_t sep = programPath.find_last_of("/\\");
  if (sep != std::string::npos) RunSettings.ProgramDir = programPath.substr(0, sep);
  LoadSettings();
  int placeholders = 0;
  const std::vector<SerialDevice> devices = ListSerialDevices("/sys", "/dev", &placeholders);
  const std::string text =
      DescribeSerialPorts(devices, placeholders, RunSettings.ComDevices, FindSettingsFileOfThisRun());
  return std::fputs(text.c_str(), out) < 0 || std::fflush(out) != 0 ? 1 : 0;
}
