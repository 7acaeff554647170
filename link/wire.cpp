/*
 * Sums bytes into two check halves, appends them to outgoing frames and compares them on incoming
 * lines. The halves travel in opposite orders: high first when sending, low first when receiving.
 */
#include "link/wire.h"

namespace {

constexpr char kCr = 13;

// A checksum half equal to CR would end the line early.
std::uint8_t AvoidCr(unsigned value) {
  return static_cast<std::uint8_t>(value == 13 ? 14 : value);
}

}  // namespace

Checksum RecordChecksum(std::string_view bytes) {
  std::uint16_t sum = 0;
  for (const char ch : bytes) sum = static_cast<std::uint16_t>(sum + static_cast<unsigned char>(ch));
  // A sum of 0x010D gives high 1 and low 14.
  return Checksum{AvoidCr(sum >> 8), AvoidCr(sum & 0xFFu)};
}

std::string BuildSendFrame(std::string_view record) {
  const Checksum sum = RecordChecksum(record);
  std::string frame;
  frame.reserve(record.size() + 3);
  frame.append(record);
  frame += static_cast<char>(sum.high);
  frame += static_cast<char>(sum.low);
  frame += kCr;
  return frame;
}

ReceivedFrame CheckReceivedFrame(std::string_view line) {
  // Lead byte, record, low, high: fewer than two bytes cannot hold the sum.
  if (line.size() < 2) return {};
  // The sum covers the lead byte too, though the returned record leaves it out.
  const std::size_t summed = line.size() - 2;
  const Checksum sum = RecordChecksum(line.substr(0, summed));
  ReceivedFrame frame;
  frame.valid = static_cast<unsigned char>(line[summed]) == sum.low &&
                static_cast<unsigned char>(line[summed + 1]) == sum.high;
  // The record is filled even when the sums differ, so valid has to be looked at first.
  if (summed > 1) frame.record.assign(line.substr(1, summed - 1));
  return frame;
}

std::string SendRequestWord(std::int32_t metrologicMode) {
  return metrologicMode == 1 ? "CIPHER\r" : "METROL\r";
}

std::string ReceiveRequestWord(std::int32_t metrologicMode) {
  return metrologicMode == 1 ? "READ\r" : "GETD\r";
}
