#include "ui/win32/main_window.h"

#include <algorithm>
#include <vector>

#include "link/win32/message_pump.h"
#include "polish/cp1250.h"
#include "ui/console_echo.h"
#include "ui/designed_form.h"
#include "ui/win32/win32_text.h"
#include "ui/win32/window_layout.h"

namespace {

// A drop-down list shows this many items of this height.
constexpr int kItemHeight = 13;
constexpr int kVisibleItems = 8;

constexpr wchar_t kWindowClass[] = L"TForm1";

void AddItems(HWND combo, const std::vector<std::string>& items) {
  for (const std::string& item : items)
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideFromCp1250(item).c_str()));
}

bool RegisterWindowClass(HINSTANCE instance) {
  WNDCLASSEXW wc{};
  if (GetClassInfoExW(instance, kWindowClass, &wc)) return true;
  wc.cbSize = sizeof wc;
  wc.style = CS_HREDRAW | CS_VREDRAW;
  wc.lpfnWndProc = DefWindowProcW;  // replaced per window in the constructor
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  // The program's icon (resource 1), or the system's where a program has none.
  wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  if (!wc.hIcon) wc.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(32512));  // IDI_APPLICATION
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kWindowClass;
  return RegisterClassExW(&wc) != 0;
}

}  // namespace

void Win32WindowPlatform::PumpMessages(std::uint32_t maxBlockMs) {
  int code = 0;
  if (!PumpPendingMessages(window_.Handle(), code)) window_.NoteQuit();
  WaitForMessages(maxBlockMs);
}

TMainWindow::TMainWindow(unsigned dpi) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!RegisterWindowClass(instance)) return;
  const DWORD style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  const DWORD exStyle = WS_EX_CONTROLPARENT;
  hwnd_ = CreateWindowExW(exStyle, kWindowClass, WideFromCp1250("Vendrix   UNIV").c_str(), style, CW_USEDEFAULT,
                          CW_USEDEFAULT, kDesignedClientWidth, kDesignedClientHeight, nullptr, nullptr, instance,
                          nullptr);
  if (!hwnd_) return;
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TMainWindow::WindowProc));
  // The DPI is the monitor's, which the window has once it exists.
  dpi_ = dpi != 0 ? dpi : DpiOfWindow(hwnd_);
  MakeFonts();
  CreateControls();

  const SIZE client{Scaled(kDesignedClientWidth), Scaled(kDesignedClientHeight)};
  const SIZE outer = OuterSize(client, style, exStyle, dpi_);
  RECT desk{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &desk, 0);
  const int x = desk.left + (desk.right - desk.left - outer.cx) / 2;
  const int y = desk.top + (desk.bottom - desk.top - outer.cy) / 2;
  SetWindowPos(hwnd_, nullptr, x, y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  // Wherever the system put the frame, the client area is the designed one.
  RECT got{};
  GetClientRect(hwnd_, &got);
  if (got.right != client.cx || got.bottom != client.cy)
    SetWindowPos(hwnd_, nullptr, 0, 0, outer.cx + client.cx - got.right, outer.cy + client.cy - got.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

TMainWindow::~TMainWindow() {
  if (hwnd_) {
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
  for (HFONT font : fonts_)
    if (font) DeleteObject(font);
}

HWND TMainWindow::NewControl(const wchar_t* kind, const std::string& text, DWORD style, DWORD exStyle, RECT designed,
                             bool left, bool top, bool right, bool bottom, FontKind font, bool sizedToText) {
  HWND control = CreateWindowExW(exStyle, kind, WideFromCp1250(text).c_str(), WS_CHILD | WS_VISIBLE | style,
                                 Scaled(designed.left), Scaled(designed.top), Scaled(designed.right - designed.left),
                                 Scaled(designed.bottom - designed.top), hwnd_, nullptr, GetModuleHandleW(nullptr),
                                 nullptr);
  SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_[font]), FALSE);
  anchored_.push_back({control, designed, left, top, right, bottom, font, sizedToText, {}});
  return control;
}

void TMainWindow::CreateControls() {
  // Creation order is the tab order of the controls that take the focus:
  // Port, Button2, Speed, LSTAT, Button1.
  // A drop-down combo box's height is that of its list too; the edit field
  // keeps the designed height through its item height (FitComboFields).
  const DWORD comboStyle = CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP;
  for (const DesignedControl& c : DesignedControls()) {
    RECT designed{c.left, c.top, c.left + c.width, c.top + c.height};
    const auto place = [&](const wchar_t* kind, DWORD style, DWORD exStyle, FontKind font, bool sizedToText) {
      return NewControl(kind, c.text, style, exStyle, designed, c.followsLeft, c.followsTop, c.followsRight,
                        c.followsBottom, font, sizedToText);
    };
    switch (c.kind) {
      case ControlKind::Label:
        (c.name == ControlName::Label1 ? Label1 : Label2) =
            place(L"STATIC", SS_LEFT | SS_NOPREFIX, 0, kFormFont, true);
        break;
      case ControlKind::Counter:
        CNT_Label = place(L"STATIC", SS_RIGHT | SS_NOPREFIX, 0, kCounterFont, false);
        break;
      case ControlKind::List: {
        designed.bottom = c.top + c.height + kVisibleItems * kItemHeight + 2;
        const bool port = c.name == ControlName::Port;
        HWND combo = place(L"COMBOBOX", comboStyle, 0, kFormFont, false);
        AddItems(combo, port ? PortItems() : SpeedItems());
        (port ? Port : Speed) = combo;
        break;
      }
      case ControlKind::Button:
        (c.name == ControlName::Button1 ? Button1 : Button2) =
            place(L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0, kFormFont, false);
        break;
      case ControlKind::StatusView:
        LSTAT = place(L"EDIT",
                      ES_MULTILINE | ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_WANTRETURN | WS_HSCROLL | WS_VSCROLL |
                          WS_TABSTOP,
                      WS_EX_CLIENTEDGE, kStatusFont, false);
        break;
    }
  }
  SendMessageW(Speed, CB_SETCURSEL, kFirstSpeedItem, 0);
  PlaceControls();

  // The status view is the run's log: no limit but the system's.
  SendMessageW(LSTAT, EM_SETLIMITTEXT, 0, 0);
  SetWindowLongPtrW(LSTAT, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  statusViewDefault_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(LSTAT, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TMainWindow::StatusViewProc)));
}

