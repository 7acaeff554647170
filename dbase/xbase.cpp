/*
 * Turns separator-joined text records into dBase III rows and back, with one Table in memory
 * standing between the file's bytes and the records. A write gets that Table from ParseTable when
 * the file exists and from CreateFor when it does not, then passes it through AppendRecords and
 * Serialize to the atomic file writer. A read parses the same way and joins the fields again.
 * Between calls an object keeps its name and flags but no table contents, so each operation reads
 * the file afresh. A table name has to be set before any of them, and their own checks report
 * failures as DbaseError.
 */
#include "dbase/xbase.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "files/atomic_file.h"
#include "files/file_names.h"
#include "polish/cp1250.h"
#include "polish/system_error_text.h"

TDM DM;

// Assigning a fresh object also drops the table name, so SetTableName has to be called again
// before the next read or write.
void ResetDM() { DM = TDM{}; }

void TXBase::SetTableName(std::string_view name) {
  if (Active) return;
  std::size_t first = 0;
  std::size_t last = name.size();
  while (first < last && static_cast<unsigned char>(name[first]) <= 32) ++first;
  while (last > first && static_cast<unsigned char>(name[last - 1]) <= 32) --last;
  std::string result(name.substr(first, std::min<std::size_t>(last - first, 255)));
  if (result.empty()) result = "WORK.DBF";
  // The second cut matters for long names: 253 bytes without a dot end up with just ".D" appended.
  if (result.find('.') == std::string::npos) result = (result + ".DBF").substr(0, 255);
  tableName_ = std::move(result);
}

