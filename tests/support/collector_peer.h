// The simulated collector and IR dock of tools/collector-sim as the far side
// of a SimPort, so the real transactions on simulated time meet the same
// collector as the end-to-end tests on a pseudo-terminal.
//
//   CollectorSimPeer peer(config);     // records, dock, faults ...
//   port.SetPeer(&peer);
//   peer.HangUpOn(port);               // its hang-up makes the port vanish
//   ReceiveRecords(3, 115200, list, sink);
//   peer.Sim().Stats(), peer.Sim().Stored()
//
// Clocks: the port counts milliseconds, the collector microseconds. A byte
// the PC writes at t ms reaches the collector at t x 1000 us; a byte the
// collector sends at u us is there for the PC from the first whole
// millisecond at or after u, at the rate the collector sent it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/sim_platform.h"
#include "tools/collector-sim/collector_sim.h"

class CollectorSimPeer : public SimPeer {
 public:
  explicit CollectorSimPeer(CollectorConfig config) : sim_(std::move(config)) {}

  // When the collector hangs up, port fails every call from then on.
  void HangUpOn(SimPort& port) { hangUpPort_ = &port; }

  CollectorSim& Sim() { return sim_; }
  const CollectorSim& Sim() const { return sim_; }

  std::vector<PeerByte> OnPcByte(std::uint8_t byte, std::uint64_t atMs,
                                 std::uint32_t lineRate) override;

 private:
  CollectorSim sim_;
  SimPort* hangUpPort_ = nullptr;
  bool hungUp_ = false;
  std::vector<SimByte> batch_;
};

// A collector holding records, on the port that OpenComm(deviceName) of sim
// hands out.
struct AttachedCollector {
  AttachedCollector(SimPlatform& sim, const std::string& deviceName, std::vector<std::string> records = {})
      : peer(WithRecords(std::move(records))), port(sim) {
    port.SetPeer(&peer);
    sim.Attach(deviceName, port);
  }
  static CollectorConfig WithRecords(std::vector<std::string> records) {
    CollectorConfig config;
    config.records = std::move(records);
    return config;
  }
  CollectorSimPeer peer;
  SimPort port;
};
