// The collector-sim command line: every option, parsed into the collector's
// configuration and the program's own settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/collector-sim/collector_sim.h"

struct SimOptions {
  CollectorConfig config;      // config.records stays empty: see below
  std::string recordsFile;     // --records
  std::uint64_t generateCount = 0;   // --generate
  std::size_t generateLength = 20;   // --length
  bool generate = false;
  std::string storeFile;       // --store
  std::string linkPath;        // --link
  std::string devicePath;      // --device: serve this terminal, not a pty
  std::string traceFile;       // --trace
  std::string summaryFile;     // --summary
  std::uint64_t sessions = 0;  // --sessions; 0: no limit
  std::uint64_t idleTimeoutMs = 60'000;  // --idle-timeout; 0: none
  std::uint32_t fifoTrigger = 1;  // --fifo: paced bytes handed over in groups
  bool help = false;
};

// Parses the arguments after the program name. On a bad argument returns
// false with a one-line message in error.
bool ParseSimOptions(const std::vector<std::string>& args, SimOptions& options,
                     std::string& error);

// The --help text.
std::string SimUsage();
