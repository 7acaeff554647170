#include "ui/win32/main_window.h"

#include <commdlg.h>

#include <algorithm>
#include <cwchar>
#include <initializer_list>
#include <cstdio>
#include <vector>

#include "polish/cp1250.h"
#include "ui/console_echo.h"
#include "ui/designed_form.h"
#include "ui/win32/win32_text.h"

namespace {

// The client area the controls' places were designed for, at 96 DPI.
constexpr unsigned kDesignedDpi = 96;
constexpr int kComboHeight = 21;
constexpr int kItemHeight = 13;
constexpr int kVisibleItems = 8;

constexpr wchar_t kWindowClass[] = L"TForm1";

// A user32 call of newer systems, or nullptr where it is missing: the
// program also runs where the DPI calls of Windows 10 are not.
template <typename Function>
Function NewerUser32Call(const char* name) {
  const FARPROC proc = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
  // Through void (*)(), the function pointer type that converts to any other.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

// The window's DPI: its monitor's; the system's where windows have none.
unsigned DpiOfWindow(HWND hwnd) {
  static const auto getDpiForWindow = NewerUser32Call<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
  if (getDpiForWindow && hwnd)
    if (const UINT dpi = getDpiForWindow(hwnd)) return dpi;
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? static_cast<unsigned>(dpi) : kDesignedDpi;
}

// The outer size of a window whose client area is client, at dpi (the
// frame grows with the DPI where the system can tell by how much).
SIZE OuterSize(SIZE client, DWORD style, DWORD exStyle, unsigned dpi) {
  static const auto adjustForDpi =
      NewerUser32Call<BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT)>("AdjustWindowRectExForDpi");
  RECT outer{0, 0, client.cx, client.cy};
  if (!adjustForDpi || !adjustForDpi(&outer, style, FALSE, exStyle, dpi))
    AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  return SIZE{outer.right - outer.left, outer.bottom - outer.top};
}

// The window's designed look is that of a Polish system, whose default
// character set is the Central European one: asking for it by name keeps the
// Polish letters in the designed faces whatever the system's code page. The
// pitch and family lead the font mapper to the nearest face where the
// designed one is missing (a fixed pitch for the status view's columns).
HFONT FontOfFace(const wchar_t* face, int characterHeight, BYTE pitchAndFamily) {
  return CreateFontW(-characterHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, EASTEUROPE_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, pitchAndFamily, face);
}

// The font's face as the system chose it.
std::wstring ChosenFace(HFONT font) {
  HDC dc = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font);
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return face;
}

// The designed face; where the system lacks it, the first of the others it
// has, and only then the font mapper's choice.
HFONT DesignedFont(std::initializer_list<const wchar_t*> faces, int characterHeight, BYTE pitchAndFamily) {
  HFONT first = nullptr;
  for (const wchar_t* face : faces) {
    HFONT font = FontOfFace(face, characterHeight, pitchAndFamily);
    if (!first) first = font;
    if (_wcsicmp(ChosenFace(font).c_str(), face) == 0) {
      if (font != first) DeleteObject(first);
      return font;
    }
    if (font != first) DeleteObject(font);
  }
  return first;
}

std::wstring WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

int TextWidth(HWND hwnd, HFONT font, const std::wstring& text) {
  HDC dc = GetDC(hwnd);
  const HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return size.cx;
}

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

std::optional<std::string> RunStandardFileDialog(HWND owner, FileDialogKind kind, const std::string& startFile) {
  // Room for any path the dialog can give back.
  std::vector<char> name(32768, '\0');
  startFile.copy(name.data(), std::min(startFile.size(), name.size() - 1));
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFile = name.data();
  ofn.nMaxFile = static_cast<DWORD>(name.size());
  // A name without a folder is one of the current directory, and the dialog
  // opens there (the system would choose a folder of its own): started from
  // the menu that is the user's Documents, from a script where it runs.
  std::string currentDir;
  if (startFile.find_first_of("\\/:") == std::string::npos) {
    currentDir.resize(MAX_PATH * 4);
    const DWORD length = GetCurrentDirectoryA(static_cast<DWORD>(currentDir.size()), currentDir.data());
    currentDir.resize(length < currentDir.size() ? length : 0);
    if (!currentDir.empty()) ofn.lpstrInitialDir = currentDir.c_str();
  }
  BOOL chosen = FALSE;
  if (kind == FileDialogKind::Open) {
    // The system's own title; the read-only check box shows.
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING;
    chosen = GetOpenFileNameA(&ofn);
  } else {
    ofn.lpstrTitle = "Zapisz plik...";
    ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING | OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST;
    chosen = GetSaveFileNameA(&ofn);
  }
  if (!chosen) return std::nullopt;
  return std::string(name.data());
}

