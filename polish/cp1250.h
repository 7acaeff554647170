// Windows-1250 text helpers.
//
// Every text inside the program is a byte string in Windows-1250. Sources are
// UTF-8, so literal texts are written readably and turned into Windows-1250 at
// compile time with the _w1250 suffix; a character without a Windows-1250 form
// is a compile error. Conversions to and from UTF-8 are for the edges only: a
// settings file saved by a UTF-8 editor, a window toolkit, test output.
// Whether a text file is UTF-8 or Windows-1250 is decided in DecodeTextFile.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Unicode code points of the bytes 0x80..0xFF. The five bytes Windows-1250
// leaves undefined map to the C1 control of the same value.
inline constexpr char16_t kCp1250High[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

// The Windows-1250 byte of a code point, or -1 when it has none.
constexpr int Cp1250FromCodePoint(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 0; i < 128; ++i)
    if (kCp1250High[i] == cp) return 0x80 + i;
  return -1;
}

constexpr char32_t CodePointFromCp1250(unsigned char b) {
  return b < 0x80 ? char32_t{b} : char32_t{kCp1250High[b - 0x80]};
}

// Decodes one UTF-8 sequence at s[i]. Returns its length (0 when it is not a
// well-formed sequence: overlong, surrogate, out of range, cut short) and
// stores the code point in cp.
constexpr std::size_t DecodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t min = 0;
  if (b0 < 0x80) { cp = b0; return 1; }
  if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
  else return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// True when the text is well-formed UTF-8.
bool IsValidUtf8(std::string_view s);
// True when a byte is above 127.
bool HasNonAscii(std::string_view s);
// True when bytes without a byte-order mark are taken for UTF-8: valid UTF-8
// holding a byte above 127. Windows-1250 text is hardly ever valid UTF-8 once
// it holds a Polish letter.
bool LooksLikeUtf8(std::string_view bytes);
// UTF-8 to Windows-1250; a character with no Windows-1250 form becomes '?'.
// The caller checks IsValidUtf8 first; a malformed byte also becomes '?'.
// With unmapped, the position of every such '?' in the result is added to
// it, in order.
std::string Utf8ToCp1250(std::string_view utf8, std::vector<std::size_t>* unmapped = nullptr);
// Windows-1250 to UTF-8 (every byte has a form).
std::string Cp1250ToUtf8(std::string_view cp1250);

// The encoding of the program's text files: the data file, a saved receive,
// the log, and a base file without a byte-order mark.
enum class TextEncoding { Windows1250, Utf8 };
// A text of the program as a file in that encoding holds it.
std::string FileTextOf(std::string_view cp1250, TextEncoding encoding);

// The byte-order marks a kind of text file is read with: the settings take a
// UTF-8 one only, a base file UTF-16 ones (either byte order) too.
enum class ByteOrderMarks { Utf8, Utf8AndUtf16 };

// A text file as the program's text.
struct DecodedText {
  std::string text;                   // Windows-1250
  std::vector<std::size_t> unmapped;  // the position of every '?' put in, in order
};

// The bytes of a text file as Windows-1250. After a byte-order mark of marks
// (the mark left out) in the encoding it names; without one as UTF-8 when
// unmarked says so or LooksLikeUtf8, else byte for byte. '?' stands for a
// character with no Windows-1250 form and for a malformed sequence.
DecodedText DecodeTextFile(std::string_view bytes, ByteOrderMarks marks,
                           TextEncoding unmarked = TextEncoding::Windows1250);

namespace cp1250_detail {
template <std::size_t N>
struct Utf8Literal {
  char text[N];
  consteval Utf8Literal(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

template <std::size_t N>
struct Converted {
  char bytes[N] = {};
  std::size_t size = 0;
};

template <std::size_t N>
consteval Converted<N> Convert(const Utf8Literal<N>& lit) {
  Converted<N> out;
  const std::string_view s(lit.text, N - 1);
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t len = DecodeUtf8(s, i, cp);
    if (len == 0) throw "malformed UTF-8 in a _w1250 literal";
    const int b = Cp1250FromCodePoint(cp);
    if (b < 0) throw "character without a Windows-1250 form in a _w1250 literal";
    out.bytes[out.size++] = static_cast<char>(b);
    i += len;
  }
  return out;
}

template <Utf8Literal L>
inline constexpr auto kConverted = Convert(L);
}  // namespace cp1250_detail

// "Błąd"_w1250 is the Windows-1250 byte string of the UTF-8 literal.
template <cp1250_detail::Utf8Literal L>
std::string operator""_w1250() {
  const auto& c = cp1250_detail::kConverted<L>;
  return std::string(c.bytes, c.size);
}

// The same bytes as a view of a constant, for tables built at compile time.
template <cp1250_detail::Utf8Literal L>
constexpr std::string_view operator""_w1250v() {
  const auto& c = cp1250_detail::kConverted<L>;
  return std::string_view(c.bytes, c.size);
}