namespace {

// dBase III layout: a 32-byte header, 32-byte field descriptors, 0x0D, then
// the records (a deletion flag byte and the fields), then 0x1A.
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr char kTerminator = 0x0D;
constexpr char kEndOfFile = 0x1A;
// This limit and the two below bind only tables made by CreateFor; ParseTable accepts an existing
// table beyond them.
constexpr std::size_t kMaxFields = 128;
constexpr std::size_t kMaxRecordLength = 4000;
constexpr std::size_t kMaxCreatedWidth = 254;

struct Field {
  char type = 'C';
  std::size_t offset = 0;  // within a record, after the deletion flag
  std::size_t length = 0;
};

// Past ParseTable or NewTable, recordLength is 1 plus the sum of the field lengths, so never 0,
// and records holds whole rows only. Serialize divides by recordLength and ReadRecords steps by
// it, so both depend on this.
struct Table {
  std::string header;  // everything before the first record, verbatim
  std::vector<Field> fields;
  std::size_t recordLength = 0;
  std::string records;  // the rows' bytes, recordLength each
};

// Low byte first: 0x41 0x01 gives 0x0141, which is 321. The casts keep bytes above 0x7F from
// turning negative where char is signed. The caller makes sure that at + 1 is inside the view.
unsigned ReadU16(std::string_view b, std::size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

std::uint32_t ReadU32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

void WriteU16(std::string& b, std::size_t at, std::size_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}

void WriteU32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

[[noreturn]] void Corrupt(const std::string& path, const std::string& why) {
  throw DbaseError(path, "to nie jest poprawna tabela dBase III: " + why);
}

// Each check guards the reads after it, so their order matters. Rows marked deleted are kept,
// since an append must write them back.
Table ParseTable(std::string_view bytes, const std::string& path) {
  if (bytes.size() < kHeaderSize) Corrupt(path, "plik krótszy niż nagłówek"_w1250);
  // 0x03 is dBase III; the same low bits mark the later members of the family
  // (with memo files, dBase IV) that share the 32-byte descriptors.
  const auto version = static_cast<unsigned char>(bytes[0]);
  if ((version & 0x07) != 0x03) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", version);
    Corrupt(path, "nieznany bajt wersji "_w1250 + hex);
  }
  const std::uint32_t count = ReadU32(bytes, 4);
  const std::size_t headerLength = ReadU16(bytes, 8);
  const std::size_t recordLength = ReadU16(bytes, 10);
  // The smallest header is 32 + 32 + 1 = 65 bytes: one descriptor and the terminator. The upper
  // bound keeps the descriptor loop inside the buffer and the later subtraction from wrapping.
  if (headerLength < kHeaderSize + kDescriptorSize + 1 || headerLength > bytes.size())
    Corrupt(path, "zła długość nagłówka "_w1250 + std::to_string(headerLength));

  Table t;
  std::size_t pos = kHeaderSize;
  std::size_t offset = 0;
  while (pos < headerLength && bytes[pos] != kTerminator) {
    // A descriptor must fit whole before its type at byte 11 and its length at byte 16 are read.
    if (pos + kDescriptorSize > headerLength) Corrupt(path, "opisy pól wychodzą poza nagłówek"_w1250);
    Field f;
    f.type = bytes[pos + 11];
    f.length = static_cast<unsigned char>(bytes[pos + 16]);
    f.offset = offset;
    offset += f.length;
    t.fields.push_back(f);
    pos += kDescriptorSize;
  }
  // Getting here at the header's end means that no terminator was met.
  if (pos >= headerLength) Corrupt(path, "opisy pól wychodzą poza nagłówek"_w1250);
  if (t.fields.empty()) Corrupt(path, "brak pól"_w1250);
  // The 1 is the deletion flag: fields of 10 and 5 bytes need a record length of 16. Without this
  // match, field offsets could point outside a row.
  if (recordLength != 1 + offset)
    Corrupt(path, "długość rekordu "_w1250 + std::to_string(recordLength) + " nie zgadza się z polami ("_w1250 +
                      std::to_string(1 + offset) + ")");
  // Multiplied in 64 bits, because a 32-bit count times a 16-bit length can exceed 32 bits and
  // slip past the size check.
  const std::uint64_t dataLength = std::uint64_t{count} * recordLength;
  if (dataLength > bytes.size() - headerLength)
    Corrupt(path, std::to_string(count) + " rekordów nie mieści się w pliku"_w1250);

  t.header.assign(bytes.substr(0, headerLength));
  t.recordLength = recordLength;
  // Taking exactly count rows leaves out the end-of-file byte and whatever follows it, so appended
  // rows join directly onto the old ones.
  t.records.assign(bytes.substr(headerLength, static_cast<std::size_t>(dataLength)));
  return t;
}

// Expects widths that CreateFor has already limited, as each is stored in a single byte. Widths 3
// and 5 give offsets 0 and 3, a record length of 9 and a header of 32 + 64 + 1 = 97 bytes.
Table NewTable(const std::vector<std::size_t>& widths) {
  Table t;
  t.recordLength = 1;
  for (std::size_t w : widths) {
    t.fields.push_back(Field{'C', t.recordLength - 1, w});
    t.recordLength += w;
  }
  t.header.assign(kHeaderSize + kDescriptorSize * widths.size() + 1, '\0');
  t.header[0] = 0x03;
  WriteU16(t.header, 8, t.header.size());
  WriteU16(t.header, 10, t.recordLength);
  for (std::size_t i = 0; i < widths.size(); ++i) {
    const std::string name = "POLE" + std::to_string(i + 1);
    char* d = t.header.data() + kHeaderSize + kDescriptorSize * i;
    std::memcpy(d, name.data(), name.size());  // at most "POLE128": NUL-padded to 11
    d[11] = 'C';
    d[16] = static_cast<char>(widths[i]);
  }
  t.header.back() = kTerminator;
  return t;
}

// Takes the table by value so that its header can be patched and moved out. Only the date and the
// row count change; the rest of an existing header goes back as it was read.
std::string Serialize(Table t, const std::string& path) {
  const std::size_t count = t.records.size() / t.recordLength;
  if (count > UINT32_MAX) throw DbaseError(path, "za dużo rekordów dla tabeli dBase"_w1250);
  const std::time_t now = std::time(nullptr);
  if (const std::tm* today = std::localtime(&now)) {
    // tm_year counts from 1900, as the header byte does, so 2024 is stored as 124. tm_mon starts
    // at 0, hence the 1 added below.
    t.header[1] = static_cast<char>(std::clamp(today->tm_year, 0, 255));
    t.header[2] = static_cast<char>(today->tm_mon + 1);
    t.header[3] = static_cast<char>(today->tm_mday);
  }
  WriteU32(t.header, 4, static_cast<std::uint32_t>(count));
  std::string out = std::move(t.header);
  out += t.records;
  out += kEndOfFile;
  return out;
}

// Yields one part more than there are separators: "a;;b" gives "a", "" and "b", and an empty
// record gives one empty part. The parts are views into record, which must outlive them.
std::vector<std::string_view> Split(std::string_view record, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = record.find(separator);
    parts.push_back(record.substr(0, at));
    if (at == std::string_view::npos) return parts;
    record.remove_prefix(at + 1);
  }
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// At least one digit is needed on either side of the point: "5.", ".5" and "-3" pass, while ".",
// "1e5" and "1,5" do not.
bool IsNumber(std::string_view v) {
  std::size_t i = 0;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) ++i;
  std::size_t digits = 0;
  for (; i < v.size() && IsDigit(v[i]); ++i) ++digits;
  if (i < v.size() && v[i] == '.') ++i;
  for (; i < v.size() && IsDigit(v[i]); ++i) ++digits;
  return digits > 0 && i == v.size();
}

bool IsDate(std::string_view v) {
  if (v.size() != 8 || !std::all_of(v.begin(), v.end(), IsDigit)) return false;
  const int month = (v[4] - '0') * 10 + (v[5] - '0');
  const int day = (v[6] - '0') * 10 + (v[7] - '0');
  return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::string_view TrimBlanks(std::string_view v) {
  const std::size_t first = v.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return v.substr(first, v.find_last_not_of(' ') - first + 1);
}

// The field's bytes for a value: exactly f.length of them.
void PutValue(char* out, const Field& f, std::string_view v) {
  // Blanking first means that a refused or short value leaves no bytes of the previous row, as
  // AppendRecords reuses one row buffer.
  std::fill_n(out, f.length, ' ');
  switch (f.type) {
    case 'C':
      std::copy_n(v.begin(), std::min(v.size(), f.length), out);
      break;
    case 'N':
    case 'F':
      v = TrimBlanks(v);
      // " 12.5 " in a 6-byte field becomes two blanks and "12.5". A number that is too long is
      // left out rather than cut, since its first digits would be a different number.
      if (IsNumber(v) && v.size() <= f.length) std::copy(v.begin(), v.end(), out + f.length - v.size());
      break;
    case 'D':
      if (IsDate(v) && v.size() <= f.length) std::copy(v.begin(), v.end(), out);
      break;
    case 'L':
      if (v.size() == 1 && f.length >= 1 && std::string_view("YyNnTtFf?").find(v[0]) != std::string_view::npos)
        out[0] = v[0];
      break;
    default:  // memo and other types hold no text of their own
      break;
  }
}

// Byte 0 of the row buffer stays a blank throughout, which marks every appended row as not
// deleted.
void AppendRecords(Table& t, const std::vector<std::string>& records, char separator) {
  std::string row(t.recordLength, ' ');
  t.records.reserve(t.records.size() + records.size() * t.recordLength);
  for (const std::string& record : records) {
    const std::vector<std::string_view> values = Split(record, separator);
    for (std::size_t i = 0; i < t.fields.size(); ++i) {
      const Field& f = t.fields[i];
      PutValue(row.data() + 1 + f.offset, f, i < values.size() ? values[i] : std::string_view{});
    }
    t.records += row;
  }
}

// Sizes the columns from the records themselves: "ab;c" and "x;yyyy;z" give widths 2, 4 and 1, so
// a record length of 8. Starting from one column of width 1 gives a valid table even when there
// are no records.
Table CreateFor(const std::vector<std::string>& records, char separator, const std::string& path) {
  std::vector<std::size_t> widths(1, 1);
  for (const std::string& record : records) {
    const std::vector<std::string_view> values = Split(record, separator);
    if (values.size() > kMaxFields)
      throw DbaseError(path, "rekord ma "_w1250 + std::to_string(values.size()) +
                                 " pól, a tabela dBase III mieści najwyżej "_w1250 + std::to_string(kMaxFields));
    if (values.size() > widths.size()) widths.resize(values.size(), 1);
    for (std::size_t i = 0; i < values.size(); ++i)
      widths[i] = std::max(widths[i], std::min(values[i].size(), kMaxCreatedWidth));
  }
  std::size_t recordLength = 1;
  for (std::size_t w : widths) recordLength += w;
  if (recordLength > kMaxRecordLength)
    throw DbaseError(path, "rekordy potrzebują "_w1250 + std::to_string(recordLength) +
                               " bajtów w wierszu, a tabela dBase III mieści najwyżej "_w1250 +
                               std::to_string(kMaxRecordLength));
  return NewTable(widths);
}

// A table is named by a parameter or a setting.
std::string FilePath(const std::string& tableName) { return NamedFilePath(tableName); }

// The whole file; false when it does not exist.
bool ReadWholeFile(const std::string& path, std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    // Only a missing file counts as absent. Any other error must throw, or WriteRecords would
    // build a new table in place of one it merely could not open.
    if (errno == ENOENT) return false;
    throw DbaseError(path, SystemErrorText(errno));
  }
  bytes.clear();
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  const bool failed = std::ferror(f) != 0;
  // Saved before fclose, which may change errno.
  const int err = errno;
  std::fclose(f);
  if (failed) throw DbaseError(path, SystemErrorText(err != 0 ? err : EIO));
  return true;
}

