/*
 * Translates between rates and speed codes by searching kSpeedCodes in order, and checks serial
 * rates against a wider list of its own.
 */
#include "runcontrol/speeds.h"

#include <algorithm>
#include <iterator>

#include "runcontrol/setting_numbers.h"

std::optional<std::string> SpeedCodeOf(std::int32_t rate) {
  for (const SpeedOfCode& speed : kSpeedCodes)
    if (speed.rate == rate) return std::to_string(speed.code);
  return std::nullopt;
}

std::string SpeedNameOf(const std::string& speedCode) {
  // Text that is no number counts as code 1 and shows 115200; the number 7 matches no entry and
  // shows "?".
  const std::int32_t code = StrToIntDef(speedCode, 1);
  for (const SpeedOfCode& speed : kSpeedCodes)
    if (speed.code == code) return std::to_string(speed.rate);
  return kUnknownSpeedName;
}

bool IsSerialRate(std::int32_t rate) {
  static constexpr std::int32_t kRates[] = {
      50,     75,     110,    134,    150,     200,     300,     600,     1200,    1800,    2400,    4800,
      9600,   14400,  19200,  38400,  56000,   57600,   115200,  128000,  230400,  256000,  460800,  500000,
      576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
  return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}
