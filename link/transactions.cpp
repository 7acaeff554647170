#include "link/transactions.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/answers.h"
#include "link/opening.h"
#include "link/primitives.h"
#include "link/wire.h"
#include "polish/cp1250.h"
#include "runcontrol/settings.h"

std::atomic<bool> StopRequested{false};

namespace {

// A send frame is the record and three bytes; SendText carries 256.
constexpr std::size_t kLongestSendRecord = kSendTextCapacity - 3;
// The collector numbers the records of a send with 16 bits.
constexpr std::size_t kMostSendRecords = 65536;

// The hundredth failure of one record ends the transfer.
constexpr std::uint16_t kMostFailures = 99;

constexpr std::int32_t kHandshakeLengthLimit = 4;  // "ACK" and its CR
constexpr std::int32_t kRecordLengthLimit = 255;
constexpr std::int32_t kRecordIdleLimit = 10;
constexpr std::int32_t kReplyLengthLimit = 5;  // "FULL" and its CR
constexpr std::int32_t kReplyIdleLimit = 50;
// Lines already waiting once a frame's answers are all in answer nothing
// sent since: late answers of that frame. Bounded, in case a line chatters.
constexpr int kMostWaitingLines = 8;

// Failed: the collector never answered ACK, or a stop came; the transfer
// ends with 0.
enum class Handshake { Ready, Failed };

// The request word, answered by "ACK", tried twice. The receive lets the
// collector settle before reading its reply; the send reads at once.
Handshake RunHandshake(CommPort& port, int baud, std::string (*requestWord)(std::int32_t),
                       std::uint32_t waitBeforeReply, const StatusSink& sink) {
  StepAnswers answers(false);
  LineReader reader(port, baud);
  for (int attempt = 0;; ++attempt) {
    if (StopRequested) return Handshake::Failed;
    SendText(port, requestWord(RunSettings.MetrologicMode), true);
    answers.TextSent();
    PumpWait(waitBeforeReply);
    const std::string reply = reader.Read(kHandshakeLengthLimit, kHandshakeIdleLimit);
    answers.LineRead(reply);
    if (reply == "ACK") {
      // The first request word may yet be answered: not for record 1.
      answers.ReadOwed(reader, kHandshakeLengthLimit, kHandshakeIdleLimit, StopRequested,
                       [](const std::string&) { return true; });
      return StopRequested ? Handshake::Failed : Handshake::Ready;
    }
    // The rest of a damaged reply is not the answer to the word sent again;
    // a lone CR with bytes after it was the start of one.
    if (attempt > 0) {
      sink("ERR: Kolektor nie jest gotów: \""_w1250 + reply + "\"");
      return Handshake::Failed;
    }
    const bool rest = reader.SkipRestOfAnswer([](const std::string& piece) { return piece == "ACK"; });
    if (reply.empty() && rest) answers.LineRead("\r");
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

// A record equal to the one before it that no request explains.
std::string PossibleCopyError(std::int64_t record) {
  return "ERR: Możliwa kopia rekordu. Rekord nr: "_w1250 + std::to_string(record);
}

// Said after the repeat error when the collector's last answer was none.
const std::string kFellSilent = "INFO: Kolektor przestał odpowiadać"_w1250;

// A port whose device went away is named by its own INFO line instead.
bool PortStillThere() { return CurrentPlatform().LastPortFault().reason.empty(); }

// After a transfer that failed, its port closed: the line of a port whose
// device went away during it (pulled out); nothing when the port kept
// working.
void ReportPortFault(int portNumber, const StatusSink& sink) {
  const OpenFailure fault = CurrentPlatform().LastPortFault();
  if (!fault.reason.empty()) sink(OpenFailureText(portNumber, fault));
}

std::string FullError(std::int64_t record) {
  return "ERR: Brak pamięci w kolektorze. Rekord nr: "_w1250 + std::to_string(record);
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

// Every return below closes the port: it is owned by the unique_ptr, also
// when the sink or the list throws.
int ReceiveAndClose(int portNumber, int baud, TRecordList& list, const StatusSink& sink) {
  const std::unique_ptr<CommPort> port = OpenCollectorPort(Direction::Receive, portNumber, baud, sink);
  if (!port) return 0;
  if (RunHandshake(*port, baud, ReceiveRequestWord, 15, sink) != Handshake::Ready) return 0;

  std::int32_t n = 0;
  std::int32_t stored = 0;
  std::string line = "ACK";
  // The line of the record stored last, and how many of the NAKs sent while
  // it was read are still unanswered: their copies of it may yet come.
  std::string storedFrame;
  // Lateness is bounded as in a send: copies not come by then never will.
  OwedCopies copiesOwed;
  bool overAmongOwed = false;
  // The last record was reported as a possible copy for the one answer
  // still owed: that report stands for the copy that answer may bring.
  bool owedReported = false;
  LineReader reader(*port, baud);
  // Whether a line has come since the last request word, and a request word
  // sent again whose ACK has not come yet.
  bool heardSinceRequest = false;
  bool requestOut = false;
  std::uint32_t requestAt = 0;
  // The lead byte the transfer's frames have shown.
  std::optional<char> lead;
  // A whole frame, or OVER, begins a new answer.
  const auto beginsAnswer = [](const std::string& piece) { return piece == "OVER" || CheckReceivedFrame(piece).valid; };
  while (line != "OVER") {
    SendText(*port, "ACK\r", true);
    StepAnswers answers;
    answers.TextSent();
    std::uint16_t failures = 0;
    ++n;
    bool accepted = false;
    bool lastSilent = false;
    // A NAK sent on silence: the frame after it may answer the NAK, not the
    // ACK, and be the record before sent again when the ACK was lost.
    bool nakOnSilence = false;
    // With nothing owed, the step's first line answers its ACK: the ACK was
    // heard, and no frame of the step can be a copy asked for by a NAK.
    const bool owedAtStart = copiesOwed.Count() > 0;
    const bool owedCovered = owedAtStart && owedReported;
    bool ackHeard = false;
    // The last line dropped as a copy owed, while nothing else came after it.
    std::optional<std::string> droppedCopy;
    // Lines of the step dropped as copies owed.
    std::uint32_t dropped = 0;
    // A frame of the step that may be the record before, sent again.
    bool ambiguous = false;
    std::string leadRefused;
    std::string record;
    do {
      line = reader.Read(kRecordLengthLimit, requestOut ? kHandshakeIdleLimit : kRecordIdleLimit);
      if (requestOut) {
        // Answers come in order: lines before the request word's ACK answer
        // texts sent before it, which the collector then started over from.
        if (line == "ACK") {
          requestOut = false;
          SendText(*port, "ACK\r", true);
          answers = StepAnswers();
          answers.TextSent();
        } else if (!line.empty() && !beginsAnswer(line)) {
          reader.SkipRestOfAnswer(beginsAnswer);
        }
        if (!line.empty() || CurrentPlatform().TickCount() - requestAt < ReplyWindowMs(kHandshakeIdleLimit)) {
          sink("%" + std::to_string(n - 1));
          PumpWait(1);
          if (StopRequested) return 0;
          continue;  // a lone CR, or a line dropped: still reading record 1
        }
        requestOut = false;  // never heard: its silence is the answer
      }
      if (line.empty() && droppedCopy) {
        // Silence after a copy dropped: the ACK's answer is late, or the
        // ACK was never heard, or that line was its answer and the copy
        // owed never came. Awaited as late as the collector would have been
        // with that copy; if nothing comes, the line is taken as this
        // record, no NAK is sent (which would make one fault turn every
        // equal record after it into a copy), and, being equal to the last,
        // it is reported.
        line = reader.Read(kRecordLengthLimit, copiesOwed.IdleLimitAfterDrop(kRecordIdleLimit, kHandshakeIdleLimit),
                           &StopRequested);
        if (StopRequested) return 0;
        if (line.empty()) {
          line = *droppedCopy;
          copiesOwed.Clear();
          // The copies owed were not what came: the lines dropped before
          // this one answered this step's texts too, or the next step would
          // await their answers again and take its record for a copy.
          for (std::uint32_t i = 1; i < dropped; ++i) answers.LineRead(line);
          // Either this line is the record, or it is the copy owed and the
          // last record was this record: one copy at most, reported there
          // already, unless the step sent more than its ACK.
          ambiguous = line == storedFrame && !(owedCovered && failures == 0);
        }
      }
      droppedCopy.reset();
      if (!line.empty() && !owedAtStart && !nakOnSilence) ackHeard = true;
      if (copiesOwed.Count() > 0 && !line.empty()) {
        if (IsCopyOf(line, storedFrame)) {
          // Answers come in order: this one is owed to a NAK of the last
          // record, not to the ACK just sent.
          copiesOwed.Dropped();
          ++dropped;
          droppedCopy = line;
          if (line != storedFrame) reader.SkipRestOfAnswer(beginsAnswer);
          sink("%" + std::to_string(n - 1));
          PumpWait(1);
          if (StopRequested) return 0;
          continue;  // still reading record n: accepted is false
        }
        copiesOwed.Clear();
      }
      answers.LineRead(line);
      if (!line.empty()) heardSinceRequest = true;
      if (line.empty() && stored == 0 && !heardSinceRequest && (failures == 1 || failures == 2 || failures == 4)) {
        // Nothing since the request word, not even to a NAK: the first ACK
        // may never have been heard, and a collector with no frame out
        // cannot answer a NAK. The request word again starts over, which
        // cannot double a record while none is stored; the ACK goes again
        // once it is answered. Three times at most, so that a collector gone
        // quiet costs little more.
        accepted = false;
        ++failures;
        lastSilent = true;
        SendText(*port, ReceiveRequestWord(RunSettings.MetrologicMode), true);
        requestOut = true;
        requestAt = CurrentPlatform().TickCount();
      } else if (line.empty()) {
        accepted = false;
        SendText(*port, "NAK\r", true);
        answers.TextSent();
        ++failures;
        nakOnSilence = true;
        lastSilent = true;
      }
      // Tested here, before the frame: a failed frame test is only counted
      // on the next line read.
      if (failures > kMostFailures) {
        sink(RepeatError(n));
        if (lastSilent && PortStillThere()) sink(kFellSilent);
        return 0;
      }
      if (!line.empty()) {
        lastSilent = false;
        ReceivedFrame frame = CheckReceivedFrame(line);
        record = std::move(frame.record);
        accepted = frame.valid;
        if (accepted && !lead) lead = line.front();
        if (accepted && line.front() != *lead && line != leadRefused) {
          // A lost lead byte of 0 leaves the sum as it was, and the frame
          // passes cut by one byte. Asked for once more; a frame that comes
          // back the same is the collector's own.
          leadRefused = line;
          accepted = false;
          SendText(*port, "NAK\r", true);
          answers.TextSent();
          ++failures;
        } else if (!accepted) {
          // The NAK waits for the rest of a damaged frame, so that the rest
          // is not taken for the frame sent again.
          if (line != "OVER") reader.SkipRestOfAnswer(beginsAnswer);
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
      const bool equalsLast = stored > 0 && line == storedFrame;
      list.Add(StoredLine(std::move(record)));
      ++stored;
      storedFrame = line;
      // A copy of this frame sent again after a NAK must not be stored as
      // the next record. OVER among them ends the transfer as anywhere.
      const auto takeOwed = [&](const std::string& owed) {
        sink("%" + std::to_string(n));
        if (owed == "OVER") {
          overAmongOwed = true;
          return false;
        }
        if (!beginsAnswer(owed)) reader.SkipRestOfAnswer(beginsAnswer);
        return true;
      };
      const std::uint32_t owed =
          answers.ReadOwed(reader, kRecordLengthLimit, kRecordIdleLimit, StopRequested, takeOwed);
      if (StopRequested) return 0;
      // Every text answered: the ACK was heard, so the frame was the next
      // record. One answer short: it may have answered a NAK instead.
      const bool owedUnknown = nakOnSilence && !ackHeard && owed > 0;
      if (equalsLast && (owedUnknown || ambiguous)) sink(PossibleCopyError(n));
      owedReported = equalsLast && owedUnknown && !ambiguous && owed == 1;
      copiesOwed.Settle(answers, owed, kRecordIdleLimit);
      if (overAmongOwed) {
        SendText(*port, "NAK\r", true);
        line = "OVER";
      }
    }
  }
  sink("Transmisja OK. Odczytano "_w1250 + std::to_string(stored) + " rekordów"_w1250);
  return baud;
}

int SendAndClose(int portNumber, int baud, const TRecordList& list, const StatusSink& sink) {
  if (!SendableList(list, sink)) return 0;
  const std::unique_ptr<CommPort> port = OpenCollectorPort(Direction::Send, portNumber, baud, sink);
  if (!port) return 0;
  if (RunHandshake(*port, baud, SendRequestWord, 0, sink) != Handshake::Ready) return 0;

  const auto count = static_cast<std::int32_t>(list.Count());
  if (count < 1) return 0;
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
      if (StopRequested) return 0;
      bool readFailed = false;
      std::string reply = reader.Read(kReplyLengthLimit, kReplyIdleLimit, nullptr, &readFailed);
      answers.LineRead(reply);
      if (reply == "NAK") {
        // A frame heard as two lines is refused twice at once: answers that
        // follow without a pause are read before the frame goes again.
        std::vector<std::string> more = reader.ReadUpToPause();
        for (auto it = more.begin(); it != more.end(); ++it) {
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
            answers.ReadOwed(reader, kReplyLengthLimit, kReplyIdleLimit, StopRequested, takeLateAnswer);
        // A frame heard as two lines is refused twice: with every text
        // answered, a refusal among the late answers may have a second one
        // behind it, which would pass for the next frame's answer (that
        // frame sent again and stored twice, every ACK after it one behind).
        for (int i = 0; i < kMostWaitingLines && refusedLate && unanswered == 0 && !full && !StopRequested; ++i) {
          refusedLate = false;
          answers.AnotherAnswerMayFollow();
          if (answers.ReadOwed(reader, kReplyLengthLimit, kReplyIdleLimit, StopRequested, takeLateAnswer) > 0) break;
        }
        if (StopRequested) return 0;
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
          return 0;
        }
        // Each answer still unknown is one possible copy: a silence never
        // answered, a garbled reply, an ACK beyond the frames sent.
        const std::uint32_t possible = garbled + std::min(silences, unanswered) + extraAcks;
        if (possible > 0) sink(MayBeStoredTwiceError(r, possible));
        break;
      }
      if (reply == "FULL") {
        sink(FullError(r));
        return 0;
      }
      if (++failures > kMostFailures) {
        sink(RepeatError(r));
        const std::uint32_t unknown = garbled + silences + (cutOff ? 1 : 0);
        if (unknown > 0) sink(MayAlreadyHoldInfo(r, unknown));
        if (reply.empty() && PortStillThere()) sink(kFellSilent);
        return 0;
      }
    }
  }
  SendText(*port, "OVER\r", true);
  sink("Transmisja OK. Wysłano "_w1250 + std::to_string(count) + " rekordów"_w1250);
  return baud;
}

}  // namespace

int ReceiveRecords(int portNumber, int baud, TRecordList& list, const StatusSink& sink) {
  const int result = ReceiveAndClose(portNumber, baud, list, sink);
  if (result == 0) ReportPortFault(portNumber, sink);
  return result;
}

int SendRecords(int portNumber, int baud, const TRecordList& list, const StatusSink& sink) {
  const int result = SendAndClose(portNumber, baud, list, sink);
  if (result == 0) ReportPortFault(portNumber, sink);
  return result;
}
