/*
 * Checks the byte layout and checksum of the frames on the serial line in both directions, and the
 * words that open a transfer. The expected sums come first as literal numbers; the frame tests
 * then build on the same RecordChecksum. The two directions differ: a sent frame is record, high,
 * low and CR, while a received line is lead byte, record, low, high, with the lead summed too. In
 * both, a checksum half equal to 13, the value of CR, travels as 14.
 */
#include "link/wire.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace {

// Takes ints so that values above 127 can be listed without a narrowing error; zero bytes are
// kept, as the string grows one char at a time.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) s += static_cast<char>(v);
  return s;
}

std::string RepeatByte(int byte, std::size_t n) { return std::string(n, static_cast<char>(byte)); }

// The frame a collector sends for a record: lead byte, record, low, high.
std::string CollectorLine(char lead, const std::string& record) {
  const std::string summed = lead + record;
  // Uses the function under test, so frames built here prove the layout and not the arithmetic;
  // the cases with literal bytes do that.
  const Checksum sum = RecordChecksum(summed);
  return summed + static_cast<char>(sum.low) + static_cast<char>(sum.high);
}

struct ChecksumCase {
  const char* name;
  std::string bytes;
  // High half first: "abc" sums to 294 = 0x0126, so {1, 38}.
  Checksum expected;
};

// googletest finds this by argument lookup and prints the case's name in failures instead of a
// dump of the struct's bytes.
void PrintTo(const ChecksumCase& c, std::ostream* os) { *os << c.name; }

class RecordChecksumTest : public ::testing::TestWithParam<ChecksumCase> {};

