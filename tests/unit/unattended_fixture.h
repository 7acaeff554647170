// The program's unattended run on the simulated platform: a test directory
// for its files and settings, the texts it reports kept in order, and the
// settings, the stop flag and the record list cleared before and after.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbase/xbase.h"
#include "link/comm.h"
#include "polish/cp1250.h"
#include "runcontrol/cmdline.h"
#include "runcontrol/recordlist.h"
#include "runcontrol/settings.h"
#include "runcontrol/unattended.h"
#include "support/sim_platform.h"
#include "support/temp_dir.h"

class UnattendedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetPlatform(&sim_);
    ResetRunSettings();
    ResetDM();
    RecordList.reset();
  }
  void TearDown() override {
    EndUnattendedRun();
    RecordList.reset();
    ResetRunSettings();
    ResetDM();
    SetPlatform(nullptr);
  }

  // Runs the start-up as the program named `name` in the test directory.
  void Run(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), dir_.File(name));
    SetProcessParameters(args);
    RunUnattended([this](const std::string& t) { texts_.push_back(t); });
  }
  // Command-line names stay plain (on POSIX an absolute path would read as
  // a switch); the directories come from the settings.
  void WriteIni(const std::string& software = "", const std::string& dir = "") {
    const std::string d = dir.empty() ? dir_.path().string() : dir;
    dir_.Write("maltor.ini", "[Software]\r\n" + "Ścieżka_UPLOAD="_w1250 + d + "\r\n" +
                                 "Ścieżka_DOWNLOAD="_w1250 + d + "\r\n" + software);
  }
  bool Reported(const std::string& text) const {
    return std::find(texts_.begin(), texts_.end(), text) != texts_.end();
  }

  SimPlatform sim_;
  TempDir dir_;
  std::vector<std::string> texts_;
};
