// The main window as it was designed, for both windows (ui/qt, ui/win32) to
// build themselves from: one table instead of two copies.
//
//   kDesignedClientWidth/Height  the client area the places were designed
//                                for (at 96 dots per inch)
//   DesignedControls             the controls in creation order (the tab
//                                order of those that take the focus): kind,
//                                text, place, and the edges each one follows
//   kPortItems, PortItems, kSpeedItems, kFirstSpeedItem  the lists' items
//   MinimumClientWidth           how narrow the window may become
#pragma once

#include <string>
#include <vector>

inline constexpr int kDesignedClientWidth = 423;
inline constexpr int kDesignedClientHeight = 231;

enum class ControlName { Label1, Label2, CNT_Label, Port, Button2, Speed, LSTAT, Button1 };

// A label sizes itself to its text, keeping its right edge; the counter is
// right-aligned in the counter's font; the status view uses the fixed-pitch
// font.
enum class ControlKind { Label, Counter, List, Button, StatusView };

struct DesignedControl {
  ControlName name;
  ControlKind kind;
  std::string text;  // Windows-1250
  int left, top, width, height;
  // The window edges the control follows when the window is resized; one
  // that follows both stretches.
  bool followsLeft, followsTop, followsRight, followsBottom;
};

const std::vector<DesignedControl>& DesignedControls();

// The items of Port are "COM1:" .. "COM<kPortItems>:"; those of Speed these
// rates, in this order. Speed shows kFirstSpeedItem until the presenter
// selects one.
inline constexpr int kPortItems = 20;
inline constexpr int kSpeedItems[] = {115200, 57600, 38400, 19200, 9600};
inline constexpr int kFirstSpeedItem = 4;
std::vector<std::string> PortItems();
std::vector<std::string> SpeedItems();

// A control across the window at the designed client width: its left edge
// and the edge after its right one, and the window edge it follows when the
// window is resized (a control that follows both stretches).
struct DesignedSpan {
  int left = 0;
  int end = 0;
  bool followsLeft = true;
  bool followsRight = false;
};

// The gap, at the designed size, kept between the controls that follow the
// right edge and those that keep to the left.
inline constexpr int kRightGroupGap = 8;

// The narrowest client area in which the controls that follow the right
// edge stay gap pixels off those that keep to the left; stretching ones do
// not count. Narrower, the lists slid over the counter.
int MinimumClientWidth(int designedWidth, const std::vector<DesignedSpan>& spans, int gap);
