// The platform seam of the collector link.
//
//   CommPort       an open COM device; one method per communication call, each
//                  returning success or failure as the Win32 call does. The
//                  destructor closes the device.
//   Dcb            the part of the device-control block the link uses.
//   CommTimeouts   the five COMMTIMEOUTS fields, in milliseconds.
//   BuildCommDCB   applies a mode text "baud=9600 parity=n data=8 stop=1".
//   Platform       tick counter, message pump, plain sleep, opening a COM
//                  port by its number and why the last open failed.
//   CollectorDeviceName
//                  the Windows name of a COM port number.
//   OpenFailure    that why: the device tried and the reason in words; also
//                  why an open port stopped working.
//   CurrentPlatform / SetPlatform
//                  the one platform in use: the program sets the real one at
//                  start, tests put a simulated one in its place.
//
// Backends: link/posix (termios), link/win32 (Win32 calls), and the simulated
// port of the tests. Everything above this header is the same on all three.
//
// Names avoid the Win32 macros (SETDTR, EV_TXEMPTY, BuildCommDCB -> ...A):
// the Win32 sources include <windows.h> through platform/windows_api.h,
// which takes the BuildCommDCB macro back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// EscapeCommFunction codes, with the Win32 values.
enum class CommEscape : std::uint32_t {
  SetRts = 3,
  ClrRts = 4,
  SetDtr = 5,
  ClrDtr = 6,
};

// SetCommMask / WaitCommEvent bits, with the Win32 values.
inline constexpr std::uint32_t kEvTxEmpty = 0x0004;

inline constexpr std::uint32_t kMaxDword = 0xFFFFFFFFu;

// Parity and stop-bit codes, with the Win32 values.
inline constexpr std::uint8_t kNoParity = 0;
inline constexpr std::uint8_t kOddParity = 1;
inline constexpr std::uint8_t kEvenParity = 2;
inline constexpr std::uint8_t kMarkParity = 3;
inline constexpr std::uint8_t kSpaceParity = 4;
inline constexpr std::uint8_t kOneStopBit = 0;
inline constexpr std::uint8_t kOne5StopBits = 1;
inline constexpr std::uint8_t kTwoStopBits = 2;

struct Dcb {
  std::uint32_t BaudRate = 0;
  std::uint8_t ByteSize = 0;
  std::uint8_t Parity = 0;
  std::uint8_t StopBits = 0;
  bool operator==(const Dcb&) const = default;
};

struct CommTimeouts {
  std::uint32_t ReadIntervalTimeout = 0;
  std::uint32_t ReadTotalTimeoutMultiplier = 0;
  std::uint32_t ReadTotalTimeoutConstant = 0;
  std::uint32_t WriteTotalTimeoutMultiplier = 0;
  std::uint32_t WriteTotalTimeoutConstant = 0;
  bool operator==(const CommTimeouts&) const = default;
};

// Applies a mode text to dcb. Keys "baud=", "parity=" (n, o, e, m, s),
// "data=" (5..8) and "stop=" (1, 1.5, 2), separated by blanks, any subset,
// each once. Fails, leaving dcb unchanged, on a text it cannot read: an
// unknown key, a rate of 0, a letter where a number belongs.
bool BuildCommDCB(std::string_view mode, Dcb& dcb);

class CommPort {
 public:
  virtual ~CommPort() = default;
  CommPort() = default;
  CommPort(const CommPort&) = delete;
  CommPort& operator=(const CommPort&) = delete;

  virtual bool SetupComm(std::uint32_t inQueue, std::uint32_t outQueue) = 0;
  virtual bool SetCommMask(std::uint32_t mask) = 0;
  virtual bool EscapeCommFunction(CommEscape func) = 0;
  virtual bool GetCommState(Dcb& dcb) = 0;
  virtual bool SetCommState(const Dcb& dcb) = 0;
  virtual bool SetCommTimeouts(const CommTimeouts& timeouts) = 0;
  // Synchronous: returns within the read time-outs with up to toRead bytes.
  virtual bool ReadFile(std::uint8_t* buffer, std::uint32_t toRead, std::uint32_t& read) = 0;
  // Synchronous: returns within the write time-outs with the count written.
  virtual bool WriteFile(const std::uint8_t* buffer, std::uint32_t toWrite,
                         std::uint32_t& written) = 0;
  // Blocks until an event of the mask occurs (here: transmit-empty).
  virtual bool WaitCommEvent(std::uint32_t& events) = 0;
};

// "COM3:" below 10, "\\.\COM12:" from 10 on: the name Windows opens a
// port by (from COM10 on the short name is not reachable; the device
// namespace is).
std::string CollectorDeviceName(int portNumber);

// Why a device could not be opened, as the backend found it.
struct OpenFailure {
  // The device the COM number stood for ("/dev/ttyUSB0"); empty where the
  // port's name is the device (Windows).
  std::string device;
  // Polish, Windows-1250: the usual causes in the program's own words, the
  // system's text for the others.
  std::string reason;
};

// The usual causes, in the words both backends use.
enum class OpenFault { NoDevice, Busy, NoPermission, NotSerial };
std::string OpenFaultText(OpenFault fault);

class Platform {
 public:
  virtual ~Platform() = default;
  // Milliseconds, unsigned 32-bit, wraps around to 0.
  virtual std::uint32_t TickCount() = 0;
  // Dispatches the pending messages, then blocks for new ones up to
  // maxBlockMs (0: does not block).
  virtual void PumpMessages(std::uint32_t maxBlockMs) = 0;
  // A plain sleep: dispatches nothing.
  virtual void Sleep(std::uint32_t ms) = 0;
  // Opens COM port portNumber for exclusive use: the backend turns the
  // number into its device. nullptr when it cannot be opened.
  virtual std::unique_ptr<CommPort> OpenComm(int portNumber) = 0;
  // Why the last OpenComm that gave nullptr failed.
  virtual OpenFailure LastOpenFailure() const = 0;
  // Why the port opened last stopped working (its device gone); an empty
  // reason while it works, or where the backend cannot tell.
  virtual OpenFailure LastPortFault() const { return {}; }
};

// A window's platform: the clock, the sleep and the ports of the system's
// own platform (base, which outlives it), and the window's message pump.
class PlatformWithOwnPump : public Platform {
 public:
  explicit PlatformWithOwnPump(Platform& base) : base_(base) {}
  std::uint32_t TickCount() override { return base_.TickCount(); }
  void Sleep(std::uint32_t ms) override { base_.Sleep(ms); }
  std::unique_ptr<CommPort> OpenComm(int portNumber) override { return base_.OpenComm(portNumber); }
  OpenFailure LastOpenFailure() const override { return base_.LastOpenFailure(); }
  OpenFailure LastPortFault() const override { return base_.LastPortFault(); }

 private:
  Platform& base_;
};

// The platform in use. Set once at start by the program (or by a test);
// the caller keeps ownership. CurrentPlatform throws std::logic_error when
// none is set.
Platform& CurrentPlatform();
void SetPlatform(Platform* platform);
