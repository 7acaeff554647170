#include "link/transactions.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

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

// The collector answers every line it hears, in order, one at a time, and
// never says which text an answer is for. A text whose window ran out may
// still be answered: that late answer would then pass for the answer to the
// next text -- the ACK of a resent frame for the ACK of the next record
// (which may never have arrived), or a frame sent again after a NAK for the
// next record. So the texts of a step (the handshake, or one record) and the
// lines read to them are counted in order, and once the step is settled the
// answers still owed to it are read before anything more is sent.

// The texts of one step and the answers read to them.
struct StepCount {
  std::uint32_t sent = 0;
  std::uint32_t answered = 0;
  // A line answers the oldest text not answered yet; silence answers none.
  void Answer(const std::string& line) {
    if (!line.empty() && answered < sent) ++answered;
  }
  std::uint32_t Owed() const { return sent - answered; }
};

struct OwedAnswers {
  std::uint32_t unanswered = 0;  // still owed after a window of silence
  bool stopped = false;
};

// Reads the answers still owed, one by one: each comes at most a reply
// after the one before, so each is awaited one reply window. A window of
// silence ends it: a text the collector never heard gets no answer, and no
// figure from this step stretches the waits of the next.
template <typename OnLine>
OwedAnswers ReadOwedAnswers(CommPort& port, std::uint32_t owed, std::int32_t lengthLimit,
                            std::int32_t idleLimit, OnLine onLine) {
  while (owed > 0 && !StopRequested) {
    // A stop (the window closed) ends this wait like any other.
    const std::string line = ReceiveLine(port, lengthLimit, idleLimit, &StopRequested);
    if (line.empty()) break;  // silence, or a port whose reads fail
    --owed;
    onLine(line);
  }
  return {owed, StopRequested};
}

// The request word, answered by "ACK", tried twice. The receive lets the
// collector settle before reading its reply; the send reads at once.
Handshake RunHandshake(CommPort& port, std::string (*requestWord)(std::int32_t),
                       std::uint32_t waitBeforeReply, const StatusSink& sink) {
  StepCount step;
  for (int attempt = 0;; ++attempt) {
    if (StopRequested) return Handshake::Ended;
    SendText(port, requestWord(RunSettings.MetrologicMode), true);
    ++step.sent;
    PumpWait(waitBeforeReply);
    const std::string reply = ReceiveLine(port, kHandshakeLengthLimit, kHandshakeIdleLimit);
    step.Answer(reply);
    if (reply == "ACK") {
      // The first request word may yet be answered: not for record 1.
      const OwedAnswers owed = ReadOwedAnswers(port, step.Owed(), kHandshakeLengthLimit,
                                               kHandshakeIdleLimit, [](const std::string&) {});
      return owed.stopped ? Handshake::Ended : Handshake::Ready;
    }
    if (attempt > 0) {
      sink("ERR: Kolektor nie jest gotów: \""_w1250 + reply + "\"");
      return Handshake::Ended;
    }
  }
}

// A receive's answer to a NAK is the frame it answers sent again: the very
// line, or the same damaged on the way. Any other record, or OVER, shows the
// NAK was never heard.
bool IsCopyOf(const std::string& line, const std::string& frame) {
  return line == frame || (line != "OVER" && !CheckReceivedFrame(line).valid);
}

std::string RepeatError(std::int64_t record) {
  return "ERR: Błąd powtórzeń. Rekord nr: "_w1250 + std::to_string(record);
}

// Two ACKs counted to two copies of one frame: the collector stored it twice.
std::string StoredTwiceError(std::int64_t record) {
  return "ERR: Kolektor zapisał rekord dwukrotnie. Rekord nr: "_w1250 + std::to_string(record);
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
  if (RunHandshake(*port, ReceiveRequestWord, 15, sink) != Handshake::Ready) return 0;

  std::int32_t n = 0;
  std::string line = "ACK";
  // The line of the record stored last, and how many of the NAKs sent while
  // it was read are still unanswered: their copies of it may yet come.
  std::string storedFrame;
  std::uint32_t copiesOwed = 0;
  while (line != "OVER") {
    SendText(*port, "ACK\r", true);
    StepCount step;
    step.sent = 1;
    std::uint16_t failures = 0;
    ++n;
    bool accepted = false;
    std::string record;
    do {
      line = ReceiveLine(*port, kRecordLengthLimit, kRecordIdleLimit);
      if (copiesOwed > 0 && !line.empty()) {
        if (IsCopyOf(line, storedFrame)) {
          // Answers come in order: this one is owed to a NAK of the last
          // record, not to the ACK just sent.
          --copiesOwed;
          sink("%" + std::to_string(n - 1));
          PumpWait(1);
          if (StopRequested) return 0;
          continue;  // still reading record n: accepted is false
        }
        copiesOwed = 0;
      }
      step.Answer(line);
      if (line.empty()) {
        accepted = false;
        SendText(*port, "NAK\r", true);
        ++step.sent;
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
          ++step.sent;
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
      storedFrame = line;
      // A copy of this frame sent again after a NAK must not be stored as
      // the next record.
      const OwedAnswers owed =
          ReadOwedAnswers(*port, step.Owed(), kRecordLengthLimit, kRecordIdleLimit,
                          [&](const std::string&) { sink("%" + std::to_string(n)); });
      if (owed.stopped) return 0;
      copiesOwed = owed.unanswered;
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
  if (RunHandshake(*port, SendRequestWord, 0, sink) != Handshake::Ready) return 0;

  const auto count = static_cast<std::int32_t>(list.Count());
  if (count < 1) return 0;
  // The record of every copy of a frame still unanswered once its step was
  // settled, oldest first: their answers come before those of newer texts.
  std::deque<std::int32_t> copiesOwed;
  const auto answerToCopy = [&](std::int32_t record, const std::string& reply) {
    if (reply == "ACK") sink(StoredTwiceError(record));
  };
  for (std::int32_t r = 1; r <= count; ++r) {
    std::uint16_t failures = 0;
    StepCount step;
    bool lastUnanswered = false;
    sink("%" + std::to_string(r));
    // at(): a window handler may have emptied the list inside a wait; that
    // ends the send with an exception, not a read past the end.
    const std::string frame = BuildSendFrame(list.Lines().at(static_cast<std::size_t>(r - 1)));
    for (;;) {
      SendText(*port, frame, true);
      ++step.sent;
      PumpWait(1);
      if (StopRequested) return 0;
      std::string reply = ReceiveLine(*port, kReplyLengthLimit, kReplyIdleLimit);
      while (!reply.empty() && !copiesOwed.empty()) {
        answerToCopy(copiesOwed.front(), reply);
        copiesOwed.pop_front();
        if (StopRequested) return 0;
        reply = ReceiveLine(*port, kReplyLengthLimit, kReplyIdleLimit);
      }
      if (lastUnanswered && !reply.empty() && reply != "ACK" && reply != "FULL") {
        // A refusal right after a copy drew no answer at all: the collector
        // most likely heard the two as one line (the first one's CR lost on
        // the way), and answered both at once.
        step.answered = step.sent;
      } else {
        step.Answer(reply);
      }
      lastUnanswered = reply.empty();
      if (reply == "ACK") {
        // A copy answered late was stored again; its ACK must not pass for
        // the next record's.
        const OwedAnswers owed =
            ReadOwedAnswers(*port, step.Owed(), kReplyLengthLimit, kReplyIdleLimit,
                            [&](const std::string& line) { answerToCopy(r, line); });
        if (owed.stopped) return 0;
        copiesOwed.insert(copiesOwed.end(), owed.unanswered, r);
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
