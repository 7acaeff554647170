#include "runcontrol/recordlist.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

struct LoadCase {
  const char* name;
  std::string file;
  std::vector<std::string> lines;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class RecordListLoadTest : public ::testing::TestWithParam<LoadCase> {
 protected:
  TempDir dir_;
};

TEST_P(RecordListLoadTest, SplitsLines) {
  TRecordList list;
  list.Add("left over");
  list.LoadFromFile(dir_.Write("baza.txt", GetParam().file));
  EXPECT_EQ(list.Lines(), GetParam().lines);
}

using V = std::vector<std::string>;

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
        LoadCase{"ZeroEndsReading", std::string("a\r\nb\0c\r\nd\r\n", 11), V{"a", "b"}},
        LoadCase{"ZeroAfterLineEnd", std::string("a\r\n\0b", 5), V{"a"}},
        LoadCase{"ZeroFirst", std::string("\0a\r\n", 4), V{}},
        LoadCase{"BytesKept", "\xB9\xFF\t;x \r\n", V{"\xB9\xFF\t;x "}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordList, UnreadableFileThrowsAndLeavesListEmpty) {
  TempDir dir;
  for (const std::string& path : {dir.File("missing.txt"), dir.path().string()}) {
    TRecordList list;
    list.Add("left over");
    EXPECT_THROW(list.LoadFromFile(path), RecordListError) << path;
    EXPECT_EQ(list.Count(), 0u) << path;
  }
}

TEST(RecordList, SaveEndsEveryLineWithCrLf) {
  TempDir dir;
  const std::string path = dir.File("dane.txt");
  TRecordList list;
  list.SaveToFile(path);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(TempDir::Read(path), "");

  list.Add("abc");
  list.Add("");
  list.Add("\xB9\xFF");
  list.SaveToFile(path);
  EXPECT_EQ(TempDir::Read(path), "abc\r\n\r\n\xB9\xFF\r\n");

  TRecordList again;
  again.LoadFromFile(path);
  EXPECT_EQ(again.Lines(), list.Lines());
}

TEST(RecordList, FailedSaveThrows) {
  TempDir dir;
  TRecordList list;
  list.Add("x");
  EXPECT_THROW(list.SaveToFile(dir.File("missing/dane.txt")), RecordListError);
  EXPECT_THROW(list.SaveToFile(dir.path().string()), RecordListError);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
}

}  // namespace
