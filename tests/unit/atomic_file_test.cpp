/*
 * Exercises whole-file replacement on a real directory: a write either puts all the new bytes
 * under the name or throws AtomicWriteError and leaves the old ones. A test prepares files, links,
 * owners or limits in the fixture's directory, calls WriteFileAtomically or its dry run
 * CheckFileReplaceable, then reads the bytes back and counts the entries, because a stray
 * temporary file would raise the count. Devices, pipes and writable files in a directory that
 * takes no new file are expected to be written in place. Tests that change the current directory,
 * a resource limit or a signal handler put it back before they judge the result.
 */
#include "files/atomic_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "support/unprivileged.h"
#endif

#include "support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Gives a test its own empty directory, named after the test, so that entry counts are exact and
// tests running side by side in separate processes do not share files.
class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vendrix_atomic_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was killed leaves its directory behind, and old files in it would upset the entry
    // counts. Removing a path that does not exist is no error.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // One test takes the owner's write bit from the directory; without it back, a user other than
    // root could not delete the files inside and remove_all would throw.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  // Counts direct entries, names with a leading dot included. A subdirectory or a link counts as
  // one, whatever lies behind it.
  std::size_t Entries(const fs::path& dir) const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }
  fs::path dir_;
};

}  // namespace

TEST_F(AtomicFileTest, ReplacesTheWholeFileAndLeavesNoTemporary) {
  const fs::path target = dir_ / "dane.txt";
  // Longer than the second write, so that writing over it without cutting the file would leave a
  // tail for the comparison to find.
  WriteFileAtomically(target.string(), "old contents that are longer\r\n");
  // The length is given because the text holds a zero byte: a, 0, b, CR, LF make 5, where a plain
  // literal would end after the a.
  WriteFileAtomically(target.string(), std::string("a\0b\r\n", 5));
  EXPECT_EQ(TempDir::Read(target), std::string("a\0b\r\n", 5));
  EXPECT_EQ(Entries(dir_), 1u);
}

// Runs four paths that must be refused through both the write and the check, which have to give
// the same path and the same reason. The reasons are Windows-1250 text, where \xF1 is the last
// letter of the Polish word.
TEST_F(AtomicFileTest, FailureLeavesTheOldFileAndThrowsWithTheReason) {
  // Made read-only by the user: refused though the directory would take the
  // rename, and though root (as the tests run) could write it.
  const fs::path readOnly = dir_ / "tylko.txt";
  WriteFileAtomically(readOnly.string(), "kept\r\n");
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const struct {
    fs::path path;
    const char* reason;
  } cases[] = {
      {dir_ / "missing" / "dane.txt", "nie ma takiego pliku ani katalogu"},
      {dir_, "to jest katalog"},
      {"", "nie ma takiego pliku ani katalogu"},
      {readOnly, "brak uprawnie\xF1"},
  };
  for (const auto& c : cases) {
    for (const bool check : {false, true}) {
      try {
        if (check)
          CheckFileReplaceable(c.path.string());
        else
          WriteFileAtomically(c.path.string(), "x");
        // Reached only when the call returned, which for these paths is the failure.
        ADD_FAILURE() << c.path;
      } catch (const AtomicWriteError& e) {
        EXPECT_EQ(e.Path(), c.path.string());
        EXPECT_EQ(e.Reason(), c.reason);
      }
    }
  }
  EXPECT_TRUE(fs::is_directory(dir_));
  EXPECT_EQ(TempDir::Read(readOnly), "kept\r\n");
  // The read-only file is the one entry expected: no refused write may leave a temporary or create
  // the missing directory.
  EXPECT_EQ(Entries(dir_), 1u);
  fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::add);
}

// The check is run on a file that exists and on a name that does not. It must accept both, without
// creating the second.
TEST_F(AtomicFileTest, TheCheckLeavesNothingBehindAndTheFileAsItWas) {
  const fs::path existing = dir_ / "dane.txt";
  WriteFileAtomically(existing.string(), "old\r\n");
  // Equal contents alone would not show a check that rewrote the same bytes; the modification time
  // does.
  const auto written = fs::last_write_time(existing);
  CheckFileReplaceable(existing.string());
  CheckFileReplaceable((dir_ / "nowy.txt").string());
  EXPECT_EQ(TempDir::Read(existing), "old\r\n");
  EXPECT_EQ(fs::last_write_time(existing), written);
  EXPECT_EQ(Entries(dir_), 1u);
}

