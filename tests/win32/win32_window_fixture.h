// The fixture of the Win32 window's tests: the presenter driven through the
// real window, by messages as the system sends them, against collector-sim
// on a pseudo-terminal that wine maps as a COM port (window_peer.py sets it
// up and names the port in VENDRIX_WINDOW_COM). The dialogs and the error
// box are replaced through the window's seams. Needs a display: wine makes
// no window without one.
#pragma once

#include "ui/win32/main_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/win32/win32_platform.h"
#include "link/transactions.h"
#include "polish/cp1250.h"
#include "runcontrol/cmdline.h"
#include "runcontrol/recordlist.h"
#include "runcontrol/settings.h"
#include "runcontrol/unattended.h"
#include "support/capture_file.h"
#include "support/temp_dir.h"
#include "ui/console_echo.h"
#include "ui/unit1.h"
#include "ui/win32/win32_text.h"

struct DialogCall {
  FileDialogKind kind;
  std::string startFile;
};

inline std::string Text(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return Cp1250FromWide(text);
}

inline void SetText(HWND hwnd, const std::string& text) {
  SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(WideFromCp1250(text).c_str()));
}

inline std::vector<std::string> ItemTexts(HWND combo) {
  std::vector<std::string> items;
  const auto count = static_cast<int>(SendMessageW(combo, CB_GETCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    std::wstring item(static_cast<std::size_t>(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
    item.resize(static_cast<std::size_t>(SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
    items.push_back(Cp1250FromWide(item));
  }
  return items;
}

// A control's place in its parent's client area.
inline RECT Place(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

inline RECT Rect(int left, int top, int width, int height) { return RECT{left, top, left + width, top + height}; }

inline std::string Show(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

inline LOGFONTW FontOf(HWND control) {
  LOGFONTW font{};
  const auto handle = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  GetObjectW(handle, sizeof font, &font);
  return font;
}

// What a timer does while a handler runs; one at a time.
inline std::function<void()>* g_tick = nullptr;
inline void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
  if (g_tick) (*g_tick)();
}

class Ticker {
 public:
  Ticker(UINT ms, std::function<void()> tick) : tick_(std::move(tick)) {
    g_tick = &tick_;
    id_ = SetTimer(nullptr, 0, ms, &OnTimer);
  }
  ~Ticker() { Stop(); }
  void Stop() {
    if (id_) KillTimer(nullptr, id_);
    id_ = 0;
    g_tick = nullptr;
  }

 private:
  std::function<void()> tick_;
  UINT_PTR id_ = 0;
};

// A path of the Linux side as wine's drive Z: names it.
inline std::string WinePath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(window_.Handle(), nullptr) << "no window: wine needs a display (run under xvfb-run)";
    ResetRunSettings();
    RecordList.reset();
    console_.Open();
    SetConsoleStream(console_.stream());
    dir_.Write("maltor.ini", "[Software]\r\nLog=" + dir_.File("log.txt") + "\r\n");
    SetProcessParameters({dir_.File("vendrix.exe")});
    SetPlatform(&platform_);
    window_.SetPresenter(&form_);
    window_.SetFileDialogRunner([this](HWND, FileDialogKind kind, const std::string& start) {
      dialogs_.push_back({kind, start});
      std::optional<std::string> answer;
      if (!answers_.empty()) {
        answer = answers_.front();
        answers_.pop_front();
      }
      return answer;
    });
    window_.SetErrorBoxRunner([this](HWND, const std::string& message) { errors_.push_back(message); });
    window_.SetQuestionBoxRunner([this](HWND, const std::string& question) {
      questions_.push_back(question);
      if (yesNo_.empty()) {
        ADD_FAILURE() << "unexpected question";
        return true;  // ends the dialog loop
      }
      const bool yes = yesNo_.front();
      yesNo_.pop_front();
      return yes;
    });
    Form1 = &form_;
    form_.FormCreate();
    hiddenDuringStartUp_ = !IsWindowVisible(window_.Handle());
    ShowWindow(window_.Handle(), SW_SHOWNORMAL);
    UpdateWindow(window_.Handle());
    window_.ProcessMessages();
  }
  void TearDown() override {
    ShutdownLink();
    Form1 = nullptr;
    SetPlatform(nullptr);
    SetConsoleStream(nullptr);
    ResetRunSettings();
  }

  // The port collector-sim answers on, selected in Port; its records and
  // where it stores what it is sent, as this program names them.
  void UseCollector() {
    const char* com = std::getenv("VENDRIX_WINDOW_COM");
    const char* records = std::getenv("VENDRIX_SIM_RECORDS");
    const char* store = std::getenv("VENDRIX_SIM_STORE");
    ASSERT_TRUE(com && records && store) << "run through tests/win32/window_peer.py";
    SendMessageW(window_.Port, CB_SETCURSEL, static_cast<WPARAM>(std::atoi(com) - 1), 0);
    records_ = WinePath(records);
    store_ = WinePath(store);
  }

  std::vector<std::string> ShownLines() const {
    const std::string text = Text(window_.LSTAT);
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = text.find("\r\n", start);
      lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) return lines;
      start = end + 2;
    }
  }
  std::string LastShownLine() const {
    const std::vector<std::string> lines = ShownLines();
    return lines.empty() ? std::string() : lines.back();
  }
  void Click(HWND button) { SendMessageW(button, BM_CLICK, 0, 0); }
  void DoubleClick(HWND control) {
    SendMessageW(control, WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(10, 10));
    SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
  }

  CaptureFile console_;
  TempDir dir_;
  TMainWindow window_;
  Win32Platform base_;
  Win32WindowPlatform platform_{base_, window_};
  TForm1 form_{window_};
  std::vector<DialogCall> dialogs_;
  std::deque<std::string> answers_;
  std::vector<std::string> errors_;
  std::vector<std::string> questions_;
  std::deque<bool> yesNo_;  // answers to the questions: true is "Tak"
  std::string records_;
  std::string store_;
  bool hiddenDuringStartUp_ = false;
};
