/*
 * Turns a mode text into port settings, a port number into a device name and an open fault into
 * Polish words, and holds the one platform pointer the link works through. The mode parser cuts
 * the text at blanks into key=value items and checks each by its key, using the decimal parser for
 * numbers. Only the platform pointer is shared state: SetPlatform must run before the first
 * CurrentPlatform.
 */
#include "link/comm.h"

#include <limits>
#include <stdexcept>

#include "polish/ascii_case.h"
#include "polish/cp1250.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Decimal digits only: no sign, no blank, nothing after them.
bool ParseDecimal(std::string_view text, std::uint32_t& value) {
  if (text.empty()) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after every digit, so v is at most 4294967295 before the next multiplication and the
    // 64-bit sum can't wrap: 4294967295 passes, 4294967296 is refused, and so is a longer run of
    // digits.
    if (v > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  value = static_cast<std::uint32_t>(v);
  return true;
}

Platform* g_platform = nullptr;

}  // namespace

bool BuildCommDCB(std::string_view mode, Dcb& dcb) {
  // Starts from the caller's settings, so keys the text leaves out keep their values: "baud=9600"
  // alone changes just the rate. An empty or blank text succeeds and changes nothing.
  Dcb out = dcb;
  bool seenBaud = false, seenParity = false, seenData = false, seenStop = false;
  std::size_t i = 0;
  while (i < mode.size()) {
    if (IsBlank(mode[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < mode.size() && !IsBlank(mode[end])) ++end;
    const std::string_view item = mode.substr(i, end - i);
    i = end;

    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) return false;
    const std::string_view key = item.substr(0, eq);
    // May be empty, as in "baud= 9600", where the blank ends the item; each key's own test then
    // refuses it.
    const std::string_view value = item.substr(eq + 1);

    if (EqualsIgnoringAsciiCase(key, "baud")) {
      std::uint32_t rate = 0;
      if (seenBaud || !ParseDecimal(value, rate) || rate == 0) return false;
      out.BaudRate = rate;
      seenBaud = true;
    } else if (EqualsIgnoringAsciiCase(key, "parity")) {
      if (seenParity || value.size() != 1) return false;
      switch (UpperAscii(value[0])) {
        case 'N': out.Parity = kNoParity; break;
        case 'O': out.Parity = kOddParity; break;
        case 'E': out.Parity = kEvenParity; break;
        case 'M': out.Parity = kMarkParity; break;
        case 'S': out.Parity = kSpaceParity; break;
        default: return false;
      }
      seenParity = true;
    } else if (EqualsIgnoringAsciiCase(key, "data")) {
      std::uint32_t bits = 0;
      if (seenData || !ParseDecimal(value, bits) || bits < 5 || bits > 8) return false;
      out.ByteSize = static_cast<std::uint8_t>(bits);
      seenData = true;
    } else if (EqualsIgnoringAsciiCase(key, "stop")) {
      if (seenStop) return false;
      if (value == "1") out.StopBits = kOneStopBit;
      else if (value == "1.5") out.StopBits = kOne5StopBits;
      else if (value == "2") out.StopBits = kTwoStopBits;
      else return false;
      seenStop = true;
    } else {
      return false;
    }
  }
  dcb = out;
  return true;
}

std::string CollectorDeviceName(int portNumber) {
  const std::string number = std::to_string(portNumber);
  return portNumber < 10 ? "COM" + number + ":" : "\\\\.\\COM" + number + ":";
}

std::string OpenFaultText(OpenFault fault) {
  switch (fault) {
    case OpenFault::NoDevice: return "nie ma takiego urządzenia"_w1250;
    case OpenFault::Busy: return "port jest zajęty przez inny program"_w1250;
    case OpenFault::NoPermission: return "brak uprawnień do urządzenia"_w1250;
    case OpenFault::NotSerial: return "to nie jest port szeregowy"_w1250;
  }
  return {};
}

Platform& CurrentPlatform() {
  // Reaching the link before a platform is set is a wiring fault of the
  // program or of a test, not a runtime condition to limp through.
  if (g_platform == nullptr) throw std::logic_error("CurrentPlatform: no platform set");
  return *g_platform;
}

// Null is accepted and makes CurrentPlatform throw again. The pointer has no lock, so don't change
// it while another thread may be using the link.
void SetPlatform(Platform* platform) { g_platform = platform; }
