/*
 * Passes PC bytes to the simulated collector and returns its timed replies, reporting a hang-up to
 * the port once.
 */
#include "support/collector_peer.h"

std::vector<PeerByte> CollectorSimPeer::OnPcByte(std::uint8_t byte, std::uint64_t atMs,
                                                 std::uint32_t lineRate) {
  const std::uint64_t atUs = atMs * 1000;
  sim_.Tick(atUs);
  sim_.FromPc(byte, atUs, lineRate);
  if (hangUpPort_ != nullptr && sim_.HungUp() && !hungUp_) {
    hungUp_ = true;
    hangUpPort_->VanishAt(atMs);
  }
  batch_.clear();
  sim_.TakeToPc(batch_);
  std::vector<PeerByte> out;
  out.reserve(batch_.size());
  // Rounds up: 1000 us gives 1 ms, 1001 us gives 2 ms.
  for (const SimByte& b : batch_) out.push_back({(b.timeUs + 999) / 1000, b.value, b.rate});
  return out;
}
