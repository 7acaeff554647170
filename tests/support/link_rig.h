// One simulated line on COM3: with a collector behind it, for the tests of
// the real transfers: the settings and the stop flag are cleared before
// and after, and every text the transfer reports is kept.
//
//   MyCollector collector;            // any SimPeer
//   LinkRig rig(collector);
//   rig.list.Add("a");
//   EXPECT_EQ(rig.Send(115200), 115200);
//   EXPECT_EQ(rig.Errors(), ...);
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "link/sink.h"
#include "link/transactions.h"
#include "runcontrol/recordlist.h"
#include "support/sim_platform.h"

struct LinkRig {
  explicit LinkRig(SimPeer& collector);
  ~LinkRig();
  LinkRig(const LinkRig&) = delete;
  LinkRig& operator=(const LinkRig&) = delete;

  // Keeps every text, then tells onText.
  StatusSink Sink();
  // The transfer on COM3; its rate, the whole result kept in last.
  int Receive(int baud);
  int Send(int baud);
  // The texts that begin "ERR:", in order.
  std::vector<std::string> Errors() const;

  SimPlatform sim;
  SimPort port{sim};
  TRecordList list;
  TransferResult last;
  std::vector<std::string> texts;
  std::function<void(const std::string&)> onText;
};
