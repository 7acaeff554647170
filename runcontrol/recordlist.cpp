#include "runcontrol/recordlist.h"

#include <string_view>

#include "polish/cp1250.h"
#include "runcontrol/atomic_file.h"
#include "runcontrol/file_bytes.h"

std::unique_ptr<TRecordList> RecordList;

std::string EmptyBaseText() { return "ERR: Plik bazy jest pusty."; }

void TRecordList::LoadFromFile(const std::string& path) {
  lines_.clear();
  std::string bytes;
  std::string error;
  if (!ReadFileBytes(path, bytes, error)) throw RecordListError(path, error);
  std::string converted;
  if (Cp1250FromMarkedText(bytes, converted)) bytes = std::move(converted);

  const std::string_view text = bytes;
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));

  // A byte 0 is no text: the file is something else (UTF-16 without its
  // mark, a program's data), and a part of it sent would pass for success.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find('\0') != std::string::npos)
      throw BaseFileRefused("ERR: Niedozwolony znak (0) w pliku bazy. Rekord nr: " + std::to_string(i + 1));
  lines_ = std::move(lines);
}

void TRecordList::SaveToFile(const std::string& path) const {
  std::string bytes;
  std::size_t size = 0;
  for (const std::string& line : lines_) size += line.size() + 2;
  bytes.reserve(size);
  for (const std::string& line : lines_) {
    bytes += line;
    bytes += "\r\n";
  }
  try {
    WriteFileAtomically(path, bytes);
  } catch (const AtomicWriteError& e) {
    throw RecordListError(e.Path(), e.Reason());
  }
}
