/*
 * Formats the run's counters as one line of key=value pairs in a fixed order, without changing
 * them. No loop finds the fields, so a new counter appears only once it has its own add.
 */
#include "tools/collector-sim/sim_stats.h"

#include <string>

std::string CollectorStats::Summary() const {
  std::string s;
  const auto add = [&s](const char* key, std::uint64_t value) {
    // The space goes before each pair but the first, so none leads or trails.
    if (!s.empty()) s += ' ';
    s += key;
    s += '=';
    s += std::to_string(value);
  };
  add("bytes_in", bytesIn);
  add("bytes_out", bytesOut);
  // Arrive counts a byte before Hear can lose it, so these are in bytes_in as well.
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
  // A rate, not a count: Emit overwrites it with each text.
  add("line_rate", lineRate);
  add("f_corrupt_frame", injected.corruptFrame);
  add("f_corrupt_frame_in", injected.corruptFrameIn);
  add("f_drop_in", injected.dropIn);
  // Dropped bytes never reach EmitRaw, so bytes_out leaves them out.
  add("f_drop_out", injected.dropOut);
  add("f_damage_in", injected.damageIn);
  add("f_damage_out", injected.damageOut);
  add("f_split_in", injected.splitIn);
  add("f_split_out", injected.splitOut);
  add("f_merge_in", injected.mergeIn);
  add("f_merge_out", injected.mergeOut);
  add("f_late", injected.late);
  add("f_no_handshake", injected.noHandshake);
  add("f_handshake_text", injected.handshakeText);
  add("f_silent", injected.silent);
  add("f_full", injected.full);
  add("f_corrupt_ack", injected.corruptAck);
  add("f_hangup", injected.hangup);
  return s;
}
