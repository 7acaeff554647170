#include "runcontrol/setting_numbers.h"

#include <limits>

namespace {

int DigitValue(char c, int base) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return d < base ? d : -1;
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