LRESULT CALLBACK TMainWindow::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TMainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self) return self->Handle(message, wParam, lParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK TMainWindow::StatusViewProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TMainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wParam, lParam);
  const LRESULT result = CallWindowProcW(self->statusViewDefault_, hwnd, message, wParam, lParam);
  if (message == WM_LBUTTONDBLCLK && self->presenter_) self->presenter_->LSTATDblClick();
  return result;
}

LRESULT TMainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && presenter_) {
        const HWND from = reinterpret_cast<HWND>(lParam);
        if (from == Button1)
          presenter_->Button1Click();
        else if (from == Button2)
          presenter_->Button2Click();
        return 0;
      }
      break;
    case WM_ACTIVATE:
      // A window that is no dialog box keeps its focused control itself:
      // the operator comes back to where the keyboard was, the first time to
      // the first control of the tab order.
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus)) lastFocus_ = focus;
      } else if (!IsIconic(hwnd_)) {
        SetFocus(lastFocus_ && IsWindow(lastFocus_) && IsWindowEnabled(lastFocus_) ? lastFocus_ : Port);
        return 0;
      }
      break;
    case WM_SIZE:
      if (wParam != SIZE_MINIMIZED) Layout(LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_GETMINMAXINFO: {
      const SIZE outer = OuterSize(SIZE{minClientWidth_, 0}, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)),
                                   static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi_);
      reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize.x = outer.cx;
      return 0;
    }
    case WM_DPICHANGED:
      // Moved to a monitor of another DPI: the same shape, at its scale, in
      // the place the system proposes.
      ChangeDpi(LOWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_QUERYENDSESSION:
      // No question at the session's end: nobody may be there to answer.
      return TRUE;
    case WM_ENDSESSION:
      // The session does end, and the program with it once this returns:
      // the transfer is stopped and what arrived saved without a dialog.
      if (wParam && presenter_) presenter_->SessionEnding();
      return 0;
    case WM_CLOSE:
      // During a transfer the operator is asked first: "Nie" keeps the
      // window and the transfer; "Tak" stops the transfer at its next check,
      // offers the records that arrived, and then closes the window
      // (CloseWindow).
      if (presenter_ && !presenter_->FormCloseQuery()) return 0;
      closed_ = true;
      ShowWindow(hwnd_, SW_HIDE);
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void TMainWindow::SetCaption(const std::string& caption) { SetWindowTextW(hwnd_, WideFromCp1250(caption).c_str()); }

void TMainWindow::SelectPortAndSpeed(int portIndex, int speedIndex) {
  SendMessageW(Port, CB_SETCURSEL, static_cast<WPARAM>(portIndex), 0);
  SendMessageW(Speed, CB_SETCURSEL, static_cast<WPARAM>(speedIndex), 0);
}

int TMainWindow::PortItemIndex() {
  // A typed text selects the item it names, in any letter case.
  const std::wstring text = WindowText(Port);
  if (text.empty()) return -1;
  const LRESULT found =
      SendMessageW(Port, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text.c_str()));
  return found == CB_ERR ? -1 : static_cast<int>(found);
}

