// The main window in plain Win32: the designed controls at their designed
// places, the presenter's view, and seams for the dialogs and the error box.
//
//   TMainWindow          the window + TForm1View; the controls keep their names
//                        (the view: ui/win32/main_window.cpp; fonts, places
//                        and DPI: ui/win32/window_layout.cpp)
//   Win32WindowPlatform  the link's platform while the window lives
//
// The standard boxes and the seams that replace them in tests are in
// ui/win32/standard_boxes.h; the message pump is the link's
// (link/win32/message_pump.h).
//
// Texts go to the controls through the wide calls, converted from
// Windows-1250; the file dialogs are the ANSI ones, whose names are the
// bytes the program opens files with.
#pragma once

#include "platform/windows_api.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/comm.h"
#include "ui/unit1.h"
#include "ui/win32/standard_boxes.h"

class TMainWindow : public TForm1View {
 public:
  // Hidden, client area at its designed size, centred on the desktop. The
  // window is Handle(); nullptr when the system gave none (no desktop).
  // Places, sizes and fonts were designed at 96 dots per inch: they are
  // scaled to the window's DPI, the monitor's (the program declares itself
  // aware of it per monitor), or dpi when not 0 (tests), and again when the
  // window moves to a monitor of another DPI.
  explicit TMainWindow(unsigned dpi = 0);
  ~TMainWindow() override;
  TMainWindow(const TMainWindow&) = delete;
  TMainWindow& operator=(const TMainWindow&) = delete;

  HWND Handle() const { return hwnd_; }
  // The handlers' target; set before FormCreate.
  void SetPresenter(TForm1* presenter) { presenter_ = presenter; }
  void SetFileDialogRunner(FileDialogRunner runner) { runDialog_ = std::move(runner); }
  void SetErrorBoxRunner(ErrorBoxRunner runner) { runErrorBox_ = std::move(runner); }
  void SetQuestionBoxRunner(QuestionBoxRunner runner) { runQuestionBox_ = std::move(runner); }

  // The window was closed: the program is ending, no dialog opens any more.
  bool Closed() const { return closed_; }
  bool TerminateRequested() const { return terminateRequested_; }
  // A WM_QUIT met while the presenter dispatched messages.
  bool QuitSeen() const { return quitSeen_; }
  void NoteQuit() { quitSeen_ = true; }

  // TForm1View
  void SetCaption(const std::string& caption) override;
  void SelectPortAndSpeed(int portIndex, int speedIndex) override;
  int PortItemIndex() override;
  std::string SpeedText() override;
  void AppendStatusLine(const std::string& line) override;
  void ClearStatusLines() override;
  void SetCounter(const std::string& count) override;
  bool RunOpenDialog(std::string& fileName) override;
  bool RunSaveDialog(std::string& fileName) override;
  void ShowError(const std::string& message) override;
  std::optional<bool> AskYesNo(const std::string& question) override;
  void SetTransferRunning(bool running) override;
  void ProcessMessages() override;
  void Terminate() override;
  void CloseWindow() override;

  // The controls, in their designed creation order.
  HWND Label1 = nullptr;
  HWND Label2 = nullptr;
  HWND CNT_Label = nullptr;
  HWND Port = nullptr;
  HWND Button2 = nullptr;
  HWND Speed = nullptr;
  HWND LSTAT = nullptr;
  HWND Button1 = nullptr;

 private:
  enum FontKind { kFormFont, kCounterFont, kStatusFont, kFontKinds };
  struct Anchored {
    HWND control;
    RECT designed;  // at the designed client size, at 96 DPI
    bool left, top, right, bottom;
    FontKind font;
    bool sizedToText;  // a label as wide as its text, its right edge kept
    RECT placed;       // designed, at the window's DPI
  };
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK StatusViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  HWND NewControl(const wchar_t* kind, const std::string& text, DWORD style, DWORD exStyle, RECT designed,
                  bool left, bool top, bool right, bool bottom, FontKind font, bool sizedToText = false);
  int Scaled(int designed) const;
  // The fonts at the window's DPI, given to the controls that exist.
  void MakeFonts();
  // Every control's place at the window's DPI, and the combo boxes' fields.
  void PlaceControls();
  void FitComboFields();
  void FitListsToTheirItems();
  void KeepTheRightGroupOffTheLeft();
  void Layout(int clientWidth, int clientHeight);
  void ChangeDpi(unsigned dpi, const RECT& suggested);
  bool RunDialog(FileDialogKind kind, std::string& fileName);

  HWND hwnd_ = nullptr;
  unsigned dpi_ = 96;
  HFONT fonts_[kFontKinds] = {};
  WNDPROC statusViewDefault_ = nullptr;
  HWND lastFocus_ = nullptr;
  std::vector<Anchored> anchored_;
  bool statusEmpty_ = true;
  int minClientWidth_ = 0;  // narrower, the lists would cover the counter
  TForm1* presenter_ = nullptr;
  FileDialogRunner runDialog_ = RunStandardFileDialog;
  ErrorBoxRunner runErrorBox_ = ShowStandardErrorBox;
  QuestionBoxRunner runQuestionBox_ = AskStandardQuestion;
  bool closed_ = false;
  bool terminateRequested_ = false;
  bool quitSeen_ = false;
};

// The link's platform under the window: the clock, the sleep and the ports
// are those of the system's own platform; the message pump is the window's,
// so the window stays responsive, and keeps its keyboard navigation, while
// a transfer waits.
class Win32WindowPlatform : public PlatformWithOwnPump {
 public:
  // base and window outlive this platform.
  Win32WindowPlatform(Platform& base, TMainWindow& window) : PlatformWithOwnPump(base), window_(window) {}

  // Dispatches what is pending, then sleeps until a message comes or
  // maxBlockMs is up. A WM_QUIT is noted on the window for its message loop.
  void PumpMessages(std::uint32_t maxBlockMs) override;

 private:
  TMainWindow& window_;
};
