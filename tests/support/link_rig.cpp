/*
 * Sets up and tears down the global run state around a simulated port, and keeps what the
 * transfers report. The sink captures this, so the rig must outlive any transfer that uses it.
 */
#include "support/link_rig.h"

#include "link/transactions.h"
#include "runcontrol/settings.h"

LinkRig::LinkRig(SimPeer& collector) {
  ResetRunSettings();
  StopRequested = false;
  SetPlatform(&sim);
  // The name must match the port number 3 that Receive and Send pass.
  sim.Attach("COM3:", port);
  port.SetPeer(&collector);
}

LinkRig::~LinkRig() {
  SetPlatform(nullptr);
  ResetRunSettings();
  StopRequested = false;
}

StatusSink LinkRig::Sink() {
  return [this](const std::string& text) {
    texts.push_back(text);
    if (onText) onText(text);
  };
}

int LinkRig::Receive(int baud) {
  last = ReceiveRecords(3, baud, list, Sink());
  return last.rate;
}

int LinkRig::Send(int baud) {
  last = SendRecords(3, baud, list, Sink());
  return last.rate;
}

std::vector<std::string> LinkRig::Errors() const {
  std::vector<std::string> out;
  for (const std::string& t : texts)
    if (t.rfind("ERR:", 0) == 0) out.push_back(t);
  return out;
}
