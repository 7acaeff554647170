// The program's Windows-1250 table and the Polish code rows against glibc's
// iconv, a converter written apart from them: a slip in a table shows here.
// (The Windows build has no glibc iconv.)
#include "polish/cp1250.h"
#include "polish/polskie.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

// in converted by iconv; nothing when it refuses (a byte or character
// without a form in the other encoding).
std::optional<std::string> Iconv(const char* to, const char* from, std::string_view in) {
  const iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "iconv has no " << from << " -> " << to;
    return std::nullopt;
  }
  std::string out(in.size() * 4 + 4, '\0');
  char* inBytes = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  char* outBytes = out.data();
  std::size_t outLeft = out.size();
  const std::size_t done = iconv(cd, &inBytes, &inLeft, &outBytes, &outLeft);
  iconv_close(cd);
  if (done != 0) return std::nullopt;  // refused, or replaced by an approximation
  out.resize(out.size() - outLeft);
  return out;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    const auto b = static_cast<unsigned char>(c);
    out += {kDigits[b >> 4], kDigits[b & 15], ' '};
  }
  return out;
}

// Every byte both ways. The five bytes Windows-1250 leaves undefined iconv
// refuses; the program keeps them as the C1 control of the same value.
TEST(Cp1250AgainstIconv, EveryByteBothWays) {
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    const std::string ours = Cp1250ToUtf8(byte);
    const std::optional<std::string> theirs = Iconv("UTF-8", "CP1250", byte);
    if (!theirs) {
      EXPECT_TRUE(b >= 0x80 && b < 0xA0 && CodePointFromCp1250(static_cast<unsigned char>(b)) == char32_t(b))
          << "byte " << b << " is " << Hex(ours);
      continue;
    }
    EXPECT_EQ(Hex(ours), Hex(*theirs)) << "byte " << b;
    EXPECT_EQ(Hex(Utf8ToCp1250(*theirs)), Hex(byte)) << "byte " << b;
    EXPECT_EQ(Iconv("CP1250", "UTF-8", ours).value_or("refused"), byte) << "byte " << b;
  }
}

// The rows of PolishCodeTable that glibc knows as encodings. Rows 4 to 7
// (Mazovia, the other DOS page, seven-bit, ASCII) it has no converter for.
TEST(PolishCodeTableAgainstIconv, RowsAreTheLettersInTheirEncodings) {
  const std::string letters = "ąęóśłżźćńĄĘÓŚŁŻŹĆŃ";  // UTF-8
  const struct {
    int row;
    const char* encoding;
  } rows[] = {{1, "CP1250"}, {2, "CP852"}, {3, "ISO-8859-2"}};
  for (const auto& [row, encoding] : rows) {
    const PolishCodeRow& codes = PolishCodeTable[row - 1];
    const std::string table(codes.begin(), codes.end());
    EXPECT_EQ(Hex(table), Hex(Iconv(encoding, "UTF-8", letters).value_or("refused"))) << "row " << row;
  }
}

}  // namespace
