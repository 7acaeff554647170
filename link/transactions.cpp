#include "link/transactions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/opening.h"
#include "link/primitives.h"
#include "link/wire.h"
#include "polish/cp1250.h"
#include "runcontrol/settings.h"

bool StopRequested = false;

namespace {

// A send frame is the record and three bytes; SendText carries 256.
constexpr std::size_t kLongestSendRecord = kSendTextCapacity - 3;
// The collector numbers the records of a send with 16 bits.
constexpr std::size_t kMostSendRecords = 65536;

// The hundredth failure of one record ends the transfer.
constexpr std::uint16_t kMostFailures = 99;

constexpr std::int32_t kHandshakeLengthLimit = 4;  // "ACK" and its CR
constexpr std::int32_t kHandshakeIdleLimit = 150;
constexpr std::int32_t kRecordLengthLimit = 255;
constexpr std::int32_t kRecordIdleLimit = 10;
constexpr std::int32_t kReplyLengthLimit = 5;  // "FULL" and its CR
constexpr std::int32_t kReplyIdleLimit = 50;

enum class Handshake { Ready, Ended };

// The texts of one step of an exchange (the handshake, or one record) and
// the answers read to them.
//
// The collector answers every text it hears, in order, without telling which
// one it answers. When a wait runs out, the answer may still be on its way
// and would later pass for the answer to the next text: the ACK of a resent
// frame for the ACK of the next record (which may never have arrived), or a
// frame sent again after a NAK for the next record. So once a step is
// settled, the answers still owed to it are read and dropped before anything
// more is sent. They are awaited twice as long after their texts as the
// slowest answer of the transfer took, and a wait more (the PC may itself
// have been kept from reading, which the slowest answer does not show);
// reading stops at silence past that time.
class StepAnswers {
 public:
  // slowest: the longest any answer of the transfer took, kept up to date.
  explicit StepAnswers(std::uint32_t& slowest) : slowest_(slowest) {}
  void TextSent() { sentAt_.push_back(CurrentPlatform().TickCount()); }
  // A line read for the step; an empty one answers nothing.
  void LineRead(const std::string& line);
  void DropLate(CommPort& port, std::int32_t lengthLimit, std::int32_t idleLimit) const;

 private:
  std::uint32_t& slowest_;
  std::vector<std::uint32_t> sentAt_;
  std::size_t answered_ = 0;
};

void StepAnswers::LineRead(const std::string& line) {
  if (line.empty() || answered_ >= sentAt_.size()) return;
  // In order: this line answers the oldest text not answered yet.
  const std::uint32_t took = CurrentPlatform().TickCount() - sentAt_[answered_++];
  if (took > slowest_) slowest_ = took;
}

void StepAnswers::DropLate(CommPort& port, std::int32_t lengthLimit, std::int32_t idleLimit) const {
  if (answered_ >= sentAt_.size()) return;
  Platform& platform = CurrentPlatform();
  const std::uint32_t start = platform.TickCount();
  const std::uint32_t sinceLast = start - sentAt_.back();
  const std::uint32_t due = 2 * slowest_ + static_cast<std::uint32_t>(idleLimit);
  const std::uint32_t dueWithin = due > sinceLast ? due - sinceLast : 0;
  std::size_t owed = sentAt_.size() - answered_;
  while (owed > 0) {
    const std::uint32_t before = platform.TickCount();
    if (!ReceiveLine(port, lengthLimit, idleLimit).empty()) {
      --owed;
      continue;
    }
    // Silence once they were due, or a port whose reads fail at once.
    const std::uint32_t now = platform.TickCount();
    if (now - start >= dueWithin || now == before) return;
  }
}

// The request word, answered by "ACK", tried twice. The receive lets the
// collector settle before reading its reply; the send reads at once.
Handshake RunHandshake(CommPort& port, std::string (*requestWord)(std::int32_t),
                       std::uint32_t waitBeforeReply, std::uint32_t& slowest, const StatusSink& sink) {
  StepAnswers answers(slowest);
  for (int attempt = 0;; ++attempt) {
    if (StopRequested) return Handshake::Ended;
    SendText(port, requestWord(RunSettings.MetrologicMode), true);
    answers.TextSent();
    PumpWait(waitBeforeReply);
    const std::string reply = ReceiveLine(port, kHandshakeLengthLimit, kHandshakeIdleLimit);
    answers.LineRead(reply);
    if (reply == "ACK") {
      answers.DropLate(port, kHandshakeLengthLimit, kHandshakeIdleLimit);
      return Handshake::Ready;
    }
    if (attempt > 0) {
      sink("ERR: Kolektor nie jest gotów: \""_w1250 + reply + "\"");
      return Handshake::Ended;
    }
  }
}

std::string RepeatError(std::int64_t record) {
  return "ERR: Błąd powtórzeń. Rekord nr: "_w1250 + std::to_string(record);
}

// What a receive stores for one record: the first field when asked, inside
// the prefix and suffix (a comma in those stays).
std::string StoredLine(std::string record) {
  if (RunSettings.FirstFieldOnly == 1) {
    const std::size_t comma = record.find(',');
    if (comma != std::string::npos) record.resize(comma);
  }
  return RunSettings.Prefix + record + RunSettings.Suffix;
}

// A list the collector cannot take whole is refused before the port is
// touched: a longer frame would not fit one write, and a record past the
// 16-bit numbering would be lost.
bool SendableList(const TRecordList& list, const StatusSink& sink) {
  if (list.Count() > kMostSendRecords) {
    sink("ERR: Za dużo rekordów: "_w1250 + std::to_string(list.Count()) + " (najwyżej "_w1250 +
         std::to_string(kMostSendRecords) + ")");
    return false;
  }
  for (std::size_t i = 0; i < list.Count(); ++i) {
    const std::size_t length = list[i].size();
    if (length > kLongestSendRecord) {
      sink("ERR: Za długi rekord (długość "_w1250 + std::to_string(length) + ", najwyżej "_w1250 +
           std::to_string(kLongestSendRecord) + "). Rekord nr: " + std::to_string(i + 1));
      return false;
    }
  }
  return true;
}

}  // namespace

