// The termios backend on a UART's own driver: runs inside the virtual
// machine (tests/vm), on the guest's /dev/ttyS1, a 16550A whose far side is
// a pseudo-terminal on the host. What a pseudo-terminal cannot show is
// checked here: the modem lines, the driver's low-latency flag, the
// transmitter draining, exclusive use against other users.
//
//   vm_guest_tests            the tests
//   vm_guest_tests hold PATH  opens PATH as the program does, prints
//                             "held", keeps it until its input ends
//   vm_guest_tests flags PATH prints "low_latency=0" or "=1": the driver's
//                             flag, read beside whoever holds the port
//   vm_guest_tests line PATH  prints the line the driver keeps ("115200 8N1",
//                             "raw" when nothing is translated), read beside
//                             whoever holds the port
//   vm_guest_tests lowlatency PATH
//                             opens PATH as the program does and prints the
//                             driver's answer to the low-latency request
//                             ("granted", "already on", "refused")
//   vm_guest_tests stuck PATH on a device that takes nothing (a gadget no
//                             one serves): three texts sent as the link
//                             sends them, each followed by the transmit-
//                             empty wait; prints "@vm stuck N ok MS" for each
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/serial.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "link/posix/posix_platform.h"
#include "link/primitives.h"

namespace {

constexpr const char* kUart = "/dev/ttyS1";

// TIOCM_LOOP of the kernel's termios header, which glibc's leave out.
constexpr int kTiocmLoop = 0x8000;

// A second descriptor on the UART, to look at it from beside the port as
// another program would. Root passes the port's TIOCEXCL; it takes no lock.
class Observer {
 public:
  Observer() : fd_(open(kUart, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
  ~Observer() {
    if (fd_ >= 0) close(fd_);
  }
  Observer(const Observer&) = delete;
  Observer& operator=(const Observer&) = delete;
  bool IsOpen() const { return fd_ >= 0; }

  int ModemBits() const {
    int bits = 0;
    EXPECT_EQ(ioctl(fd_, TIOCMGET, &bits), 0) << errno;
    return bits;
  }
  // With the UART looping back, its modem inputs read its own outputs:
  // DSR is DTR, CTS is RTS, as the chip's registers hold them.
  int LoopedBackBits() const {
    int loop = kTiocmLoop;
    EXPECT_EQ(ioctl(fd_, TIOCMBIS, &loop), 0) << errno;
    const int bits = ModemBits();
    EXPECT_EQ(ioctl(fd_, TIOCMBIC, &loop), 0) << errno;
    return bits;
  }
  int SerialFlags() const {
    serial_struct s{};
    EXPECT_EQ(ioctl(fd_, TIOCGSERIAL, &s), 0) << errno;
    return s.flags;
  }
  void SetLowLatency(bool on) const {
    serial_struct s{};
    ASSERT_EQ(ioctl(fd_, TIOCGSERIAL, &s), 0) << errno;
    s.flags = on ? s.flags | ASYNC_LOW_LATENCY : s.flags & ~ASYNC_LOW_LATENCY;
    ASSERT_EQ(ioctl(fd_, TIOCSSERIAL, &s), 0) << errno;
  }
  bool TransmitterEmpty() const {
    unsigned int lsr = 0;
    EXPECT_EQ(ioctl(fd_, TIOCSERGETLSR, &lsr), 0) << errno;
    return (lsr & TIOCSER_TEMT) != 0;
  }

 private:
  int fd_;
};

class UartTest : public ::testing::Test {
 protected:
  void SetUp() override { SetPlatform(&platform_); }
  void TearDown() override { SetPlatform(nullptr); }

  std::unique_ptr<PosixCommPort> OpenUart() { return PosixCommPort::Open(kUart); }

  std::map<int, std::string> devices_;
  PosixPlatform platform_{devices_};
};

TEST_F(UartTest, ModemLinesFollowSetDtrAndSetRts) {
  auto port = OpenUart();
  ASSERT_TRUE(port);
  Observer uart;
  ASSERT_TRUE(uart.IsOpen());
  const struct {
    bool dtr;
    bool rts;
  } states[] = {{false, false}, {true, false}, {true, true}, {false, true}, {false, false}};
  for (const auto& s : states) {
    SCOPED_TRACE(testing::Message() << "DTR " << s.dtr << " RTS " << s.rts);
    SetDtr(*port, s.dtr);
    SetRts(*port, s.rts);
    const int driver = uart.ModemBits();
    EXPECT_EQ((driver & TIOCM_DTR) != 0, s.dtr);
    EXPECT_EQ((driver & TIOCM_RTS) != 0, s.rts);
    const int chip = uart.LoopedBackBits();
    EXPECT_EQ((chip & TIOCM_DSR) != 0, s.dtr);
    EXPECT_EQ((chip & TIOCM_CTS) != 0, s.rts);
  }
}

TEST_F(UartTest, LowLatencyIsAskedForWhileOpenAndTheOldFlagsComeBack) {
  Observer uart;
  ASSERT_TRUE(uart.IsOpen());
  const struct {
    bool before;
    PosixCommPort::LowLatency answer;
  } cases[] = {{false, PosixCommPort::LowLatency::Granted},
               {true, PosixCommPort::LowLatency::AlreadyOn}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "low latency before: " << c.before);
    uart.SetLowLatency(c.before);
    const int flagsBefore = uart.SerialFlags();
    {
      auto port = OpenUart();
      ASSERT_TRUE(port);
      EXPECT_EQ(port->LowLatencyAnswer(), c.answer);
      EXPECT_EQ(uart.SerialFlags(), flagsBefore | ASYNC_LOW_LATENCY);
    }
    EXPECT_EQ(uart.SerialFlags(), flagsBefore);
  }
  uart.SetLowLatency(false);
}

// A pseudo-terminal takes any rate termios can name; a 16550A on its
// 1.8432 MHz clock makes none above 115200. A rate it cannot make must fail
// SetCommState and leave the line as it was, as a Win32 driver does.
TEST_F(UartTest, RatesTheChipCannotMakeAreRefusedAndTheLineKeepsItsRate) {
  auto port = OpenUart();
  ASSERT_TRUE(port);
  const struct {
    std::uint32_t rate;
    bool made;
  } cases[] = {{9600, true}, {19200, true}, {38400, true}, {57600, true}, {115200, true},
               {4800, true}, {230400, false}, {460800, false}};
  std::uint32_t current = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate);
    Dcb dcb;
    ASSERT_TRUE(port->GetCommState(dcb));
    dcb.BaudRate = c.rate;
    EXPECT_EQ(port->SetCommState(dcb), c.made);
    if (c.made) current = c.rate;
    ASSERT_TRUE(port->GetCommState(dcb));
    EXPECT_EQ(dcb.BaudRate, current);
  }
}

