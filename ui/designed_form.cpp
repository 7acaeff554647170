/*
 * Supplies the window's control table, the texts of its two lists and its narrowest client width.
 * The table is built on the first call and shared by reference, while the item lists are built
 * anew on each call. MinimumClientWidth does not read the table: it works on the spans its caller
 * passes.
 */
#include "ui/designed_form.h"

#include <algorithm>

#include "polish/cp1250.h"

const std::vector<DesignedControl>& DesignedControls() {
  // The labels' places are those of their designed text; they grow to the
  // left, away from the lists their right edges sit next to.
  static const std::vector<DesignedControl> controls = {
      {ControlName::Label1, ControlKind::Label, "Port:", 323, 20, 22, 13, false, true, true, false},
      {ControlName::Label2, ControlKind::Label, "Prędkość:"_w1250, 299, 44, 48, 13, false, true, true, false},
      {ControlName::CNT_Label, ControlKind::Counter, "", 80, 28, 116, 21, true, true, false, false},
      {ControlName::Port, ControlKind::List, "", 355, 16, 61, 21, false, true, true, false},
      {ControlName::Button2, ControlKind::Button, "Odbierz", 8, 40, 61, 20, true, true, false, false},
      {ControlName::Speed, ControlKind::List, "", 355, 40, 61, 21, false, true, true, false},
      {ControlName::LSTAT, ControlKind::StatusView, "", 8, 72, 408, 145, true, true, true, true},
      {ControlName::Button1, ControlKind::Button, "Wyślij"_w1250, 8, 16, 61, 20, true, true, false, false},
  };
  return controls;
}

std::vector<std::string> PortItems() {
  std::vector<std::string> items;
  for (int n = 1; n <= kPortItems; ++n) items.push_back("COM" + std::to_string(n) + ":");
  return items;
}

std::vector<std::string> SpeedItems() {
  std::vector<std::string> items;
  for (const int rate : kSpeedItems) items.push_back(std::to_string(rate));
  return items;
}

// Takes the free space between the two groups, less the gap, off the designed width. With width
// 423, a left group ending at 196, a right group starting at 299 and a gap of 8, the result is 423
// - 95 = 328.
int MinimumClientWidth(int designedWidth, const std::vector<DesignedSpan>& spans, int gap) {
  int leftGroupEnd = 0;
  int rightGroupStart = designedWidth;
  for (const DesignedSpan& s : spans) {
    if (s.followsLeft && s.followsRight) continue;
    if (s.followsRight)
      rightGroupStart = std::min(rightGroupStart, s.left);
    else
      leftGroupEnd = std::max(leftGroupEnd, s.end);
  }
  // Groups already closer than the gap give a negative difference; max then keeps the designed
  // width.
  return designedWidth - std::max(0, rightGroupStart - leftGroupEnd - gap);
}
