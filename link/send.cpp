// The send: the list's records, one frame each, each until the collector
// answers ACK, then OVER. Where it departs from the plain exchange on a
// noisy line, and why: docs/noisy-line.md.
#include "link/transactions.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/answers.h"
#include "link/handshake.h"
#include "link/opening.h"
#include "link/primitives.h"
#include "link/wire.h"
#include "polish/cp1250.h"

namespace {

// A send frame is the record and three bytes; SendText carries 256.
constexpr std::size_t kLongestSendRecord = kSendTextCapacity - 3;
// The collector numbers the records of a send with 16 bits.
constexpr std::size_t kMostSendRecords = 65536;

constexpr std::int32_t kReplyLengthLimit = 5;  // "FULL" and its CR
constexpr std::int32_t kReplyIdleLimit = 50;
// Lines already waiting once a frame's answers are all in answer nothing
// sent since: late answers of that frame. Bounded, in case a line chatters.
constexpr int kMostWaitingLines = 8;

// Two ACKs counted to two copies of one frame: the collector stored it twice.
std::string StoredTwiceError(std::int64_t record) {
  return "ERR: Kolektor zapisał rekord dwukrotnie. Rekord nr: "_w1250 + std::to_string(record);
}

// A frame accepted after a reply that hid whether the first one was stored.
// More than one such reply: one text with how many copies there may be.
std::string MayBeStoredTwiceError(std::int64_t record, std::uint32_t copies) {
  std::string text = "ERR: Kolektor mógł zapisać rekord dwukrotnie"_w1250;
  if (copies > 1) text += " (do " + std::to_string(copies) + " dodatkowych kopii)";
  return text + ". Rekord nr: " + std::to_string(record);
}

// A send that failed on a record whose answers were not all known: the
// collector may hold it already, up to once for each of them.
std::string MayAlreadyHoldInfo(std::int64_t record, std::uint32_t times) {
  std::string text = "INFO: Rekord mógł już zostać zapisany w kolektorze"_w1250;
  if (times > 1) text += " (do " + std::to_string(times) + " razy)";
  return text + ". Rekord nr: " + std::to_string(record);
}

// Where a send stopped at the operator's word (an interrupt, the window
// closed) leaves the collector: the last record it confirmed and the first
// to send again; a frame that went unanswered may be stored already.
std::string StoppedInfo(std::int64_t confirmed, bool unanswered) {
  const std::string next = std::to_string(confirmed + 1);
  std::string text = confirmed == 0 ? "INFO: Kolektor nie potwierdził żadnego rekordu"_w1250
                                    : "INFO: Ostatni rekord potwierdzony przez kolektor: nr "_w1250 +
                                          std::to_string(confirmed);
  text += "; wyślij ponownie od rekordu nr "_w1250 + next;
  if (unanswered) text += " (sprawdź, czy kolektor go już nie zapisał)"_w1250;
  return text;
}

std::string FullError(std::int64_t record) {
  return "ERR: Brak pamięci w kolektorze. Rekord nr: "_w1250 + std::to_string(record);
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

// Every return below closes the port: it is owned by the unique_ptr, also
// when the sink or the list throws.
TransferResult SendAndClose(int portNumber, int baud, const TRecordList& list, const StatusSink& sink) {
  TransferResult result;
  const auto ended = [&result](TransferEnd end) {
    result.end = end;
    return result;
  };
  if (!SendableList(list, sink)) return ended(TransferEnd::ListRefused);
  const std::unique_ptr<CommPort> port =
      OpenCollectorPort(Direction::Send, portNumber, baud, sink, &result.setupRefused);
  if (!port) return ended(TransferEnd::PortFault);
  // How late the collector showed itself in the record before (in the
  // handshake, for the first): the next frame's answer is awaited that much
  // longer before it goes again.
  std::uint32_t shownLateness = 0;
  const auto stopped = [&sink, &ended](std::int32_t confirmed, bool unanswered) {
    sink(StoppedInfo(confirmed, unanswered));
    return ended(TransferEnd::Stopped);
  };
  const Handshake handshake = RunHandshake(*port, baud, SendRequestWord, 0, sink, shownLateness);
  if (handshake == Handshake::Stopped || StopRequested) return stopped(0, false);
  if (handshake != Handshake::Ready) return ended(HandshakeFailure(handshake, result.setupRefused));

  const auto count = static_cast<std::int32_t>(list.Count());
  if (count < 1) return ended(TransferEnd::EmptyList);
  // A record was reported stored twice, or maybe so.
  bool copyReported = false;
  LineReader reader(*port, baud);
  const auto beginsAnswer = [](const std::string& piece) {
    return piece == "ACK" || piece == "NAK" || piece == "FULL";
  };
  for (std::int32_t r = 1; r <= count; ++r) {
    std::uint16_t failures = 0;
    StepAnswers answers(true, true);
    sink("%" + std::to_string(r));
    // at(): a window handler may have emptied the list inside a wait; that
    // ends the send with an exception, not a read past the end.
    const std::string frame = BuildSendFrame(list.Lines().at(static_cast<std::size_t>(r - 1)));
    // Replies that hid whether the frame was stored: a lost or garbled ACK
    // looks like a lost frame, so each is one more time the collector may
    // have stored it. A silence answered late is counted by what came.
    std::uint32_t garbled = 0;
    std::uint32_t silences = 0;
    // The port failed after a frame went: the collector may have stored it
    // and been cut off before its answer (the cable pulled).
    bool cutOff = false;
    for (;;) {
      const bool frameWent = SendText(*port, frame, true);
      answers.TextSent();
      PumpWait(1);
      // Earlier goes of this frame whose answers hid whether it was stored.
      const auto mayHold = [&] { return garbled > 0 || silences > 0 || cutOff; };
      if (StopRequested) return stopped(r - 1, frameWent || mayHold());
      bool readFailed = false;
      // The record's first sending only: a frame sent again already waited.
      std::string reply = failures == 0
                              ? reader.ReadAwaited(kReplyLengthLimit, kReplyIdleLimit,
                                                   StretchedIdleLimit(kReplyIdleLimit, shownLateness), &StopRequested,
                                                   &readFailed)
                              : reader.Read(kReplyLengthLimit, kReplyIdleLimit, nullptr, &readFailed);
      if (StopRequested) {
        if (reply == "ACK") return stopped(r, false);
        return stopped(r - 1, (frameWent && reply != "NAK") || mayHold());
      }
      answers.LineRead(reply);
      if (reply == "NAK") {
        // A frame heard as two lines is refused twice at once: answers that
        // follow without a pause are read before the frame goes again.
        std::vector<std::string> more = reader.ReadUpToPause();
        // Inside a damaged answer: its pieces up to the next answer word.
        bool damaged = false;
        for (auto it = more.begin(); it != more.end(); ++it) {
          if (beginsAnswer(*it)) {
            damaged = false;
          } else if (damaged || it->empty()) {
            continue;
          } else {
            // A garbled reply hides whether the frame was stored, here as
            // anywhere (it may be the ACK of the frame sent again).
            damaged = true;
            ++garbled;
          }
          answers.LineRead(*it);
          if (*it == "ACK" || *it == "FULL") {
            reply = *it;
            reader.PutBack({std::next(it), more.end()});
            break;
          }
        }
      } else if (reply.empty()) {
        // A port that fails its reads carried no frame either.
        if (!readFailed) ++silences;
        else if (frameWent) cutOff = true;
      } else if (reply != "ACK" && reply != "FULL") {
        ++garbled;
        reader.SkipRestOfAnswer(beginsAnswer);
      }
      if (reply == "ACK") {
        // A late ACK of a copy must not pass for the next record's; counted
        // to a copy, it tells the collector stored the record again.
        std::uint32_t extraAcks = 0;
        bool full = false;
        bool refusedLate = false;
        auto takeLateAnswer = [&](const std::string& line) {
          if (line == "ACK") {
            sink(StoredTwiceError(r));
            copyReported = true;
          } else if (line == "FULL") {
            full = true;
          } else if (line == "NAK") {
            refusedLate = true;
          } else {
            ++garbled;
            reader.SkipRestOfAnswer(beginsAnswer);
          }
          return !full;
        };
        const std::uint32_t unanswered =
            answers.ReadOwed(reader, kReplyLengthLimit, kReplyIdleLimit, &StopRequested, takeLateAnswer);
        // A frame heard as two lines is refused twice: with every text
        // answered, a refusal among the late answers may have a second one
        // behind it, which would pass for the next frame's answer (that
        // frame sent again and stored twice, every ACK after it one behind).
        for (int i = 0; i < kMostWaitingLines && refusedLate && unanswered == 0 && !full && !StopRequested; ++i) {
          refusedLate = false;
          answers.AnotherAnswerMayFollow();
          if (answers.ReadOwed(reader, kReplyLengthLimit, kReplyIdleLimit, &StopRequested, takeLateAnswer) > 0) break;
        }
        if (StopRequested) return stopped(r, false);
        for (int i = 0; i < kMostWaitingLines && !full; ++i) {
          const std::optional<std::string> waiting = reader.ReadWaiting(kReplyLengthLimit, kReplyIdleLimit);
          if (!waiting) break;
          // More ACKs than frames sent: one frame was heard twice.
          if (*waiting == "ACK") {
            ++extraAcks;
          } else {
            takeLateAnswer(*waiting);
          }
        }
        // FULL to a copy: the record is stored once, the collector takes
        // no more.
        if (full) {
          if (r == count) break;
          sink(FullError(r + 1));
          return ended(TransferEnd::FailedFromRefusals);
        }
        // Only a record whose every text was answered, in order, tells how
        // late its first answer was.
        shownLateness = unanswered == 0 && garbled == 0 ? answers.FirstLateness() : 0;
        // Each answer still unknown is one possible copy: a silence never
        // answered, a garbled reply, an ACK beyond the frames sent.
        const std::uint32_t possible = garbled + std::min(silences, unanswered) + extraAcks;
        if (possible > 0) {
          sink(MayBeStoredTwiceError(r, possible));
          copyReported = true;
        }
        break;
      }
      if (reply == "FULL") {
        sink(FullError(r));
        return ended(TransferEnd::FailedFromRefusals);
      }
      if (++failures > kMostFailures) {
        sink(RepeatError(r));
        const std::uint32_t unknown = garbled + silences + (cutOff ? 1 : 0);
        if (unknown > 0) sink(MayAlreadyHoldInfo(r, unknown));
        if (reply.empty() && PortStillThere()) sink(kFellSilent);
        return ended(reply.empty() ? TransferEnd::FailedFromSilence : TransferEnd::FailedFromRefusals);
      }
    }
  }
  SendText(*port, "OVER\r", true);
  sink("Transmisja OK. Wysłano "_w1250 + std::to_string(count) + " rekordów"_w1250);
  result.rate = baud;
  return ended(copyReported ? TransferEnd::DonePossibleCopy : TransferEnd::Done);
}

}  // namespace

TransferResult SendRecords(int portNumber, int baud, const TRecordList& list, const StatusSink& sink) {
  const TransferResult result = SendAndClose(portNumber, baud, list, sink);
  if (result.rate == 0) ReportPortFault(portNumber, sink);
  return result;
}
