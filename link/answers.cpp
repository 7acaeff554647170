#include "link/answers.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "link/primitives.h"

namespace {

// The lateness cap, and how long a damaged answer that never goes quiet is
// skipped.
std::uint32_t LatenessCapMs() { return ReplyWindowMs(kHandshakeIdleLimit); }

// The shortest idle limit whose reply window lasts ms, at most limit.
std::int32_t IdleLimitWithin(std::uint32_t ms, std::int32_t limit) {
  std::int32_t idle = 0;
  while (idle < limit && ReplyWindowMs(idle) < ms) ++idle;
  return idle;
}

}  // namespace

std::int32_t StretchedIdleLimit(std::int32_t idleLimit, std::uint32_t latenessMs) {
  // Whole polls only: a lateness within one adds nothing, and a prompt
  // collector's windows stay as they are.
  const std::uint32_t ms = ReplyWindowMs(idleLimit) + std::min(latenessMs, LatenessCapMs());
  std::int32_t idle = idleLimit;
  while (ReplyWindowMs(idle + 1) <= ms) ++idle;
  return idle;
}

std::vector<std::string> WholeLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t cr = bytes.find('\r'); cr != std::string::npos; cr = bytes.find('\r', from)) {
    lines.push_back(bytes.substr(from, cr - from));
    from = cr + 1;
  }
  return lines;
}

std::uint32_t QuietMs(int baud) {
  const std::uint32_t fourBytes = baud > 0 ? static_cast<std::uint32_t>((40000 + std::int64_t{baud} - 1) / baud) : 40;
  return 20 + fourBytes;
}

std::string LineReader::Read(std::int32_t lengthLimit, std::int32_t idleLimit, const std::atomic<bool>* giveUp,
                             bool* readFailed) {
  if (readFailed) *readFailed = false;
  if (pending_.empty()) return ReceiveLine(port_, lengthLimit, idleLimit, giveUp, readFailed);
  std::string line = std::move(pending_.front());
  pending_.pop_front();
  return line;
}

std::string LineReader::ReadAwaited(std::int32_t lengthLimit, std::int32_t idleLimit, std::int32_t firstIdleLimit,
                                    const std::atomic<bool>* giveUp, bool* readFailed) {
  if (readFailed) *readFailed = false;
  if (!pending_.empty()) return Read(lengthLimit, idleLimit);
  return ReceiveAwaitedLine(port_, lengthLimit, idleLimit, firstIdleLimit, giveUp, readFailed);
}

std::optional<std::string> LineReader::ReadWaiting(std::int32_t lengthLimit, std::int32_t idleLimit) {
  if (pending_.empty()) return ReceiveWaitingLine(port_, lengthLimit, idleLimit);
  return Read(lengthLimit, idleLimit);
}

bool LineReader::SkipRestOfAnswer(const BeginsAnswer& beginsAnswer) {
  if (!pending_.empty()) {  // read already, up to a pause
    while (!pending_.empty() && !beginsAnswer(pending_.front())) pending_.pop_front();
    return true;
  }
  const std::string rest = DrainUntilQuiet(port_, QuietMs(baud_), LatenessCapMs());
  bool next = false;
  for (std::string& piece : WholeLines(rest)) {
    next = next || beginsAnswer(piece);
    if (next) pending_.push_back(std::move(piece));
  }
  return !rest.empty();
}

void LineReader::PutBack(std::vector<std::string> lines) {
  pending_.insert(pending_.begin(), std::make_move_iterator(lines.begin()), std::make_move_iterator(lines.end()));
}

