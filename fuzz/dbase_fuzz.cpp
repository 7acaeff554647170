// dBase tables from both ends. The first byte picks the direction:
//   even  the rest is a table file: ReadRecords takes it or throws
//         DbaseError, and rows written back read back the same;
//   odd   the rest is records (split at LF, the next byte the separator)
//         written into a new table: they read back as written, trailing
//         blanks cut, or the write is refused as too wide.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dbase/xbase.h"
#include "fuzz/fuzz_support.h"

namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string_view CutTrailing(std::string_view v) {
  while (!v.empty() && (v.back() == ' ' || v.back() == '\0')) v.remove_suffix(1);
  return v;
}

// The table's character fields only, from its descriptors.
bool OnlyCharacterFields(std::string_view table) {
  for (std::size_t pos = 32; pos + 32 <= table.size() && table[pos] != 0x0D; pos += 32)
    if (table[pos + 11] != 'C') return false;
  return true;
}

void ReadTable(std::string_view table, const std::string& path) {
  WriteBytes(path, table);
  // A separator no byte of the file holds keeps the fields apart in a row.
  bool used[256] = {};
  for (const char c : table) used[static_cast<unsigned char>(c)] = true;
  int free = -1;
  for (int b = 1; b < 256 && free < 0; ++b)
    if (!used[b]) free = b;
  const char separator = static_cast<char>(free < 0 ? ',' : free);

  TXBase dbf;
  dbf.SetTableName(path);
  std::vector<std::string> rows;
  try {
    rows = dbf.ReadRecords(separator);
  } catch (const DbaseError&) {
    FUZZ_CHECK(ReadBytes(path) == table, "a refused table was changed");
    return;
  }
  if (free < 0) return;

  // Rows written back over the rows read: values that do not fit their
  // field type go blank once, and from then on nothing changes.
  dbf.WriteRecords(rows, separator, 1);
  const std::vector<std::string> second = dbf.ReadRecords(separator);
  FUZZ_CHECK(second.size() == rows.size(), "row count changed");
  if (OnlyCharacterFields(table)) FUZZ_CHECK(second == rows, "character fields changed");
  dbf.WriteRecords(second, separator, 1);
  FUZZ_CHECK(dbf.ReadRecords(separator) == second, "rows changed on the second write");

  // Appending keeps what was there.
  dbf.WriteRecords(second, separator, 0);
  std::vector<std::string> twice = second;
  twice.insert(twice.end(), second.begin(), second.end());
  FUZZ_CHECK(dbf.ReadRecords(separator) == twice, "append changed the rows");
}

void WriteTable(std::string_view input, const std::string& path) {
  if (input.empty()) return;
  const char separator = input[0];
  input.remove_prefix(1);
  std::vector<std::string> records;
  for (const std::string_view r : Split(input, '\n')) records.emplace_back(r);

  std::size_t fields = 1;
  for (const std::string& r : records) fields = std::max(fields, Split(r, separator).size());
  std::vector<std::size_t> widths(fields, 1);
  for (const std::string& r : records) {
    const auto values = Split(r, separator);
    for (std::size_t i = 0; i < values.size(); ++i)
      widths[i] = std::max(widths[i], std::min<std::size_t>(values[i].size(), 254));
  }
  std::size_t rowLength = 1;
  for (const std::size_t w : widths) rowLength += w;
  const bool fits = fields <= 128 && rowLength <= 4000;

  std::filesystem::remove(path);
  TXBase dbf;
  dbf.SetTableName(path);
  try {
    dbf.WriteRecords(records, separator, 1);
  } catch (const DbaseError&) {
    FUZZ_CHECK(!fits, "a table that fits was refused");
    FUZZ_CHECK(!std::filesystem::exists(path), "a refused table was written");
    return;
  }
  FUZZ_CHECK(fits, std::to_string(fields) + " fields, " + std::to_string(rowLength) + " bytes a row");

  std::vector<std::string> expected;
  for (const std::string& r : records) {
    const auto values = Split(r, separator);
    std::string row;
    for (std::size_t i = 0; i < fields; ++i) {
      if (i > 0) row += separator;
      if (i < values.size()) row += CutTrailing(values[i].substr(0, widths[i]));
    }
    expected.push_back(row);
  }
  FUZZ_CHECK(dbf.ReadRecords(separator) == expected, "records read back differ");

  dbf.WriteRecords(records, separator, 0);
  std::vector<std::string> twice = expected;
  twice.insert(twice.end(), expected.begin(), expected.end());
  FUZZ_CHECK(dbf.ReadRecords(separator) == twice, "appended records differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string path = FuzzPath("TABELA.DBF");
  if ((data[0] & 1) == 0)
    ReadTable(input, path);
  else
    WriteTable(input, path);
  return 0;
}