void ShowStandardErrorBox(HWND owner, const std::string& message) {
  MessageBoxW(owner, WideFromCp1250(message).c_str(), WideFromCp1250(kApplicationTitle).c_str(),
              MB_OK | MB_ICONERROR);
}

namespace {

HHOOK g_questionHook = nullptr;

// The message box names its buttons in the system's language: they are
// renamed as the box is activated.
LRESULT CALLBACK NameQuestionButtons(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    const HWND box = reinterpret_cast<HWND>(wParam);
    SetDlgItemTextW(box, IDYES, L"Tak");
    SetDlgItemTextW(box, IDNO, L"Nie");
  }
  return CallNextHookEx(g_questionHook, code, wParam, lParam);
}

}  // namespace

bool AskStandardQuestion(HWND owner, const std::string& question) {
  g_questionHook = SetWindowsHookExW(WH_CBT, NameQuestionButtons, nullptr, GetCurrentThreadId());
  const int answer = MessageBoxW(owner, WideFromCp1250(question).c_str(), WideFromCp1250(kApplicationTitle).c_str(),
                                 MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  if (g_questionHook) UnhookWindowsHookEx(g_questionHook);
  g_questionHook = nullptr;
  return answer == IDYES;
}

bool PumpPendingMessages(HWND dialog, int& quitCode) {
  bool quit = false;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      quit = true;
      quitCode = static_cast<int>(msg.wParam);
      continue;
    }
    if (dialog && IsWindow(dialog) && IsDialogMessageW(dialog, &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return !quit;
}

void Win32WindowPlatform::PumpMessages(std::uint32_t maxBlockMs) {
  int code = 0;
  if (!PumpPendingMessages(window_.Handle(), code)) window_.NoteQuit();
  if (maxBlockMs > 0) MsgWaitForMultipleObjects(0, nullptr, FALSE, maxBlockMs, QS_ALLINPUT);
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

int TMainWindow::Scaled(int designed) const {
  return MulDiv(designed, static_cast<int>(dpi_), static_cast<int>(kDesignedDpi));
}

void TMainWindow::MakeFonts() {
  HFONT old[kFontKinds];
  std::copy(std::begin(fonts_), std::end(fonts_), old);
  fonts_[kFormFont] = DesignedFont({L"MS Sans Serif"}, Scaled(11), VARIABLE_PITCH | FF_SWISS);
  fonts_[kCounterFont] = DesignedFont({L"MS Sans Serif"}, Scaled(16), VARIABLE_PITCH | FF_SWISS);
  // Where Lucida Console is missing (wine) the mapper picks Liberation Mono,
  // whose capitals at 10 pixels have no room for an accent: "Ś" draws as
  // "S". DejaVu Sans Mono keeps it.
  fonts_[kStatusFont] = DesignedFont({L"Lucida Console", L"DejaVu Sans Mono"}, Scaled(10), FIXED_PITCH | FF_MODERN);
  for (const Anchored& a : anchored_)
    SendMessageW(a.control, WM_SETFONT, reinterpret_cast<WPARAM>(fonts_[a.font]), TRUE);
  for (HFONT font : old)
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

void TMainWindow::PlaceControls() {
  for (Anchored& a : anchored_) {
    const RECT& d = a.designed;
    a.placed = RECT{Scaled(d.left), Scaled(d.top), Scaled(d.right), Scaled(d.bottom)};
    if (a.sizedToText)
      a.placed.left = a.placed.right - TextWidth(hwnd_, fonts_[a.font], WindowText(a.control));
  }
  FitComboFields();
  FitListsToTheirItems();
  KeepTheRightGroupOffTheLeft();
}

void TMainWindow::FitComboFields() {
  for (HWND combo : {Port, Speed}) {
    // The edit field's height is the selection item's plus a frame whose
    // size the system decides (and wine reads back the item's height with
    // part of it): the request moves until the field is the designed one.
    // The list's items keep the font's height: a drop-down list that is not
    // drawn by its owner takes no other.
    const int height = Scaled(kComboHeight);
    auto request = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
    for (int attempt = 0; attempt < 3; ++attempt) {
      RECT closed{};
      GetWindowRect(combo, &closed);
      const int off = height - static_cast<int>(closed.bottom - closed.top);
      if (off == 0) break;
      request = std::max(1, request + off);
      SendMessageW(combo, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), request);
    }
    // The designed field is narrow: the margins a TrueType face would give
    // its edit field leave no room for "COM20:" or "115200".
    if (HWND field = FindWindowExW(combo, nullptr, L"EDIT", nullptr))
      SendMessageW(field, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(Scaled(1), Scaled(1)));
  }
}

void TMainWindow::ChangeDpi(unsigned dpi, const RECT& suggested) {
  dpi_ = dpi;
  MakeFonts();
  PlaceControls();
  SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  // The size may be the same, and then no WM_SIZE lays the controls out.
  RECT client{};
  GetClientRect(hwnd_, &client);
  Layout(client.right, client.bottom);
  InvalidateRect(hwnd_, nullptr, TRUE);
}

void TMainWindow::FitListsToTheirItems() {
  // Even with the smallest margins the designed field holds "115200" only
  // to the last pixel, and no "COM10:" at all, in a face a little wider than
  // the designed one (wine's stand-in): the text ran under the arrow. Both
  // lists grow to the left, keeping their right edge, until the widest item
  // has a pixel to spare, and their labels keep their distance.
  int grow = 0;
  for (const Anchored& a : anchored_) {
    if (a.control != Port && a.control != Speed) continue;
    HWND field = FindWindowExW(a.control, nullptr, L"EDIT", nullptr);
    if (!field) continue;
    RECT box{}, format{};
    GetWindowRect(a.control, &box);
    SendMessageW(field, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    // The arrow, the frame and the margins, whatever width the list has now.
    const int around = static_cast<int>((box.right - box.left) - (format.right - format.left));
    const int room = static_cast<int>(a.placed.right - a.placed.left) - around;
    const auto count = static_cast<int>(SendMessageW(a.control, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      std::wstring item(static_cast<std::size_t>(SendMessageW(a.control, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
      item.resize(static_cast<std::size_t>(
          SendMessageW(a.control, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item.data()))));
      // A pixel for the caret after the text and one to spare.
      grow = std::max(grow, TextWidth(field, fonts_[kFormFont], item) + 2 - room);
    }
  }
  if (grow <= 0) return;
  for (Anchored& a : anchored_) {
    if (a.control == Port || a.control == Speed)
      a.placed.left -= grow;
    else if (a.control == Label1 || a.control == Label2)
      OffsetRect(&a.placed, -grow, 0);
  }
}

void TMainWindow::KeepTheRightGroupOffTheLeft() {
  // The lists and their labels follow the right edge; the buttons and the
  // counter stay at the left: a narrow window would slide the lists over
  // the counter.
  std::vector<DesignedSpan> spans;
  for (const Anchored& a : anchored_)
    spans.push_back({static_cast<int>(a.placed.left), static_cast<int>(a.placed.right), a.left, a.right});
  minClientWidth_ = MinimumClientWidth(Scaled(kDesignedClientWidth), spans, Scaled(kRightGroupGap));
}

void TMainWindow::Layout(int clientWidth, int clientHeight) {
  const int dx = clientWidth - Scaled(kDesignedClientWidth);
  const int dy = clientHeight - Scaled(kDesignedClientHeight);
  HDWP batch = BeginDeferWindowPos(static_cast<int>(anchored_.size()));
  for (const Anchored& a : anchored_) {
    RECT r = a.placed;
    if (a.right) {
      if (a.left)
        r.right = std::max(r.left, r.right + dx);
      else
        OffsetRect(&r, dx, 0);
    }
    if (a.bottom) {
      if (a.top)
        r.bottom = std::max(r.top, r.bottom + dy);
      else
        OffsetRect(&r, 0, dy);
    }
    if (batch)
      batch = DeferWindowPos(batch, a.control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                             SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (batch) EndDeferWindowPos(batch);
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
    case WM_CLOSE:
      // A transfer still running goes on to its end; the message loop ends
      // when its handler returns to it.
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