std::vector<std::string> LineReader::ReadUpToPause() {
  std::vector<std::string> lines(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  pending_.clear();
  const std::string bytes = DrainUntilQuiet(port_, QuietMs(baud_), LatenessCapMs());
  for (std::string& line : WholeLines(bytes)) lines.push_back(std::move(line));
  // An answer whose CR was damaged ends at the pause: read as a line that
  // silence ends is, without its last byte.
  const std::size_t cr = bytes.rfind('\r');
  const std::size_t rest = cr == std::string::npos ? 0 : cr + 1;
  if (bytes.size() > rest) lines.push_back(bytes.substr(rest, bytes.size() - rest - 1));
  return lines;
}

StepAnswers::StepAnswers(bool learnsLateness, bool refusalsRepeat)
    : start_(CurrentPlatform().TickCount()), learnsLateness_(learnsLateness), refusalsRepeat_(refusalsRepeat) {}

std::uint32_t StepAnswers::Now() const { return CurrentPlatform().TickCount() - start_; }

std::uint32_t StepAnswers::TakenUp() const { return std::max(sentAt_[answered_], lastAnswerAt_); }

void StepAnswers::TextSent() { sentAt_.push_back(Now()); }

void StepAnswers::LineRead(const std::string& line) {
  if (line.empty() || answered_ >= sentAt_.size()) return;
  // A NAK after the step's first may be the second refusal of one frame
  // heard as two lines, late, not the answer to the frame sent since:
  // counting it would leave that frame's ACK to pass for the next record's.
  // Left uncounted, the answer it may stand for is awaited once the record
  // is accepted.
  if (refusalsRepeat_ && line == "NAK") {
    if (refused_) {
      // Which text the lines after it answer is no longer known: were it
      // the answer to the frame sent since (two frames heard as one line),
      // each would be taken for later than it was.
      attributed_ = false;
      return;
    }
    refused_ = true;
  }
  const std::uint32_t now = Now();
  if (learnsLateness_ && attributed_) {
    lateness_ = std::max(lateness_, now - TakenUp());
    if (answered_ == 0) firstLateness_ = now - TakenUp();
  }
  lastAnswerAt_ = now;
  ++answered_;
}

std::uint32_t StepAnswers::FirstLateness() const { return std::min(firstLateness_, LatenessCapMs()); }

std::uint32_t StepAnswers::OwedLeftMs(std::int32_t idleLimit) const {
  if (Owed() == 0) return 0;
  const std::uint32_t until = TakenUp() + LatenessCapMs() + ReplyWindowMs(idleLimit);
  const std::uint32_t now = Now();
  return until > now ? until - now : 0;
}

std::uint32_t StepAnswers::ReadOwed(LineReader& reader, std::int32_t lengthLimit, std::int32_t idleLimit,
                                    const std::atomic<bool>* giveUp,
                                    const std::function<bool(const std::string&)>& onLine) {
  const std::uint32_t lateness = std::min(lateness_, LatenessCapMs());
  const std::uint32_t window = ReplyWindowMs(idleLimit);
  while (Owed() > 0 && !(giveUp && *giveUp)) {
    const std::uint32_t deadline = TakenUp() + lateness + window;
    const std::uint32_t now = Now();
    // Silence is awaited only up to the deadline, never a whole window past it.
    const std::int32_t idle = IdleLimitWithin(deadline > now ? deadline - now : 0, idleLimit);
    // A stop (the window closed) ends this wait like any other.
    bool readFailed = false;
    const std::string line = reader.Read(lengthLimit, idle, giveUp, &readFailed);
    if (!line.empty()) {
      LineRead(line);
      if (!onLine(line)) break;
      continue;
    }
    // Silence past it, or a port whose reads fail. A lone CR is neither.
    if (Now() >= deadline || readFailed) break;
  }
  return Owed();
}

void OwedCopies::Settle(const StepAnswers& step, std::uint32_t owed, std::int32_t idleLimit) {
  count_ = owed;
  since_ = CurrentPlatform().TickCount();
  for_ = step.OwedLeftMs(idleLimit);
  takenUp_ = step.OwedTakenUpAt();
}

std::uint32_t OwedCopies::Count() const {
  return CurrentPlatform().TickCount() - since_ >= for_ ? 0 : count_;
}

void OwedCopies::Dropped() {
  if (count_ > 0) --count_;
  droppedAt_ = CurrentPlatform().TickCount();
  shown_ = std::min(droppedAt_ - takenUp_, LatenessCapMs());
  // The collector answers one text at a time: the next copy owed, or the
  // next text's answer, is taken up once this one is out.
  takenUp_ = droppedAt_;
}

std::int32_t OwedCopies::IdleLimitAfterDrop(std::int32_t idleLimit, std::int32_t limit) const {
  const std::uint32_t wait = shown_ + ReplyWindowMs(idleLimit);
  const std::uint32_t elapsed = CurrentPlatform().TickCount() - droppedAt_;
  return IdleLimitWithin(elapsed < wait ? wait - elapsed : 0, limit);
}
