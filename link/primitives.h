// Serial port primitives: the wait, the two modem lines, one line in, one
// text out. None of them reports anything.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/comm.h"

// Waits until the tick counter shows at least ms more, dispatching pending
// messages on every turn; 0 returns before dispatching anything. Blocks in
// Platform::PumpMessages for the time left rather than spinning.
void PumpWait(std::uint32_t ms);

void SetDtr(CommPort& port, bool on);
void SetRts(CommPort& port, bool on);

// One line without its last byte (normally the CR); empty on a failed read.
// Silence ends it after idleLimit + 1 empty polls in a row and at least
// ReplyWindowMs(idleLimit) without a byte. With giveUp, the line also ends,
// empty, once *giveUp is set during a wait.
// With readFailed, tells whether the line ended on a failed read.
std::string ReceiveLine(CommPort& port, std::int32_t lengthLimit, std::int32_t idleLimit,
                        const std::atomic<bool>* giveUp = nullptr, bool* readFailed = nullptr);
// As ReceiveLine, but the first byte is awaited with firstIdleLimit.
std::string ReceiveAwaitedLine(CommPort& port, std::int32_t lengthLimit, std::int32_t idleLimit,
                               std::int32_t firstIdleLimit, const std::atomic<bool>* giveUp = nullptr,
                               bool* readFailed = nullptr);

// A line that has already begun to arrive: one poll, and when it brings a
// byte, the rest of the line as ReceiveLine reads it; nothing otherwise.
std::optional<std::string> ReceiveWaitingLine(CommPort& port, std::int32_t lengthLimit,
                                              std::int32_t idleLimit);

// Reads and drops bytes until none has come for quietMs, or for limitMs in
// all, or a read fails; returns what it dropped.
std::string DrainUntilQuiet(CommPort& port, std::uint32_t quietMs, std::uint32_t limitMs);

// The reply window of an idle limit: how long ReceiveLine waits in silence.
std::uint32_t ReplyWindowMs(std::int32_t idleLimit);

// Longest text one SendText call carries.
inline constexpr std::size_t kSendTextCapacity = 256;

// Writes text in one call and, with wait, returns after it left the port.
// A text over kSendTextCapacity bytes is refused: nothing is written.
// True when the whole text was handed to the port.
bool SendText(CommPort& port, std::string_view text, bool wait);
