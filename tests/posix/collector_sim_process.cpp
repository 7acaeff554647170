/*
 * Runs a program as a child with its stdout on a pipe and gathers what it prints in output_. The
 * constructor cuts the first line off as slavePath_, so output_ then holds only what follows.
 * ReadSome does the pipe reading for both the constructor and WaitExit, and exited_ records that
 * the child has been reaped, so its pid is not signalled afterwards. RawPort is the other end of
 * the talk: a non-blocking terminal descriptor in raw mode, with poll supplying the time-outs.
 */
#include "posix/collector_sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

// Clamped at 0 because poll takes a negative time as "wait for ever". Parts of a millisecond are
// cut off, so 0.9 ms left gives 0.
int MsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

CollectorSimProcess::CollectorSimProcess(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<std::string> all{VENDRIX_COLLECTOR_SIM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // argv points into the strings of all, which must stay unchanged until the spawn is done.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, all[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its copy of the write end, or the pipe would never report end of file
  // when the child ends.
  close(fds[1]);
  out_ = fds[0];
  if (spawned != 0) {
    pid_ = -1;
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (output_.find('\n') == std::string::npos && ReadSome(deadline)) {
  }
  // One read may bring more than a line: "path\nabc" leaves "abc" in output_. Without a newline
  // the text stays there whole and Started() is false.
  const std::size_t nl = output_.find('\n');
  if (nl == std::string::npos) return;
  slavePath_ = output_.substr(0, nl);
  output_.erase(0, nl + 1);
}

CollectorSimProcess::~CollectorSimProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGTERM);
    // Tests whether there is a status, not its value: an exit status of 0 counts as ended.
    if (!WaitExit(2s)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  if (out_ >= 0) close(out_);
}

bool CollectorSimProcess::ReadSome(std::chrono::steady_clock::time_point deadline) {
  if (eof_) return false;
  pollfd p{out_, POLLIN, 0};
  const int ready = poll(&p, 1, MsUntil(deadline));
  // True here means "try again", not that bytes came. A time-out returns false but leaves eof_
  // unset, so a later call can go on reading.
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(out_, buffer, sizeof buffer);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  output_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::optional<int> CollectorSimProcess::WaitExit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The program's stdout closes when it ends.
  while (!eof_ && ReadSome(deadline)) {
  }
  // waitpid comes before the deadline check, so a child that has already ended is reaped even with
  // no time left.
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exited_ = true;
      // Death by a signal is told as a shell does: SIGKILL (9) gives 137.
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (MsUntil(deadline) == 0) return std::nullopt;
    poll(nullptr, 0, 5);
  }
}

std::string CollectorSimProcess::SummaryLine() const {
  std::string text = output_;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const std::size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

void CollectorSimProcess::Signal(int signal) {
  if (pid_ > 0 && !exited_) kill(pid_, signal);
}

std::optional<int> RunCollectorSim(const std::vector<std::string>& args, std::string& output,
                                   std::chrono::milliseconds timeout) {
  CollectorSimProcess sim(args);
  const std::optional<int> status = sim.WaitExit(timeout);
  output = sim.SlavePath().empty() ? sim.Output() : sim.SlavePath() + "\n" + sim.Output();
  return status;
}

std::optional<std::string> SummaryValue(const std::string& summary, const std::string& key) {
  const std::string needle = key + "=";
  std::size_t at = 0;
  while ((at = summary.find(needle, at)) != std::string::npos) {
    // The key must start a word: looking for "rate" in "line_rate=5 rate=7" passes over the first
    // match and gives "7".
    if (at == 0 || summary[at - 1] == ' ') {
      const std::size_t start = at + needle.size();
      // For the last value find gives npos, and substr cuts the huge count to the end of the text.
      return summary.substr(start, summary.find(' ', start) - start);
    }
    at += needle.size();
  }
  return std::nullopt;
}

RawPort::RawPort(const std::string& path, speed_t speed) {
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ >= 0) SetSpeed(speed);
}

RawPort::~RawPort() {
  if (fd_ >= 0) close(fd_);
}

void RawPort::SetSpeed(speed_t speed) {
  termios t{};
  tcgetattr(fd_, &t);
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  tcsetattr(fd_, TCSANOW, &t);
}

void RawPort::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd_, bytes.data(), bytes.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      pollfd p{fd_, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string RawPort::Read(std::size_t count, std::chrono::milliseconds timeout) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.size() < count) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, MsUntil(deadline)) <= 0) break;
    char c = 0;
    const ssize_t n = read(fd_, &c, 1);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    got.push_back(c);
  }
  return got;
}

std::string RawPort::ReadLine(std::chrono::milliseconds timeout) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.empty() || got.back() != '\r') {
    // Each byte gets only what is left of the one deadline, so the time-out covers the whole line.
    // Reading singly leaves bytes after the CR for the next call.
    const std::string c = Read(1, std::chrono::milliseconds(MsUntil(deadline)));
    if (c.empty()) break;
    got += c;
  }
  return got;
}

std::string RawPort::ReadFor(std::chrono::milliseconds time) {
  // The count is out of reach, so the deadline or a failed read ends it.
  return Read(SIZE_MAX, time);
}
