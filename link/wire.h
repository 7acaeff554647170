// The collector's wire format: pure operations, bytes in and bytes out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Checksum {
  std::uint8_t high = 0;
  std::uint8_t low = 0;
  bool operator==(const Checksum&) const = default;
};

// The 16-bit sum of the bytes; a byte of 13 is sent as 14, so neither half
// ever ends a line.
Checksum RecordChecksum(std::string_view bytes);

// record, high, low, CR.
std::string BuildSendFrame(std::string_view record);

struct ReceivedFrame {
  bool valid = false;
  std::string record;
};

// A line as ReceiveLine returned it (lead byte, record, low, high).
ReceivedFrame CheckReceivedFrame(std::string_view line);

// The request words chosen by MetrologicMode (1: the Metrologic pair).
std::string SendRequestWord(std::int32_t metrologicMode);
std::string ReceiveRequestWord(std::int32_t metrologicMode);
