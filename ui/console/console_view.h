// The face without a window: the presenter runs the same start-up, the sink
// echoes on the console, and the status lines live only in the presenter
// (for the log file). Nothing waits for an operator.
#pragma once

#include <string>

#include "ui/unit1.h"

class ConsoleView : public TForm1View {
 public:
  void SetCaption(const std::string& caption) override { caption_ = caption; }
  void SelectPortAndSpeed(int, int) override {}
  int PortItemIndex() override { return 0; }
  std::string SpeedText() override { return "115200"; }
  void AppendStatusLine(const std::string&) override {}
  void ClearStatusLines() override {}
  void SetCounter(const std::string&) override {}
  bool RunOpenDialog(std::string&) override { return false; }
  bool RunSaveDialog(std::string&) override { return false; }
  void ShowError(const std::string& message) override;
  std::optional<bool> AskYesNo(const std::string&) override { return std::nullopt; }
  void SetTransferRunning(bool) override {}
  void ProcessMessages() override {}
  void Terminate() override { terminated_ = true; }
  bool HasWindow() const override { return false; }

  const std::string& Caption() const { return caption_; }
  bool Terminated() const { return terminated_; }

 private:
  std::string caption_;
  bool terminated_ = false;
};

// Runs FormCreate without a window and returns the exit code: after a start
// with parameters 1 when an "ERR:" text was reported, else 0; 1 whenever the
// log file could not be written or start-up failed.
int RunWithoutWindow();
