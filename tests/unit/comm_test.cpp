/*
 * Checks that a mode string of key=value pairs changes just the fields it names in a Dcb, or is
 * refused whole with the block untouched, and that asking for the platform when none is set
 * throws.
 */
#include "link/comm.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct ModeCase {
  const char* mode;
  Dcb expected;
};

// Each field differs from the common 9600, n, 8, 1, so a field reset by mistake shows:
// "baud=115200" must keep 7 bits, even parity and two stop bits.
const Dcb kStart{1200, 7, kEvenParity, kTwoStopBits};

}  // namespace

TEST(BuildCommDCB, AppliesTheKeysItIsGiven) {
  const ModeCase cases[] = {
      {"baud=9600 parity=n data=8 stop=1", {9600, 8, kNoParity, kOneStopBit}},
      {"baud=4800 parity=n data=8 stop=1", {4800, 8, kNoParity, kOneStopBit}},
      {"baud=115200", {115200, 7, kEvenParity, kTwoStopBits}},
      {"  parity=O  ", {1200, 7, kOddParity, kTwoStopBits}},
      {"parity=m data=5 stop=1.5", {1200, 5, kMarkParity, kOne5StopBits}},
      {"BAUD=19200 Parity=s", {19200, 7, kSpaceParity, kTwoStopBits}},
      {"", kStart},
  };
  for (const ModeCase& c : cases) {
    Dcb dcb = kStart;
    EXPECT_TRUE(BuildCommDCB(c.mode, dcb)) << c.mode;
    EXPECT_EQ(dcb, c.expected) << c.mode;
  }
}

TEST(BuildCommDCB, RefusesWhatItCannotReadAndLeavesTheBlock) {
  const char* bad[] = {
      "baud=0 parity=n data=8 stop=1",  // no rate
      "baud=96OO",                      // letters in the number
      "baud=-9600",
      "baud=+9600",
      "baud=",
      "baud=99999999999",               // beyond 32 bits
      "baud=9600 baud=9600",            // a key twice
      "speed=9600",
      "baud 9600",
      "baud=9600,parity=n",
      "parity=x",
      "parity=no",
      "data=4",
      "data=9",
      "stop=3",
      "stop=1.0",
  };
  for (const char* mode : bad) {
    Dcb dcb = kStart;
    EXPECT_FALSE(BuildCommDCB(mode, dcb)) << mode;
    EXPECT_EQ(dcb, kStart) << mode;
  }
}

TEST(Platform, UsingTheLinkWithoutAPlatformIsAWiringFault) {
  // The platform stays null after this test, so a later one that needs it must set its own.
  SetPlatform(nullptr);
  EXPECT_THROW(CurrentPlatform(), std::logic_error);
}
