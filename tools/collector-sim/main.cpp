// collector-sim: the simulated collector on a pseudo-terminal. The PC opens
// the slave side as its serial port; this program answers on the master side
// through the CollectorSim state machine, with the wall clock as its clock.
// With --device it answers on an existing terminal (a USB gadget's port)
// whose far side the PC opens instead.
// This file sets the process up (options, records, the terminal, its link,
// signals, the close watch) and reports; tools/collector-sim/pty_host.cpp
// runs the line.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/inotify.h>
#endif
#if __has_include(<pty.h>)
#include <pty.h>
#else
#include <util.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/collector-sim/pty_host.h"
#include "tools/collector-sim/sim_options.h"
#include "tools/collector-sim/sim_records.h"

namespace {

volatile sig_atomic_t gSignalled = 0;
int gWakeFd = -1;

void OnSignal(int) {
  gSignalled = 1;
  if (gWakeFd >= 0) {
    const char c = 0;
    const ssize_t r = write(gWakeFd, &c, 1);  // a full pipe already wakes the loop
    (void)r;
  }
}

int Fail(const std::string& message) {
  std::cerr << "collector-sim: " << message << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  std::string error;
  if (!ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::cerr << "collector-sim: " << error << "\ncollector-sim: try --help\n";
    return 2;
  }
  if (options.help) {
    std::cout << SimUsage();
    return 0;
  }
  if (!options.recordsFile.empty()) {
    std::string text;
    if (!ReadWholeFile(options.recordsFile, text)) {
      return Fail("cannot read " + options.recordsFile + ": " + std::strerror(errno));
    }
    options.config.records = SplitRecordLines(text);
  } else if (options.generate) {
    options.config.records = GenerateRecords(options.generateCount, options.generateLength);
  }

  std::ofstream trace;
  if (!options.traceFile.empty()) {
    trace.open(options.traceFile, std::ios::binary | std::ios::trunc);
    if (!trace) return Fail("cannot write " + options.traceFile);
  }

  int master = -1;
  int slave = -1;
  std::string slavePath;
  if (!options.devicePath.empty()) {
    // The PC is on the device's far side; we hold no slave of our own.
    master = open(options.devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0) return Fail("cannot open " + options.devicePath + ": " + std::strerror(errno));
    if (!isatty(master)) return Fail(options.devicePath + " is not a terminal");
    termios raw{};
    if (tcgetattr(master, &raw) != 0) {
      return Fail("cannot read the settings of " + options.devicePath + ": " + std::strerror(errno));
    }
    cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    raw.c_cc[VMIN] = 1;  // so that a read of 0 bytes means a hang-up
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(master, TCSANOW, &raw) != 0) {
      return Fail("cannot set " + options.devicePath + " up: " + std::strerror(errno));
    }
    // What the device held before we came is no one's answer.
    tcflush(master, TCIOFLUSH);
    slavePath = options.devicePath;
  } else {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      return Fail(std::string("openpty: ") + std::strerror(errno));
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Raw from the start, so nothing is echoed or translated before the PC
    // sets the port up itself.
    termios raw{};
    if (tcgetattr(slave, &raw) == 0) {
      cfmakeraw(&raw);
      raw.c_cflag |= CLOCAL | CREAD;
      tcsetattr(slave, TCSANOW, &raw);
    }
    const char* slaveName = ptsname(master);
    if (slaveName == nullptr) return Fail("no name for the pseudo-terminal");
    slavePath = slaveName;
  }

  if (!options.linkPath.empty()) {
    struct stat st {};
    if (lstat(options.linkPath.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) return Fail(options.linkPath + " exists and is not a link");
      unlink(options.linkPath.c_str());
    }
    if (symlink(slavePath.c_str(), options.linkPath.c_str()) != 0) {
      return Fail("cannot link " + options.linkPath + ": " + std::strerror(errno));
    }
  }

  int wake[2];
  if (pipe(wake) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
  for (const int fd : wake) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  gWakeFd = wake[1];
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // A device's node is opened by no PC (its far side is on another
  // machine, or behind a USB host controller): no close to watch.
  int closeWatch = -1;
#ifdef __linux__
  if (slave >= 0) closeWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (closeWatch >= 0 &&
      inotify_add_watch(closeWatch, slavePath.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    close(closeWatch);
    closeWatch = -1;
  }
#endif

  // Only now that everything is in place: the PC may start at once.
  std::cout << slavePath << std::endl;

  PtyHost simulator(options, master, slave, trace.is_open() ? &trace : nullptr);
  const std::string end = simulator.Run(wake[0], closeWatch, gSignalled);
  if (closeWatch >= 0) close(closeWatch);

  // Hanging up: the PC sees the line go; our slave descriptor goes too.
  // A device's close hangs nothing up.
  close(master);
  if (slave >= 0) close(slave);
  if (!options.linkPath.empty()) unlink(options.linkPath.c_str());

  int status = end == "error" ? 1 : 0;
  if (!simulator.SaveStore()) {
    std::cerr << "collector-sim: cannot write " << options.storeFile << "\n";
    status = 1;
  }
  const std::string summary = "end=" + end + " records=" +
                              std::to_string(options.config.records.size()) + " " +
                              simulator.Sim().Stats().Summary();
  if (trace.is_open()) trace << summary << '\n';
  std::cout << summary << std::endl;
  if (!options.summaryFile.empty() && !WriteFileAtomic(options.summaryFile, summary + "\n")) {
    std::cerr << "collector-sim: cannot write " << options.summaryFile << "\n";
    status = 1;
  }
  return status;
}
