// The collector's sessions: the request words, the receive (frames out,
// ACK/NAK in, OVER) and the send (frames in, ACK, the bad-frame reply or
// FULL), with the session faults. Pure: bytes in and out, no I/O.
#include "tools/collector-sim/collector_sim.h"

#include <string>

namespace {

// Receive frame: lead byte and record, then low and high, then CR.
bool ReceiveFrameChecks(std::string_view frame) {
  const std::size_t n = frame.size() - 1;  // without the CR
  const SimChecksum sum = SimRecordChecksum(frame.substr(0, n - 2));
  return static_cast<std::uint8_t>(frame[n - 2]) == sum.low &&
         static_cast<std::uint8_t>(frame[n - 1]) == sum.high;
}

// Send frame as read, CR dropped: record, then high, then low.
bool SendFrameChecks(std::string_view line) {
  if (line.size() < 2) return false;
  const SimChecksum sum = SimRecordChecksum(line.substr(0, line.size() - 2));
  return static_cast<std::uint8_t>(line[line.size() - 2]) == sum.high &&
         static_cast<std::uint8_t>(line[line.size() - 1]) == sum.low;
}

// A frame as if a byte of its first n had been hit on the line: it must fail
// its check. A random byte by a random mask, never made a CR; a change of 1
// in the sum can turn a 13 into 14 and pass the check, so such a change is
// undone and tried again, and in the end the low checksum byte (at low) is
// given a value it did not have. Returns the place altered.
std::size_t CorruptUntilFails(std::string& frame, std::size_t n, std::size_t low, SimRng& rng,
                              bool (*checks)(std::string_view)) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::size_t pos = rng.Next() % n;
    const auto mask = static_cast<std::uint8_t>(1 + rng.Next() % 255);
    const char old = frame[pos];
    const auto altered = static_cast<std::uint8_t>(static_cast<std::uint8_t>(old) ^ mask);
    if (altered == kSimCr) continue;
    frame[pos] = static_cast<char>(altered);
    if (!checks(frame)) return pos;
    frame[pos] = old;
  }
  frame[low] = frame[low] == 1 ? 2 : 1;
  return low;
}

}  // namespace

SimChecksum SimRecordChecksum(std::string_view bytes) {
  std::uint16_t sum = 0;
  for (const char c : bytes) sum = static_cast<std::uint16_t>(sum + static_cast<std::uint8_t>(c));
  SimChecksum result{static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum & 0xFF)};
  if (result.high == kSimCr) result.high = 14;
  if (result.low == kSimCr) result.low = 14;
  return result;
}

CollectorSim::CollectorSim(CollectorConfig config)
    : config_(std::move(config)),
      line_(config_, stats_),
      dock_(config_.dockRate, line_, stats_),
      rngCorruptFrame_{config_.faults.seed ^ 0x1000000000000001u},
      rngCorruptAck_{config_.faults.seed ^ 0x5000000000000005u},
      rngCorruptFrameIn_{config_.faults.seed ^ 0x6000000000000006u} {
  stats_.lineRate = OutRate();
}

void CollectorSim::FromPc(std::uint8_t byte, std::uint64_t timeUs, std::uint32_t rate) {
  if (hungUp_) return;
  const SimLine::Arrival arrival = line_.Arrive(timeUs, rate);
  if (config_.dockRate != 0 && dock_.Takes(byte, arrival.at, rate, arrival.quiet)) return;
  if (!line_.Hear(byte, arrival.at, rate, ListenRate())) return;
  CollectorByte(byte, arrival.at, arrival.quiet);
}

std::uint32_t CollectorSim::ListenRate() const {
  return config_.dockRate != 0 ? dock_.RelayRate() : config_.collectorRate;
}

std::uint32_t CollectorSim::OutRate() const {
  if (config_.dockRate != 0) return dock_.RelayRate();
  return config_.collectorRate != 0 ? config_.collectorRate : line_.PcRate();
}

void CollectorSim::CollectorByte(std::uint8_t byte, std::uint64_t at, bool quiet) {
  if (byte == kSimCr) {
    HandleLine(at);
    lineText_.clear();
    overlong_ = false;
    return;
  }
  // Probe bytes of an opening without a dock; in a send session a frame may
  // start with 0x0F, so there only after a pause.
  if (lineText_.empty() && !overlong_ && byte == kSimProbe && (state_ != State::Storing || quiet)) {
    if (line_.Tracing()) line_.Trace(at, "probe byte ignored");
    return;
  }
  if (lineText_.size() >= kSimMaxLine) {
    overlong_ = true;
    return;
  }
  lineText_.push_back(static_cast<char>(byte));
}

void CollectorSim::HandleLine(std::uint64_t at) {
  if (line_.Tracing()) line_.Trace(at, overlong_ ? "pc> (cut)" : "pc>", lineText_ + "\r");
  if (lineText_.empty() && !overlong_) {
    ++stats_.ignoredLines;  // a lone CR
    return;
  }
  if (IsReceiveWord(lineText_)) {
    StartSession(State::Delivering, at);
    return;
  }
  if (IsSendWord(lineText_)) {
    StartSession(State::Storing, at);
    return;
  }
  if (silent_) {
    ++stats_.ignoredLines;
    return;
  }
  switch (state_) {
    case State::Idle: ++stats_.ignoredLines; break;
    case State::Delivering: HandleDelivering(at); break;
    case State::Storing: HandleStoring(at); break;
  }
}

