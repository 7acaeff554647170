/*
 * Reads a file into records, writes records back, and words the texts about both. A load decodes
 * the bytes to Windows-1250, cuts them at line ends while counting the records that took a "?",
 * refuses a byte 0, and then fills the list. A save joins the lines and hands the encoded whole to
 * the atomic writer.
 */
#include "runcontrol/recordlist.h"

#include <string_view>

#include "files/atomic_file.h"
#include "files/file_bytes.h"
#include "polish/cp1250.h"

std::unique_ptr<TRecordList> RecordList;

std::string EmptyBaseText() { return "ERR: Plik bazy jest pusty."; }

std::string CannotReadBaseText() { return "ERR: Nie można odczytać pliku bazy dla kolektora!"_w1250; }

std::string CannotWriteDataText() { return "ERR: Nie można zapisać pliku danych z kolektora!"_w1250; }

std::string SavedRecordsText(std::size_t records, const std::string& where) {
  return "INFO: Zapisano "_w1250 + std::to_string(records) + " rekordów w "_w1250 + where;
}

std::string UnmappedRecordsText(std::size_t records) {
  if (records == 0) return {};
  return "INFO: Znaki bez odpowiednika w Windows-1250 zastąpiono \"?\". Rekordów z nimi: "_w1250 +
         std::to_string(records);
}

void TRecordList::LoadFromFile(const std::string& path, TextEncoding encoding) {
  // Emptied before anything can throw; the new lines stay in a local until the byte 0 check has
  // passed.
  lines_.clear();
  unmappedRecords_ = 0;
  std::string bytes;
  std::string error;
  if (!ReadFileBytes(path, bytes, error)) throw RecordListError(path, error);
  const DecodedText decoded = DecodeTextFile(bytes, ByteOrderMarks::Utf8AndUtf16, encoding);
  const std::vector<std::size_t>& unmapped = decoded.unmapped;

  const std::string_view text = decoded.text;
  std::vector<std::string> lines;
  std::size_t start = 0;
  std::size_t unmappedRecords = 0;
  // The single forward pass needs these offsets in ascending order.
  auto nextUnmapped = unmapped.begin();
  const auto addLine = [&](std::size_t end) {
    lines.emplace_back(text.substr(start, end - start));
    // A record counts once however many of its characters were replaced: offsets 2 and 5 in a line
    // ending at 8 add one.
    if (nextUnmapped != unmapped.end() && *nextUnmapped < end) {
      ++unmappedRecords;
      while (nextUnmapped != unmapped.end() && *nextUnmapped < end) ++nextUnmapped;
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    addLine(i);
    // CR LF is one line end: with CR at 1 and LF at 2 the next record starts at 3, with no empty
    // one between.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A final line end opens no further record, and an empty file gives none.
  if (start < text.size()) addLine(text.size());

  // A byte 0 is no text: the file is something else (UTF-16 without its
  // mark, a program's data), and a part of it sent would pass for success.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find('\0') != std::string::npos)
      throw BaseFileRefused("ERR: Niedozwolony znak (0) w pliku bazy. Rekord nr: " + std::to_string(i + 1));
  lines_ = std::move(lines);
  unmappedRecords_ = unmappedRecords;
}

void TRecordList::SaveToFile(const std::string& path, TextEncoding encoding) const {
  std::string bytes;
  std::size_t size = 0;
  for (const std::string& line : lines_) size += line.size() + 2;
  bytes.reserve(size);
  for (const std::string& line : lines_) {
    bytes += line;
    bytes += "\r\n";
  }
  try {
    WriteFileAtomically(path, FileTextOf(bytes, encoding));
  } catch (const AtomicWriteError& e) {
    throw RecordListError(e.Path(), e.Reason());
  }
}
