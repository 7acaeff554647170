#include "ui/presenter_life.h"

#include "runcontrol/unattended.h"

PresenterLife::PresenterLife(Platform& used, Platform& restored) : restored_(&restored) { SetPlatform(&used); }

PresenterLife::~PresenterLife() {
  try {
    End();
  } catch (...) {
    // Left by an exception: the link's sleep has no platform to run on.
    Form1 = nullptr;
  }
  if (restored_) SetPlatform(restored_);
}

int PresenterLife::StartUp(TForm1& form) { return form.StartUp(); }

void PresenterLife::End() {
  if (ended_) return;
  ended_ = true;
  ShutdownLink();
  Form1 = nullptr;
}