TEST_P(RecordChecksumTest, Sums) { EXPECT_EQ(RecordChecksum(GetParam().bytes), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RecordChecksumTest,
    ::testing::Values(
        ChecksumCase{"Empty", "", {0, 0}},
        ChecksumCase{"Abc", "abc", {1, 38}},
        ChecksumCase{"HighBytesAreUnsigned", Bytes({0xFF, 0x80}), {1, 0x7F}},
        ChecksumCase{"LowThirteen", Bytes({6, 7}), {0, 14}},
        ChecksumCase{"HighThirteen", RepeatByte(254, 13) + Bytes({26}), {14, 0}},
        ChecksumCase{"BothThirteen", RepeatByte(255, 13) + Bytes({26}), {14, 14}},
        ChecksumCase{"FourteenStaysFourteen", Bytes({14}), {0, 14}},
        // 258 × 255 = 65790, which wraps to 254.
        ChecksumCase{"WrapsAt16Bits", RepeatByte(255, 258), {0, 254}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildSendFrame, RecordThenHighLowAndCr) {
  EXPECT_EQ(BuildSendFrame("abc"), Bytes({97, 98, 99, 1, 38, 13}));
  EXPECT_EQ(BuildSendFrame(""), Bytes({0, 0, 13}));
  EXPECT_EQ(BuildSendFrame(Bytes({6, 7})), Bytes({6, 7, 0, 14, 13}));
  // The explicit length keeps the zero byte, where a plain literal would end at "a"; 97 + 0 + 98 =
  // 195.
  EXPECT_EQ(BuildSendFrame(std::string("a\0b", 3)), Bytes({97, 0, 98, 0, 195, 13}));
}

TEST(BuildSendFrame, LongestRecordFillsOneWrite) {
  std::string record;
  // 253 bytes plus high, low and CR make 256. The record includes a byte 13, which must pass
  // unchanged: only the checksum halves are replaced.
  for (int i = 0; i < 253; ++i) record += static_cast<char>(i);
  const std::string frame = BuildSendFrame(record);
  ASSERT_EQ(frame.size(), 256u);
  EXPECT_EQ(frame.substr(0, 253), record);
  // 0 + 1 + ... + 252 = 31878 = 0x7C86
  EXPECT_EQ(frame.substr(253), Bytes({0x7C, 0x86, 13}));
}

struct FrameCase {
  const char* name;
  std::string line;
  bool valid;
  // Compared for invalid lines too: from four bytes up the middle is returned even when the sum
  // fails, as "V" from "OVER".
  std::string record;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class CheckReceivedFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(CheckReceivedFrameTest, Checks) {
  const ReceivedFrame frame = CheckReceivedFrame(GetParam().line);
  EXPECT_EQ(frame.valid, GetParam().valid);
  EXPECT_EQ(frame.record, GetParam().record);
}

// Names must be unique and hold only letters, digits or underscores, as they become part of the
// test names. With two bytes there is no lead, so the sum is 0 and only two zeros pass.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckReceivedFrameTest,
    ::testing::Values(
        FrameCase{"EmptyLine", "", false, ""},
        FrameCase{"OneByte", Bytes({0}), false, ""},
        FrameCase{"TwoZeros", Bytes({0, 0}), true, ""},
        FrameCase{"TwoBytesLowNotZero", Bytes({1, 0}), false, ""},
        FrameCase{"TwoBytesHighNotZero", Bytes({0, 1}), false, ""},
        FrameCase{"ThreeBytesLeadRepeated", Bytes({'x', 'x', 0}), true, ""},
        FrameCase{"ThreeBytesWrongLow", Bytes({'x', 'y', 0}), false, ""},
        FrameCase{"ThreeBytesWrongHigh", Bytes({'x', 'x', 1}), false, ""},
        FrameCase{"LeadIsSummed", Bytes({'!', 'a', 0x82, 0}), true, "a"},
        FrameCase{"LowBeforeHigh", Bytes({'!', 'a', 0, 0x82}), false, "a"},
        FrameCase{"SumThirteenArrivesAsFourteen", Bytes({6, 7, 14, 0}), true, Bytes({7})},
        FrameCase{"ThirteenNeverMatches", Bytes({6, 7, 13, 0}), false, Bytes({7})},
        FrameCase{"Over", "OVER", false, "V"},
        FrameCase{"ZerosThroughout", RepeatByte(0, 254), true, RepeatByte(0, 251)},
        FrameCase{"ThirteensThroughout", RepeatByte(13, 254), false, RepeatByte(13, 251)},
        // 253 × 14 = 3542 = 0x0DD6: the high half 13 travels as 14.
        FrameCase{"FourteensWithHighThirteen", RepeatByte(14, 252) + Bytes({14, 0xD6, 14}), true,
                  RepeatByte(14, 252)},
        FrameCase{"AbcFromCollector", CollectorLine('#', "abc"), true, "abc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckReceivedFrame, LongestRecordArrivesWhole) {
  std::string record;
  // Lead, 251 record bytes and two checksum bytes fill the 254 of a line.
  for (int i = 0; i < 251; ++i) record += static_cast<char>(255 - i);
  const std::string line = CollectorLine('L', record);
  ASSERT_EQ(line.size(), 254u);
  const ReceivedFrame frame = CheckReceivedFrame(line);
  EXPECT_TRUE(frame.valid);
  EXPECT_EQ(frame.record, record);
}

TEST(CheckReceivedFrame, RecordTooLongIsCutAndFails) {
  // A 252-byte record: ReceiveLine returns 254 bytes and then the high byte
  // alone; neither passes.
  const std::string full = CollectorLine('L', RepeatByte('r', 252));
  ASSERT_EQ(full.size(), 255u);
  // The cut shifts the fields: the last "r" is read as the low half and the true low half as the
  // high one.
  EXPECT_FALSE(CheckReceivedFrame(full.substr(0, 254)).valid);
  EXPECT_FALSE(CheckReceivedFrame(full.substr(254)).valid);
}

TEST(CheckReceivedFrame, AnySingleByteChangeIsCaught) {
  // The sum is 529 = 0x0211, so raising a summed byte moves the low half from 17 to 18. A text
  // whose low half is 13 would not do here, since 13 and 14 both travel as 14.
  const std::string line = CollectorLine('#', "12345,ab");
  ASSERT_TRUE(CheckReceivedFrame(line).valid);
  for (std::size_t i = 0; i < line.size(); ++i) {
    std::string bad = line;
    bad[i] = static_cast<char>(bad[i] + 1);
    EXPECT_FALSE(CheckReceivedFrame(bad).valid) << "byte " << i;
  }
}

TEST(RequestWords, OnlyExactlyOneSelectsTheMetrologicPair) {
  EXPECT_EQ(SendRequestWord(1), "CIPHER\r");
  EXPECT_EQ(ReceiveRequestWord(1), "READ\r");
  // Modes other than 1, negative ones included, are not refused but get the other pair.
  for (const int mode : {0, 2, -1}) {
    EXPECT_EQ(SendRequestWord(mode), "METROL\r") << mode;
    EXPECT_EQ(ReceiveRequestWord(mode), "GETD\r") << mode;
  }
}

}  // namespace
