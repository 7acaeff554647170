/*
 * Loads and saves TRecordList through real files in a temporary directory and compares bytes on
 * both sides. One table of raw file contents drives the loading test, covering line ends,
 * encodings and characters without a Windows-1250 form. The other tests cover refused loads, which
 * must throw and leave the list empty, and saving. In memory the lines are Windows-1250 bytes;
 * another encoding matters only while a file is read or written.
 */
#include "runcontrol/recordlist.h"

#include "polish/cp1250.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct LoadCase {
  const char* name;
  std::string file;
  std::vector<std::string> lines;
  std::size_t unmappedRecords = 0;  // records that got a "?" for a character
  TextEncoding encoding = TextEncoding::Windows1250;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of dumping the struct's bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class RecordListLoadTest : public ::testing::TestWithParam<LoadCase> {
 protected:
  TempDir dir_;
};

TEST_P(RecordListLoadTest, SplitsLines) {
  TRecordList list;
  // A line already in the list shows that loading replaces the content instead of appending to it.
  list.Add("left over");
  list.LoadFromFile(dir_.Write("baza.txt", GetParam().file), GetParam().encoding);
  EXPECT_EQ(list.Lines(), GetParam().lines);
  EXPECT_EQ(list.UnmappedRecords(), GetParam().unmappedRecords);
}

using V = std::vector<std::string>;

