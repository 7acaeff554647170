#include "runcontrol/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vendrix_atomic_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndLeavesNoTemporary) {
  const fs::path target = dir_ / "dane.txt";
  WriteFileAtomically(target.string(), "old contents that are longer\r\n");
  WriteFileAtomically(target.string(), std::string("a\0b\r\n", 5));
  EXPECT_EQ(ReadAll(target), std::string("a\0b\r\n", 5));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(AtomicFileTest, FailureLeavesTheOldFileAndThrows) {
  const fs::path target = dir_ / "missing" / "dane.txt";
  EXPECT_THROW(WriteFileAtomically(target.string(), "x"), AtomicWriteError);
  EXPECT_THROW(WriteFileAtomically(dir_.string(), "x"), AtomicWriteError);  // a directory
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 0);
}
