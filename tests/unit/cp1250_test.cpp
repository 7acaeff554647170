/*
 * Checks the conversion between UTF-8 and Windows-1250, from the _w1250 literal to whole strings
 * and bad input, against bytes written out by hand.
 */
#include "polish/cp1250.h"

#include <gtest/gtest.h>

TEST(Cp1250, LiteralsBecomeWindows1250Bytes) {
  EXPECT_EQ("Prędkość"_w1250, std::string("\x50\x72\xEA\x64\x6B\x6F\x9C\xE6"));
  // The literal is split because a hex escape takes as many hex digits as follow, and the c of
  // "cie" is one.
  EXPECT_EQ("Ścieżka"_w1250, std::string("\x8C" "cie\xBFka"));
  EXPECT_EQ(""_w1250, std::string());
}

TEST(Cp1250, Utf8RoundTripsEveryByte) {
  std::string all;
  // NUL is left out. The five codes Windows-1250 leaves undefined, such as 0x81, are in and must
  // survive too.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Cp1250ToUtf8(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(Utf8ToCp1250(utf8), all);
}

TEST(Cp1250, Utf8WithoutWindows1250FormBecomesQuestionMark) {
  // The euro sign has a byte of its own, 0x80; the three bytes of the other character give a
  // single '?'.
  EXPECT_EQ(Utf8ToCp1250("a\xE2\x82\xAC" "b\xE6\x97\xA5" "c"), std::string("a\x80" "b?c"));
  EXPECT_FALSE(IsValidUtf8("\xC0\xAF"));   // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // surrogate
  EXPECT_FALSE(IsValidUtf8("\xE6\x97"));   // cut short
  EXPECT_EQ(Utf8ToCp1250("x\xFFy"), "x?y");
}

// What the readers' own tests do not show: the settings take no UTF-16 mark
// (such a file stays bytes), and where each '?' stands.
TEST(DecodeTextFile, Utf16MarksOnlyWhereAskedAndUnmappedPositions) {
  const std::string utf16(std::string("\xFF\xFE" "a\0\x7C\x01", 6));
  EXPECT_EQ(DecodeTextFile(utf16, ByteOrderMarks::Utf8).text, utf16);
  EXPECT_EQ(DecodeTextFile(utf16, ByteOrderMarks::Utf8AndUtf16).text, "aż"_w1250);

  const DecodedText marked = DecodeTextFile("\xEF\xBB\xBF" "a\xE6\x97\xA5" "b\xFF\xC5\xBC", ByteOrderMarks::Utf8);
  EXPECT_EQ(marked.text, "a?b?ż"_w1250);
  EXPECT_EQ(marked.unmapped, (std::vector<std::size_t>{1, 3}));
}
