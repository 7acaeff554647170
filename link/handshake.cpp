/*
 * Asks the collector for a transfer with a request word, waits for its ACK, and words the errors
 * of a failed transfer. HandshakeFailure turns a result of RunHandshake other than Ready into the
 * transfer's end. The port fault functions ask the platform, not a port object, so they can run
 * after the port is closed.
 */
#include "link/handshake.h"

#include <cstdint>
#include <string>

#include "link/answers.h"
#include "link/opening.h"
#include "link/primitives.h"
#include "link/transactions.h"
#include "polish/cp1250.h"
#include "runcontrol/settings.h"

// Nothing here clears it: while it stays true, a handshake returns Stopped before sending.
std::atomic<bool> StopRequested{false};

namespace {

constexpr std::int32_t kHandshakeLengthLimit = 4;  // "ACK" and its CR

}  // namespace

Handshake RunHandshake(CommPort& port, int baud, std::string (*requestWord)(std::int32_t),
                       std::uint32_t waitBeforeReply, const StatusSink& sink, std::uint32_t& lateness) {
  StepAnswers answers(false);
  LineReader reader(port, baud);
  for (int attempt = 0;; ++attempt) {
    if (StopRequested) return Handshake::Stopped;
    SendText(port, requestWord(RunSettings.MetrologicMode), true);
    answers.TextSent();
    const std::uint32_t sentAt = CurrentPlatform().TickCount();
    PumpWait(waitBeforeReply);
    const std::string reply = reader.Read(kHandshakeLengthLimit, kHandshakeIdleLimit);
    answers.LineRead(reply);
    if (reply == "ACK") {
      // Taken before ReadOwed, whose reading would inflate it. It includes waitBeforeReply: a 200
      // ms wait and an ACK 30 ms later give 230. Unsigned subtraction survives a wrap of the tick
      // counter.
      lateness = CurrentPlatform().TickCount() - sentAt;
      // The first request word may yet be answered: not for record 1.
      answers.ReadOwed(reader, kHandshakeLengthLimit, kHandshakeIdleLimit, &StopRequested,
                       [](const std::string&) { return true; });
      return StopRequested ? Handshake::Stopped : Handshake::Ready;
    }
    // The rest of a damaged reply is not the answer to the word sent again;
    // a lone CR with bytes after it was the start of one.
    if (attempt > 0) {
      sink("ERR: Kolektor nie jest gotów: \""_w1250 + reply + "\"");
      return Handshake::NotReady;
    }
    const bool rest = reader.SkipRestOfAnswer([](const std::string& piece) { return piece == "ACK"; });
    if (reply.empty() && rest) answers.LineRead("\r");
  }
}

// Call only after Stopped or NotReady, since Ready would also come out as a failure. A stop
// outranks a refused set-up.
TransferEnd HandshakeFailure(Handshake handshake, bool setupRefused) {
  if (handshake == Handshake::Stopped) return TransferEnd::Stopped;
  return setupRefused ? TransferEnd::PortFault : TransferEnd::CollectorNotReady;
}

std::string RepeatError(std::int64_t record) {
  return "ERR: Błąd powtórzeń. Rekord nr: "_w1250 + std::to_string(record);
}

bool PortStillThere() { return CurrentPlatform().LastPortFault().reason.empty(); }

void ReportPortFault(int portNumber, const StatusSink& sink) {
  const OpenFailure fault = CurrentPlatform().LastPortFault();
  if (!fault.reason.empty()) sink(OpenFailureText(portNumber, fault));
}
