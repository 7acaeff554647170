// The frame test on any received line, and frames built for any record read
// back whole in both directions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "link/wire.h"

namespace {

// The sum as the collector's side computes it, written apart from the code
// under test: 16 bits, a half of 13 goes as 14.
Checksum ReferenceSum(std::string_view bytes) {
  unsigned sum = 0;
  for (const char c : bytes) sum = (sum + static_cast<unsigned char>(c)) & 0xFFFFu;
  auto avoid = [](unsigned v) { return static_cast<std::uint8_t>(v == 13 ? 14 : v); };
  return {avoid(sum >> 8), avoid(sum & 0xFFu)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Any line: never read outside it, and valid exactly when its last two
  // bytes are the low and high halves of the sum of the bytes before them.
  const ReceivedFrame frame = CheckReceivedFrame(input);
  if (input.size() < 2) {
    FUZZ_CHECK(!frame.valid && frame.record.empty(), Printable(input));
  } else {
    const std::size_t summed = input.size() - 2;
    const Checksum sum = ReferenceSum(input.substr(0, summed));
    const bool expected = static_cast<std::uint8_t>(input[summed]) == sum.low &&
                          static_cast<std::uint8_t>(input[summed + 1]) == sum.high;
    FUZZ_CHECK(frame.valid == expected, Printable(input));
    const std::string_view record = summed > 1 ? input.substr(1, summed - 1) : std::string_view();
    FUZZ_CHECK(frame.record == record, Printable(input));
  }

  // The input as a record sent to the collector: the record, high, low, CR,
  // and no half of the sum ever a CR.
  const Checksum sum = RecordChecksum(input);
  FUZZ_CHECK(sum == ReferenceSum(input), Printable(input));
  FUZZ_CHECK(sum.high != 13 && sum.low != 13, Printable(input));
  const std::string sent = BuildSendFrame(input);
  FUZZ_CHECK(sent.size() == input.size() + 3, Printable(input));
  FUZZ_CHECK(std::string_view(sent).substr(0, input.size()) == input, Printable(input));
  FUZZ_CHECK(static_cast<std::uint8_t>(sent[input.size()]) == sum.high &&
                 static_cast<std::uint8_t>(sent[input.size() + 1]) == sum.low && sent.back() == 13,
             Printable(sent));

  // The same record coming from the collector behind any lead byte: the
  // line without its CR passes the test and gives the record back.
  const char lead = input.empty() ? '0' : input[0];
  std::string line(1, lead);
  line += input;
  const Checksum lineSum = RecordChecksum(line);
  line += static_cast<char>(lineSum.low);
  line += static_cast<char>(lineSum.high);
  const ReceivedFrame back = CheckReceivedFrame(line);
  FUZZ_CHECK(back.valid, Printable(line));
  FUZZ_CHECK(back.record == input, Printable(line));
  return 0;
}
