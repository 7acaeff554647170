#include "runcontrol/recordlist.h"

#include "runcontrol/atomic_file.h"
#include "runcontrol/file_bytes.h"

#include <string_view>

std::unique_ptr<TRecordList> RecordList;

void TRecordList::LoadFromFile(const std::string& path) {
  lines_.clear();
  std::string bytes;
  std::string error;
  if (!ReadFileBytes(path, bytes, error)) throw RecordListError("cannot read " + path + ": " + error);

  // A byte 0 ends the text, as it ends a C string.
  const std::string_view text = std::string_view(bytes).substr(0, bytes.find('\0'));
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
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
    throw RecordListError(e.what());
  }
}
