/*
 * Converts between Windows-1250 bytes and UTF-16 one character at a time, through the cp1250
 * lookups.
 */
#include "ui/win32/win32_text.h"

#include "polish/cp1250.h"

std::wstring WideFromCp1250(std::string_view bytes) {
  std::wstring text;
  text.reserve(bytes.size());
  for (const char b : bytes)
    text.push_back(static_cast<wchar_t>(CodePointFromCp1250(static_cast<unsigned char>(b))));
  return text;
}

std::string Cp1250FromWide(std::wstring_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<char16_t>(text[i]);
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const auto low = static_cast<char16_t>(text[i + 1]);
      // Only a real low half is consumed: D83D DE00 0041 and D83D 0041 both give "?A".
      if (low >= 0xDC00 && low <= 0xDFFF) ++i;
      bytes.push_back('?');
      continue;
    }
    // A low surrogate without its high half, or a high one ending the text, gets here and skips
    // the lookup.
    const int b = unit >= 0xD800 && unit <= 0xDFFF ? -1 : Cp1250FromCodePoint(unit);
    bytes.push_back(b < 0 ? '?' : static_cast<char>(b));
  }
  return bytes;
}