// The host reads nothing until told to (see vm_serial.py, "port"): what
// the port writes fills the line, the driver and the chip. WaitCommEvent
// must return only when the last byte has left the chip's shift register.
TEST_F(UartTest, TransmitEmptyWaitReturnsOnlyAfterTheLastByteLeft) {
  auto port = OpenUart();
  ASSERT_TRUE(port);
  Dcb dcb;
  ASSERT_TRUE(port->GetCommState(dcb));
  ASSERT_TRUE(BuildCommDCB("baud=9600 parity=n data=8 stop=1", dcb));
  ASSERT_TRUE(port->SetCommState(dcb));
  ASSERT_TRUE(port->SetCommTimeouts({kMaxDword, 0, 0, 0, 300}));
  ASSERT_TRUE(port->SetCommMask(kEvTxEmpty));
  Observer uart;
  ASSERT_TRUE(uart.IsOpen());

  // Bytes numbered modulo 251, so that the host sees a lost or doubled one.
  std::vector<std::uint8_t> chunk(4096);
  std::uint64_t total = 0;
  for (;;) {
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::uint8_t>((total + i) % 251);
    std::uint32_t written = 0;
    ASSERT_TRUE(port->WriteFile(chunk.data(), static_cast<std::uint32_t>(chunk.size()), written));
    total += written;
    if (written < chunk.size()) break;  // the write time-out: all is full
    ASSERT_LT(total, 4u << 20) << "the host took everything: nothing is in flight";
  }
  EXPECT_FALSE(uart.TransmitterEmpty()) << "bytes in flight, yet the transmitter is empty";

  std::cout << "@vm peer drain " << total << std::endl;
  std::uint32_t events = 0;
  ASSERT_TRUE(port->WaitCommEvent(events));
  EXPECT_EQ(events, kEvTxEmpty);
  EXPECT_TRUE(uart.TransmitterEmpty()) << "the wait returned before the transmitter was empty";
}

