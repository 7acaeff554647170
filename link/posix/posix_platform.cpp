#include "link/posix/posix_platform.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cstring>
#include <optional>

#include "polish/cp1250.h"
#include "polish/system_error_text.h"

namespace {

struct RateEntry {
  std::uint32_t rate;
  speed_t speed;
};

// The rates termios can name; any other rate is refused, as a Win32 driver
// refuses a rate its chip cannot divide down to.
constexpr RateEntry kRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

std::optional<speed_t> SpeedOfRate(std::uint32_t rate) {
  for (const RateEntry& e : kRates)
    if (e.rate == rate) return e.speed;
  return std::nullopt;
}

std::uint32_t RateOfSpeed(speed_t speed) {
  for (const RateEntry& e : kRates)
    if (e.speed == speed) return e.rate;
  return 0;
}

std::uint64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
}

// Sleeps until the tick counter has moved ticks on from its reading now,
// that is to the start of that millisecond on the monotonic clock.
void SleepTicks(std::uint32_t ticks) {
  const std::uint64_t wakeMs = NowMs() + ticks;
  const timespec wake{static_cast<time_t>(wakeMs / 1000u), static_cast<long>(wakeMs % 1000u) * 1000000L};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
  }
}

// The read and write time-outs run on microseconds, so that truncation to
// whole milliseconds never ends a wait early.
std::uint64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

// Whole milliseconds to wait until a deadline in microseconds, rounded up.
std::int64_t MsUntil(std::uint64_t deadlineUs, std::uint64_t nowUs) {
  const std::int64_t us = static_cast<std::int64_t>(deadlineUs) - static_cast<std::int64_t>(nowUs);
  return us <= 0 ? 0 : (us + 999) / 1000;
}