void CollectorSim::StartSession(State state, std::uint64_t at) {
  // A receive whose closing NAK never came ended all the same.
  if (state_ == State::Delivering && lastOut_ == Out::Over) EndSession();
  state_ = State::Idle;
  silent_ = false;
  sessionRecords_ = 0;
  lastOut_ = Out::Nothing;
  current_ = 0;
  overDamaged_ = false;
  lastReply_ = LastReply::None;
  answeredInSession_ = false;
  impairedSinceStore_ = false;
  impairedSinceNew_ = false;
  impairedLead_ = false;
  lastFrameLine_.clear();
  if (config_.faults.noHandshake) {
    ++stats_.injected.noHandshake;
    if (line_.Tracing()) line_.Trace(at, "fault no_handshake");
    return;
  }
  std::string reply = "ACK";
  if (config_.faults.handshakeText) {
    reply = *config_.faults.handshakeText;
    ++stats_.injected.handshakeText;
    if (line_.Tracing()) line_.Trace(at, "fault handshake_text");
  }
  ++stats_.handshakes;
  state_ = state;
  line_.Emit(reply + "\r", at, OutRate(), !config_.faults.promptHandshake);
  RecordsDone(0, at);
}

void CollectorSim::EndSession() {
  ++stats_.sessionsDone;
  state_ = State::Idle;
  lastOut_ = Out::Nothing;
}

bool CollectorSim::RecordsDone(std::uint64_t count, std::uint64_t at) {
  const SimFaults& f = config_.faults;
  if (f.hangupAfter && count >= *f.hangupAfter) {
    hungUp_ = true;
    ++stats_.injected.hangup;
    if (line_.Tracing()) line_.Trace(at, "fault hangup after " + std::to_string(count) + " records");
    return true;
  }
  if (f.silentAfter && count >= *f.silentAfter) {
    silent_ = true;
    ++stats_.injected.silent;
    if (line_.Tracing()) line_.Trace(at, "fault silent after " + std::to_string(count) + " records");
    return true;
  }
  return false;
}

void CollectorSim::HandleDelivering(std::uint64_t at) {
  if (lineText_ == "ACK") {
    if (lastOut_ == Out::Over) {
      ++stats_.ignoredLines;
      return;
    }
    if (lastOut_ == Out::Frame) {
      ++stats_.recordsDelivered;
      ++sessionRecords_;
      if (RecordsDone(sessionRecords_, at)) return;
      ++current_;
    }
    if (current_ < config_.records.size()) {
      SendFrame(current_, at, false);
    } else {
      SendOver(at);
    }
    return;
  }
  if (lineText_ == "NAK") {
    switch (lastOut_) {
      case Out::Nothing:
        ++stats_.ignoredLines;
        break;
      case Out::Frame:
        ++stats_.naksIn;
        SendFrame(current_, at, true);
        break;
      case Out::Over:
        // The PC answers every OVER with a NAK; only a damaged one is
        // worth repeating.
        if (overDamaged_) {
          ++stats_.naksIn;
          SendOver(at);
        } else {
          EndSession();
        }
        break;
    }
    return;
  }
  ++stats_.ignoredLines;
}

void CollectorSim::SendFrame(std::size_t index, std::uint64_t at, bool resend) {
  const std::string& record = config_.records[index];
  std::string frame;
  frame.reserve(record.size() + 4);
  frame.push_back(static_cast<char>(config_.leadByte));
  frame += record;
  const SimChecksum sum = SimRecordChecksum(frame);
  frame.push_back(static_cast<char>(sum.low));
  frame.push_back(static_cast<char>(sum.high));
  frame.push_back(static_cast<char>(kSimCr));
  if (resend) {
    ++stats_.framesResent;
  } else {
    ++stats_.recordsSent;
  }
  lastOut_ = Out::Frame;
  current_ = index;

  if (rngCorruptFrame_.Chance(config_.faults.corruptFrame)) {
    ++stats_.injected.corruptFrame;
    // One byte before the CR; the low checksum byte sits before the high.
    const std::size_t n = frame.size() - 1;
    const std::size_t pos = CorruptUntilFails(frame, n, n - 2, rngCorruptFrame_, ReceiveFrameChecks);
    if (line_.Tracing()) line_.Trace(at, "fault corrupt_frame record " + std::to_string(index + 1) +
                              " byte " + std::to_string(pos));
  }
  Emit(frame, at);
}

void CollectorSim::SendOver(std::uint64_t at) {
  ++stats_.oversSent;
  lastOut_ = Out::Over;
  const SimLine::EmitResult result = Emit("OVER\r", at);
  overDamaged_ = result.dropped || result.damaged;
  overAt_ = line_.TxFree();
}

