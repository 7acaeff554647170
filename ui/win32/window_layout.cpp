#include "ui/win32/window_layout.h"

#include <algorithm>
#include <cwchar>
#include <initializer_list>
#include <vector>

#include "ui/designed_form.h"
#include "ui/win32/main_window.h"

namespace {

// The designed height of a list's closed field.
int DesignedListHeight() {
  for (const DesignedControl& c : DesignedControls())
    if (c.kind == ControlKind::List) return c.height;
  return 0;
}

// A user32 call of newer systems, or nullptr where it is missing: the
// program also runs where the DPI calls of Windows 10 are not.
template <typename Function>
Function NewerUser32Call(const char* name) {
  const FARPROC proc = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
  // Through void (*)(), the function pointer type that converts to any other.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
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

}  // namespace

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
    const int height = Scaled(DesignedListHeight());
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