// Every return below closes the port: it is owned by the unique_ptr, also
// when the sink or the list throws.
int ReceiveRecords(int portNumber, int baud, TRecordList& list, const StatusSink& sink) {
  const std::unique_ptr<CommPort> port = OpenCollectorPort(Direction::Receive, portNumber, baud, sink);
  if (!port) return 0;
  std::uint32_t slowest = 0;
  if (RunHandshake(*port, ReceiveRequestWord, 15, slowest, sink) != Handshake::Ready) return 0;

  std::int32_t n = 0;
  std::string line = "ACK";
  while (line != "OVER") {
    SendText(*port, "ACK\r", true);
    StepAnswers answers(slowest);
    answers.TextSent();
    std::uint16_t failures = 0;
    ++n;
    bool accepted = false;
    std::string record;
    do {
      line = ReceiveLine(*port, kRecordLengthLimit, kRecordIdleLimit);
      answers.LineRead(line);
      if (line.empty()) {
        accepted = false;
        SendText(*port, "NAK\r", true);
        answers.TextSent();
        ++failures;
      }
      // Tested here, before the frame: a failed frame test is only counted
      // on the next line read.
      if (failures > kMostFailures) {
        sink(RepeatError(n));
        return 0;
      }
      if (!line.empty()) {
        ReceivedFrame frame = CheckReceivedFrame(line);
        record = std::move(frame.record);
        accepted = frame.valid;
        if (!accepted) {
          SendText(*port, "NAK\r", true);
          answers.TextSent();
          ++failures;
        }
      }
      sink("%" + std::to_string(n - 1));
      PumpWait(1);
      if (StopRequested) return 0;
      // "OVER" fails the frame test first, so it has drawn its "NAK\r".
      if (line == "OVER") accepted = true;
    } while (!accepted);
    if (line != "OVER") {
      list.Add(StoredLine(std::move(record)));
      // A copy of this frame sent again after a NAK must not be stored as
      // the next record.
      answers.DropLate(*port, kRecordLengthLimit, kRecordIdleLimit);
    }
  }
  --n;
  sink("Transmisja OK. Odczytano "_w1250 + std::to_string(n) + " rekordów"_w1250);
  return baud;
}

int SendRecords(int portNumber, int baud, const TRecordList& list, const StatusSink& sink) {
  if (!SendableList(list, sink)) return 0;
  const std::unique_ptr<CommPort> port = OpenCollectorPort(Direction::Send, portNumber, baud, sink);
  if (!port) return 0;
  std::uint32_t slowest = 0;
  if (RunHandshake(*port, SendRequestWord, 0, slowest, sink) != Handshake::Ready) return 0;

  const auto count = static_cast<std::int32_t>(list.Count());
  if (count < 1) return 0;
  for (std::int32_t r = 1; r <= count; ++r) {
    std::uint16_t failures = 0;
    StepAnswers answers(slowest);
    sink("%" + std::to_string(r));
    // at(): a window handler may have emptied the list inside a wait; that
    // ends the send with an exception, not a read past the end.
    const std::string frame = BuildSendFrame(list.Lines().at(static_cast<std::size_t>(r - 1)));
    for (;;) {
      SendText(*port, frame, true);
      answers.TextSent();
      PumpWait(1);
      if (StopRequested) return 0;
      const std::string reply = ReceiveLine(*port, kReplyLengthLimit, kReplyIdleLimit);
      answers.LineRead(reply);
      if (reply == "ACK") {
        // A late ACK of this record must not pass for the next one's.
        answers.DropLate(*port, kReplyLengthLimit, kReplyIdleLimit);
        break;
      }
      if (reply == "FULL") {
        sink("ERR: Brak pamięci w kolektorze. Rekord nr: "_w1250 + std::to_string(r));
        return 0;
      }
      if (++failures > kMostFailures) {
        sink(RepeatError(r));
        return 0;
      }
    }
  }
  SendText(*port, "OVER\r", true);
  sink("Transmisja OK. Wysłano "_w1250 + std::to_string(count) + " rekordów"_w1250);
  return baud;
}
