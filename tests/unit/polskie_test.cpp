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

TEST(ConvertPolish, Row1IsWindows1250) {
  const std::string letters = "ąęóśłżźćńĄĘÓŚŁŻŹĆŃ"_w1250;
  for (std::size_t k = 0; k < 18; ++k)
    EXPECT_EQ(static_cast<unsigned char>(letters[k]), PolishCodeTable[0][k]) << k + 1;
}

}  // namespace
