// The collector-sim program as a child process, and the slave side of its
// pseudo-terminal opened as the PC opens a serial port. Every wait has a
// deadline; the child is stopped by its pid when the object goes.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace std::chrono_literals;

class CollectorSimProcess {
 public:
  // Starts the program with args and reads the slave path from its first
  // line of output (up to 5 s). Check Started() before going on.
  explicit CollectorSimProcess(const std::vector<std::string>& args);
  ~CollectorSimProcess();
  CollectorSimProcess(const CollectorSimProcess&) = delete;
  CollectorSimProcess& operator=(const CollectorSimProcess&) = delete;

  bool Started() const { return !slavePath_.empty(); }
  const std::string& SlavePath() const { return slavePath_; }
  pid_t Pid() const { return pid_; }

  // Waits up to timeout for the program to end; its exit status, and the
  // output after the first line in Output(). Nothing when still running.
  std::optional<int> WaitExit(std::chrono::milliseconds timeout);
  const std::string& Output() const { return output_; }
  // The last line of output: the summary.
  std::string SummaryLine() const;

  void Signal(int signal);

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  bool eof_ = false;
  std::string slavePath_;
  std::string output_;
};

// Runs the program to its end (up to timeout) and returns its exit status,
// or nothing; its whole output in output.
std::optional<int> RunCollectorSim(const std::vector<std::string>& args, std::string& output,
                                   std::chrono::milliseconds timeout = 5s);

// The value of key in a "key=value ..." line, or nothing.
std::optional<std::string> SummaryValue(const std::string& summary, const std::string& key);

class RawPort {
 public:
  RawPort(const std::string& path, speed_t speed);
  ~RawPort();
  RawPort(const RawPort&) = delete;
  RawPort& operator=(const RawPort&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void SetSpeed(speed_t speed);
  void Write(std::string_view bytes);
  // Bytes up to and including a CR, or what came before the time-out.
  std::string ReadLine(std::chrono::milliseconds timeout = 2s);
  // Exactly count bytes, or what came before the time-out.
  std::string Read(std::size_t count, std::chrono::milliseconds timeout = 2s);
  // Everything that arrives within the time.
  std::string ReadFor(std::chrono::milliseconds time);

 private:
  int fd_ = -1;
};
