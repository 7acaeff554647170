#include "polish/polskie.h"

#include "polish/cp1250.h"

#include <gtest/gtest.h>

namespace {

struct ConvertCase {
  const char* name;
  std::string input;
  int from;
  int to;
  std::string expected;
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

class ConvertPolishTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertPolishTest, Converts) {
  const ConvertCase& c = GetParam();
  const std::string result = ConvertPolish(c.input, c.from, c.to);
  EXPECT_EQ(result, c.expected);
  EXPECT_EQ(result.size(), c.input.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConvertPolishTest,
    ::testing::Values(
        ConvertCase{"Empty", "", 1, 7, ""},
        ConvertCase{"OnlyPolishLettersChange", "Błąd zapisu"_w1250, 1, 7, "Blad zapisu"},
        ConvertCase{"AllLettersToAscii", "ąęóśłżźćńĄĘÓŚŁŻŹĆŃ"_w1250, 1, 7, "aeoslzzcnAEOSLZZCN"},
        ConvertCase{"EscKeepsNextByte", "\x1B\xB9", 1, 7, "\x1B\xB9"},
        ConvertCase{"EscOnlyGuardsOneByte", "\xB9\x1B\xB9\xB9", 1, 7, "a\x1B\xB9" "a"},
        // The second ESC follows an input ESC, so it guards nothing itself,
        // yet x follows an input ESC too.
        ConvertCase{"EscEscX", "\x1B\x1B\xB9", 1, 7, "\x1B\x1B\xB9"},
        // ą becomes A5, which row 1 holds too (Ą): one lookup per byte.
        ConvertCase{"ConvertedByteIsNotLookedUpAgain", "\xB9", 1, 2, "\xA5"},
        ConvertCase{"Row7zBecomesZi", "z", 7, 1, "\x9F"},
        ConvertCase{"Row7ZBecomesCapitalZi", "Z", 7, 1, "\x8F"},
        ConvertCase{"Row7aBecomesA", "a", 7, 1, "\xB9"},
        ConvertCase{"Row6GivesCapitals", "\x5B", 6, 1, "\xA5"},
        ConvertCase{"Row6ToAscii", "[]`{~|}\\^", 6, 7, "AEOSLZZCN"},
        ConvertCase{"A5IsCapitalInRow1", "\xA5", 1, 7, "A"},
        ConvertCase{"A5IsSmallInRow2", "\xA5", 2, 1, "\xB9"},
        ConvertCase{"UnknownBytesPass", std::string("\x41\xE4\x00\xFF", 4), 1, 7,
                    std::string("\x41\xE4\x00\xFF", 4)},
        ConvertCase{"SameRowChangesNothing", "zZaą"_w1250, 7, 7, "zZaą"_w1250},
        ConvertCase{"RowZeroChangesNothing", "ą"_w1250, 0, 7, "ą"_w1250},
        ConvertCase{"RowEightChangesNothing", "ą"_w1250, 1, 8, "ą"_w1250},
        ConvertCase{"NegativeRowChangesNothing", "ą"_w1250, -1, 1, "ą"_w1250}),
    [](const auto& info) { return std::string(info.param.name); });

// Rows 1 to 5 hold each letter once, so a round trip through any of them is
// lossless; a slip in one table entry breaks it.
TEST(ConvertPolish, RoundTripsThroughEveryDistinctRow) {
  const std::string letters = "ąęóśłżźćńĄĘÓŚŁŻŹĆŃ"_w1250;
  for (int row = 1; row <= 5; ++row) {
    const std::string there = ConvertPolish(letters, 1, row);
    for (std::size_t k = 0; k < 18; ++k)
      EXPECT_EQ(static_cast<unsigned char>(there[k]), PolishCodeTable[row - 1][k])
          << "row " << row << " entry " << k + 1;
    EXPECT_EQ(ConvertPolish(there, row, 1), letters) << "row " << row;
  }
}

// Rows 1 to 3 are checked against iconv (tests/posix/polish_iconv_test.cpp).
// For rows 4 to 7 glibc has no converter: their codes are written out here on
// their own, letter by letter (ą ę ó ś ł ż ź ć ń Ą Ę Ó Ś Ł Ż Ź Ć Ń).
TEST(ConvertPolish, RowsWithoutAConverterHoldTheirCodes) {
  const char* const rows[] = {
      "86 91 A2 9E 92 A7 A6 8D A4 8F 90 A3 98 9C A1 A0 95 A5",  // Mazovia
      "E6 C5 F3 D7 E5 9E 8F 8E A5 C6 C9 FA 9C 9D ED E1 BC B9",
      "5B 5D 60 7B 7E 7C 7D 5C 5E 5B 5D 60 7B 7E 7C 7D 5C 5E",  // seven-bit
      "61 65 6F 73 6C 7A 7A 63 6E 41 45 4F 53 4C 5A 5A 43 4E",  // ASCII
  };
  for (int row = 4; row <= 7; ++row) {
    for (int k = 0; k < 18; ++k) {
      const unsigned expected = std::stoul(std::string(rows[row - 4] + 3 * k, 2), nullptr, 16);
      EXPECT_EQ(PolishCodeTable[row - 1][k], expected) << "row " << row << " entry " << k + 1;
    }
  }
}

TEST(ConvertPolish, Row1IsWindows1250) {
  const std::string letters = "ąęóśłżźćńĄĘÓŚŁŻŹĆŃ"_w1250;
  for (std::size_t k = 0; k < 18; ++k)
    EXPECT_EQ(static_cast<unsigned char>(letters[k]), PolishCodeTable[0][k]) << k + 1;
}

}  // namespace
