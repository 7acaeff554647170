// One presenter's life, the same for every face: the platform the face
// gives the link while it runs, Form1 set for the start-up, and at the end
// the link shut down, Form1 reset and the platform before it restored.
//
//   PresenterLife  a scope object; each face places it and calls End where
//                  its own order of teardown needs them
#pragma once

#include "link/comm.h"
#include "ui/unit1.h"

class PresenterLife {
 public:
  // The link's platform becomes used until the scope ends, when restored
  // comes back; without them the platform stays as it is.
  PresenterLife() = default;
  PresenterLife(Platform& used, Platform& restored);
  // End, if it did not run, and the platform restored.
  ~PresenterLife();
  PresenterLife(const PresenterLife&) = delete;
  PresenterLife& operator=(const PresenterLife&) = delete;

  // The start-up (TForm1::StartUp, which sets Form1) and its exit code.
  int StartUp(TForm1& form);
  // The link shut down and Form1 reset; once.
  void End();

 private:
  Platform* restored_ = nullptr;
  bool ended_ = false;
};
