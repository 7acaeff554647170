// The POSIX backend of the link: termios serial devices, the monotonic clock.
//
//   PosixDevicePath    the device a COM port number stands for (3: the
//                      configured path of port 3, else /dev/ttyS2); empty
//                      below 1
//   PosixPlatform      Platform on a console: OpenComm opens a PosixCommPort,
//                      PumpMessages has no messages, so it only sleeps
//   PosixOpenReason    why an open failed, from its errno, in words
//   PosixGoneReason    why an open port stopped, likewise
//   OutputQueueWatch   the rule of a transmit-empty wait over the driver's
//                      output queue, apart from the driver so it can be
//                      tested on its own
//   PosixCommPort      a tty opened for exclusive use, raw 8-bit, with the
//                      Win32 read and write time-outs emulated with poll()
//                      and an input queue of its own, filled a read at a time;
//                      it asks the driver for low latency while it is open,
//                      and once its device has gone every call fails at once
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <termios.h>

#include "link/comm.h"

std::string PosixDevicePath(int portNumber, const std::map<int, std::string>& comDevices);

// The reason for an open that failed with errno error; user is the login
// the permission hint names.
std::string PosixOpenReason(int error, std::string_view user);

// Why a port whose device went away mid-transfer stopped, from the error
// that showed it.
std::string PosixGoneReason(int error);

// A UART's output always leaves at the line's rate; a USB device's only as
// fast as the device takes it, and one that takes nothing (a cradle whose
// firmware stopped reading, a CDC-ACM gadget nobody serves) would hold a
// plain tcdrain() for ever. So a wait watches the driver's queue while it
// shrinks and gives up once it has not moved for kStuckUs; only an empty
// queue is drained, which a UART's chip ends within its FIFO's time. A
// queue a wait gave up on is not waited for again until it has moved: a
// run that retries ends in seconds.
class OutputQueueWatch {
 public:
  static constexpr std::uint64_t kStuckUs = 5'000'000;
  enum class Step { Drain, Wait, GiveUp };

  // A wait begins at nowUs (µs of a monotonic clock).
  void Begin(std::uint64_t nowUs);
  // What the wait does next with queued bytes in the driver's queue at
  // nowUs; 0 or less is an empty queue, or a driver that cannot tell.
  Step Look(int queued, std::uint64_t nowUs);
  // A wait gave up on the queue, and it has not moved since.
  bool GaveUp() const { return stuck_ >= 0; }
  bool StillStuck(int queued) const { return GaveUp() && queued >= stuck_; }

 private:
  int last_ = -1;
  std::uint64_t lastMoved_ = 0;
  // The queue when a wait last gave up on it; -1 when none did.
  int stuck_ = -1;
};

class PosixCommPort : public CommPort {
 public:
  // nullptr, with errno saying why, when the path cannot be opened, is not
  // a tty (ENOTTY), or is held by another open of this or any other process
  // that locks it (EWOULDBLOCK, or EBUSY from the exclusive flag).
  static std::unique_ptr<PosixCommPort> Open(const std::string& path);
  ~PosixCommPort() override;

  // The driver's answer when the port asked it for low latency on opening
  // (what `setserial low_latency` asks). Granted: the flag was off and is on
  // until the port closes, which puts it back off. A refusal (a
  // pseudo-terminal, a driver without the flag) changes nothing else.
  enum class LowLatency { Granted, AlreadyOn, Refused };
  LowLatency LowLatencyAnswer() const { return lowLatency_; }

  // Where the port keeps the error that showed its device gone (unplugged,
  // hung up: a read of 0 bytes counts as ENODEV), 0 while it works; shared
  // so that it outlives the port. A driver answers a vanished device with
  // errors forever: once one is seen, no call asks it again.
  void KeepGoneErrorIn(std::shared_ptr<int> gone) {
    *gone = *gone_;
    gone_ = std::move(gone);
  }

  bool SetupComm(std::uint32_t inQueue, std::uint32_t outQueue) override;
  bool SetCommMask(std::uint32_t mask) override;
  bool EscapeCommFunction(CommEscape func) override;
  bool GetCommState(Dcb& dcb) override;
  bool SetCommState(const Dcb& dcb) override;
  bool SetCommTimeouts(const CommTimeouts& timeouts) override;
  bool ReadFile(std::uint8_t* buffer, std::uint32_t toRead, std::uint32_t& read) override;
  bool WriteFile(const std::uint8_t* buffer, std::uint32_t toWrite,
                 std::uint32_t& written) override;
  bool WaitCommEvent(std::uint32_t& events) override;

 private:
  PosixCommPort(int fd, LowLatency lowLatency);
  // False, with the device marked gone, when error says it is.
  bool Failed(int error);
  int fd_;
  LowLatency lowLatency_;
  std::shared_ptr<int> gone_ = std::make_shared<int>(0);
  std::uint32_t mask_ = 0;
  CommTimeouts timeouts_{};
  // The input queue: bytes taken from the device, not yet read. Dropped
  // with the port, as a closed port's queue is.
  std::array<std::uint8_t, 1024> in_{};
  std::size_t inStart_ = 0;
  std::size_t inEnd_ = 0;
  bool drained_ = false;  // the last read took all the device had
  OutputQueueWatch outputQueue_;
};

class PosixPlatform : public Platform {
 public:
  // comDevices is read at every OpenComm, so it may be filled later; it
  // must outlive the platform.
  explicit PosixPlatform(const std::map<int, std::string>& comDevices);

  std::uint32_t TickCount() override;
  void PumpMessages(std::uint32_t maxBlockMs) override;
  void Sleep(std::uint32_t ms) override;
  std::unique_ptr<CommPort> OpenComm(int portNumber) override;
  OpenFailure LastOpenFailure() const override { return lastFailure_; }
  OpenFailure LastPortFault() const override;

 private:
  const std::map<int, std::string>& comDevices_;
  OpenFailure lastFailure_;
  std::string lastPath_;  // of the port opened last
  std::shared_ptr<int> lastGone_ = std::make_shared<int>(0);
};
