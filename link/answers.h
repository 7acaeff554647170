// The collector's answers, counted to the texts they answer.
//
// The collector answers every line it hears, in order, one at a time, and
// never says which text an answer is for. A text whose window ran out may
// still be answered: that late answer would then pass for the answer to the
// next text -- the ACK of a resent frame for the ACK of the next record
// (which may never have arrived), or a frame sent again after a NAK for the
// next record. So the texts of a step (the handshake, or one record) and the
// lines read to them are counted in order, and once the step is settled the
// answers still owed to it are read before anything more is sent. Why, case
// by case: docs/noisy-line.md.
//
// The timing model, in ms of the tick counter since the step began:
//   reply window  ReplyWindowMs(idleLimit): how long one read waits in
//                 silence (link/primitives.h).
//   taken up      a text is taken up once the collector has heard it and
//                 answered the one before: the later of its sending and the
//                 answer before it (its sending, for the step's first text).
//   lateness      how long after taking a text up the collector answered it;
//                 a step keeps the largest it has seen, from lines known to
//                 answer the text they are counted to (none after a NAK left
//                 uncounted). The handshake learns none: its first word may
//                 have come before the collector was ready.
//   lateness cap  the handshake's reply window, ReplyWindowMs(kHandshakeIdleLimit):
//                 no lateness counts for more.
//   due           the oldest owed answer is due at its text's taking up plus
//                 the step's lateness (capped), and awaited one reply window
//                 past that. Silence through it ends the reading: the answers
//                 still owed expire, and nothing learnt stretches the next
//                 step.
//   left          after the step, the oldest owed answer may still come until
//                 its taking up plus the lateness cap plus one reply window
//                 (OwedLeftMs); a caller that drops copies it owes stops
//                 doing so then.
//   first window  a record's first read awaits silence one reply window
//                 and as long as the collector showed itself late (capped,
//                 StretchedIdleLimit): after the handshake, how late its ACK
//                 came; after a record whose texts were all answered in
//                 order, how late its first answer came (FirstLateness). A
//                 collector late beyond the window is then not sent a NAK or
//                 the frame again whose answer has to be awaited.
//   after a drop  a line dropped as a copy owed showed, were it that copy,
//                 how late the collector was with it (capped); the answer to
//                 the next text is then due that late after it, and awaited
//                 one reply window past that (OwedCopies).
// A lone CR (an empty line) answers nothing, and neither does silence.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/comm.h"

// The idle limit of a handshake's reply; its window is the lateness cap.
inline constexpr std::int32_t kHandshakeIdleLimit = 150;

// Tells whether a line read whole begins an answer of its own.
using BeginsAnswer = std::function<bool(const std::string&)>;

// The whole lines of some bytes read, without their CRs; bytes after the
// last CR are no line.
std::vector<std::string> WholeLines(const std::string& bytes);

// The pause that ends one answer at baud: longer than a few byte times and
// than what a USB adapter's latency timer (16 ms where low latency was
// refused) puts inside one.
std::uint32_t QuietMs(int baud);

// The idle limit of a reply window of idleLimit stretched by latenessMs.
std::int32_t StretchedIdleLimit(std::int32_t idleLimit, std::uint32_t latenessMs);

// The lines from the port, and those already read whole while the rest of
// a damaged answer was skipped.
class LineReader {
 public:
  LineReader(CommPort& port, int baud) : port_(port), baud_(baud) {}

  // As ReceiveLine, first taking the lines held back.
  std::string Read(std::int32_t lengthLimit, std::int32_t idleLimit, const std::atomic<bool>* giveUp = nullptr,
                   bool* readFailed = nullptr);
  // As Read, the first byte awaited with firstIdleLimit.
  std::string ReadAwaited(std::int32_t lengthLimit, std::int32_t idleLimit, std::int32_t firstIdleLimit,
                          const std::atomic<bool>* giveUp, bool* readFailed = nullptr);
  // A line that has already begun to arrive, if any.
  std::optional<std::string> ReadWaiting(std::int32_t lengthLimit, std::int32_t idleLimit);
  // The rest of an answer that failed its test, up to the pause after it:
  // whatever CRs damage put into it, it is one answer. A line in it that
  // beginsAnswer begins the next answer, and it and what follows stay to be
  // read. A line that never goes quiet is given up on after the lateness
  // cap. Tells whether anything followed.
  bool SkipRestOfAnswer(const BeginsAnswer& beginsAnswer);
  // Lines read ahead that are to be read again, in order.
  void PutBack(std::vector<std::string> lines);
  // Every line up to the pause after the last one read; bytes after the
  // last CR are one more, read as ReceiveLine reads a line silence ends.
  std::vector<std::string> ReadUpToPause();

