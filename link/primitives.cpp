#include "link/primitives.h"

#include <array>
#include <cstring>

void PumpWait(std::uint32_t ms) {
  Platform& platform = CurrentPlatform();
  const std::uint32_t start = platform.TickCount();
  for (;;) {
    // Unsigned difference: the counter's wrap to 0 neither ends the wait
    // early nor stretches it.
    const std::uint32_t elapsed = platform.TickCount() - start;
    if (elapsed >= ms) return;
    // Dispatch what is pending, then sleep until a message comes or the
    // time is up; a message wakes us only to dispatch it and look again.
    platform.PumpMessages(ms - elapsed);
  }
}

void SetDtr(CommPort& port, bool on) {
  port.EscapeCommFunction(on ? CommEscape::SetDtr : CommEscape::ClrDtr);  // no caller looks
}

void SetRts(CommPort& port, bool on) {
  port.EscapeCommFunction(on ? CommEscape::SetRts : CommEscape::ClrRts);  // no caller looks
}

namespace {

// The protocol's reply windows were set on Windows at its default timer:
// there the tick counter moves in steps of 15.625 ms and every empty poll
// lasts at least one step, so idle limit + 1 polls last at least that many
// steps. Collectors, docks and USB adapters are built to answer within
// them; on a fine clock the polls alone would make the windows 15 times
// shorter, and a reply that comes just after one is a record sent twice.
constexpr std::uint64_t kCoarseTickUs = 15625;

}  // namespace

std::uint32_t ReplyWindowMs(std::int32_t idleLimit) {
  if (idleLimit < 0) return 0;
  return static_cast<std::uint32_t>((static_cast<std::uint64_t>(idleLimit) + 1) * kCoarseTickUs / 1000);
}

namespace {

// Goes on with a line whose first bytes may already be in `line`; until a
// byte comes, silence is awaited with firstIdleLimit.
std::string GatherLine(CommPort& port, std::string line, std::int32_t lengthLimit, std::int32_t idleLimit,
                       std::int32_t firstIdleLimit, const std::atomic<bool>* giveUp, bool* readFailed) {
  Platform& platform = CurrentPlatform();
  bool anyByte = !line.empty();
  std::uint32_t idle = 0;
  std::uint32_t lastByteAt = platform.TickCount();  // or the start
  if (readFailed) *readFailed = false;
  const bool ended = !line.empty() && (line.back() == 13 || static_cast<std::int64_t>(line.size()) >= lengthLimit);
  while (!ended) {
    std::uint8_t byte = 0;
    std::uint32_t got = 0;
    if (!port.ReadFile(&byte, 1, got)) {
      if (readFailed) *readFailed = true;
      return {};  // what was gathered is dropped
    }
    bool endOfLine = false;
    bool silent = false;
    if (got > 0) {
      line.push_back(static_cast<char>(byte));
      anyByte = true;
      idle = 0;
      lastByteAt = platform.TickCount();
      endOfLine = byte == 13;
    } else {
      PumpWait(1);
      if (giveUp && *giveUp) return {};
      ++idle;
      // The unsigned idle count and the signed limit compare as 64-bit
      // numbers, so a negative limit ends the line rather than wrapping.
      const std::int32_t limit = anyByte ? idleLimit : firstIdleLimit;
      silent = static_cast<std::int64_t>(idle) > limit && platform.TickCount() - lastByteAt >= ReplyWindowMs(limit);
    }
    if (endOfLine || static_cast<std::int64_t>(line.size()) >= lengthLimit || silent) break;
  }
  // The last byte goes on every kind of end: the CR, the limit-th byte, or
  // the last byte before the silence.
  if (!line.empty()) line.pop_back();
  return line;
}

}  // namespace

std::string ReceiveLine(CommPort& port, std::int32_t lengthLimit, std::int32_t idleLimit,
                        const std::atomic<bool>* giveUp, bool* readFailed) {
  return GatherLine(port, {}, lengthLimit, idleLimit, idleLimit, giveUp, readFailed);
}

std::string ReceiveAwaitedLine(CommPort& port, std::int32_t lengthLimit, std::int32_t idleLimit,
                               std::int32_t firstIdleLimit, const std::atomic<bool>* giveUp, bool* readFailed) {
  return GatherLine(port, {}, lengthLimit, idleLimit, firstIdleLimit, giveUp, readFailed);
}

std::optional<std::string> ReceiveWaitingLine(CommPort& port, std::int32_t lengthLimit,
                                              std::int32_t idleLimit) {
  std::uint8_t byte = 0;
  std::uint32_t got = 0;
  if (!port.ReadFile(&byte, 1, got) || got == 0) return std::nullopt;
  return GatherLine(port, std::string(1, static_cast<char>(byte)), lengthLimit, idleLimit, idleLimit, nullptr,
                    nullptr);
}

std::string DrainUntilQuiet(CommPort& port, std::uint32_t quietMs, std::uint32_t limitMs) {
  Platform& platform = CurrentPlatform();
  const std::uint32_t start = platform.TickCount();
  std::uint32_t lastByteAt = start;
  std::string dropped;
  for (;;) {
    std::uint8_t byte = 0;
    std::uint32_t got = 0;
    if (!port.ReadFile(&byte, 1, got)) break;
    const std::uint32_t now = platform.TickCount();
    if (got > 0) {
      dropped.push_back(static_cast<char>(byte));
      lastByteAt = now;
    } else if (now - lastByteAt >= quietMs) {
      break;
    } else {
      PumpWait(1);
    }
    if (now - start >= limitMs) break;
  }
  return dropped;
}

bool SendText(CommPort& port, std::string_view text, bool wait) {
  port.SetCommMask(kEvTxEmpty);  // ignored: WaitCommEvent then simply fails
  // A longer text would not fit the writer's buffer; cutting it would put
  // a damaged frame on the wire, so nothing goes out at all.
  if (text.size() > kSendTextCapacity) return false;
  std::array<std::uint8_t, kSendTextCapacity> buffer;
  std::memcpy(buffer.data(), text.data(), text.size());
  if (text.empty()) return true;
  const auto length = static_cast<std::uint32_t>(text.size());
  std::uint32_t written = 0;
  if (!port.WriteFile(buffer.data(), length, written) || written < length) return false;
  if (wait) {
    std::uint32_t events = 0;
    port.WaitCommEvent(events);  // ignored: the text has been handed over either way
  }
  return true;
}