std::string TMainWindow::SpeedText() { return Cp1250FromWide(WindowText(Speed)); }

void TMainWindow::AppendStatusLine(const std::string& line) {
  const std::wstring text = (statusEmpty_ ? std::wstring() : std::wstring(L"\r\n")) + WideFromCp1250(line);
  statusEmpty_ = false;
  const int end = GetWindowTextLengthW(LSTAT);
  SendMessageW(LSTAT, EM_SETSEL, static_cast<WPARAM>(end), end);
  SendMessageW(LSTAT, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
  // The caret at the start of the new line: the view shows the last line and
  // every line from its start. Left at the end of a long line (the program's
  // path), it would scroll them all sideways; only the operator does that.
  const LRESULT lineStart = SendMessageW(LSTAT, EM_LINEINDEX, static_cast<WPARAM>(-1), 0);
  SendMessageW(LSTAT, EM_SETSEL, static_cast<WPARAM>(lineStart), lineStart);
  SendMessageW(LSTAT, EM_SCROLLCARET, 0, 0);
  SendMessageW(LSTAT, WM_HSCROLL, SB_LEFT, 0);
}

void TMainWindow::ClearStatusLines() {
  SetWindowTextW(LSTAT, L"");
  statusEmpty_ = true;
}

void TMainWindow::SetCounter(const std::string& count) { SetWindowTextW(CNT_Label, WideFromCp1250(count).c_str()); }

bool TMainWindow::RunDialog(FileDialogKind kind, std::string& fileName) {
  // Once the window is closed the program is ending: no dialog opens.
  if (closed_) return false;
  const std::optional<std::string> chosen = runDialog_(hwnd_, kind, fileName);
  if (!chosen) return false;
  fileName = *chosen;
  return true;
}

bool TMainWindow::RunOpenDialog(std::string& fileName) { return RunDialog(FileDialogKind::Open, fileName); }

bool TMainWindow::RunSaveDialog(std::string& fileName) { return RunDialog(FileDialogKind::Save, fileName); }

void TMainWindow::ShowError(const std::string& message) {
  if (!closed_) {
    runErrorBox_(hwnd_, message);
    return;
  }
  // No box over a closed window; the message still goes somewhere.
  PrintError(message);
}

std::optional<bool> TMainWindow::AskYesNo(const std::string& question) {
  if (closed_) return std::nullopt;
  return runQuestionBox_(hwnd_, question);
}

void TMainWindow::SetTransferRunning(bool running) {
  // A disabled button keeps no focus: the keyboard goes on in the status view.
  const HWND focus = GetFocus();
  if (running && (focus == Button1 || focus == Button2)) SetFocus(LSTAT);
  EnableWindow(Button1, !running);
  EnableWindow(Button2, !running);
}

void TMainWindow::ProcessMessages() {
  int code = 0;
  if (!PumpPendingMessages(hwnd_, code)) quitSeen_ = true;
}

void TMainWindow::Terminate() { terminateRequested_ = true; }

// Handled as any close once the handler that asks for it has returned.
void TMainWindow::CloseWindow() { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }
