/*
 * Converts text between Windows-1250, UTF-8 and UTF-16, going through code points. DecodeTextFile
 * picks the input encoding from a byte-order mark first, then from the unmarked argument or the
 * look of the bytes, and hands the rest to a decoder or copies it unchanged. What cannot be mapped
 * becomes '?', and its index in the output is noted when the caller passes a vector.
 */
#include "polish/cp1250.h"

bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t len = DecodeUtf8(s, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

bool HasNonAscii(std::string_view s) {
  for (const char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  return false;
}

// Pure ASCII gives false, which does no harm: its bytes are the same in both encodings.
bool LooksLikeUtf8(std::string_view bytes) { return HasNonAscii(bytes) && IsValidUtf8(bytes); }

namespace {

void AppendUnmapped(std::string& out, std::vector<std::size_t>* unmapped) {
  // The size is taken before the '?' is added, so it is the index of that '?'.
  if (unmapped) unmapped->push_back(out.size());
  out += '?';
}

void AppendCodePoint(std::string& out, char32_t cp, std::vector<std::size_t>* unmapped) {
  const int b = Cp1250FromCodePoint(cp);
  if (b < 0)
    AppendUnmapped(out, unmapped);
  else
    out += static_cast<char>(b);
}

}  // namespace

std::string Utf8ToCp1250(std::string_view utf8, std::vector<std::size_t>* unmapped) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    std::size_t len = DecodeUtf8(utf8, i, cp);
    if (len == 0) {
      AppendUnmapped(out, unmapped);
      // Only one byte is skipped, so decoding picks up again at the next good character: E2 82 41
      // gives two '?' and then 'A'.
      ++i;
      continue;
    }
    AppendCodePoint(out, cp, unmapped);
    i += len;
  }
  return out;
}

std::string Cp1250ToUtf8(std::string_view cp1250) {
  std::string out;
  out.reserve(cp1250.size() * 2);
  for (const char ch : cp1250) {
    const char32_t cp = CodePointFromCp1250(static_cast<unsigned char>(ch));
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      // Byte 0xB3 is U+0142 and becomes C5 82.
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Byte 0x80 is U+20AC and becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

namespace {

std::string Utf16ToCp1250(std::string_view bytes, bool bigEndian, std::vector<std::size_t>* unmapped) {
  std::string out;
  out.reserve(bytes.size() / 2);
  const auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
  };
  std::size_t i = 0;
  for (; i + 1 < bytes.size(); i += 2) {
    const char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      const char32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600, which has no Windows-1250 byte, so
        // the whole pair becomes one '?'.
        AppendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), unmapped);
        i += 2;
        continue;
      }
    }
    // A lone surrogate is no character.
    AppendCodePoint(out, u >= 0xD800 && u <= 0xDFFF ? char32_t{0xFFFF} : u, unmapped);
  }
  if (i < bytes.size()) AppendUnmapped(out, unmapped);  // half a unit at the end
  return out;
}

}  // namespace

DecodedText DecodeTextFile(std::string_view bytes, ByteOrderMarks marks, TextEncoding unmarked) {
  DecodedText out;
  // With UTF-8 marks only, a file starting FF FE is not valid UTF-8 and is copied byte for byte,
  // unless unmarked is Utf8.
  const bool utf16 = marks == ByteOrderMarks::Utf8AndUtf16;
  if (bytes.starts_with("\xEF\xBB\xBF"))
    out.text = Utf8ToCp1250(bytes.substr(3), &out.unmapped);
  else if (utf16 && bytes.starts_with("\xFF\xFE"))
    out.text = Utf16ToCp1250(bytes.substr(2), false, &out.unmapped);
  else if (utf16 && bytes.starts_with("\xFE\xFF"))
    out.text = Utf16ToCp1250(bytes.substr(2), true, &out.unmapped);
  else if (unmarked == TextEncoding::Utf8 || LooksLikeUtf8(bytes))
    out.text = Utf8ToCp1250(bytes, &out.unmapped);
  else
    out.text = std::string(bytes);
  return out;
}

std::string FileTextOf(std::string_view cp1250, TextEncoding encoding) {
  return encoding == TextEncoding::Utf8 ? Cp1250ToUtf8(cp1250) : std::string(cp1250);
}