void CollectorSim::HandleStoring(std::uint64_t at) {
  if (lineText_ == "OVER" && !overlong_) {
    ++stats_.oversIn;
    EndSession();
    return;
  }
  ++stats_.framesIn;
  // The PC did not wait for the last answer (its wait ran out while this
  // collector was kept from reading): that answer reaches it late.
  if (answeredInSession_ && at <= lastAnswerAt_) impairedSinceStore_ = impairedSinceNew_ = true;
  // The PC sends the same frame again after any reply but ACK. After an ACK
  // that did not come through whole or in time, only the same bytes tell.
  if (lastReply_ == LastReply::Bad ||
      (lastReply_ == LastReply::ImpairedAck && lineText_ == lastFrameLine_)) {
    ++stats_.resendsIn;
  }
  lastFrameLine_ = lineText_;
  if (!overlong_ && rngCorruptFrameIn_.Chance(config_.faults.corruptFrameIn)) CorruptFrameIn(at);

  if (overlong_ || !SendFrameChecks(lineText_)) {
    ++stats_.badFrames;
    lastReply_ = LastReply::Bad;
    NoteAnswer(Emit(config_.badFrameReply + "\r", at), false);
    return;
  }
  const std::string_view record(lineText_.data(), lineText_.size() - 2);
  const bool atCapacity = config_.capacity != 0 && stored_.size() >= config_.capacity;
  const bool fullFault = config_.faults.fullAfter && sessionRecords_ >= *config_.faults.fullAfter;
  if (atCapacity || fullFault) {
    if (!atCapacity) {
      ++stats_.injected.full;
      if (line_.Tracing()) line_.Trace(at, "fault full");
    }
    ++stats_.fullSent;
    Emit("FULL\r", at);
    EndSession();
    return;
  }
  // The collector cannot tell a resent frame from a new record that happens
  // to be the same. The same record again counts as a duplicate when an
  // answer in its exchange came damaged, dropped or late (before its first
  // copy was stored, or since): the PC may then have taken one answer for
  // another and sent the frame again after its ACK.
  const bool again = sessionRecords_ > 0 && !stored_.empty() && record == stored_.back();
  if (again) {
    if (impairedLead_ || impairedSinceNew_) {
      ++stats_.duplicates;
      if (line_.Tracing()) line_.Trace(at, "duplicate stored as record " + std::to_string(stored_.size() + 1));
    }
  } else {
    impairedLead_ = impairedSinceStore_;
    impairedSinceNew_ = false;
  }
  impairedSinceStore_ = false;
  stored_.emplace_back(record);
  ++stats_.recordsStored;
  ++sessionRecords_;
  if (RecordsDone(sessionRecords_, at)) return;

  std::string ack = "ACK\r";
  bool corrupted = false;
  if (rngCorruptAck_.Chance(config_.faults.corruptAck)) {
    ++stats_.injected.corruptAck;
    corrupted = true;
    const std::size_t pos = rngCorruptAck_.Next() % 3;
    auto mask = static_cast<std::uint8_t>(1 + rngCorruptAck_.Next() % 255);
    if ((static_cast<std::uint8_t>(ack[pos]) ^ mask) == kSimCr) mask ^= 0x80;
    ack[pos] = static_cast<char>(static_cast<std::uint8_t>(ack[pos]) ^ mask);
    if (line_.Tracing()) line_.Trace(at, "fault corrupt_ack");
  }
  const bool impaired = NoteAnswer(Emit(ack, at), corrupted);
  lastReply_ = impaired ? LastReply::ImpairedAck : LastReply::CleanAck;
}

// The frame the PC sent, as if a byte had been hit on the line (CR dropped:
// the low checksum byte is the last).
void CollectorSim::CorruptFrameIn(std::uint64_t at) {
  ++stats_.injected.corruptFrameIn;
  const std::size_t n = lineText_.size();
  const std::size_t pos = CorruptUntilFails(lineText_, n, n - 1, rngCorruptFrameIn_, SendFrameChecks);
  if (line_.Tracing()) line_.Trace(at, "fault corrupt_frame_in byte " + std::to_string(pos));
}

bool CollectorSim::IsReceiveWord(std::string_view line) const {
  return (config_.words != SimRequestWords::Metrologic && line == "GETD") ||
         (config_.words != SimRequestWords::Standard && line == "READ");
}

bool CollectorSim::IsSendWord(std::string_view line) const {
  return (config_.words != SimRequestWords::Metrologic && line == "METROL") ||
         (config_.words != SimRequestWords::Standard && line == "CIPHER");
}

bool CollectorSim::NoteAnswer(const SimLine::EmitResult& result, bool corrupted) {
  answeredInSession_ = true;
  lastAnswerAt_ = result.startUs;
  const bool impaired = corrupted || result.dropped || result.damaged || result.late;
  if (impaired) impairedSinceStore_ = impairedSinceNew_ = true;
  return impaired;
}

void CollectorSim::Tick(std::uint64_t nowUs) {
  if (state_ == State::Delivering && lastOut_ == Out::Over && nowUs >= overAt_ + kOverSettleUs) {
    EndSession();
  }
}
