#include "tools/collector-sim/collector_sim.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::uint8_t kCr = 13;
constexpr std::uint8_t kProbe = 0x0F;
constexpr std::uint8_t kDockProgram = 0x07;
// A dock left half-programmed for this long goes back to relaying.
constexpr std::uint64_t kDockProgramTimeoutUs = 1'000'000;

std::uint64_t ByteTimeUs(std::uint32_t rate) {
  // 8N1: a start bit, 8 data bits, a stop bit.
  return rate == 0 ? 0 : (10'000'000u + rate / 2) / rate;
}

std::uint32_t DockDigitRate(std::uint8_t digit) {
  switch (digit) {
    case '2': return 9600;
    case '3': return 19200;
    case '4': return 38400;
    case '5': return 57600;
    case '6': return 115200;
    default: return 0;
  }
}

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

std::uint8_t Placed(const std::vector<SimPlacedByte>& placed, std::uint64_t at, std::uint8_t byte) {
  for (const SimPlacedByte& p : placed)
    if (p.at == at) return p.value;
  return byte;
}

void AppendEscaped(std::string& to, std::string_view bytes) {
  to += '"';
  for (const char c : bytes) {
    const auto b = static_cast<std::uint8_t>(c);
    if (b == '\r') {
      to += "\\r";
    } else if (b == '\n') {
      to += "\\n";
    } else if (b == '"' || b == '\\') {
      to += '\\';
      to += c;
    } else if (b >= 0x20 && b < 0x7F) {
      to += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      to += hex;
    }
  }
  to += '"';
}

}  // namespace

SimChecksum SimRecordChecksum(std::string_view bytes) {
  std::uint16_t sum = 0;
  for (const char c : bytes) sum = static_cast<std::uint16_t>(sum + static_cast<std::uint8_t>(c));
  SimChecksum result{static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum & 0xFF)};
  if (result.high == kCr) result.high = 14;
  if (result.low == kCr) result.low = 14;
  return result;
}

std::string CollectorStats::Summary() const {
  std::string s;
  const auto add = [&s](const char* key, std::uint64_t value) {
    if (!s.empty()) s += ' ';
    s += key;
    s += '=';
    s += std::to_string(value);
  };
  add("bytes_in", bytesIn);
  add("bytes_out", bytesOut);
  add("lost_rate_in", lostRateIn);
  add("lost_rate_out", lostRateOut);
  add("ignored_lines", ignoredLines);
  add("handshakes", handshakes);
  add("sessions_done", sessionsDone);
  add("records_sent", recordsSent);
  add("frames_resent", framesResent);
  add("records_delivered", recordsDelivered);
  add("naks_in", naksIn);
  add("overs_sent", oversSent);
  add("frames_in", framesIn);
  add("records_stored", recordsStored);
  add("bad_frames", badFrames);
  add("resends_in", resendsIn);
  add("duplicates", duplicates);
  add("full_sent", fullSent);
  add("overs_in", oversIn);
  add("dock_probes", dockProbes);
  add("dock_programs", dockPrograms);
  add("line_rate", lineRate);
  add("f_corrupt_frame", fCorruptFrame);
  add("f_corrupt_frame_in", fCorruptFrameIn);
  add("f_drop_in", fDropIn);
  add("f_drop_out", fDropOut);
  add("f_damage_in", fDamageIn);
  add("f_damage_out", fDamageOut);
  add("f_split_in", fSplitIn);
  add("f_split_out", fSplitOut);
  add("f_merge_in", fMergeIn);
  add("f_merge_out", fMergeOut);
  add("f_late", fLate);
  add("f_no_handshake", fNoHandshake);
  add("f_handshake_text", fHandshakeText);
  add("f_silent", fSilent);
  add("f_full", fFull);
  add("f_corrupt_ack", fCorruptAck);
  add("f_hangup", fHangup);
  return s;
}