void SleepMs(std::uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// poll() takes an int; a longer wait is split by the callers' loops.
int PollTimeout(std::optional<std::int64_t> waitMs) {
  if (!waitMs) return -1;
  return static_cast<int>(std::min<std::int64_t>(*waitMs, INT_MAX));
}

// A COM port is binary: no echo, no line editing, no CR/LF translation, no
// signals, no software or hardware flow control, modem status ignored.
// VMIN 1 matters: with VMIN 0 an empty read returns 0 even on a non-blocking
// descriptor, and 0 could no longer tell a hang-up from an empty queue.
void MakeRaw(termios& t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
#ifdef CRTSCTS
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
  t.c_cflag |= CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

bool HungUp(short revents) {
  return (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// What a driver answers, for good, once its device has been unplugged or
// the line hung up.
bool MeansGone(int error) {
  return error == EIO || error == ENODEV || error == ENXIO || error == EBADF;
}


// The user the program runs as, for the permission hint.
std::string LoginName() {
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return "$USER";
}

// A USB serial adapter holds a short reply back until its latency timer runs
// out (16 ms on common chips) unless its driver is asked for low latency:
// every reply of the protocol would come that much late. Drivers without the
// flag, and pseudo-terminals, refuse; the port works as well without it.
PosixCommPort::LowLatency AskLowLatency(int fd) {
#if defined(TIOCGSERIAL) && defined(TIOCSSERIAL) && defined(ASYNC_LOW_LATENCY)
  serial_struct s{};
  if (ioctl(fd, TIOCGSERIAL, &s) != 0) return PosixCommPort::LowLatency::Refused;
  if (s.flags & ASYNC_LOW_LATENCY) return PosixCommPort::LowLatency::AlreadyOn;
  s.flags |= ASYNC_LOW_LATENCY;
  // Some drivers take the call and keep their flags: only a flag read back
  // counts, and only that one is put back on closing.
  if (ioctl(fd, TIOCSSERIAL, &s) != 0 || ioctl(fd, TIOCGSERIAL, &s) != 0 ||
      (s.flags & ASYNC_LOW_LATENCY) == 0)
    return PosixCommPort::LowLatency::Refused;
  return PosixCommPort::LowLatency::Granted;
#else
  (void)fd;
  return PosixCommPort::LowLatency::Refused;
#endif
}

// The next program on the port finds the driver's flags as we found them.
void PutLowLatencyBack(int fd, PosixCommPort::LowLatency answer) {
#if defined(TIOCGSERIAL) && defined(TIOCSSERIAL) && defined(ASYNC_LOW_LATENCY)
  if (answer != PosixCommPort::LowLatency::Granted) return;
  serial_struct s{};
  if (ioctl(fd, TIOCGSERIAL, &s) != 0) return;  // the device has gone
  s.flags &= ~ASYNC_LOW_LATENCY;
  ioctl(fd, TIOCSSERIAL, &s);
#else
  (void)fd;
  (void)answer;
#endif
}

}  // namespace

std::string PosixDevicePath(int portNumber, const std::map<int, std::string>& comDevices) {
  if (portNumber < 1) return {};
  const auto it = comDevices.find(portNumber);
  if (it != comDevices.end() && !it->second.empty()) return it->second;
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

std::unique_ptr<PosixCommPort> PosixCommPort::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto fail = [fd](bool exclusiveSet) -> std::unique_ptr<PosixCommPort> {
    const int why = errno;  // the caller's reason, not the clean-up's
    if (exclusiveSet) ioctl(fd, TIOCNXCL);
    ::close(fd);
    errno = why;
    return nullptr;
  };
  if (!isatty(fd)) {
    errno = ENOTTY;
    return fail(false);
  }
  // Lock first: a second opener must fail before it touches the settings
  // or the exclusive flag of the port that someone else holds. TIOCEXCL
  // alone does not stop root; the lock stops every program that locks.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(false);
  if (ioctl(fd, TIOCEXCL) != 0) return fail(false);
  termios original{};
  if (tcgetattr(fd, &original) != 0) return fail(true);
  termios raw = original;
  MakeRaw(raw);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return fail(true);
  // A freshly opened Win32 port has empty queues; a tty keeps whatever
  // arrived before, possibly under other settings.
  tcflush(fd, TCIOFLUSH);
  // Last, so that no failure after it has to take it back.
  const LowLatency lowLatency = AskLowLatency(fd);
  return std::unique_ptr<PosixCommPort>(new PosixCommPort(fd, lowLatency));
}

PosixCommPort::PosixCommPort(int fd, LowLatency lowLatency) : fd_(fd), lowLatency_(lowLatency) {}

PosixCommPort::~PosixCommPort() {
  // A close waits (up to 30 s on most drivers) for the output to leave; on
  // a device that has gone it never will, nor on one that took nothing in
  // a whole transmit-empty wait and still takes nothing (see WaitCommEvent).
  // A node removed from /dev shows an unplug that no call has met yet.
  struct stat st{};
  const bool gone = *gone_ != 0 || (fstat(fd_, &st) == 0 && st.st_nlink == 0);
  int queued = 0;
  const bool stuck = outputQueue_.GaveUp() && ioctl(fd_, TIOCOUTQ, &queued) == 0 && outputQueue_.StillStuck(queued);
  if (gone || stuck) tcflush(fd_, TCOFLUSH);
  if (!gone) {
    // The line keeps the settings of the transfer, as a Win32 port does.
    // Put back at once, they would apply to the last bytes written while
    // those still wait in a pseudo-terminal for the far side to read them.
    PutLowLatencyBack(fd_, lowLatency_);
    ioctl(fd_, TIOCNXCL);
  }
  ::close(fd_);  // drops the lock
}

bool PosixCommPort::Failed(int error) {
  if (MeansGone(error) && *gone_ == 0) *gone_ = error;
  return false;
}

bool PosixCommPort::SetupComm(std::uint32_t, std::uint32_t) {
  // The tty layer sizes its own buffers; there is nothing to ask for.
  return true;
}

bool PosixCommPort::SetCommMask(std::uint32_t mask) {
  mask_ = mask;
  return true;
}

bool PosixCommPort::EscapeCommFunction(CommEscape func) {
  int bits = 0;
  unsigned long request = TIOCMBIS;
  switch (func) {
    case CommEscape::SetDtr: bits = TIOCM_DTR; break;
    case CommEscape::ClrDtr: bits = TIOCM_DTR; request = TIOCMBIC; break;
    case CommEscape::SetRts: bits = TIOCM_RTS; break;
    case CommEscape::ClrRts: bits = TIOCM_RTS; request = TIOCMBIC; break;
    default: return false;
  }
  // A pseudo-terminal has no modem lines and refuses; callers ignore it.
  return ioctl(fd_, request, &bits) == 0;
}

bool PosixCommPort::GetCommState(Dcb& dcb) {
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return false;
  Dcb out;
  out.BaudRate = RateOfSpeed(cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: out.ByteSize = 5; break;
    case CS6: out.ByteSize = 6; break;
    case CS7: out.ByteSize = 7; break;
    default: out.ByteSize = 8; break;
  }
  if ((t.c_cflag & PARENB) == 0) {
    out.Parity = kNoParity;
  } else {
    const bool odd = (t.c_cflag & PARODD) != 0;
#ifdef CMSPAR
    if (t.c_cflag & CMSPAR) out.Parity = odd ? kMarkParity : kSpaceParity;
    else
#endif
      out.Parity = odd ? kOddParity : kEvenParity;
  }
  if (t.c_cflag & CSTOPB) out.StopBits = out.ByteSize == 5 ? kOne5StopBits : kTwoStopBits;
  else out.StopBits = kOneStopBit;
  dcb = out;
  return true;
}

bool PosixCommPort::SetCommState(const Dcb& dcb) {
  const std::optional<speed_t> speed = SpeedOfRate(dcb.BaudRate);
  if (!speed) return false;
  termios t{};
  if (tcgetattr(fd_, &t) != 0) return false;
  MakeRaw(t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CMSPAR
  t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
  switch (dcb.ByteSize) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    case 8: t.c_cflag |= CS8; break;
    default: return false;
  }
  switch (dcb.Parity) {
    case kNoParity: break;
    case kOddParity: t.c_cflag |= PARENB | PARODD; break;
    case kEvenParity: t.c_cflag |= PARENB; break;
#ifdef CMSPAR
    case kMarkParity: t.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case kSpaceParity: t.c_cflag |= PARENB | CMSPAR; break;
#endif
    default: return false;
  }
  switch (dcb.StopBits) {
    case kOneStopBit: break;
    case kTwoStopBits: t.c_cflag |= CSTOPB; break;
    case kOne5StopBits:  // what two stop bits mean at 5 data bits
      if (dcb.ByteSize != 5) return false;
      t.c_cflag |= CSTOPB;
      break;
    default: return false;
  }
  if (cfsetispeed(&t, *speed) != 0 || cfsetospeed(&t, *speed) != 0) return false;
  if (tcsetattr(fd_, TCSANOW, &t) != 0) return false;
  // tcsetattr succeeds when any part took; a driver may still have
  // refused the rate.
  termios check{};
  return tcgetattr(fd_, &check) == 0 && cfgetospeed(&check) == *speed;
}

bool PosixCommPort::SetCommTimeouts(const CommTimeouts& timeouts) {
  timeouts_ = timeouts;
  return true;
}

// The Win32 read time-outs:
//   interval MAXDWORD, both totals 0        return at once with what is there
//   interval and multiplier MAXDWORD,
//     0 < constant < MAXDWORD               return with the first byte, or
//                                           with none after the constant
//   otherwise                               total = multiplier x n + constant
//                                           (0: none); an interval other than
//                                           0 and MAXDWORD bounds the gap
//                                           after a byte
// A time-out is a success with fewer bytes; only the device fails a read.
bool PosixCommPort::ReadFile(std::uint8_t* buffer, std::uint32_t toRead, std::uint32_t& read) {
  read = 0;
  if (*gone_ != 0) return false;
  if (toRead == 0) return true;
  const CommTimeouts& t = timeouts_;
  const bool immediate = t.ReadIntervalTimeout == kMaxDword &&
                         t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0;
  const bool firstByte = t.ReadIntervalTimeout == kMaxDword &&
                         t.ReadTotalTimeoutMultiplier == kMaxDword &&
                         t.ReadTotalTimeoutConstant != 0 && t.ReadTotalTimeoutConstant != kMaxDword;
  const std::uint64_t start = NowUs();
  std::optional<std::uint64_t> deadline;
  if (immediate) {
    deadline = start;
  } else if (firstByte) {
    deadline = start + std::uint64_t{t.ReadTotalTimeoutConstant} * 1000u;
  } else {
    const std::uint64_t total =
        std::uint64_t{t.ReadTotalTimeoutMultiplier} * toRead + t.ReadTotalTimeoutConstant;
    if (total != 0) deadline = start + total * 1000u;
  }
  const bool hasInterval =
      !immediate && !firstByte && t.ReadIntervalTimeout != 0 && t.ReadIntervalTimeout != kMaxDword;
  std::uint64_t lastByte = start;
  // When the last read emptied the device, a read now would most likely
  // find nothing: bytes arriving one by one would cost a read, a poll and
  // a read each. Poll first then (poll returns at once if a byte came).
  bool pollFirst = drained_ && !immediate;
  bool looked = false;  // a read time-out never ends a call that has not read

  for (;;) {
    if (inStart_ == inEnd_ && !pollFirst) {
      // What the device has goes into the input queue at once: the reader
      // takes one byte per call, and a system call per byte would cost more
      // than the rest of the transfer together.
      const ssize_t r = ::read(fd_, in_.data(), in_.size());
      looked = true;
      if (r > 0) {
        inStart_ = 0;
        inEnd_ = static_cast<std::size_t>(r);
        drained_ = inEnd_ < in_.size();
      } else if (r == 0) {
        return Failed(ENODEV);  // hung up: the device is gone
      } else if (errno == EINTR) {
        continue;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        return Failed(errno);
      } else {
        drained_ = true;
      }
    }
    pollFirst = false;
    if (inStart_ < inEnd_) {
      const std::size_t n = std::min<std::size_t>(inEnd_ - inStart_, toRead - read);
      std::memcpy(buffer + read, in_.data() + inStart_, n);
      inStart_ += n;
      read += static_cast<std::uint32_t>(n);
      if (read == toRead || firstByte) return true;
      lastByte = NowUs();
      continue;
    }

    const std::uint64_t now = NowUs();
    std::optional<std::int64_t> waitMs;
    if (deadline) waitMs = MsUntil(*deadline, now);
    if (hasInterval && read > 0) {
      const std::int64_t gap = MsUntil(lastByte + std::uint64_t{t.ReadIntervalTimeout} * 1000u, now);
      waitMs = waitMs ? std::min(*waitMs, gap) : gap;
    }
    if (waitMs && *waitMs <= 0) {
      if (looked) return true;
      continue;
    }

    pollfd p{fd_, POLLIN, 0};
    const int pr = poll(&p, 1, PollTimeout(waitMs));
    if (pr < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (pr > 0 && HungUp(p.revents) && (p.revents & POLLIN) == 0) return Failed(ENODEV);
  }
}

// The Win32 write time-out: multiplier x n + constant ms (0: none). When it
// runs out the write succeeds with the count that went through.
bool PosixCommPort::WriteFile(const std::uint8_t* buffer, std::uint32_t toWrite,
                              std::uint32_t& written) {
  written = 0;
  if (*gone_ != 0) return false;
  const CommTimeouts& t = timeouts_;
  const std::uint64_t total =
      std::uint64_t{t.WriteTotalTimeoutMultiplier} * toWrite + t.WriteTotalTimeoutConstant;
  std::optional<std::uint64_t> deadline;
  if (total != 0) deadline = NowUs() + total * 1000u;

  while (written < toWrite) {
    const ssize_t r = ::write(fd_, buffer + written, toWrite - written);
    if (r > 0) {
      written += static_cast<std::uint32_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return Failed(errno);

    std::optional<std::int64_t> waitMs;
    if (deadline) {
      waitMs = MsUntil(*deadline, NowUs());
      if (*waitMs <= 0) return true;
    }
    pollfd p{fd_, POLLOUT, 0};
    const int pr = poll(&p, 1, PollTimeout(waitMs));
    if (pr < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (pr > 0 && HungUp(p.revents) && (p.revents & POLLOUT) == 0) return Failed(ENODEV);
  }
  return true;
}

void OutputQueueWatch::Begin(std::uint64_t nowUs) {
  last_ = -1;
  lastMoved_ = nowUs;
}

OutputQueueWatch::Step OutputQueueWatch::Look(int queued, std::uint64_t nowUs) {
  if (queued <= 0) {
    stuck_ = -1;
    return Step::Drain;
  }
  if (StillStuck(queued)) return Step::GiveUp;
  stuck_ = -1;
  if (queued != last_) {
    last_ = queued;
    lastMoved_ = nowUs;
  } else if (nowUs - lastMoved_ >= kStuckUs) {
    stuck_ = queued;
    return Step::GiveUp;
  }
  return Step::Wait;
}

bool PosixCommPort::WaitCommEvent(std::uint32_t& events) {
  events = 0;
  // Transmit-empty is the only event the link waits for; with it not in
  // the mask a Win32 wait would never end.
  if ((mask_ & kEvTxEmpty) == 0 || *gone_ != 0) return false;
  termios t{};
  const std::uint32_t rate = tcgetattr(fd_, &t) == 0 ? RateOfSpeed(cfgetospeed(&t)) : 0;
  outputQueue_.Begin(NowUs());
  for (;;) {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0) queued = 0;  // a driver without it: drain
    const OutputQueueWatch::Step step = outputQueue_.Look(queued, NowUs());
    if (step == OutputQueueWatch::Step::Drain) break;
    // The text stays handed over; the device may take it later.
    if (step == OutputQueueWatch::Step::GiveUp) return false;
    // About the time the queue needs at the line's rate, at most 1 ms: the
    // wait ends hardly later than the queue empties.
    const std::uint64_t needUs =
        rate != 0 ? std::uint64_t{10'000'000} * static_cast<unsigned>(queued) / rate : 1000;
    const timespec pause{0, static_cast<long>(std::clamp<std::uint64_t>(needUs, 100, 1000)) * 1000L};
    nanosleep(&pause, nullptr);
  }
  while (tcdrain(fd_) != 0)
    if (errno != EINTR) return Failed(errno);
  events = kEvTxEmpty;
  return true;
}

PosixPlatform::PosixPlatform(const std::map<int, std::string>& comDevices)
    : comDevices_(comDevices) {}

std::uint32_t PosixPlatform::TickCount() { return static_cast<std::uint32_t>(NowMs()); }

void PosixPlatform::PumpMessages(std::uint32_t maxBlockMs) {
  // A console has no message queue: blocking for messages is sleeping.
  // A wait ends when the tick counter has moved on by its length, so sleep
  // to that tick rather than a whole maxBlockMs from now: part of the
  // current tick has gone already, and a relative sleep would stretch
  // every wait of 1 ms, one per record, to two ticks now and then and to
  // more than a millisecond always.
  SleepTicks(maxBlockMs);
}

void PosixPlatform::Sleep(std::uint32_t ms) { SleepMs(ms); }

std::unique_ptr<CommPort> PosixPlatform::OpenComm(int portNumber) {
  // Each open reports its own cause: an earlier port's device that went
  // away is no fault of this one, even where it fails before any device.
  lastFailure_ = {};
  lastPath_.clear();
  lastGone_ = std::make_shared<int>(0);
  const std::string path = PosixDevicePath(portNumber, comDevices_);
  if (path.empty()) {
    lastFailure_ = {{}, OpenFaultText(OpenFault::NoDevice)};
    return nullptr;
  }
  lastPath_ = path;
  std::unique_ptr<PosixCommPort> port = PosixCommPort::Open(path);
  if (!port) {
    const int why = errno;  // before the user is looked up
    lastFailure_ = {path, PosixOpenReason(why, LoginName())};
    return nullptr;
  }
  port->KeepGoneErrorIn(lastGone_);
  return port;
}

OpenFailure PosixPlatform::LastPortFault() const {
  if (*lastGone_ == 0) return {};
  return {lastPath_, PosixGoneReason(*lastGone_)};
}

std::string PosixGoneReason(int error) {
  // A pulled USB cable is by far the usual cause of all three.
  if (error == ENODEV || error == ENXIO || error == EIO)
    return "urządzenie zostało odłączone lub przestało działać"_w1250;
  return "urządzenie przestało działać ("_w1250 + SystemErrorText(error) + ")";
}

std::string PosixOpenReason(int error, std::string_view user) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
      return OpenFaultText(OpenFault::NoDevice);
    case EBUSY:
    case EWOULDBLOCK:
      return OpenFaultText(OpenFault::Busy);
    case EACCES:
    case EPERM:
      // Serial devices belong to a group; the usual cure on Debian.
      return OpenFaultText(OpenFault::NoPermission) + "; dodaj użytkownika do grupy dialout ("_w1250 +
             "sudo adduser " + std::string(user) + " dialout) i zaloguj się ponownie"_w1250;
    case ENOTTY:
    case EISDIR:
      return OpenFaultText(OpenFault::NotSerial);
    default:
      return SystemErrorText(error);  // ours for the usual file troubles, else the system's
  }
}
