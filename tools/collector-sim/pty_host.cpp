#include "tools/collector-sim/pty_host.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "tools/collector-sim/sim_records.h"

namespace {

std::uint64_t NowUs() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

std::uint32_t SpeedToRate(speed_t speed) {
  static const struct {
    speed_t code;
    std::uint32_t rate;
  } kRates[] = {
      {B50, 50},         {B75, 75},         {B110, 110},       {B134, 134},
      {B150, 150},       {B200, 200},       {B300, 300},       {B600, 600},
      {B1200, 1200},     {B1800, 1800},     {B2400, 2400},     {B4800, 4800},
      {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
      {B115200, 115200}, {B230400, 230400},
#ifdef B460800
      {B460800, 460800},
#endif
#ifdef B921600
      {B921600, 921600},
#endif
  };
  for (const auto& r : kRates) {
    if (r.code == speed) return r.rate;
  }
  return 0;
}

// On Linux the master reports the terminal settings of the slave, so this
// is the rate the PC set on its port.
std::uint32_t PcRate(int master) {
  termios t{};
  if (tcgetattr(master, &t) != 0) return 0;
  return SpeedToRate(cfgetospeed(&t));
}

// What the dock takes at its own rate after answering a probe: 0x07, the
// speed digit, "Q", within its programming time-out.
constexpr std::uint8_t kDockProbe = 0x0F;
constexpr int kDockProgramBytes = 3;
constexpr std::uint64_t kDockProgramUs = 1'000'000;

// How long bytes after a change of rate wait for the PC's close.
constexpr std::uint64_t kRateHoldUs = 50'000;

// Reads what the inotify watch has; true when the PC closed the slave.
bool TakeCloseEvents(int closeFd) {
  if (closeFd < 0) return false;
  bool closed = false;
  alignas(8) char events[4096];
  while (read(closeFd, events, sizeof events) > 0) closed = true;
  return closed;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  text = s.str();
  return !in.bad();
}

// A temporary file beside the target, renamed over it: never half-written.
bool WriteFileAtomic(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

void PtyHost::Note(const std::string& what) {
  if (trace_ == nullptr) return;
  char time[32];
  std::snprintf(time, sizeof time, "%12.3f ", static_cast<double>(NowUs()) / 1000.0);
  *trace_ << time << what << '\n';
}

// A device carries no rate (a USB gadget is not told the rate the PC asks
// its driver for): a byte counts as sent at the rate its receiver listens at.
std::uint32_t PtyHost::HeardRate(std::uint8_t byte, std::uint64_t now) {
  const CollectorConfig& c = options_.config;
  if (c.dockRate == 0) return c.collectorRate;  // 0: the collector hears any
  // The dock takes a probe only after a quiet line: a probe's value in the
  // middle of a frame (a checksum byte) is the collector's.
  const bool quiet = !heardAny_ || now - lastHeardUs_ >= kDockQuietUs;
  if ((byte == kDockProbe && quiet) || (dockProgramming_ > 0 && now <= dockProgrammingUntil_)) return c.dockRate;
  return sim_.Stats().lineRate;  // with a dock: the rate it relays at
}

void PtyHost::AfterHeard(std::uint8_t byte, std::uint64_t now, std::uint64_t probesBefore) {
  heardAny_ = true;
  lastHeardUs_ = now;
  const CollectorStats& stats = sim_.Stats();
  if (byte == kDockProbe && stats.dockProbes != probesBefore) {
    dockProgramming_ = kDockProgramBytes;
    dockProgrammingUntil_ = now + kDockProgramUs;
  } else if (dockProgramming_ > 0) {
    --dockProgramming_;
  }
}

void PtyHost::ReadInput() {
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0 && slave_ < 0) {
      const std::uint64_t now = NowUs();
      for (ssize_t i = 0; i < n; ++i) {
        const std::uint64_t probes = sim_.Stats().dockProbes;
        sim_.FromPc(buffer[i], now, HeardRate(buffer[i], now));
        AfterHeard(buffer[i], now, probes);
      }
      lastInput_ = now;
      continue;
    }
    if (n > 0) {
      const std::uint64_t now = NowUs();
      const std::uint32_t rate = PcRate(master_);
      if (rate != lastRate_) {
        Note("pc rate " + std::to_string(rate));
        // Closing its port, the PC restores the terminal's settings, on a
        // pty perhaps before we have read the bytes it wrote last. So bytes
        // after a change of rate wait a moment: if the PC closes the port
        // meanwhile, they went out at the rate before.
        if (seesClose_ && lastRate_ != 0 && !holding_) {
          holding_ = true;
          rateBefore_ = lastRate_;
          holdUntil_ = now + kRateHoldUs;
        }
        lastRate_ = rate;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (holding_) {
          held_.push_back({buffer[i], now, rate});
        } else {
          sim_.FromPc(buffer[i], now, rate);
        }
      }
      lastInput_ = now;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    // We hold a slave descriptor, so the master never sees the PC's close;
    // anything else ends the run.
    Note(std::string("read failed: ") + (n == 0 ? "end of file" : std::strerror(errno)));
    failed_ = true;
    return;
  }
}

void PtyHost::TakeOutput() {
  batch_.clear();
  sim_.TakeToPc(batch_);
  pending_.insert(pending_.end(), batch_.begin(), batch_.end());
}

void PtyHost::Deliver(std::uint64_t now) {
  if (!pending_.empty() && pending_.front().timeUs <= now) {
    // A pseudo-terminal has no baud rate of its own: the rate check is ours.
    // A device tells none: its bytes arrive whatever their rate.
    const std::uint32_t pcRate = slave_ >= 0 ? PcRate(master_) : 0;
    std::uint64_t lost = 0;
    while (!pending_.empty() && pending_.front().timeUs <= now) {
      const SimByte b = pending_.front();
      pending_.pop_front();
      if (pcRate != 0 && b.rate != pcRate) {
        ++lost;
      } else {
        fifo_.push_back(static_cast<char>(b.value));
        // A UART's FIFO time-out: 4 byte times (of 10 bits) without another.
        const std::uint64_t byteUs = b.rate != 0 ? 10'000'000u / b.rate : 0;
        fifoTimeoutUs_ = b.timeUs + 4 * byteUs;
        if (fifo_.size() >= options_.fifoTrigger) {
          unwritten_ += fifo_;
          fifo_.clear();
        }
      }
    }
    if (lost != 0) {
      sim_.NoteLostToPc(lost);
      Note(std::to_string(lost) + " byte(s) lost: the PC listens at " + std::to_string(pcRate));
    }
  }
  if (!fifo_.empty() && now >= fifoTimeoutUs_) {
    unwritten_ += fifo_;
    fifo_.clear();
  }
  while (!unwritten_.empty()) {
    const ssize_t n = write(master_, unwritten_.data(), unwritten_.size());
    if (n > 0) {
      unwritten_.erase(0, static_cast<std::size_t>(n));
      lastWriteUs_ = NowUs();
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    Note(std::string("write failed: ") + std::strerror(errno));
    failed_ = true;
    return;
  }
}

// Everything sent has been read by the PC. Bytes written to the master reach
// the slave's queue a moment later (the kernel hands them over in the
// background, later still on a busy machine), so an empty queue right after
// a write proves nothing: it must stay empty for a while.
bool PtyHost::Flushed(std::uint64_t now) const {
  constexpr std::uint64_t kHandOverUs = 200'000;
  if (!pending_.empty() || !unwritten_.empty() || !fifo_.empty()) return false;
  if (now < lastWriteUs_ + kHandOverUs) return false;
  int queued = 0;
  // A device's own output queue: what the PC has not been handed yet.
  if (slave_ < 0) return ioctl(master_, TIOCOUTQ, &queued) != 0 || queued == 0;
  if (ioctl(slave_, FIONREAD, &queued) != 0) return true;
  return queued == 0;
}

void PtyHost::ReleaseHeld(bool closed) {
  if (!holding_) return;
  holding_ = false;
  if (closed && !held_.empty()) {
    Note(std::to_string(held_.size()) + " byte(s) before the close taken at " +
         std::to_string(rateBefore_));
  }
  for (const HeldByte& b : held_) sim_.FromPc(b.value, b.at, closed ? rateBefore_ : b.rate);
  held_.clear();
}

// The PC closed the port. Our own descriptor keeps the slave open, so the
// kernel keeps what a last close would clear:
// - exclusive use (TIOCEXCL): an unprivileged PC could never open the port
//   again; it is released for the next session;
// - bytes the PC did not read, and replies still on their way: on a real
//   line they are lost, so they must not greet the next session.
void PtyHost::PortClosed() {
  Note("port closed by the PC");
  ReleaseHeld(true);
  TakeOutput();  // a reply to those bytes goes nowhere either
#ifdef TIOCNXCL
  ioctl(slave_, TIOCNXCL);
#endif
  int queued = 0;
  if (ioctl(slave_, FIONREAD, &queued) != 0) queued = 0;
  const std::size_t dropped =
      static_cast<std::size_t>(queued) + pending_.size() + unwritten_.size() + fifo_.size();
  tcflush(slave_, TCIFLUSH);
  pending_.clear();
  unwritten_.clear();
  fifo_.clear();
  if (dropped != 0) Note(std::to_string(dropped) + " unread byte(s) discarded");
}

bool PtyHost::SaveStore() {
  if (options_.storeFile.empty()) return true;
  return WriteFileAtomic(options_.storeFile, JoinRecordLines(sim_.Stored()));
}

std::string PtyHost::Run(int wakeFd, int closeFd, const volatile sig_atomic_t& signalled) {
  constexpr std::uint64_t kTurnUs = 100'000;
  constexpr std::uint64_t kLingerUs = 2'000'000;
  std::uint64_t sessionsSaved = 0;
  bool ending = false;
  std::uint64_t lingerUntil = 0;
  lastInput_ = NowUs();
  seesClose_ = closeFd >= 0;

  for (;;) {
    const std::uint64_t now = NowUs();
    if (holding_ && now >= holdUntil_) {
      // A close we have not seen yet still counts.
      if (TakeCloseEvents(closeFd)) {
        PortClosed();
      } else {
        ReleaseHeld(false);
      }
    }
    sim_.Tick(now);
    TakeOutput();
    Deliver(now);
    if (failed_) return "error";
    if (sim_.HungUp()) return "hangup";

    const CollectorStats& stats = sim_.Stats();
    if (stats.sessionsDone != sessionsSaved) {
      sessionsSaved = stats.sessionsDone;
      if (!SaveStore()) Note("store file not written");
    }
    if (!ending && options_.sessions != 0 && stats.sessionsDone >= options_.sessions) {
      // Let the PC read the last reply before the terminal goes away.
      ending = true;
      lingerUntil = now + kLingerUs;
    }
    if (ending && (Flushed(now) || now >= lingerUntil)) return "sessions";
    if (signalled) return "signal";
    const std::uint64_t idleUs = options_.idleTimeoutMs * 1000;
    if (idleUs != 0 && now - lastInput_ >= idleUs) return "idle";

    std::uint64_t waitUs = ending ? 10'000 : kTurnUs;
    if (!pending_.empty()) {
      waitUs = std::min(waitUs, pending_.front().timeUs > now ? pending_.front().timeUs - now : 0);
    }
    if (idleUs != 0) waitUs = std::min(waitUs, lastInput_ + idleUs - now);
    if (holding_) waitUs = std::min(waitUs, holdUntil_ > now ? holdUntil_ - now : 0);
    if (!fifo_.empty()) waitUs = std::min(waitUs, fifoTimeoutUs_ > now ? fifoTimeoutUs_ - now : 0);
    pollfd fds[3] = {{master_, POLLIN, 0}, {wakeFd, POLLIN, 0}, {closeFd, POLLIN, 0}};
    if (!unwritten_.empty()) fds[0].events |= POLLOUT;
    // To the microsecond: a paced byte goes out when it is due, not at the
    // next whole millisecond, which would add up to 1 ms to every reply.
    const timespec timeout{static_cast<time_t>(waitUs / 1000000),
                           static_cast<long>(waitUs % 1000000) * 1000L};
    const int ready = ppoll(fds, closeFd >= 0 ? 3 : 2, &timeout, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      Note(std::string("poll failed: ") + std::strerror(errno));
      return "error";
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) ReadInput();
    if (fds[1].revents & POLLIN) {
      char drain[64];
      while (read(wakeFd, drain, sizeof drain) > 0) {
      }
    }
    if (closeFd >= 0 && (fds[2].revents & POLLIN)) {
      TakeCloseEvents(closeFd);
      PortClosed();
    }
  }
}
