// The program as a script runs it, for the tests of the vendrix program: a
// directory with the program under both its names, the simulated collector
// on a pseudo-terminal, the settings beside the binary.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "posix/collector_sim_process.h"
#include "program/run_program.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;

inline std::string Lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

inline std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"vendrix", "vendrix-send"})
      fs::create_symlink(VENDRIX_PROGRAM, dir_.path() / name);
  }

  // The collector on COM2, behind a dock at 9600 so the opening is short.
  void StartCollector(std::vector<std::string> args) {
    args.insert(args.end(), {"--dock", "9600", "--sessions", "1", "--idle-timeout", "30"});
    collector_ = std::make_unique<CollectorSimProcess>(args);
    ASSERT_TRUE(collector_->Started());
    device_ = collector_->SlavePath();
  }
  void WriteIni(const std::string& software = "") {
    dir_.Write("maltor.ini", "[Hardware]\r\nCOM1=" + device_ + "\r\nCOM2=" + device_ +
                                 "\r\n[Software]\r\n" + software);
  }
  // In English unless a test asks for a language (env entries come last).
  ProgramRun Run(const std::string& name, std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), dir_.File(name));
    env.insert(env.begin(), {"VENDRIX_HEADLESS=1", "LC_ALL=", "LC_MESSAGES=", "LANG=C.UTF-8"});
    return RunProgram(args, dir_.path().string(), env);
  }
  // The collector's summary once its one session has ended; stopped at once
  // when no session is due.
  std::string CollectorSummary(bool sessionDue = true) {
    if (!sessionDue || !collector_->WaitExit(std::chrono::seconds(5))) {
      collector_->Signal(SIGTERM);
      collector_->WaitExit(std::chrono::seconds(5));
    }
    return collector_->SummaryLine();
  }
  std::string Log() const { return TempDir::Read(dir_.File("log.txt")); }

  TempDir dir_;
  std::unique_ptr<CollectorSimProcess> collector_;
  std::string device_ = "/nonexistent/tty";
};
