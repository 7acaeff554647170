#include "ui/ports.h"

#include "link/win32/com_ports.h"

// On Windows the program's port n is COMn: no key maps it, so the list is
// the system's own.
std::string PortsListing(const std::string&, Language language) {
  const bool polish = language == Language::Polish;
  const std::vector<ComPort> ports = ListComPorts();
  std::string text;
  if (ports.empty()) {
    text = polish ? "Nie znaleziono portów COM.\n" : "No COM ports found.\n";
  } else {
    text = polish ? "Porty COM tego systemu (port n programu to COMn):\n"
                  : "COM ports of this system (port n of the program is COMn):\n";
    for (const ComPort& p : ports) {
      std::string line = p.name;
      if (!p.device.empty()) line += std::string(line.size() < 8 ? 8 - line.size() : 1, ' ') + p.device;
      text += line + "\n";
    }
  }
  return text;
}