// splitmix64: tiny, and the same sequence on every platform.
std::uint64_t CollectorSim::Rng::Next() {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

bool CollectorSim::Rng::Chance(double p) {
  if (p <= 0) return false;
  if (p >= 1) return true;
  return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p;
}

std::uint8_t CollectorSim::Rng::Alter(std::uint8_t byte) {
  return static_cast<std::uint8_t>(byte ^ (1 + Next() % 255));
}

CollectorSim::CollectorSim(CollectorConfig config)
    : config_(std::move(config)),
      rngCorruptFrame_{config_.faults.seed ^ 0x1000000000000001u},
      rngDropIn_{config_.faults.seed ^ 0x2000000000000002u},
      rngDropOut_{config_.faults.seed ^ 0x3000000000000003u},
      rngLate_{config_.faults.seed ^ 0x4000000000000004u},
      rngCorruptAck_{config_.faults.seed ^ 0x5000000000000005u},
      rngCorruptFrameIn_{config_.faults.seed ^ 0x6000000000000006u},
      rngDamageIn_{config_.faults.seed ^ 0x7000000000000007u},
      rngDamageOut_{config_.faults.seed ^ 0x8000000000000008u},
      rngSplitIn_{config_.faults.seed ^ 0x9000000000000009u},
      rngSplitOut_{config_.faults.seed ^ 0xA00000000000000Au},
      rngMergeIn_{config_.faults.seed ^ 0xB00000000000000Bu},
      rngMergeOut_{config_.faults.seed ^ 0xC00000000000000Cu},
      relayRate_(config_.dockRate) {
  stats_.lineRate = OutRate();
}

void CollectorSim::FromPc(std::uint8_t byte, std::uint64_t timeUs, std::uint32_t rate) {
  if (hungUp_) return;
  ++stats_.bytesIn;
  std::uint64_t at = std::max(timeUs, lastInAt_);
  if (config_.pace) {
    at = std::max(at, rxFree_) + ByteTimeUs(rate);
    rxFree_ = at;
  }
  const bool quiet = !anyInput_ || at - lastInAt_ >= kDockQuietUs;
  anyInput_ = true;
  lastInAt_ = at;

  if (config_.dockRate != 0 && DockTakes(byte, at, rate, quiet)) return;
  const std::uint32_t listen = config_.dockRate != 0 ? relayRate_ : config_.collectorRate;
  if (listen != 0 && rate != listen) {
    ++stats_.lostRateIn;
    if (trace_) Trace(at, "lost, sent at " + std::to_string(rate), std::string(1, char(byte)));
    return;
  }
  // Counted as the PC sent it, whatever befalls it next.
  const SplitMerge fault = SplitOrMerge(byte, true);
  if (rngDropIn_.Chance(config_.faults.dropIn)) {
    ++stats_.fDropIn;
    if (trace_) Trace(at, "fault drop_in", std::string(1, char(byte)));
    return;
  }
  if (fault != SplitMerge::None) {
    ++(fault == SplitMerge::Split ? stats_.fSplitIn : stats_.fMergeIn);
    if (trace_) Trace(at, fault == SplitMerge::Split ? "fault split_in" : "fault merge_in");
  }
  if (rngDamageIn_.Chance(config_.faults.damageIn)) {
    const std::uint8_t altered = rngDamageIn_.Alter(byte);
    ++stats_.fDamageIn;
    if (trace_) {
      char what[40];
      std::snprintf(what, sizeof what, "fault damage_in 0x%02X to 0x%02X", byte, altered);
      Trace(at, what);
    }
    byte = altered;
  }
  byte = Placed(config_.faults.placedIn, heardIn_++, byte);
  pcRate_ = rate;
  CollectorByte(byte, at, quiet);
}

bool CollectorSim::DockTakes(std::uint8_t byte, std::uint64_t at, std::uint32_t rate, bool quiet) {
  if (dockStep_ >= 0 && at - dockLastAt_ > kDockProgramTimeoutUs) dockStep_ = -1;
  if (dockStep_ >= 0) {
    if (rate != config_.dockRate) {
      ++stats_.lostRateIn;
      return true;
    }
    dockLastAt_ = at;
    if (dockStep_ == 0 && byte == kDockProgram) {
      dockStep_ = 1;
      return true;
    }
    if (dockStep_ == 1) {
      // An unknown digit (the PC sends 0x07 again for a rate without one)
      // leaves the relay rate as it was.
      pendingRate_ = DockDigitRate(byte);
      dockStep_ = 2;
      return true;
    }
    if (dockStep_ == 2 && byte == 'Q') {
      if (pendingRate_ != 0) relayRate_ = pendingRate_;
      ++stats_.dockPrograms;
      stats_.lineRate = OutRate();
      dockStep_ = -1;
      if (trace_) Trace(at, "dock programmed, relays at " + std::to_string(relayRate_));
      return true;
    }
    // Not a programming sequence after all: relay the byte.
    dockStep_ = -1;
    if (trace_) Trace(at, "dock programming abandoned");
    return false;
  }
  if (byte == kProbe && rate == config_.dockRate && quiet) {
    ++stats_.dockProbes;
    dockStep_ = 0;
    dockLastAt_ = at;
    if (trace_) Trace(at, "dock probe at " + std::to_string(rate) + ", answered");
    EmitRaw(kProbe, at, config_.dockRate);
    return true;
  }
  return false;
}

void CollectorSim::CollectorByte(std::uint8_t byte, std::uint64_t at, bool quiet) {
  if (byte == kCr) {
    HandleLine(at);
    line_.clear();
    overlong_ = false;
    return;
  }
  // Probe bytes of an opening without a dock; in a send session a frame may
  // start with 0x0F, so there only after a pause.
  if (line_.empty() && !overlong_ && byte == kProbe && (state_ != State::Storing || quiet)) {
    if (trace_) Trace(at, "probe byte ignored");
    return;
  }
  if (line_.size() >= kSimMaxLine) {
    overlong_ = true;
    return;
  }
  line_.push_back(static_cast<char>(byte));
}

void CollectorSim::HandleLine(std::uint64_t at) {
  if (trace_) Trace(at, overlong_ ? "pc> (cut)" : "pc>", line_ + "\r");
  if (line_.empty() && !overlong_) {
    ++stats_.ignoredLines;  // a lone CR
    return;
  }
  if (IsReceiveWord(line_)) {
    StartSession(State::Delivering, at);
    return;
  }
  if (IsSendWord(line_)) {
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
    ++stats_.fNoHandshake;
    if (trace_) Trace(at, "fault no_handshake");
    return;
  }
  std::string reply = "ACK";
  if (config_.faults.handshakeText) {
    reply = *config_.faults.handshakeText;
    ++stats_.fHandshakeText;
    if (trace_) Trace(at, "fault handshake_text");
  }
  ++stats_.handshakes;
  state_ = state;
  Emit(reply + "\r", at);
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
    ++stats_.fHangup;
    if (trace_) Trace(at, "fault hangup after " + std::to_string(count) + " records");
    return true;
  }
  if (f.silentAfter && count >= *f.silentAfter) {
    silent_ = true;
    ++stats_.fSilent;
    if (trace_) Trace(at, "fault silent after " + std::to_string(count) + " records");
    return true;
  }
  return false;
}

