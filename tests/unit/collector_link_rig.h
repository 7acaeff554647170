// The real transactions against the simulated collector on simulated time:
// the collector on COM3: behind its rig, and the dock most tests put before it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "support/collector_peer.h"
#include "support/link_rig.h"
#include "support/sim_platform.h"

// The simulated collector, built before the rig that points at it.
struct SimulatedCollector {
  explicit SimulatedCollector(CollectorConfig config) : peer(std::move(config)) {}
  CollectorSimPeer peer;
};

// The collector on COM3:; its hang-up makes the port vanish.
struct CollectorRig : SimulatedCollector, LinkRig {
  explicit CollectorRig(CollectorConfig config) : SimulatedCollector(std::move(config)), LinkRig(peer) {
    peer.HangUpOn(port);
    port.RecordCalls(false);  // the wire is enough, and cheaper
  }

  const CollectorStats& Stats() const { return peer.Sim().Stats(); }
  std::size_t Reported(std::string_view prefix) const {
    return static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
      return t.compare(0, prefix.size(), prefix) == 0;
    }));
  }
};

inline CollectorConfig DockedCollector(std::uint64_t seed) {
  CollectorConfig config;
  config.dockRate = 9600;
  config.faults.seed = seed;
  return config;
}
