/*
 * Writes tables through the shared DM.DBF into a scratch directory, then checks them by path, by
 * reading back and with a separate Python script. SetUp resets the shared state and makes the DANE
 * directory before each test; RunCommand runs the script and returns its text for an exact
 * comparison.
 */
#include "dbase/xbase.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "polish/cp1250.h"

namespace fs = std::filesystem;

namespace {

// Standard output and status of a shell command.
std::string RunCommand(const std::string& command, int& status) {
  std::string out;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  // This is the raw wait status, not the exit code; it is 0 only when the command exits with 0.
  status = pclose(p);
  return out;
}

class DbasePosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetDM();
    dir_ = fs::temp_directory_path() /
           ("vendrix_dbase_posix_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Clears what an interrupted run of the same test may have left.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "DANE");
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

}  // namespace

TEST_F(DbasePosixTest, BackslashesInTheTableNameAreDirectorySeparators) {
  DM.DBF.SetTableName(dir_.string() + "\\DANE\\TABELA");
  EXPECT_EQ(DM.DBF.TableName(), dir_.string() + "\\DANE\\TABELA.DBF");
  DM.DBF.WriteRecords({"a,1"}, ',', 1);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "DANE" / "TABELA.DBF"));
  EXPECT_EQ(DM.DBF.ReadRecords(','), std::vector<std::string>{"a,1"});
}

TEST_F(DbasePosixTest, AnIndependentReaderOpensTheTable) {
  int status = 0;
  // popen succeeds even without python3, as the shell starts; its non-zero status tells.
  RunCommand("python3 -c 'import struct' 2>/dev/null", status);
  if (status != 0) GTEST_SKIP() << "python3 is not installed: the table is not checked by another reader";

  const fs::path table = dir_ / "DANE" / "ODBIOR.DBF";
  DM.DBF.SetTableName(table.string());
  DM.DBF.WriteRecords({"5901234123457,Żółty ser,3"_w1250, "12,,"}, ',', 1);
  // With 0 as the last argument this row joins the two before it: three records are expected
  // below.
  DM.DBF.WriteRecords({"77"}, ',', 0);

  const fs::path reader = fs::path(__FILE__).parent_path().parent_path() / "support" / "dbf_reader.py";
  const std::string out = RunCommand("python3 '" + reader.string() + "' '" + table.string() + "' 2>&1", status);
  EXPECT_EQ(status, 0) << out;
  // The record is 1 flag byte plus widths 13, 9 and 1, so 24; the header is 32 + 3 * 32 + 1 = 129.
  EXPECT_EQ(out,
            "table records=3 header=129 record=24\n"
            "field POLE1 C 13 0\n"
            "field POLE2 C 9 0\n"
            "field POLE3 C 1 0\n"
            "row  |5901234123457|" + "Żółty ser"_w1250 + "|3\n"
            "row  |12           |         | \n"
            "row  |77           |         | \n");
}