// Contents holding a byte 0 need the explicit length, since a plain literal would end there.
// Literals are split, as in "L\0" "1\0", so that the digit is not read as part of the octal
// escape. In the last case Ж, the surrogate pair and the lone surrogate give one "?" each, then
// comes x, and the odd byte at the end gives another; all in one record, so the count is 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordListLoadTest,
    ::testing::Values(
        LoadCase{"EmptyFile", "", V{}},
        LoadCase{"CrLf", "a\r\nb\r\n", V{"a", "b"}},
        LoadCase{"LfOnly", "a\nb\n", V{"a", "b"}},
        LoadCase{"CrOnly", "a\rb\r", V{"a", "b"}},
        LoadCase{"Mixed", "a\r\nb\nc\rd", V{"a", "b", "c", "d"}},
        LoadCase{"LastLineWithoutEnd", "a\r\nb", V{"a", "b"}},
        LoadCase{"EmptyLinesKept", "\r\n\r\na\r\n\r\n", V{"", "", "a", ""}},
        LoadCase{"LfCrIsTwoEnds", "a\n\rb", V{"a", "", "b"}},
        LoadCase{"CrCrLf", "a\r\r\nb", V{"a", "", "b"}},
        LoadCase{"BytesKept", "\xB9\xFF\t;x \r\n", V{"\xB9\xFF\t;x "}},
        // Windows-1250 with Polish letters is no valid UTF-8; UTF-8 holding
        // them is converted, mark or no mark.
        LoadCase{"Windows1250KeptAsBytes", "Zażółć\r\n"_w1250 + "\xB3", V{"Zażółć"_w1250, "\xB3"}},
        LoadCase{"Utf8WithoutMark", "\xC5\xBC\r\n", V{"ż"_w1250}},
        LoadCase{"Utf8WithoutMarkCountsRecordsWithoutAForm", "1,Łódź;Żółć\r\n2,Жук\r\nok\n3,ñ",
                 V{"1,Łódź;Żółć"_w1250, "2,???", "ok", "3,?"}, 2},
        LoadCase{"Utf8SettingReadsEveryUnmarkedFileAsUtf8", "\xB9x\r\n\xC5\xBC\r\n?", V{"?x", "ż"_w1250, "?"}, 1,
                 TextEncoding::Utf8},
        LoadCase{"Utf8SettingLeavesUtf16Alone", std::string("\xFF\xFE\x7C\x01", 4), V{"ż"_w1250}, 0,
                 TextEncoding::Utf8},
        LoadCase{"Utf8Mark", "\xEF\xBB\xBF\xC5\xBC\xC3\xB3\xC5\x82w\r\n\xE2\x82\xAC\xC3\xB1",
                 V{"żółw"_w1250, "\x80?"}, 1},
        LoadCase{"Utf8MarkAlone", "\xEF\xBB\xBF", V{}},
        LoadCase{"Utf8MarkNotPartOfTheFirstRecord", "\xEF\xBB\xBF" "L1\r\nL2", V{"L1", "L2"}},
        LoadCase{"Utf16LittleEndian", std::string("\xFF\xFEL\0" "1\0\r\0\n\0\x7C\x01\r\0\n\0L\0" "3\0", 20),
                 V{"L1", "ż"_w1250, "L3"}},
        LoadCase{"Utf16BigEndian", std::string("\xFE\xFF\0L\0" "1\0\r\0\n\x01\x7C\0\n\0L\0" "3", 18),
                 V{"L1", "ż"_w1250, "L3"}},
        LoadCase{"Utf16NoFormSurrogatesAndHalfUnit",
                 std::string("\xFF\xFE\x16\x04\x3D\xD8\x00\xDE\x00\xD8x\0!", 13), V{"???x?"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordList, UnreadableFileThrowsWithTheReasonAndLeavesListEmpty) {
  TempDir dir;
  // A missing file and a directory in the file's place must be told apart by their reason, given
  // in Polish.
  const std::pair<std::string, std::string> cases[] = {
      {dir.File("missing.txt"), "nie ma takiego pliku ani katalogu"},
      {dir.path().string(), "to jest katalog"},
  };
  for (const auto& [path, reason] : cases) {
    TRecordList list;
    list.Add("left over");
    try {
      list.LoadFromFile(path);
      // Reached only when the load returned without throwing.
      ADD_FAILURE() << path;
    } catch (const RecordListError& e) {
      EXPECT_EQ(e.Path(), path);
      EXPECT_EQ(e.Reason(), reason);
    }
    EXPECT_EQ(list.Count(), 0u) << path;
  }
}

// A byte 0 is refused, naming the record it stands in, whatever comes
// around it; the list is left empty.
TEST(RecordList, AByteZeroIsRefusedWithItsRecord) {
  TempDir dir;
  // Records are numbered from 1 and any kind of line end moves the number on: "a\rb\nc\r\n" holds
  // three ends, so the byte 0 after it stands in record 4.
  const std::pair<std::string, int> cases[] = {
      {std::string("L1\r\nL2\0X\r\nL3\r\nL4\r\n", 18), 2},
      {std::string("\0a\r\n", 4), 1},
      {std::string("a\r\n\0", 4), 2},
      {std::string("a\rb\nc\r\n\0", 8), 4},
      {std::string("\xFF\xFE" "a\0\r\0\n\0\0\0", 10), 2},  // U+0000 in UTF-16
  };
  for (const auto& [file, record] : cases) {
    TRecordList list;
    list.Add("left over");
    try {
      list.LoadFromFile(dir.Write("baza.txt", file));
      ADD_FAILURE() << record;
    } catch (const BaseFileRefused& e) {
      EXPECT_EQ(std::string(e.what()), "ERR: Niedozwolony znak (0) w pliku bazy. Rekord nr: " + std::to_string(record));
    }
    EXPECT_EQ(list.Count(), 0u);
  }
}

TEST(RecordList, SaveEndsEveryLineWithCrLf) {
  TempDir dir;
  const std::string path = dir.File("dane.txt");
  TRecordList list;
  // Saving an empty list still creates the file, with no bytes in it.
  list.SaveToFile(path);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(TempDir::Read(path), "");

  list.Add("abc");
  list.Add("");
  list.Add("\xB9\xFF");
  list.SaveToFile(path);
  EXPECT_EQ(TempDir::Read(path), "abc\r\n\r\n\xB9\xFF\r\n");

  // Loading back what was saved must give the same lines, the empty one and the bytes above 0x7F
  // included.
  TRecordList again;
  again.LoadFromFile(path);
  EXPECT_EQ(again.Lines(), list.Lines());

  TRecordList polish;
  polish.Add("Zażółć"_w1250);
  // The list keeps its Windows-1250 bytes; the encoding given here converts only what goes to the
  // file, so the same list can be saved both ways.
  polish.SaveToFile(path, TextEncoding::Utf8);
  EXPECT_EQ(TempDir::Read(path), "Zażółć\r\n");
  polish.SaveToFile(path, TextEncoding::Windows1250);
  EXPECT_EQ(TempDir::Read(path), "Zażółć\r\n"_w1250);
}

TEST(RecordList, FailedSaveThrows) {
  TempDir dir;
  TRecordList list;
  list.Add("x");
  // First a parent directory that does not exist, then a target that is itself a directory, which
  // must still be there after the failed save.
  EXPECT_THROW(list.SaveToFile(dir.File("missing/dane.txt")), RecordListError);
  EXPECT_THROW(list.SaveToFile(dir.path().string()), RecordListError);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
}

}  // namespace
