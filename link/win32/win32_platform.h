// The Windows backend of the link: the Win32 communication calls, the tick
// counter and the thread's message queue.
//
//   Win32Platform  Platform over a 1 ms clock (the timer resolution raised
//                  while it lives), PeekMessage/DispatchMessage
//                  with MsgWaitForMultipleObjects, Sleep and CreateFileA;
//                  OpenComm gives a CommPort whose methods are the Win32
//                  calls of the same names on the device's handle
//                  (synchronous, no overlapped I/O), closed by its
//                  destructor.
//   Win32OpenReason  why CreateFileA failed, from GetLastError, in words
//
// This header does not include <windows.h>, so the link's names stay free
// of its macros.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "link/comm.h"

// The reason for an open that failed with the system error code error.
std::string Win32OpenReason(std::uint32_t error);

class Win32Platform : public Platform {
 public:
  Win32Platform();
  ~Win32Platform() override;
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;
  std::uint32_t TickCount() override;
  // A WM_QUIT met here is not dispatched; it is noted, and QuitRequested()
  // and QuitCode() tell of it.
  void PumpMessages(std::uint32_t maxBlockMs) override;
  void Sleep(std::uint32_t ms) override;
  // OpenDevice(CollectorDeviceName(portNumber)).
  std::unique_ptr<CommPort> OpenComm(int portNumber) override;
  // CreateFileA on the name ("COM3:", "\\.\COM12:"; the colon of a
  // "\\.\" name dropped, as that namespace has no such names), read and
  // write, share mode 0, OPEN_EXISTING; nullptr when that fails
  // (GetLastError tells why).
  std::unique_ptr<CommPort> OpenDevice(const std::string& deviceName);
  OpenFailure LastOpenFailure() const override { return lastFailure_; }

  bool QuitRequested() const { return quitRequested_; }
  int QuitCode() const { return quitCode_; }

 private:
  bool quitRequested_ = false;
  int quitCode_ = 0;
  OpenFailure lastFailure_;
};
