/*
 * Forks a child whose output comes back through two pipes, and reads both in one poll loop, so a
 * program that fills one pipe while the other is silent does not block. The parent can send
 * signals or close the output pipe early, kills the child at the deadline, and reaps it for its
 * exit code. If no child could be started, exitCode stays empty.
 */
#include "program/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                      const std::vector<std::string>& env, std::chrono::milliseconds timeout, bool unprivileged,
                      const SignalsOnOutput& interrupt, const ProgramIo& io) {
  ProgramRun run;
  int out[2], err[2];
  if (pipe(out) != 0) return run;
  if (pipe(err) != 0) {
    close(out[0]);
    close(out[1]);
    return run;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (!io.stdoutFile.empty()) {
      // The file replaces the pipe already on standard output, so the parent soon reads end of
      // file there. 125 marks a failed setup.
      const int file = open(io.stdoutFile.c_str(), O_WRONLY | O_CLOEXEC);
      if (file < 0 || dup2(file, STDOUT_FILENO) < 0) _exit(125);
    }
    if (io.fileSizeLimit) {
      const rlimit limit{*io.fileSizeLimit, *io.fileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
    }
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(err[0]);
    close(out[1]);
    close(err[1]);
    constexpr uid_t kNobody = 65534;
    // Groups go first and the user last: after setuid the process has no right left to change its
    // groups.
    if (unprivileged && geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
      _exit(126);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // With a write end still open here, read would never report end of file.
  close(out[1]);
  close(err[1]);
  if (pid < 0) {
    close(out[0]);
    close(err[0]);
    return run;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  bool killed = false;
  // With no signals to send this starts true, and the output is not searched.
  bool signalled = interrupt.signals.empty();
  while (open > 0) {
    if (!signalled && run.out.find(interrupt.seen) != std::string::npos) {
      for (const int sig : interrupt.signals) kill(pid, sig);
      signalled = true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      }
      // Tested after a read of up to 4096 bytes, so out can pass the limit: with a limit of 10, a
      // first read of 50 keeps all 50.
      if (n <= 0 || (i == 0 && io.stdoutClosedAfter && run.out.size() >= *io.stdoutClosedAfter)) {
        close(fds[i].fd);
        // poll skips an entry with a negative descriptor.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}