#ifdef _WIN32
// The names the system takes for a device are written in place: nothing is
// made or replaced beside them.
TEST_F(AtomicFileTest, DeviceNamesAreWrittenInPlace) {
  // The match ignores case, a leading directory and an extension: nul.txt and C:\dane\NUL are both
  // the device.
  for (const char* name : {"NUL", "nul", "nul.txt", "C:\\dane\\NUL", "CON", "COM1", "LPT9", "CONOUT$",
                           "\\\\.\\pipe\\importer", "\\\\.\\NUL"})
    EXPECT_TRUE(WrittenInPlace(name)) << name;
  // Near misses: a longer word, a port number outside 1 to 9, and a device name that is a
  // directory on the way, not the last part.
  for (const char* name : {"dane.txt", "nula.txt", "CONSOLE", "COM10", "COM0", "C:\\NUL\\dane.txt"})
    EXPECT_FALSE(WrittenInPlace(name)) << name;
  // The bare names below are relative, so a file made by mistake would land in the current
  // directory; moving that into dir_ lets the entry count see it.
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  CheckFileReplaceable("NUL");
  WriteFileAtomically("NUL", "records\r\n");
  WriteFileAtomically("nul.txt", "records\r\n");
  fs::current_path(before);
  EXPECT_EQ(Entries(dir_), 0u);
}
#endif

#ifndef _WIN32

