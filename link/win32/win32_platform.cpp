#include "link/win32/win32_platform.h"

#include "platform/windows_api.h"

#include <mmsystem.h>  // the 1 ms timer: left out by WIN32_LEAN_AND_MEAN

#include "link/win32/message_pump.h"
#include "polish/system_error_text.h"

namespace {

static_assert(static_cast<DWORD>(CommEscape::SetRts) == SETRTS);
static_assert(static_cast<DWORD>(CommEscape::ClrRts) == CLRRTS);
static_assert(static_cast<DWORD>(CommEscape::SetDtr) == SETDTR);
static_assert(static_cast<DWORD>(CommEscape::ClrDtr) == CLRDTR);
static_assert(kEvTxEmpty == EV_TXEMPTY);
static_assert(kMaxDword == MAXDWORD);
static_assert(kNoParity == NOPARITY && kOddParity == ODDPARITY && kEvenParity == EVENPARITY &&
              kMarkParity == MARKPARITY && kSpaceParity == SPACEPARITY);
static_assert(kOneStopBit == ONESTOPBIT && kOne5StopBits == ONE5STOPBITS &&
              kTwoStopBits == TWOSTOPBITS);

class Win32CommPort : public CommPort {
 public:
  explicit Win32CommPort(HANDLE handle) : handle_(handle) {}
  ~Win32CommPort() override { CloseHandle(handle_); }

  bool SetupComm(std::uint32_t inQueue, std::uint32_t outQueue) override {
    return ::SetupComm(handle_, inQueue, outQueue) != FALSE;
  }

  bool SetCommMask(std::uint32_t mask) override { return ::SetCommMask(handle_, mask) != FALSE; }

  bool EscapeCommFunction(CommEscape func) override {
    return ::EscapeCommFunction(handle_, static_cast<DWORD>(func)) != FALSE;
  }

  bool GetCommState(Dcb& dcb) override {
    DCB real{};
    real.DCBlength = sizeof real;
    if (!::GetCommState(handle_, &real)) return false;
    full_ = real;
    haveFull_ = true;
    dcb.BaudRate = real.BaudRate;
    dcb.ByteSize = real.ByteSize;
    dcb.Parity = real.Parity;
    dcb.StopBits = real.StopBits;
    return true;
  }

  // Our Dcb holds only the fields a mode text sets; the rest of the driver's
  // block is the one GetCommState read (or reads now), so settings we do not
  // name stay as the driver has them.
  bool SetCommState(const Dcb& dcb) override {
    DCB real = full_;
    if (!haveFull_) {
      real = DCB{};
      real.DCBlength = sizeof real;
      if (!::GetCommState(handle_, &real)) {
        real = DCB{};
        real.DCBlength = sizeof real;
        real.fBinary = TRUE;
      }
    }
    real.BaudRate = dcb.BaudRate;
    real.ByteSize = dcb.ByteSize;
    real.Parity = dcb.Parity;
    real.StopBits = dcb.StopBits;
    real.fParity = dcb.Parity != NOPARITY;
    // What a mode text without flow keys does to a block: no XON/XOFF, no
    // hardware handshake, DTR and RTS under the program's control.
    real.fOutX = FALSE;
    real.fInX = FALSE;
    real.fOutxCtsFlow = FALSE;
    real.fOutxDsrFlow = FALSE;
    real.fDtrControl = DTR_CONTROL_ENABLE;
    real.fRtsControl = RTS_CONTROL_ENABLE;
    if (!::SetCommState(handle_, &real)) return false;
    full_ = real;
    haveFull_ = true;
    return true;
  }

  bool SetCommTimeouts(const CommTimeouts& t) override {
    COMMTIMEOUTS real{};
    real.ReadIntervalTimeout = t.ReadIntervalTimeout;
    real.ReadTotalTimeoutMultiplier = t.ReadTotalTimeoutMultiplier;
    real.ReadTotalTimeoutConstant = t.ReadTotalTimeoutConstant;
    real.WriteTotalTimeoutMultiplier = t.WriteTotalTimeoutMultiplier;
    real.WriteTotalTimeoutConstant = t.WriteTotalTimeoutConstant;
    return ::SetCommTimeouts(handle_, &real) != FALSE;
  }

  bool ReadFile(std::uint8_t* buffer, std::uint32_t toRead, std::uint32_t& read) override {
    DWORD n = 0;
    const BOOL ok = ::ReadFile(handle_, buffer, toRead, &n, nullptr);
    read = n;
    return ok != FALSE;
  }

  bool WriteFile(const std::uint8_t* buffer, std::uint32_t toWrite,
                 std::uint32_t& written) override {
    DWORD n = 0;
    const BOOL ok = ::WriteFile(handle_, buffer, toWrite, &n, nullptr);
    written = n;
    return ok != FALSE;
  }

  bool WaitCommEvent(std::uint32_t& events) override {
    DWORD e = 0;
    const BOOL ok = ::WaitCommEvent(handle_, &e, nullptr);
    events = e;
    return ok != FALSE;
  }

 private:
  HANDLE handle_;
  DCB full_{};
  bool haveFull_ = false;
};

}  // namespace

// At its default timer Windows moves GetTickCount in steps of 15.625 ms and
// ends every short wait on such a step, so each 1 ms wait of the link would
// last up to 15.6 ms. A 1 ms timer for the program's life, and a counter
// that follows it, make a 1 ms wait last 1 ms; the reply windows keep their
// length by themselves (ReceiveLine).
Win32Platform::Win32Platform() { timeBeginPeriod(1); }
Win32Platform::~Win32Platform() { timeEndPeriod(1); }

std::uint32_t Win32Platform::TickCount() { return timeGetTime(); }

void Win32Platform::PumpMessages(std::uint32_t maxBlockMs) {
  if (!PumpPendingMessages(nullptr, quitCode_)) quitRequested_ = true;
  WaitForMessages(maxBlockMs);
}

void Win32Platform::Sleep(std::uint32_t ms) { ::Sleep(ms); }

std::unique_ptr<CommPort> Win32Platform::OpenComm(int portNumber) {
  return OpenDevice(CollectorDeviceName(portNumber));
}

std::unique_ptr<CommPort> Win32Platform::OpenDevice(const std::string& deviceName) {
  // A trailing colon is part of the DOS names only ("COM3:"); in the device
  // namespace "\\.\COM12:" names nothing, and ports from 10 on would never
  // open. The colon is dropped there.
  std::string name = deviceName;
  if (name.size() > 5 && name.compare(0, 4, "\\\\.\\") == 0 && name.back() == ':')
    name.pop_back();
  HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    lastFailure_ = {{}, Win32OpenReason(GetLastError())};
    return nullptr;
  }
  return std::make_unique<Win32CommPort>(h);
}

std::string Win32OpenReason(std::uint32_t error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_BAD_UNIT:
      return OpenFaultText(OpenFault::NoDevice);
    // A port another program holds is refused as access denied.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_BUSY:
      return OpenFaultText(OpenFault::Busy);
    default:
      return WindowsErrorText(error);
  }
}
