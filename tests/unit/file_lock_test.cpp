#include "files/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "support/temp_dir.h"

namespace fs = std::filesystem;

// A run's lock on a file it writes keeps a second one out until it ends, and
// leaves nothing behind; another file is not held by it.
TEST(FileLockTest, OneHolderAtATimeAndNothingLeftBehind) {
  TempDir dir;
  const std::string data = dir.File("dane.txt");
  {
    const std::unique_ptr<FileLock> first = FileLock::Take(data);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(fs::exists(data + ".lock"));
    EXPECT_EQ(FileLock::Take(data), nullptr);
    EXPECT_NE(FileLock::Take(dir.File("log.txt")), nullptr);
  }
  EXPECT_FALSE(fs::exists(data + ".lock"));
  EXPECT_NE(FileLock::Take(data), nullptr);
  EXPECT_FALSE(fs::exists(data));
}

#ifndef _WIN32
// Two names of one file are one lock: a link is locked where it leads.
TEST(FileLockTest, ALinkIsLockedWhereItLeads) {
  TempDir dir;
  const std::string data = dir.Write("dane.txt", "x\r\n");
  fs::create_symlink(data, dir.path() / "inny.txt");
  const std::unique_ptr<FileLock> held = FileLock::Take(dir.File("inny.txt"));
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(FileLock::Take(data), nullptr);
  EXPECT_FALSE(fs::exists(dir.path() / "inny.txt.lock"));
}
#endif
