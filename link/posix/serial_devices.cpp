/*
 * Walks the class/tty directory under sysRoot and builds one SerialDevice for each entry whose
 * "device" link resolves, except UART ports of type 0. That link is resolved to its real path
 * first, because the driver and the USB identity are found by climbing from it through parent
 * directories. The by-id names are matched the other way round, by resolving each link and
 * comparing it with the node. Failed lookups leave fields empty rather than ending the listing,
 * and the result is sorted by name.
 */
#include "link/posix/serial_devices.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, empty when there is none.
std::string Attribute(const fs::path& file) {
  // A file that cannot be opened makes getline fail and leaves line empty, so a missing attribute
  // and a blank one look the same to callers.
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

std::string LinkName(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

// serial_core's port types (include/uapi/linux/serial_core.h) a PC meets;
// 0 is "no UART found".
std::string UartName(int type) {
  switch (type) {
    case 1: return "8250";
    case 2: return "16450";
    case 3: return "16550";
    case 4: return "16550A";
    case 5: return "Cirrus";
    case 6: return "16650";
    case 7: return "16650V2";
    case 8: return "16750";
    case 10: return "16C950";
    case 11: return "16654";
    case 12: return "16850";
    default: return "type " + std::to_string(type);
  }
}

// The driver that owns the hardware: from the tty's device up. Newer
// kernels put the serial core's own "port" and "ctrl" devices in between,
// whose driver names say nothing.
std::string DriverOf(fs::path device, const fs::path& devicesRoot) {
  for (; !device.empty() && device != devicesRoot && device != device.root_path();
       device = device.parent_path()) {
    if (LinkName(device / "subsystem") == "serial-base") continue;
    const std::string driver = LinkName(device / "driver");
    if (!driver.empty()) return driver;
  }
  return {};
}

// The climb stops at the nearest ancestor with an idVendor file: going on would reach the hub
// above and overwrite the device's identity with the hub's. With no such ancestor, out keeps its
// empty fields.
void ReadUsbIdentity(fs::path device, const fs::path& devicesRoot, SerialDevice& out) {
  std::error_code ec;
  for (; !device.empty() && device != devicesRoot && device != device.root_path();
       device = device.parent_path()) {
    if (!fs::exists(device / "idVendor", ec)) continue;
    out.usbVendor = Attribute(device / "idVendor");
    out.usbProduct = Attribute(device / "idProduct");
    out.manufacturer = Attribute(device / "manufacturer");
    out.product = Attribute(device / "product");
    out.serialNumber = Attribute(device / "serial");
    return;
  }
}

std::vector<std::string> ByIdLinks(const fs::path& devRoot, const fs::path& node) {
  std::vector<std::string> links;
  std::error_code ec;
  const fs::path byId = devRoot / "serial" / "by-id";
  const fs::path target = fs::weakly_canonical(node, ec);
  if (ec) return links;
  for (const fs::directory_entry& entry : fs::directory_iterator(byId, ec)) {
    std::error_code linkEc;
    if (!entry.is_symlink(linkEc)) continue;
    // A relative link target is taken from the by-id directory; an absolute one replaces that
    // prefix in the join, so both kinds resolve.
    const fs::path resolved = fs::weakly_canonical(byId / fs::read_symlink(entry.path(), linkEc), linkEc);
    if (!linkEc && resolved == target) links.push_back(entry.path().string());
  }
  std::sort(links.begin(), links.end());
  return links;
}

}  // namespace

bool DeviceNameLess(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& s) {
    std::size_t i = s.size();
    while (i > 0 && std::isdigit(static_cast<unsigned char>(s[i - 1]))) --i;
    // At most 9 digits count as the number; tty names have a few.
    const std::string digits = s.substr(i);
    // The digit limit keeps stol in range even where long has 32 bits. A name without a usable
    // number gets -1 and so sorts before its numbered siblings.
    const long number = digits.empty() || digits.size() > 9 ? -1 : std::stol(digits);
    return std::make_pair(s.substr(0, i), number);
  };
  const auto sa = split(a), sb = split(b);
  // "ttyS2" and "ttyS02" both split into ("ttyS", 2); comparing the full text then keeps different
  // names from counting as equal.
  return sa != sb ? sa < sb : a < b;
}

std::vector<SerialDevice> ListSerialDevices(const std::string& sysRoot, const std::string& devRoot,
                                            int* placeholders) {
  std::vector<SerialDevice> devices;
  if (placeholders) *placeholders = 0;
  std::error_code ec;
  // Made canonical like the device paths, or the climbs' comparison with it would not match when
  // sysRoot contains a link.
  const fs::path devicesRoot = fs::weakly_canonical(fs::path(sysRoot) / "devices", ec);
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(sysRoot) / "class" / "tty", ec)) {
    std::error_code entryEc;
    const fs::path tty = entry.path();
    // Virtual consoles, ptmx and the like have no device behind them.
    const fs::path device = fs::canonical(tty / "device", entryEc);
    if (entryEc) continue;

    SerialDevice d;
    d.name = tty.filename().string();
    const std::string type = Attribute(tty / "type");
    if (!type.empty()) {
      // A UART port of the serial core: type 0 is a placeholder with no chip.
      if (type == "0") {
        if (placeholders) ++*placeholders;
        continue;
      }
      // At most five digits reach stoi, so it cannot overflow; any other text is shown as it
      // stands.
      d.uart = std::all_of(type.begin(), type.end(), [](unsigned char c) { return std::isdigit(c); }) &&
                       type.size() < 6
                   ? UartName(std::stoi(type))
                   : type;
    }
    d.node = devRoot + "/" + d.name;
    d.driver = DriverOf(device, devicesRoot);
    ReadUsbIdentity(device, devicesRoot, d);
    d.byId = ByIdLinks(devRoot, d.node);
    devices.push_back(std::move(d));
  }
  std::sort(devices.begin(), devices.end(),
            [](const SerialDevice& a, const SerialDevice& b) { return DeviceNameLess(a.name, b.name); });
  return devices;
}
