#include "files/file_lock.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <memory>

#include "files/atomic_file.h"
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

// A pipe to another program is held open by one run from before the port
// opens to its end (its reader sees one writer), a second run kept out; a
// pipe nobody reads is found out at once. A device takes any number of
// runs. Neither gets a lock file beside it.
TEST(FileLockTest, APipeIsHeldByOneRunADeviceByAny) {
  TempDir dir;
  const std::string fifo = dir.File("potok");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_THROW(FileLock::Take(fifo), AtomicWriteError);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    const std::unique_ptr<FileLock> first = FileLock::Take(fifo);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(FileLock::Take(fifo), nullptr);
    // The reader sees no end while the run holds the pipe.
    char byte = 0;
    EXPECT_EQ(read(reader, &byte, 1), -1);
  }
  char byte = 0;
  EXPECT_EQ(read(reader, &byte, 1), 0);
  close(reader);

  const std::string null = geteuid() == 0 ? dir.File("null") : "/dev/null";
  if (geteuid() == 0) {
    ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  const std::unique_ptr<FileLock> one = FileLock::Take(null);
  const std::unique_ptr<FileLock> two = FileLock::Take(null);
  EXPECT_NE(one, nullptr);
  EXPECT_NE(two, nullptr);
  EXPECT_FALSE(fs::exists(fifo + ".lock"));
  EXPECT_FALSE(fs::exists(null + ".lock"));
}
#endif