// Renaming a new file over a link would replace the link itself, so the write has to follow the
// chain first and replace the file at its end.
TEST_F(AtomicFileTest, ALinkStaysALinkAndTheFileItLeadsToIsReplaced) {
  fs::create_directory(dir_ / "real");
  const fs::path target = dir_ / "real" / "dane.txt";
  WriteFileAtomically(target.string(), "old\r\n");
  // A relative link target is resolved from the link's own directory, not from the current one, so
  // this leads to dir_/real/dane.txt.
  fs::create_symlink("real/dane.txt", dir_ / "link1");
  fs::create_symlink(dir_ / "link1", dir_ / "link2");  // a link to a link
  // The file does not exist yet but its directory does, so a write through this link has to create
  // real/nowy.txt.
  fs::create_symlink("real/nowy.txt", dir_ / "dangling");

  WriteFileAtomically((dir_ / "link2").string(), "new\r\n");
  EXPECT_TRUE(fs::is_symlink(dir_ / "link2"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link1"));
  EXPECT_EQ(TempDir::Read(target), "new\r\n");

  WriteFileAtomically((dir_ / "dangling").string(), "made\r\n");
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
  EXPECT_EQ(TempDir::Read(dir_ / "real" / "nowy.txt"), "made\r\n");
  // Just dane.txt and nowy.txt: no temporary is left beside the files the links lead to.
  EXPECT_EQ(Entries(dir_ / "real"), 2u);

  // A link to itself has no end. The write must give up with an error, not follow it for good or
  // put a file in its place.
  fs::create_symlink("loop", dir_ / "loop");
  EXPECT_THROW(WriteFileAtomically((dir_ / "loop").string(), "x"), AtomicWriteError);
  EXPECT_TRUE(fs::is_symlink(dir_ / "loop"));
}

// A file put in place by a rename is a new one, so the old mode and owner have to be carried over
// to it.
TEST_F(AtomicFileTest, TheReplacedFileKeepsItsModeAndOwner) {
  const fs::path target = dir_ / "dane.txt";
  WriteFileAtomically(target.string(), "old\r\n");
  // With the common umask 022 a plain new file comes out as 0644, which is none of these, so a
  // mode that was not carried over shows.
  for (const mode_t mode : {0640u, 0604u, 0600u}) {
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    WriteFileAtomically(target.string(), "new\r\n");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // st_mode also holds the file type; the mask keeps the permission, setuid, setgid and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  // Giving a file to another user takes root. Root's new file would belong to root, so the owner
  // seen below must come from the old one.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(target.c_str(), kNobody, kNobody), 0);
    WriteFileAtomically(target.string(), "again\r\n");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, kNobody);
  }
}

// A directory that takes no new file (here: its owner is someone else)
// with a file in it that may be written: the file is written in place.
TEST_F(AtomicFileTest, WhereNoNewFileCanBeMadeAWritableFileIsWrittenInPlace) {
  const fs::path writable = dir_ / "dane.txt";
  const fs::path readOnly = dir_ / "tylko.txt";
  WriteFileAtomically(writable.string(), "old contents, longer than the new\r\n");
  WriteFileAtomically(readOnly.string(), "kept\r\n");
  // Everything but the three execute bits, which is 0666: any user may write the file, though not
  // make another beside it.
  fs::permissions(writable, fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // Root's 0755 directory already keeps other users from adding files. Without root the directory
  // belongs to the user running the test, so the owner's write bit goes too: 0755 becomes 0555.
  if (geteuid() != 0) fs::permissions(dir_, fs::perms::owner_write, fs::perm_options::remove);
  const struct stat before = [&] {
    struct stat st {};
    stat(writable.c_str(), &st);
    return st;
  }();

  EXPECT_TRUE(RunUnprivileged([&] {
    try {
      CheckFileReplaceable(writable.string());
      WriteFileAtomically(writable.string(), "new\r\n");
    } catch (const AtomicWriteError&) {
      return false;
    }
    return true;
  }));
  EXPECT_EQ(TempDir::Read(writable), "new\r\n");
  struct stat after {};
  ASSERT_EQ(stat(writable.c_str(), &after), 0);
  // The same inode means the old file itself was written; a rename would have brought another. As
  // the new text is shorter, the file also had to be cut.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);

  // Neither way is open here: no new file can be made, and one name is a read-only file while the
  // other does not exist. The check has to foresee both refusals.
  for (const fs::path& refused : {readOnly, dir_ / "nowy.txt"}) {
    EXPECT_TRUE(RunUnprivileged([&] {
      for (const bool check : {false, true}) {
        try {
          if (check)
            CheckFileReplaceable(refused.string());
          else
            WriteFileAtomically(refused.string(), "x");
          return false;
        } catch (const AtomicWriteError& e) {
          if (e.Reason() != "brak uprawnie\xF1") return false;
        }
      }
      return true;
    })) << refused;
  }
  EXPECT_EQ(TempDir::Read(readOnly), "kept\r\n");
  EXPECT_EQ(Entries(dir_), 2u);
}

// A write that fails once its temporary file exists (here: the file-size
// limit, as a full disk would) removes the temporary file again.
TEST_F(AtomicFileTest, AWriteCutShortLeavesTheOldFileAndNoTemporary) {
  const fs::path target = dir_ / "dane.txt";
  WriteFileAtomically(target.string(), "old\r\n");
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  // Lowering just the soft limit lets the process raise it again without privilege. The 4096 bytes
  // written below pass 1024, so the write breaks off partway.
  limited.rlim_cur = 1024;
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit return an error
  // instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  // Kept for after the limit is lifted: the limit holds for the whole process, a test log written
  // to a file included.
  std::string reason;
  try {
    WriteFileAtomically(target.string(), std::string(4096, 'x'));
  } catch (const AtomicWriteError& e) {
    reason = e.Reason();
  }
  // The limit goes before the handler, so that the signal's default action is not back while the
  // low limit still stands.
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(reason.empty()) << "the write did not fail";
  EXPECT_EQ(TempDir::Read(target), "old\r\n");
  EXPECT_EQ(Entries(dir_), 1u);
}

// A device, a pipe or a terminal named as a file is written as a shell's ">"
// writes it: the node stays what it is, nothing is made beside it, and a
// pipe's reader gets the bytes; a pipe nobody reads is an error, not a wait.
TEST_F(AtomicFileTest, ADeviceOrAPipeIsWrittenInPlaceNeverReplaced) {
  // Root could rename over the system's own null device: one of our own.
  const fs::path null = geteuid() == 0 ? dir_ / "null" : fs::path("/dev/null");
  if (geteuid() == 0) {
    // On Linux, major 1 and minor 3 are the null device. Making a device node takes root, hence
    // the condition.
    ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }
  const fs::path fifo = dir_ / "potok";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const fs::path regular = dir_ / "dane.txt";
  WriteFileAtomically(regular.string(), "x\r\n");
  EXPECT_TRUE(WrittenInPlace(null.string()));
  EXPECT_TRUE(WrittenInPlace(fifo.string()));
  EXPECT_FALSE(WrittenInPlace(regular.string()));
  EXPECT_FALSE(WrittenInPlace(dir_.string()));
  EXPECT_FALSE(WrittenInPlace((dir_ / "nowy.txt").string()));
  // Counted after the setup: null, potok and dane.txt for root, or two entries when /dev/null is
  // used. The writes below must not change it.
  const std::size_t entries = Entries(dir_);

  CheckFileReplaceable(null.string());
  WriteFileAtomically(null.string(), "records\r\n");
  struct stat st {};
  ASSERT_EQ(stat(null.c_str(), &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));

  // No reader: said, and the check (which must not open it) lets it be.
  std::string reason;
  try {
    WriteFileAtomically(fifo.string(), "lost\r\n");
  } catch (const AtomicWriteError& e) {
    reason = e.Reason();
  }
  EXPECT_EQ(reason, "nikt nie czyta z tego potoku");
  CheckFileReplaceable(fifo.string());

  // Without O_NONBLOCK, opening a pipe to read waits for a writer, and the writer is this same
  // thread further down.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  WriteFileAtomically(fifo.string(), "1,A\r\n2,B\r\n");
  char got[64] = {};
  // Two lines of 5 bytes each, CR and LF included. They fit the pipe's buffer, so the write can
  // finish before anything is read.
  EXPECT_EQ(read(reader, got, sizeof got), 10);
  EXPECT_EQ(std::string(got), "1,A\r\n2,B\r\n");
  // The same pipe held open as a stream and added to, with AppendWhole doing the writing; closing
  // the stream is left to the caller.
  std::FILE* held = OpenInPlace(fifo.string());
  ASSERT_NE(held, nullptr);
  int err = 0;
  EXPECT_TRUE(AppendWhole(held, "3,C\r\n", err));
  std::fclose(held);
  // The first 10 bytes are already consumed, so 5 is exactly the appended line.
  EXPECT_EQ(read(reader, got, sizeof got), 5);
  close(reader);
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(Entries(dir_), entries);
}

// A run killed outright leaves its temporary files; the next write of the
// same file removes them: only names of their shape, beside that file, of
// a process that is gone.
TEST_F(AtomicFileTest, TemporariesOfARunThatIsGoneAreRemovedByTheNextWrite) {
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Until it is waited for, an ended child is a zombie and its process number still counts as in
  // use. Only after this is the number that of a process that is gone.
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = std::to_string(gone);
  const std::string alive = std::to_string(getppid());
  const std::string own = std::to_string(getpid());
  // The two names that must go: the target's name, .tmp, the dead process number, an underscore,
  // then letters or digits.
  for (const std::string& name : {"dane.txt.tmp" + dead + "_Ab12Cd", "dane.txt.tmp" + dead + "_0"})
    WriteFileAtomically((dir_ / name).string(), "left\r\n");
  // Each misses the shape in one way: a process still running, no part after the number, a dot in
  // that part, a misplaced underscore, or another file's name in front. The order matters:
  // dane.txt.bak is written before its own leftover in the last entry, which that write would
  // otherwise sweep.
  const std::vector<std::string> kept = {
      "dane.txt.tmp" + alive + "_Ab12Cd", "dane.txt.tmp" + own + "_Ab12Cd", "dane.txt.tmp" + dead,
      "dane.txt.tmp" + dead + "_a.b",     "dane.txt.tmp_" + dead,            "dane.txt.bak",
      "dane.txt.Ab12Cd",                  "inny.txt.tmp" + dead + "_Ab12Cd", "dane.txt.bak.tmp" + dead + "_Ab12Cd"};
  for (const std::string& name : kept) WriteFileAtomically((dir_ / name).string(), "kept\r\n");
  WriteFileAtomically((dir_ / "dane.txt").string(), "new\r\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  std::vector<std::string> expected = kept;
  expected.push_back("dane.txt");
  // A directory is listed in no set order, so both lists are sorted before they are compared.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

// A line added to a file that takes only part of it is taken back whole.
TEST_F(AtomicFileTest, AnAppendThatDoesNotFitLeavesNothingOfIt) {
  const fs::path log = dir_ / "log.txt";
  WriteFileAtomically(log.string(), "first\r\n");
  std::FILE* file = std::fopen(log.c_str(), "ab");
  ASSERT_NE(file, nullptr);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit limited = saved;
  // The file holds 7 bytes and the line has 13, so 5 of them fit before the limit of 12. Those 5
  // must be taken away again, back to 7.
  limited.rlim_cur = 12;
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  int err = 0;
  const bool fitted = AppendWhole(file, "second line\r\n", err);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);
  // Closed once the limit is lifted, so text still held in the stream's buffer would reach the
  // file and show in the comparison below.
  std::fclose(file);
  EXPECT_FALSE(fitted);
  EXPECT_EQ(err, EFBIG);
  EXPECT_EQ(TempDir::Read(log), "first\r\n");
}

// In a sticky world-writable directory a link is followed only where the
// kernel would follow it for open(): another user's link could otherwise
// point root's write at any file.
TEST_F(AtomicFileTest, ALinkOfAnotherUserInASharedDirectoryIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "making a link of another user needs root";
  const fs::path victim = dir_ / "victim.txt";
  WriteFileAtomically(victim.string(), "kept\r\n");
  // A link is refused when the directory is both sticky and world-writable and the link belongs
  // neither to the user following it (root, 0) nor to the directory's owner. The first row fails
  // both ownership tests; each later row changes one or more values so that the link is followed.
  // 01775 is sticky but gives others no write.
  const struct {
    const char* name;
    mode_t dirMode;
    uid_t dirOwner;
    uid_t linkOwner;
    bool followed;
  } cases[] = {
      {"another user's link in a sticky shared directory", 01777, 0, kNobody, false},
      {"our own link there", 01777, 0, 0, true},
      {"our own link in another user's shared directory", 01777, kNobody, 0, true},
      {"a link of the directory's owner", 01777, kNobody, kNobody, true},
      {"sticky but not world-writable", 01775, 0, kNobody, true},
      {"world-writable but not sticky", 0777, 0, kNobody, true},
  };
  for (const auto& c : cases) {
    const fs::path shared = dir_ / "shared";
    // Built anew for each row, so that no owner, mode or link of the row before is left.
    fs::remove_all(shared);
    fs::create_directory(shared);
    ASSERT_EQ(chown(shared.c_str(), c.dirOwner, 0), 0);
    // chmod sets the bits exactly, where a mode given at creation would pass through the umask.
    ASSERT_EQ(chmod(shared.c_str(), c.dirMode), 0);
    const fs::path link = shared / "dane.txt";
    fs::create_symlink(victim, link);
    // lchown changes the link itself; chown would follow it and give away victim.txt.
    ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
    // The check goes first, while the victim is untouched; the write then decides what the
    // comparison after the loop finds.
    for (const bool check : {true, false}) {
      std::string reason;
      try {
        if (check)
          CheckFileReplaceable(link.string());
        else
          WriteFileAtomically(link.string(), "records\r\n");
      } catch (const AtomicWriteError& e) {
        reason = e.Reason();
      }
      EXPECT_EQ(reason, c.followed ? "" : "brak uprawnie\xF1") << c.name;
    }
    EXPECT_EQ(TempDir::Read(victim), c.followed ? "records\r\n" : "kept\r\n") << c.name;
    EXPECT_TRUE(fs::is_symlink(link)) << c.name;
    // The next row needs the old text back, since a followed link has just replaced it.
    WriteFileAtomically(victim.string(), "kept\r\n");
  }
}

// Every link on the way is judged, not only the first, and a link named
// without a directory by the current directory it lies in.
TEST_F(AtomicFileTest, AnotherUsersLinkFurtherOnOrNamedWithoutADirectoryIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "making a link of another user needs root";
  const fs::path victim = dir_ / "victim.txt";
  WriteFileAtomically(victim.string(), "kept\r\n");
  const fs::path shared = dir_ / "shared";
  fs::create_directory(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const fs::path planted = shared / "dane.txt";
  fs::create_symlink(victim, planted);
  ASSERT_EQ(lchown(planted.c_str(), kNobody, kNobody), 0);
  // Our own link in our own folder, leading to the planted one.
  fs::create_symlink(planted, dir_ / "dane.txt");

  // Gathers the reasons of the check and the write in that order. Two reasons mean both refused;
  // an empty string would mean both went through.
  const auto refused = [](const std::string& path) {
    std::string reasons;
    for (const bool check : {true, false}) {
      try {
        if (check)
          CheckFileReplaceable(path);
        else
          WriteFileAtomically(path, "records\r\n");
      } catch (const AtomicWriteError& e) {
        reasons += e.Reason() + ";";
      }
    }
    return reasons;
  };
  EXPECT_EQ(refused((dir_ / "dane.txt").string()), "brak uprawnie\xF1;brak uprawnie\xF1;");

  const fs::path before = fs::current_path();
  // With no directory in the name, the sticky shared directory is known only as the current one.
  // Without judging that, the link would look like one in no shared place.
  fs::current_path(shared);
  const std::string relative = refused("dane.txt");
  // Put back before TearDown removes the directory, so that later tests do not run from one that
  // is gone.
  fs::current_path(before);
  EXPECT_EQ(relative, "brak uprawnie\xF1;brak uprawnie\xF1;");
  EXPECT_EQ(TempDir::Read(victim), "kept\r\n");
}

#endif
