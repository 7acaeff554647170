// A port that hands every call to another it owns: the base of the test
// ports that keep what the PC writes on its way to the real or simulated one.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "link/comm.h"

class ForwardingPort : public CommPort {
 public:
  explicit ForwardingPort(std::unique_ptr<CommPort> inner) : inner_(std::move(inner)) {}
  bool SetupComm(std::uint32_t in, std::uint32_t out) override { return inner_->SetupComm(in, out); }
  bool SetCommMask(std::uint32_t mask) override { return inner_->SetCommMask(mask); }
  bool EscapeCommFunction(CommEscape f) override { return inner_->EscapeCommFunction(f); }
  bool GetCommState(Dcb& dcb) override { return inner_->GetCommState(dcb); }
  bool SetCommState(const Dcb& dcb) override { return inner_->SetCommState(dcb); }
  bool SetCommTimeouts(const CommTimeouts& t) override { return inner_->SetCommTimeouts(t); }
  bool ReadFile(std::uint8_t* b, std::uint32_t n, std::uint32_t& r) override {
    return inner_->ReadFile(b, n, r);
  }
  bool WriteFile(const std::uint8_t* b, std::uint32_t n, std::uint32_t& w) override {
    return inner_->WriteFile(b, n, w);
  }
  bool WaitCommEvent(std::uint32_t& e) override { return inner_->WaitCommEvent(e); }

 private:
  std::unique_ptr<CommPort> inner_;
};