TEST_F(UartTest, SecondOpenerIsRefusedUntilThePortCloses) {
  auto port = OpenUart();
  ASSERT_TRUE(port);
  EXPECT_EQ(OpenUart(), nullptr);  // the lock stops even root

  // A program that takes no lock, run by a user, meets the exclusive flag.
  ASSERT_EQ(chmod(kUart, 0666), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(1000) != 0 || setuid(1000) != 0) _exit(2);
    const int fd = open(kUart, O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd < 0 && errno == EBUSY ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a user opened the held port";

  port.reset();
  EXPECT_TRUE(OpenUart());
}

int Hold(const char* path) {
  auto port = PosixCommPort::Open(path);
  if (!port) {
    std::cout << "not held" << std::endl;
    return 1;
  }
  std::cout << "held" << std::endl;
  char c;
  while (read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}

// Root passes the exclusive flag, and no lock is taken: the holder is not
// disturbed.
int Flags(const char* path) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  serial_struct s{};
  if (fd < 0 || ioctl(fd, TIOCGSERIAL, &s) != 0) {
    std::cout << "low_latency=?" << std::endl;
    return 1;
  }
  close(fd);
  std::cout << "low_latency=" << ((s.flags & ASYNC_LOW_LATENCY) != 0 ? 1 : 0) << std::endl;
  return 0;
}

int Line(const char* path) {
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  termios t{};
  if (fd < 0 || tcgetattr(fd, &t) != 0) {
    std::cout << "?" << std::endl;
    return 1;
  }
  close(fd);
  static const struct {
    speed_t speed;
    const char* rate;
  } kRates[] = {{B9600, "9600"}, {B19200, "19200"}, {B38400, "38400"}, {B57600, "57600"}, {B115200, "115200"}};
  const char* rate = "other";
  for (const auto& r : kRates)
    if (cfgetospeed(&t) == r.speed) rate = r.rate;
  const int bits = (t.c_cflag & CSIZE) == CS8 ? 8 : (t.c_cflag & CSIZE) == CS7 ? 7 : (t.c_cflag & CSIZE) == CS6 ? 6 : 5;
  const char parity = (t.c_cflag & PARENB) == 0 ? 'N' : (t.c_cflag & PARODD) != 0 ? 'O' : 'E';
  const bool raw = (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_oflag & OPOST) == 0 &&
                   (t.c_iflag & (ICRNL | IXON)) == 0;
  std::cout << rate << " " << bits << parity << ((t.c_cflag & CSTOPB) != 0 ? 2 : 1) << (raw ? " raw" : " cooked")
            << std::endl;
  return 0;
}

int LowLatencyAnswer(const char* path) {
  auto port = PosixCommPort::Open(path);
  if (!port) {
    std::cout << "not opened" << std::endl;
    return 1;
  }
  switch (port->LowLatencyAnswer()) {
    case PosixCommPort::LowLatency::Granted: std::cout << "granted" << std::endl; break;
    case PosixCommPort::LowLatency::AlreadyOn: std::cout << "already on" << std::endl; break;
    case PosixCommPort::LowLatency::Refused: std::cout << "refused" << std::endl; break;
  }
  return 0;
}

std::int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

int Stuck(const char* path) {
  auto port = PosixCommPort::Open(path);
  if (!port) {
    std::cout << "not opened" << std::endl;
    return 1;
  }
  // The close would wait for the driver's closing time (cdc-acm: 30 s) for
  // what the device never takes; root may shorten it, as this test may.
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  serial_struct s{};
  if (fd >= 0 && ioctl(fd, TIOCGSERIAL, &s) == 0) {
    s.closing_wait = ASYNC_CLOSING_WAIT_NONE;
    ioctl(fd, TIOCSSERIAL, &s);
  }
  if (fd >= 0) close(fd);
  port->SetCommTimeouts({kMaxDword, 0, 5, 5, 50});
  for (int i = 1; i <= 3; ++i) {
    const std::int64_t start = NowMs();
    port->SetCommMask(kEvTxEmpty);
    std::uint32_t written = 0;
    const std::uint8_t text[] = {'N', 'A', 'K', '\r'};
    port->WriteFile(text, sizeof text, written);
    std::uint32_t events = 0;
    const bool ok = port->WaitCommEvent(events);
    std::cout << "@vm stuck " << i << " " << ok << " " << NowMs() - start << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "hold") return Hold(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "flags") return Flags(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "line") return Line(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "stuck") return Stuck(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "lowlatency") return LowLatencyAnswer(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