// SetTableName never stores an empty name, so this fires only while no name has been set.
void RequireName(const std::string& tableName) {
  if (tableName.empty()) throw DbaseError("", "brak nazwy tabeli");
}

}  // namespace

void TXBase::WriteRecords(const std::vector<std::string>& records, char separator,
                          std::int32_t overwrite) {
  RequireName(tableName_);
  const std::string path = FilePath(tableName_);
  std::string bytes;
  Table t;
  if (ReadWholeFile(path, bytes)) {
    t = ParseTable(bytes, path);
    // Clearing the rows but not the header or fields keeps the table's structure, so the new
    // records are fitted to the old columns.
    if (overwrite == 1) t.records.clear();
  } else {
    t = CreateFor(records, separator, path);
  }
  AppendRecords(t, records, separator);
  try {
    WriteFileAtomically(path, Serialize(std::move(t), path));
  } catch (const AtomicWriteError& e) {
    // Rethrown under this module's own type with path and reason kept. A DbaseError from Serialize
    // is not caught here and passes through unchanged.
    throw DbaseError(e.Path(), e.Reason());
  }
}

void TXBase::CheckWritable() const {
  RequireName(tableName_);
  const std::string path = FilePath(tableName_);
  std::string bytes;
  // The parsed table is discarded; the call is made for the exception it throws on a malformed
  // file. A missing file is fine here, because WriteRecords would create it.
  if (ReadWholeFile(path, bytes)) ParseTable(bytes, path);
  try {
    CheckFileReplaceable(path);
  } catch (const AtomicWriteError& e) {
    throw DbaseError(e.Path(), e.Reason());
  }
}

std::vector<std::string> TXBase::ReadRecords(char separator) const {
  RequireName(tableName_);
  const std::string path = FilePath(tableName_);
  std::string bytes;
  // Unlike a write, a read treats a missing table as an error.
  if (!ReadWholeFile(path, bytes)) throw DbaseError(path, SystemErrorText(ENOENT));
  const Table t = ParseTable(bytes, path);
  std::vector<std::string> rows;
  for (std::size_t at = 0; at < t.records.size(); at += t.recordLength) {
    const std::string_view row = std::string_view(t.records).substr(at, t.recordLength);
    if (row[0] == '*') continue;
    std::string line;
    for (std::size_t i = 0; i < t.fields.size(); ++i) {
      const Field& f = t.fields[i];
      std::string_view v = row.substr(1 + f.offset, f.length);
      // The explicit length 2 is needed because a plain literal would end at the NUL and only
      // blanks would be cut.
      const std::size_t end = v.find_last_not_of(std::string_view(" \0", 2));
      v = end == std::string_view::npos ? std::string_view{} : v.substr(0, end + 1);
      // Numbers are right-aligned in their field: the leading blanks are
      // layout, not part of the value.
      if (f.type == 'N' || f.type == 'F') v = TrimBlanks(v);
      // Empty fields keep their separators, so a row of three fields holding only "a" in the first
      // reads back as "a;;" with ";" as separator.
      if (i > 0) line += separator;
      line += v;
    }
    rows.push_back(std::move(line));
  }
  return rows;
}
