// Interrupts of an unattended transfer: Ctrl+C, a closed terminal, kill
// (on Windows: Ctrl+C, Ctrl+Break, the console closed).
//
//   InterruptGuard        while one lives, the first interrupt sets
//                         StopRequested so the transfer ends at its next
//                         check, and is remembered; a second one ends the
//                         process at once (on Windows the console closing
//                         never does: the process is held for the save)
//   TransferInterrupted   an interrupt came while a guard lived
//   InterruptedText       the "ERR: " text the run reports for it
#pragma once

#include <string>

class InterruptGuard {
 public:
  InterruptGuard();
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

bool TransferInterrupted();

std::string InterruptedText();
