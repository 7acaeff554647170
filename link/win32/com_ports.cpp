/*
 * Merges two sources of COM names, the registry's serial map and the DOS device namespace, into
 * one list keyed by port number, then asks the namespace again for the device behind each name. A
 * number found in both keeps one entry, and the numeric key puts COM2 before COM10. A source that
 * gives no answer adds nothing, so the list can come out short or empty with no error reported.
 */
#include "link/win32/com_ports.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/windows_api.h"

namespace {

// n for "COMn" (any letter case, n from 1 without a leading zero), else 0.
int ComNumber(const std::string& name) {
  // Nine characters leave at most six digits, so n stays below 1000000 and cannot overflow.
  if (name.size() < 4 || name.size() > 9) return 0;
  for (int i = 0; i < 3; ++i)
    if ((name[i] | 0x20) != "com"[i]) return 0;
  if (name[3] == '0') return 0;
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// The NUL-separated list QueryDosDeviceA gives for name (all names for
// nullptr), grown until it fits.
std::vector<std::string> DosDevice(const char* name) {
  std::vector<char> buffer(16 * 1024);
  for (;;) {
    const DWORD length = QueryDosDeviceA(name, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length != 0) {
      std::vector<std::string> items;
      // Each name ends in a NUL and an empty name ends the list, hence the step of length plus
      // one.
      for (const char* p = buffer.data(); p < buffer.data() + length && *p != '\0'; p += std::strlen(p) + 1)
        items.emplace_back(p);
      return items;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= (4u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// The values under HARDWARE\DEVICEMAP\SERIALCOMM: the ports drivers made.
std::vector<std::string> RegisteredPorts() {
  std::vector<std::string> names;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  for (DWORD i = 0;; ++i) {
    char value[256];
    DWORD valueLength = sizeof value;
    BYTE data[256];
    // One byte is held back for the NUL written below, as a registry string may be stored without
    // its own.
    DWORD dataLength = sizeof data - 1;
    DWORD type = 0;
    const LONG rc = RegEnumValueA(key, i, value, &valueLength, nullptr, &type, data, &dataLength);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
    data[dataLength] = 0;
    names.emplace_back(reinterpret_cast<const char*>(data));
  }
  RegCloseKey(key);
  return names;
}

}  // namespace

std::vector<ComPort> ListComPorts() {
  std::map<int, std::string> names;
  for (const std::string& name : RegisteredPorts())
    if (const int n = ComNumber(name)) names.emplace(n, name);
  for (const std::string& name : DosDevice(nullptr))
    if (const int n = ComNumber(name)) names.emplace(n, name);
  std::vector<ComPort> ports;
  for (const auto& [n, name] : names) {
    const std::vector<std::string> device = DosDevice(name.c_str());
    ports.push_back({"COM" + std::to_string(n), device.empty() ? std::string() : device.front()});
  }
  return ports;
}
