// A read-only INI file, read the way the Windows profile functions read one.
//
//   [Section]        opens a section; the name ends at "]" (or at the line's end)
//   key = value      blanks around key and value are dropped; a value in a
//                    pair of double or single quotes loses the quotes
//   ; text           a comment line
//
// Lines end at CR LF, LF or CR; a byte 0 ends a line's contents. Lines
// without "=", keys with an empty name and keys before the first section are
// ignored. Section and key names match without regard to the case of ASCII
// letters; other bytes (Windows-1250 Polish letters) must match exactly. Of
// several sections of one name only the first is read; of several keys of
// one name in it, the first.
//
// The text is Windows-1250. A file in UTF-8 (with a BOM, or valid UTF-8
// holding non-ASCII bytes, as a UTF-8 editor saves it) is converted to
// Windows-1250 first, so its Polish key names are found.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TIniFile {
 public:
  // A file that cannot be read holds no keys; ReadError says why.
  explicit TIniFile(const std::string& path);
  // The contents of an INI file, for callers that already hold them.
  static TIniFile FromBytes(std::string_view bytes);

  // The value of the key, or nothing when the section or the key is missing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  // The value, or def when the key is missing; a key with an empty value
  // gives the empty text.
  std::string ReadString(std::string_view section, std::string_view key,
                         const std::string& def) const;
  // The names of the sections, in the file's order, each once (as first
  // written); the key names of the section that Find reads, each once.
  std::vector<std::string> SectionNames() const;
  std::vector<std::string> KeyNames(std::string_view section) const;
  // Whether two section or key names are one to the file: ASCII letters
  // without regard to case, every other byte exactly.
  static bool SameName(std::string_view a, std::string_view b);
  // Why the file could not be read; empty when it was.
  const std::string& ReadError() const { return readError_; }

 private:
  TIniFile() = default;
  void Parse(std::string_view bytes);

  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  std::vector<Section> sections_;
  std::string readError_;
};
