#include "ui/ports.h"

#include "link/win32/com_ports.h"

// On Windows the program's port n is COMn: no key maps it, so the list is
// the system's own.
int ListPorts(const std::string&, std::FILE* out) {
  const std::vector<ComPort> ports = ListComPorts();
  std::string text;
  if (ports.empty()) {
    text = "No COM ports found.\n";
  } else {
    text = "COM ports of this system (port n of the program is COMn):\n";
    for (const ComPort& p : ports) {
      std::string line = p.name;
      if (!p.device.empty()) line += std::string(line.size() < 8 ? 8 - line.size() : 1, ' ') + p.device;
      text += line + "\n";
    }
  }
  return std::fputs(text.c_str(), out) < 0 || std::fflush(out) != 0 ? 1 : 0;
}
