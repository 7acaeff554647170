/*
 * Converts records to and from file text and makes numbered test records whose content follows
 * from number and length alone.
 */
#include "tools/collector-sim/sim_records.h"

std::vector<std::string> SplitRecordLines(std::string_view text) {
  std::vector<std::string> records;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      records.emplace_back(text.substr(start, i - start));
      // CR LF is skipped as one end, or its LF would add an empty record; two LFs in a row do give
      // one.
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) records.emplace_back(text.substr(start));
  return records;
}

std::string JoinRecordLines(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& r : records) {
    text += r;
    text += "\r\n";
  }
  return text;
}

std::string GeneratedRecord(std::uint64_t number, std::size_t length) {
  std::string record = std::to_string(number) + ",";
  for (std::size_t k = record.size(); k < length; ++k) {
    // For number 1 the first k is 2, so the letter is 'A' + 3, "D".
    record.push_back(static_cast<char>('A' + (number + k) % 26));
  }
  // Cuts when number and comma exceed length: 1234 at 3 gives "123".
  record.resize(length);
  return record;
}

std::vector<std::string> GenerateRecords(std::uint64_t count, std::size_t length) {
  std::vector<std::string> records;
  records.reserve(count);
  for (std::uint64_t n = 1; n <= count; ++n) records.push_back(GeneratedRecord(n, length));
  return records;
}
