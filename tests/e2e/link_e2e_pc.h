// The PC of the end-to-end link tests: the real transactions on the real
// POSIX serial backend, COM1 mapped to the terminal of the real collector-sim
// program; the records they move and the counts the simulator reports.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "link/posix/posix_platform.h"
#include "link/transactions.h"
#include "polish/cp1250.h"
#include "posix/collector_sim_process.h"
#include "runcontrol/settings.h"
#include "support/forwarding_port.h"
#include "support/temp_dir.h"
#include "tools/collector-sim/sim_records.h"

// A port of the real backend that keeps every byte the PC wrote.
class TapPort : public ForwardingPort {
 public:
  TapPort(std::unique_ptr<CommPort> port, std::string& written)
      : ForwardingPort(std::move(port)), written_(written) {}
  bool WriteFile(const std::uint8_t* b, std::uint32_t n, std::uint32_t& w) override {
    const bool ok = ForwardingPort::WriteFile(b, n, w);
    written_.append(reinterpret_cast<const char*>(b), w);
    return ok;
  }

 private:
  std::string& written_;
};

// The PC: the POSIX platform with COM1 on the simulator's terminal, the
// settings and the stop flag cleared around it.
class Pc : public Platform {
 public:
  explicit Pc(const std::string& com1) {
    ResetRunSettings();
    StopRequested = false;
    devices_[1] = com1;
    SetPlatform(this);
  }
  ~Pc() override {
    SetPlatform(nullptr);
    ResetRunSettings();
  }

  int Receive(int baud) {
    texts.clear();
    return ReceiveRecords(1, baud, list, Sink()).rate;
  }
  int Send(int baud) {
    texts.clear();
    return SendRecords(1, baud, list, Sink()).rate;
  }
  std::size_t Reported(std::string_view text) const {
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
  }
  std::size_t ReportedProgress() const {
    return static_cast<std::size_t>(
        std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.rfind('%', 0) == 0; }));
  }

  std::uint32_t TickCount() override { return real_.TickCount(); }
  void PumpMessages(std::uint32_t maxBlockMs) override { real_.PumpMessages(maxBlockMs); }
  void Sleep(std::uint32_t ms) override { real_.Sleep(ms); }
  std::unique_ptr<CommPort> OpenComm(int portNumber) override {
    std::unique_ptr<CommPort> port = real_.OpenComm(portNumber);
    if (!port) return nullptr;
    return std::make_unique<TapPort>(std::move(port), written);
  }
  OpenFailure LastOpenFailure() const override { return real_.LastOpenFailure(); }

  TRecordList list;
  std::vector<std::string> texts;
  std::string written;  // every byte the PC wrote, over all its transfers

 private:
  StatusSink Sink() {
    return [this](const std::string& text) { texts.push_back(text); };
  }
  std::map<int, std::string> devices_;
  PosixPlatform real_{devices_};
};

// Records with every byte value but CR and LF (which end a line), Polish
// letters among them: record i is its number, a comma and filling, some
// empty and some of 251 bytes, the longest a receive frame carries.
inline std::vector<std::string> TestRecords(std::size_t count) {
  std::vector<std::string> records;
  for (std::size_t i = 1; i <= count; ++i) {
    if (i % 100 == 50) {
      records.emplace_back();
      continue;
    }
    std::string r = std::to_string(i) + ",";
    const std::size_t length = i % 100 == 99 ? 251 : r.size() + (i * 37) % 200;
    for (std::size_t k = 0; r.size() < length; ++k) {
      const auto b = static_cast<char>((i * 7 + k * 13) % 256);
      if (b != '\r' && b != '\n') r.push_back(b);
    }
    records.push_back(std::move(r));
  }
  return records;
}

inline std::vector<std::string> FirstOf(const std::vector<std::string>& records, std::size_t n) {
  return {records.begin(), records.begin() + static_cast<std::ptrdiff_t>(n)};
}

inline std::size_t Occurrences(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The simulator with the test's options, ending by itself when idle.
inline std::vector<std::string> SimArgs(std::vector<std::string> args) {
  args.insert(args.end(), {"--idle-timeout", "30"});
  return args;
}

// Waits for the simulator to end (after its sessions, or told to) and
// returns its summary line.
inline std::string Finish(CollectorSimProcess& sim, bool stop = false) {
  if (stop) sim.Signal(SIGTERM);
  const std::optional<int> status = sim.WaitExit(std::chrono::seconds(10));
  EXPECT_EQ(status, std::optional<int>(0)) << sim.Output();
  return sim.SummaryLine();
}

inline std::uint64_t Count(const std::string& summary, const std::string& key) {
  const std::optional<std::string> value = SummaryValue(summary, key);
  if (!value) {
    ADD_FAILURE() << "no " << key << " in: " << summary;
    return UINT64_MAX;
  }
  return std::stoull(*value);
}

inline std::vector<std::string> ReadRecords(const std::string& path) {
  return SplitRecordLines(TempDir::Read(path));
}

inline std::string Received(std::size_t n) {
  return "Transmisja OK. Odczytano "_w1250 + std::to_string(n) + " rekordów"_w1250;
}
inline std::string Sent(std::size_t n) {
  return "Transmisja OK. Wysłano "_w1250 + std::to_string(n) + " rekordów"_w1250;
}

// Frames the PC wrote in a send through a dock: every line after the
// request word, OVER left out.
inline std::size_t FramesWritten(const std::string& written) {
  const std::size_t start = written.find("METROL\r");
  if (start == std::string::npos) return 0;
  return Occurrences(std::string_view(written).substr(start + 7), "\r") - Occurrences(written, "OVER\r");
}