 private:
  CommPort& port_;
  int baud_;
  std::deque<std::string> pending_;
};

// The texts of one step and the answers read to them, in order.
class StepAnswers {
 public:
  // learnsLateness: false for the handshake. refusalsRepeat: a text heard
  // as two lines draws two NAKs (a send's frames), so a NAK after the
  // step's first is not counted.
  explicit StepAnswers(bool learnsLateness = true, bool refusalsRepeat = false);

  void TextSent();
  // One more answer may come with no text of its own (a text heard as two
  // lines): awaited like the answer to a text sent now.
  void AnotherAnswerMayFollow() { TextSent(); }
  // A line answers the oldest text not answered yet.
  void LineRead(const std::string& line);
  std::uint32_t Owed() const { return static_cast<std::uint32_t>(sentAt_.size() - answered_); }
  // How late the answer to the step's first text came, capped; 0 without
  // one. The later answers of a step may be counted to the wrong text.
  std::uint32_t FirstLateness() const;
  // How much longer the oldest answer owed may still come, read with
  // idleLimit: "left" above.
  std::uint32_t OwedLeftMs(std::int32_t idleLimit) const;
  // The tick at which the oldest owed answer's text was taken up (with
  // none owed, when the last answer came).
  std::uint32_t OwedTakenUpAt() const { return start_ + (Owed() > 0 ? TakenUp() : lastAnswerAt_); }

  // Reads the answers still owed, one by one, each until it is due and one
  // reply window of idleLimit past that, and ends at the first silence
  // through it, on a failed read, or once giveUp is set. onLine is told each
  // answer read and returns whether to read on. Returns how many are still
  // owed.
  std::uint32_t ReadOwed(LineReader& reader, std::int32_t lengthLimit, std::int32_t idleLimit,
                         const std::atomic<bool>* giveUp, const std::function<bool(const std::string&)>& onLine);

 private:
  std::uint32_t Now() const;
  // When the oldest owed answer's text was taken up.
  std::uint32_t TakenUp() const;

  std::uint32_t start_;
  std::vector<std::uint32_t> sentAt_;  // ms since the step began
  std::size_t answered_ = 0;
  std::uint32_t lastAnswerAt_ = 0;
  std::uint32_t lateness_ = 0;
  std::uint32_t firstLateness_ = 0;
  bool learnsLateness_;
  bool refusalsRepeat_;
  bool refused_ = false;
  // Every line so far counted to the text it answers.
  bool attributed_ = true;
};

// The copies a receive's NAKs may still draw once their record is stored,
// until they are no longer owed ("left" above).
class OwedCopies {
 public:
  // After the step's owed answers were read: owed of them still are.
  void Settle(const StepAnswers& step, std::uint32_t owed, std::int32_t idleLimit);
  // How many are owed now; none once their time has passed.
  std::uint32_t Count() const;
  void Clear() { count_ = 0; }
  // A line was dropped as the oldest copy owed.
  void Dropped();
  // The idle limit, at most limit, of the wait for an answer after a line
  // dropped and the silence after it: "after a drop" above, reply windows
  // of idleLimit.
  std::int32_t IdleLimitAfterDrop(std::int32_t idleLimit, std::int32_t limit) const;

 private:
  std::uint32_t count_ = 0;
  std::uint32_t since_ = 0;    // tick when settled
  std::uint32_t for_ = 0;      // ms from since_
  std::uint32_t takenUp_ = 0;  // tick: the oldest owed text's taking up
  std::uint32_t droppedAt_ = 0;
  std::uint32_t shown_ = 0;    // the lateness a dropped line showed
};