void CollectorSim::HandleDelivering(std::uint64_t at) {
  if (line_ == "ACK") {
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
  if (line_ == "NAK") {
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
  frame.push_back(static_cast<char>(kCr));
  if (resend) {
    ++stats_.framesResent;
  } else {
    ++stats_.recordsSent;
  }
  lastOut_ = Out::Frame;
  current_ = index;

  if (rngCorruptFrame_.Chance(config_.faults.corruptFrame)) {
    ++stats_.fCorruptFrame;
    // One byte before the CR, never made a CR. A change of 1 in the sum can
    // turn a 13 into 14 and pass the check, so such a change is tried again,
    // and in the end the low checksum byte is altered instead.
    const std::size_t n = frame.size() - 1;
    bool done = false;
    std::size_t pos = 0;
    for (int attempt = 0; attempt < 8 && !done; ++attempt) {
      pos = rngCorruptFrame_.Next() % n;
      const auto mask = static_cast<std::uint8_t>(1 + rngCorruptFrame_.Next() % 255);
      const char old = frame[pos];
      const auto altered = static_cast<std::uint8_t>(static_cast<std::uint8_t>(old) ^ mask);
      if (altered == kCr) continue;
      frame[pos] = static_cast<char>(altered);
      if (ReceiveFrameChecks(frame)) {
        frame[pos] = old;
      } else {
        done = true;
      }
    }
    if (!done) {
      pos = n - 2;
      frame[pos] = frame[pos] == 1 ? 2 : 1;
    }
    if (trace_) Trace(at, "fault corrupt_frame record " + std::to_string(index + 1) +
                              " byte " + std::to_string(pos));
  }
  Emit(frame, at);
}

void CollectorSim::SendOver(std::uint64_t at) {
  ++stats_.oversSent;
  lastOut_ = Out::Over;
  const EmitResult result = Emit("OVER\r", at);
  overDamaged_ = result.dropped || result.damaged;
  overAt_ = txFree_;
}

void CollectorSim::HandleStoring(std::uint64_t at) {
  if (line_ == "OVER" && !overlong_) {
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
      (lastReply_ == LastReply::ImpairedAck && line_ == lastFrameLine_)) {
    ++stats_.resendsIn;
  }
  lastFrameLine_ = line_;
  if (!overlong_ && rngCorruptFrameIn_.Chance(config_.faults.corruptFrameIn)) CorruptFrameIn(at);

  if (overlong_ || !SendFrameChecks(line_)) {
    ++stats_.badFrames;
    lastReply_ = LastReply::Bad;
    NoteAnswer(Emit(config_.badFrameReply + "\r", at), false);
    return;
  }
  const std::string_view record(line_.data(), line_.size() - 2);
  const bool atCapacity = config_.capacity != 0 && stored_.size() >= config_.capacity;
  const bool fullFault = config_.faults.fullAfter && sessionRecords_ >= *config_.faults.fullAfter;
  if (atCapacity || fullFault) {
    if (!atCapacity) {
      ++stats_.fFull;
      if (trace_) Trace(at, "fault full");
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
      if (trace_) Trace(at, "duplicate stored as record " + std::to_string(stored_.size() + 1));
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
    ++stats_.fCorruptAck;
    corrupted = true;
    const std::size_t pos = rngCorruptAck_.Next() % 3;
    auto mask = static_cast<std::uint8_t>(1 + rngCorruptAck_.Next() % 255);
    if ((static_cast<std::uint8_t>(ack[pos]) ^ mask) == kCr) mask ^= 0x80;
    ack[pos] = static_cast<char>(static_cast<std::uint8_t>(ack[pos]) ^ mask);
    if (trace_) Trace(at, "fault corrupt_ack");
  }
  const bool impaired = NoteAnswer(Emit(ack, at), corrupted);
  lastReply_ = impaired ? LastReply::ImpairedAck : LastReply::CleanAck;
}

// The frame the PC sent, as if a byte had been hit on the line: it must
// fail the check, as in SendFrame.
void CollectorSim::CorruptFrameIn(std::uint64_t at) {
  ++stats_.fCorruptFrameIn;
  const std::size_t n = line_.size();
  bool done = false;
  std::size_t pos = 0;
  for (int attempt = 0; attempt < 8 && !done; ++attempt) {
    pos = rngCorruptFrameIn_.Next() % n;
    const auto mask = static_cast<std::uint8_t>(1 + rngCorruptFrameIn_.Next() % 255);
    const char old = line_[pos];
    const auto altered = static_cast<std::uint8_t>(static_cast<std::uint8_t>(old) ^ mask);
    if (altered == kCr) continue;
    line_[pos] = static_cast<char>(altered);
    if (SendFrameChecks(line_)) {
      line_[pos] = old;
    } else {
      done = true;
    }
  }
  if (!done) {
    pos = n - 1;  // the low checksum byte, given a value it did not have
    line_[pos] = line_[pos] == 1 ? 2 : 1;
  }
  if (trace_) Trace(at, "fault corrupt_frame_in byte " + std::to_string(pos));
}

bool CollectorSim::IsReceiveWord(std::string_view line) const {
  return (config_.words != SimRequestWords::Metrologic && line == "GETD") ||
         (config_.words != SimRequestWords::Standard && line == "READ");
}

bool CollectorSim::IsSendWord(std::string_view line) const {
  return (config_.words != SimRequestWords::Metrologic && line == "METROL") ||
         (config_.words != SimRequestWords::Standard && line == "CIPHER");
}

std::uint32_t CollectorSim::OutRate() const {
  if (config_.dockRate != 0) return relayRate_;
  return config_.collectorRate != 0 ? config_.collectorRate : pcRate_;
}

bool CollectorSim::NoteAnswer(const EmitResult& result, bool corrupted) {
  answeredInSession_ = true;
  lastAnswerAt_ = result.startUs;
  const bool impaired = corrupted || result.dropped || result.damaged || result.late;
  if (impaired) impairedSinceStore_ = impairedSinceNew_ = true;
  return impaired;
}

CollectorSim::EmitResult CollectorSim::Emit(std::string_view text, std::uint64_t at) {
  EmitResult result;
  const SimFaults& f = config_.faults;
  const std::uint64_t asked = at;
  if (f.replyDelayMs != 0) {
    // Its reply may come after the PC gave up waiting: counted as late.
    result.late = true;
    at = std::max(at, txFree_) + std::uint64_t{f.replyDelayMs} * 1000;
  }
  if (f.lateMs != 0 && rngLate_.Chance(f.lateProb)) {
    ++stats_.fLate;
    result.late = true;
    at += std::uint64_t{f.lateMs} * 1000;
    if (trace_) Trace(at, "fault late " + std::to_string(f.lateMs) + " ms");
  }
  const std::uint32_t rate = OutRate();
  stats_.lineRate = rate;
  std::size_t dropped = 0;
  std::size_t damaged = 0;
  std::uint64_t start = std::max(at, txFree_);
  result.startUs = start;
  // Queued behind a late reply, this one reaches the PC late as well.
  if (start > asked) result.late = true;
  std::size_t splits = 0;
  std::size_t merges = 0;
  for (const char c : text) {
    const std::uint64_t number = textOut_++;
    auto byte = static_cast<std::uint8_t>(c);
    const SplitMerge fault = SplitOrMerge(byte, false);
    if (rngDropOut_.Chance(f.dropOut)) {
      ++dropped;
      continue;
    }
    splits += fault == SplitMerge::Split;
    merges += fault == SplitMerge::Merge;
    if (const std::uint8_t placed = Placed(f.placedOut, number, byte); placed != byte) {
      byte = placed;
      ++damaged;
    }
    if (rngDamageOut_.Chance(f.damageOut)) {
      byte = rngDamageOut_.Alter(byte);
      ++damaged;
    }
    EmitRaw(byte, at, rate);
  }
  if (dropped != 0) {
    stats_.fDropOut += dropped;
    result.dropped = true;
  }
  if (damaged != 0) {
    stats_.fDamageOut += damaged;
    result.damaged = true;
  }
  if (splits + merges != 0) {
    stats_.fSplitOut += splits;
    stats_.fMergeOut += merges;
    result.damaged = true;
  }
  // The text as the collector meant it; the faults follow.
  if (trace_) {
    Trace(start, "col> " + std::to_string(rate), text);
    if (dropped != 0) Trace(start, "fault drop_out " + std::to_string(dropped) + " byte(s)");
    if (damaged != 0) Trace(start, "fault damage_out " + std::to_string(damaged) + " byte(s)");
    if (splits != 0) Trace(start, "fault split_out " + std::to_string(splits) + " byte(s)");
    if (merges != 0) Trace(start, "fault merge_out " + std::to_string(merges) + " CR(s)");
  }
  return result;
}

CollectorSim::SplitMerge CollectorSim::SplitOrMerge(std::uint8_t& byte, bool in) {
  const SimFaults& f = config_.faults;
  std::uint64_t& bytes = in ? bytesHeard_ : bytesSaid_;
  std::uint64_t& crs = in ? crsHeard_ : crsSaid_;
  ++bytes;
  const auto chosen = [](const std::vector<std::uint64_t>& at, std::uint64_t n) {
    return std::find(at.begin(), at.end(), n) != at.end();
  };
  if (byte == kCr) {
    ++crs;
    Rng& rng = in ? rngMergeIn_ : rngMergeOut_;
    // The draw comes first, so a chosen place does not move the random ones.
    const bool drawn = rng.Chance(in ? f.mergeIn : f.mergeOut);
    if (!drawn && !chosen(in ? f.mergeInAt : f.mergeOutAt, crs)) return SplitMerge::None;
    byte = rng.Alter(byte);
    return SplitMerge::Merge;
  }
  const bool drawn = (in ? rngSplitIn_ : rngSplitOut_).Chance(in ? f.splitIn : f.splitOut);
  if (!drawn && !chosen(in ? f.splitInAt : f.splitOutAt, bytes)) return SplitMerge::None;
  byte = kCr;
  return SplitMerge::Split;
}

void CollectorSim::EmitRaw(std::uint8_t byte, std::uint64_t at, std::uint32_t rate) {
  std::uint64_t t = std::max(at, txFree_);
  if (config_.pace) t += ByteTimeUs(rate);
  txFree_ = t;
  out_.push_back(SimByte{t, byte, rate});
  ++stats_.bytesOut;
}

void CollectorSim::Tick(std::uint64_t nowUs) {
  if (state_ == State::Delivering && lastOut_ == Out::Over && nowUs >= overAt_ + kOverSettleUs) {
    EndSession();
  }
}

void CollectorSim::TakeToPc(std::vector<SimByte>& out) {
  if (out.empty()) {
    out.swap(out_);
  } else {
    out.insert(out.end(), out_.begin(), out_.end());
  }
  out_.clear();
}

void CollectorSim::Trace(std::uint64_t at, std::string_view what, std::string_view bytes) {
  char time[32];
  std::snprintf(time, sizeof time, "%12.3f ", static_cast<double>(at) / 1000.0);
  std::string line = time;
  line += what;
  if (!bytes.empty()) {
    line += ' ';
    AppendEscaped(line, bytes);
  }
  trace_(line);
}
