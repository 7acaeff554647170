// The receive: the collector's records, each asked for with an ACK, up to
// its OVER. Where it departs from the plain exchange on a noisy line, and
// why: docs/noisy-line.md.
#include "link/transactions.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link/answers.h"
#include "link/handshake.h"
#include "link/opening.h"
#include "link/primitives.h"
#include "link/wire.h"
#include "polish/cp1250.h"
#include "runcontrol/settings.h"

namespace {

constexpr std::int32_t kRecordLengthLimit = 255;
constexpr std::int32_t kRecordIdleLimit = 10;

// A receive's answer to a NAK is the frame it answers sent again: the very
// line, or the same damaged on the way. Any other record, or OVER, shows the
// NAK was never heard.
bool IsCopyOf(const std::string& line, const std::string& frame) {
  return line == frame || (line != "OVER" && !CheckReceivedFrame(line).valid);
}

// A record equal to the one before it that no request explains.
std::string PossibleCopyError(std::int64_t record) {
  return "ERR: Możliwa kopia rekordu. Rekord nr: "_w1250 + std::to_string(record);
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

// Every return below closes the port: it is owned by the unique_ptr, also
// when the sink or the list throws.
TransferResult ReceiveAndClose(int portNumber, int baud, TRecordList& list, const StatusSink& sink) {
  TransferResult result;
  const auto ended = [&result](TransferEnd end) {
    result.end = end;
    return result;
  };
  const std::unique_ptr<CommPort> port =
      OpenCollectorPort(Direction::Receive, portNumber, baud, sink, &result.setupRefused);
  if (!port) return ended(TransferEnd::PortFault);
  // How late the collector showed itself in the step before (in the
  // handshake, for record 1): the next ACK's answer is awaited that much
  // longer before a NAK goes.
  std::uint32_t shownLateness = 0;
  const Handshake handshake = RunHandshake(*port, baud, ReceiveRequestWord, 15, sink, shownLateness);
  if (handshake != Handshake::Ready) return ended(HandshakeFailure(handshake, result.setupRefused));
  // A record was reported as a possible copy.
  bool copyReported = false;

  std::int32_t n = 0;
  std::int32_t stored = 0;
  std::string line = "ACK";
  // The line of the record stored last.
  std::string storedFrame;
  // The NAKs sent while it was read that are still unanswered: their copies
  // of it may yet come. Lateness is bounded as in a send: copies not come by
  // then never will.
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
    bool firstRead = true;
    // Whether the step's first answer was a whole frame (or OVER), not one
    // cut short by silence.
    std::optional<bool> firstWhole;
    do {
      if (firstRead && !requestOut) {
        line = reader.ReadAwaited(kRecordLengthLimit, kRecordIdleLimit,
                                  StretchedIdleLimit(kRecordIdleLimit, shownLateness), &StopRequested);
        if (StopRequested) return ended(TransferEnd::Stopped);
      } else {
        line = reader.Read(kRecordLengthLimit, requestOut ? kHandshakeIdleLimit : kRecordIdleLimit);
      }
      firstRead = false;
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
          if (StopRequested) return ended(TransferEnd::Stopped);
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
        // it is reported (unless the record before was, below).
        line = reader.Read(kRecordLengthLimit, copiesOwed.IdleLimitAfterDrop(kRecordIdleLimit, kHandshakeIdleLimit),
                           &StopRequested);
        if (StopRequested) return ended(TransferEnd::Stopped);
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
          if (StopRequested) return ended(TransferEnd::Stopped);
          continue;  // still reading record n: accepted is false
        }
        copiesOwed.Clear();
      }
      if (!line.empty() && !firstWhole) firstWhole = beginsAnswer(line);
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
        return ended(lastSilent ? TransferEnd::FailedFromSilence : TransferEnd::FailedFromRefusals);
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
      if (StopRequested) return ended(TransferEnd::Stopped);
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
          answers.ReadOwed(reader, kRecordLengthLimit, kRecordIdleLimit, &StopRequested, takeOwed);
      if (StopRequested) return ended(TransferEnd::Stopped);
      // Every text answered: the ACK was heard, so the frame was the next
      // record. One answer short: it may have answered a NAK instead.
      const bool owedUnknown = nakOnSilence && !ackHeard && owed > 0;
      if (equalsLast && (owedUnknown || ambiguous)) {
        sink(PossibleCopyError(n));
        copyReported = true;
      }
      owedReported = equalsLast && owedUnknown && !ambiguous && owed == 1;
      copiesOwed.Settle(answers, owed, kRecordIdleLimit);
      // Only a step whose every text was answered, in order, tells how late
      // its first answer was.
      shownLateness = owed == 0 && dropped == 0 && firstWhole.value_or(false) ? answers.FirstLateness() : 0;
      if (overAmongOwed) {
        SendText(*port, "NAK\r", true);
        line = "OVER";
      }
    }
  }
  sink("Transmisja OK. Odczytano "_w1250 + std::to_string(stored) + " rekordów"_w1250);
  result.rate = baud;
  return ended(copyReported ? TransferEnd::DonePossibleCopy : TransferEnd::Done);
}

}  // namespace

TransferResult ReceiveRecords(int portNumber, int baud, TRecordList& list, const StatusSink& sink) {
  const TransferResult result = ReceiveAndClose(portNumber, baud, list, sink);
  if (result.rate == 0) ReportPortFault(portNumber, sink);
  return result;
}
