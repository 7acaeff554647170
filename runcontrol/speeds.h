// The line speeds: the five an unattended run names by a code (the command
// line's and the start-up text's), and every rate a serial port takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct SpeedOfCode {
  std::int32_t code;
  std::int32_t rate;  // its name too: "115200"
};
inline constexpr SpeedOfCode kSpeedCodes[] = {{1, 115200}, {2, 57600}, {3, 38400}, {4, 19200}, {5, 9600}};

// What the third start-up text shows for a speed code not in the table.
inline constexpr const char* kUnknownSpeedName = "?";

// The code of a rate of the table, as its text ("1" for 115200); nothing
// for any other rate.
std::optional<std::string> SpeedCodeOf(std::int32_t rate);

// The speed name shown for a speed code (its integer value, 1 when it is
// not a number).
std::string SpeedNameOf(const std::string& speedCode);

// A rate some serial port can be set to (the standard rates of termios and
// of the Windows drivers).
bool IsSerialRate(std::int32_t rate);
