#include "link/opening.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "link/primitives.h"
#include "polish/cp1250.h"

namespace {

constexpr std::uint32_t kInQueue = 1024;
constexpr std::uint32_t kOutQueue = 2048;
constexpr std::array<int, 4> kTrialRates = {9600, 38400, 57600, 115200};

constexpr std::uint8_t kProbeByte = 0x0F;
constexpr std::uint8_t kProgramByte = 0x07;
constexpr std::uint8_t kProgramEnd = 'Q';

// What a probe's status line shows after " <" when no byte came back (or
// the read failed): not a byte value, so it cannot be taken for a reply.
constexpr const char* kNoReplyText = "-1";

constexpr CommTimeouts kProbeTimeouts{kMaxDword, 0, 250, 0, 0};
constexpr CommTimeouts kSendTimeouts{kMaxDword, 0, 0, 5, 50};
constexpr CommTimeouts kReceiveTimeouts{kMaxDword, 0, 5, 5, 50};

// The errors of an opening that leave no port to work with, or one not set
// up.
constexpr std::string_view kOpenFailed = "ERR: Błąd otwarcia portu."_w1250v;
constexpr std::string_view kQueuesRefused = "ERR: Błąd przydziału buforów RX i TX"_w1250v;
constexpr std::string_view kStateUnread = "ERR: Nie można pobrać informacji o DCB"_w1250v;
constexpr std::string_view kModeUnread = "ERR: Nie można zbudować bloku DCB"_w1250v;
constexpr std::string_view kStateRefused = "ERR: Nie można ustawić parametrów z bloku DCB"_w1250v;
// The two directions always said these two differently.
constexpr std::string_view kSendTimeoutsRefused = "ERR: Błąd ustawiania timeoutow"_w1250v;
constexpr std::string_view kReceiveTimeoutsRefused = "ERR: Błąd ustawiania timeout'ów"_w1250v;

void Say(const StatusSink& sink, std::string_view text) { sink(std::string(text)); }

std::string ModeText(int rate) {
  return "baud=" + std::to_string(rate) + " parity=n data=8 stop=1";
}

// The byte that tells the dock the target rate; a rate the dock has no
// digit for gets the programming byte again.
std::uint8_t DockSpeedDigit(int rate) {
  switch (rate) {
    case 9600: return '2';
    case 19200: return '3';
    case 38400: return '4';
    case 57600: return '5';
    case 115200: return '6';
    default: return kProgramByte;
  }
}

// One byte out and the wait for it to leave; inside the probe neither
// result matters, only the reply does.
void WriteProbeByte(CommPort& port, std::uint8_t byte) {
  std::uint32_t written = 0;
  port.WriteFile(&byte, 1, written);
  std::uint32_t events = 0;
  port.WaitCommEvent(events);
  PumpWait(5);
}

}  // namespace

std::string OpenFailureText(int portNumber, const OpenFailure& failure) {
  std::string text = "INFO: COM" + std::to_string(portNumber);
  if (!failure.device.empty()) text += " = " + failure.device;
  return text + ": " + failure.reason;
}

ProbeResult ProbeIrDock(CommPort& port, int trialRate, int targetRate) {
  ProbeResult result;
  port.SetCommMask(kEvTxEmpty);

  Dcb dcb;
  if (!port.GetCommState(dcb)) dcb = Dcb{};
  BuildCommDCB(ModeText(trialRate), dcb);
  port.SetCommState(dcb);

  result.statusLine = std::to_string(trialRate) + ": ";
  result.timeoutsSet = port.SetCommTimeouts(kProbeTimeouts);

  SetRts(port, true);
  SetDtr(port, true);
  PumpWait(100);
  SetRts(port, false);
  PumpWait(50);
  WriteProbeByte(port, kProbeByte);
  SetRts(port, true);
  PumpWait(50);

  std::uint8_t reply = 0;
  std::uint32_t got = 0;
  // Without the probe's time-outs the port may keep those it opened with,
  // which can mean "wait until a byte comes": no reply, rather than a hang.
  const bool readOk = result.timeoutsSet && port.ReadFile(&reply, 1, got);
  const bool arrived = readOk && got == 1;
  result.statusLine += " <";
  result.statusLine += arrived ? std::to_string(reply) : kNoReplyText;
  if (!arrived || reply != kProbeByte) return result;

  SetRts(port, false);
  PumpWait(50);
  result.statusLine += " :" + std::to_string(targetRate);
  WriteProbeByte(port, kProgramByte);
  WriteProbeByte(port, DockSpeedDigit(targetRate));
  WriteProbeByte(port, kProgramEnd);
  SetRts(port, true);
  PumpWait(50);
  result.rate = targetRate;
  return result;
}

std::unique_ptr<CommPort> OpenCollectorPort(Direction direction, int portNumber, int rate,
                                            const StatusSink& sink, bool* setupRefused) {
  const bool send = direction == Direction::Send;
  bool refused = false;
  // Each error of a set-up the port is kept without.
  const auto sayRefused = [&](std::string_view error) {
    refused = true;
    Say(sink, error);
  };

  // No COM device has such a number; the device is not even looked for.
  std::unique_ptr<CommPort> port;
  const bool numbered = portNumber >= 1 && portNumber <= 999;
  if (numbered) port = CurrentPlatform().OpenComm(portNumber);
  if (!port) {
    Say(sink, kOpenFailed);
    sink(OpenFailureText(portNumber, numbered ? CurrentPlatform().LastOpenFailure()
                                              : OpenFailure{{}, "nie ma portu o tym numerze (1 do 999)"}));
    return nullptr;
  }
  if (!port->SetupComm(kInQueue, kOutQueue)) {
    Say(sink, kQueuesRefused);
    port.reset();
    return nullptr;
  }
  port->SetCommMask(kEvTxEmpty);  // ignored: SendText sets it again before each wait
  SetDtr(*port, false);
  SetRts(*port, false);
  PumpWait(200);

  int found = 0;
  bool anyTimeouts = false;
  for (int trialRate : kTrialRates) {
    ProbeResult probe = ProbeIrDock(*port, trialRate, rate);
    sink(probe.statusLine);
    found = probe.rate;
    anyTimeouts = anyTimeouts || probe.timeoutsSet;
    if (found == rate) break;
  }
  const bool noDock = found != rate;

  if (!send && noDock) sink("INFO: Nie wykryto doku IR"_w1250);

  Dcb dcb;
  if (!port->GetCommState(dcb)) {
    sayRefused(kStateUnread);
    dcb = Dcb{};
  }
  if (!BuildCommDCB(ModeText(rate), dcb)) sayRefused(kModeUnread);
  if (!port->SetCommState(dcb)) sayRefused(kStateRefused);

  PumpWait(send ? 15 : 25);

  if (!port->SetCommTimeouts(send ? kSendTimeouts : kReceiveTimeouts)) {
    sayRefused(send ? kSendTimeoutsRefused : kReceiveTimeoutsRefused);
    // The probes' time-outs still bound the reads; with none ever taken the
    // first read of the handshake could wait forever.
    if (!anyTimeouts) return nullptr;
  }

  if (send && noDock) {
    sink("INFO: Nie wykryto doku IR"_w1250);
    SendText(*port, "\r", true);
  }
  if (setupRefused) *setupRefused = refused;
  return port;
}
