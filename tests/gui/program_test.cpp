// The vendrix program choosing its face: with a display (here Qt's offscreen
// platform) it runs the start-up in its window, without one on the console.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "polish/cp1250.h"
#include "posix/collector_sim_process.h"
#include "support/temp_dir.h"

namespace {

// The program under a name in the test directory, so it reads the
// settings file there.
class Program {
 public:
  // Starts the program with env as its whole environment, so a DISPLAY set where the tests run
  // never reaches it. The link's name is fixed and create_symlink throws if it exists, so each
  // directory takes one Program.
  Program(const TempDir& dir, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    const std::string self = dir.File("vendrix");
    std::filesystem::create_symlink(VENDRIX_PROGRAM, self);
    std::vector<std::string> all{self};
    all.insert(all.end(), args.begin(), args.end());
    // argv points into the strings of all, which must not grow or change from here until the
    // spawn. The null pointer ends the list, as for envp below.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (std::string& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The child starts in the test directory, so a bare file name such as dane.txt resolves there.
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    // posix_spawn returns the error instead of setting errno, and may leave the pid unspecified,
    // hence the explicit -1 that Started() tests.
    if (posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // A zero wait still polls once and reaps a child that has ended. One still running is killed and
  // then waited for, so no zombie stays behind.
  ~Program() {
    if (pid_ > 0 && !WaitExit(std::chrono::milliseconds(0))) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  // The exit status once the program ended within timeout.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout) {
    // A reaped child cannot be waited for again, so later calls, the destructor's included, answer
    // from the stored status.
    if (code_) return code_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Death by a signal becomes 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code_;
      }
      // Checked after the poll, so that even a zero timeout looks at the child once.
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  // Call WaitExit only after Started() holds: to waitpid, -1 means any child, the simulator among
  // them.
  pid_t pid_ = -1;
  std::optional<int> code_;
};

// The base sets neither DISPLAY nor WAYLAND_DISPLAY; a case that wants a display adds it through
// extra.
std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=offscreen", "HOME=/tmp",
                               "XDG_RUNTIME_DIR=/tmp"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// software is appended last and so falls into the [Software] section; each of its lines must bring
// its own line end.
void WriteSettings(const TempDir& dir, const std::string& com1, const std::string& software = "") {
  dir.Write("maltor.ini", "[Hardware]\r\nCOM1=" + com1 + "\r\n[Software]\r\n" + "Ścieżka_DOWNLOAD="_w1250 +
                              dir.path().string() + "\r\nLog=" + dir.File("log.txt") + "\r\n" + software);
}

}  // namespace

TEST(ProgramWithWindowTest, ACleanStartWithParametersEndsWithoutShowingTheWindow) {
  TempDir dir;
  CollectorSimProcess sim({"--generate", "2", "--length", "8", "--dock", "115200", "--idle-timeout", "20"});
  ASSERT_TRUE(sim.Started());
  WriteSettings(dir, sim.SlavePath());
  Program program(dir, {"dane.txt,1,1"}, Environment({"DISPLAY=:0"}));
  ASSERT_TRUE(program.Started());
  // A window left open would keep the program running and give nullopt here, so this one check
  // covers both the exit status and the missing window.
  EXPECT_EQ(program.WaitExit(std::chrono::seconds(20)), 0);
  EXPECT_EQ(TempDir::Read(dir.File("dane.txt")), "1,DEFGHI\r\n2,EFGHIJ\r\n");
  EXPECT_NE(TempDir::Read(dir.File("log.txt")).find("Transmisja OK. Odczytano 2 rekordów"_w1250),
            std::string::npos);
}

TEST(ProgramWithWindowTest, AfterAnErrorTheWindowStaysOpenWhereThereIsADisplay) {
  struct Case {
    const char* name;
    std::vector<std::string> env;
    bool staysOpen;
    std::string software;  // extra settings
  };
  const std::vector<Case> cases = {
      {"X display", {"DISPLAY=:0"}, true, ""},
      {"Wayland display", {"WAYLAND_DISPLAY=wayland-0"}, true, ""},
      {"no display", {}, false, ""},
      {"empty display", {"DISPLAY="}, false, ""},
      {"asked to run headless", {"DISPLAY=:0", "VENDRIX_HEADLESS=1"}, false, ""},
      // An admin's script on a desktop, without an environment variable.
      {"the settings keep no window after an error", {"DISPLAY=:0"}, false, "Okno_po_bledzie=0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case: the link's name is free again, and no earlier log can satisfy
    // the search below.
    TempDir dir;
    WriteSettings(dir, dir.File("no-such-port"), c.software);
    Program program(dir, {"dane.txt,1,1"}, Environment(c.env));
    ASSERT_TRUE(program.Started());
    if (c.staysOpen) {
      // The log is written as the run goes, before the window would show;
      // the program then waits for the operator.
      const std::string error = "ERR: Błąd otwarcia portu."_w1250;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (TempDir::Read(dir.File("log.txt")).find(error) == std::string::npos &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // The loop also ends at its deadline, so the log is read once more to tell which it was.
      EXPECT_NE(TempDir::Read(dir.File("log.txt")).find(error), std::string::npos);
      // nullopt means still running after half a second; the destructor of program then kills it.
      EXPECT_EQ(program.WaitExit(std::chrono::milliseconds(500)), std::nullopt);
    } else {
      EXPECT_EQ(program.WaitExit(std::chrono::seconds(10)), 4);  // the port missing
    }
  }
}
