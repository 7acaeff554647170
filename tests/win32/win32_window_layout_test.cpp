// The Win32 window's places, sizes, fonts and tab order, at the designed
// DPI and at another, and how they follow a resize.

#include <set>

#include "win32/win32_window_fixture.h"

TEST_F(WindowTest, ControlsSitWhereDesignedAndTheAnchoredOnesFollowAResize) {
  struct Case {
    const char* name;
    HWND control;
    RECT designed;
    RECT grown;  // after the client area grew by 100 x 50
  };
  const RECT label1 = Place(window_.Label1);
  const RECT label2 = Place(window_.Label2);
  const auto moved = [](RECT r, int dx) {
    OffsetRect(&r, dx, 0);
    return r;
  };
  // The lists end where designed and are as wide as designed unless their
  // items need more (ListItemsFitTheirField): both alike.
  const RECT port = Place(window_.Port);
  const int grown = 355 - port.left;
  EXPECT_GE(grown, 0);
  const std::vector<Case> cases = {
      {"Label1", window_.Label1, label1, moved(label1, 100)},
      {"Label2", window_.Label2, label2, moved(label2, 100)},
      {"CNT_Label", window_.CNT_Label, Rect(80, 28, 116, 21), Rect(80, 28, 116, 21)},
      {"Port", window_.Port, Rect(355 - grown, 16, 61 + grown, 21), Rect(455 - grown, 16, 61 + grown, 21)},
      {"Button2", window_.Button2, Rect(8, 40, 61, 20), Rect(8, 40, 61, 20)},
      {"Speed", window_.Speed, Rect(355 - grown, 40, 61 + grown, 21), Rect(455 - grown, 40, 61 + grown, 21)},
      {"LSTAT", window_.LSTAT, Rect(8, 72, 408, 145), Rect(8, 72, 508, 195)},
      {"Button1", window_.Button1, Rect(8, 16, 61, 20), Rect(8, 16, 61, 20)},
  };
  // The labels size themselves to their text and keep their designed
  // distance to their list.
  EXPECT_EQ(label1.right, 323 + 22 - grown);
  EXPECT_EQ(label2.right, 299 + 48 - grown);
  EXPECT_EQ(label1.top, 20);
  EXPECT_EQ(label2.top, 44);
  EXPECT_GT(label2.right - label2.left, label1.right - label1.left);

  const auto clientIs = [this](int width, int height) {
    RECT client{};
    GetClientRect(window_.Handle(), &client);
    return client.right == width && client.bottom == height;
  };
  const auto check = [&](bool grown) {
    for (const Case& c : cases)
      EXPECT_EQ(Show(Place(c.control)), Show(grown ? c.grown : c.designed)) << c.name << (grown ? " grown" : "");
  };
  EXPECT_TRUE(clientIs(423, 231));
  check(false);
  RECT outer{};
  GetWindowRect(window_.Handle(), &outer);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  SetWindowPos(window_.Handle(), nullptr, 0, 0, width + 100, height + 50, SWP_NOMOVE | SWP_NOZORDER);
  ASSERT_TRUE(clientIs(523, 281));
  check(true);
  SetWindowPos(window_.Handle(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  check(false);

  // Centred on the desktop's work area.
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_NEAR((outer.left + outer.right) / 2, (work.left + work.right) / 2, 1);
  EXPECT_NEAR((outer.top + outer.bottom) / 2, (work.top + work.bottom) / 2, 1);
}

// However narrow the window is made, the lists and their labels, which
// follow its right edge, stop short of the counter and the buttons.
TEST_F(WindowTest, ANarrowWindowLeavesTheCounterInSight) {
  ShowStatus("%65536");
  RECT outer{};
  GetWindowRect(window_.Handle(), &outer);
  SetWindowPos(window_.Handle(), nullptr, 0, 0, 100, outer.bottom - outer.top, SWP_NOMOVE | SWP_NOZORDER);
  RECT client{};
  GetClientRect(window_.Handle(), &client);
  EXPECT_GT(client.right, 200);
  EXPECT_LT(client.right, 423);
  for (HWND left : {window_.CNT_Label, window_.Button1, window_.Button2})
    for (HWND right : {window_.Label1, window_.Label2, window_.Port, window_.Speed}) {
      RECT a = Place(left), b = Place(right), both{};
      if (right == window_.Port || right == window_.Speed) b.bottom = b.top + 21;  // the list is closed
      EXPECT_FALSE(IntersectRect(&both, &a, &b)) << Show(a) << " and " << Show(b);
    }
  EXPECT_EQ(Text(window_.CNT_Label), "65536");
  SetWindowPos(window_.Handle(), nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER);
}

// Every item shows whole in the list's field, with a pixel to spare: the
// text never runs under the arrow.
TEST_F(WindowTest, ListItemsFitTheirField) {
  for (HWND combo : {window_.Port, window_.Speed}) {
    HWND field = FindWindowExW(combo, nullptr, L"EDIT", nullptr);
    ASSERT_NE(field, nullptr);
    RECT format{};
    SendMessageW(field, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
    HDC dc = GetDC(field);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(field, WM_GETFONT, 0, 0)));
    for (const std::string& item : ItemTexts(combo)) {
      const std::wstring text = WideFromCp1250(item);
      SIZE size{};
      GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
      EXPECT_LT(size.cx + 1, format.right - format.left) << item;
    }
    SelectObject(dc, old);
    ReleaseDC(field, dc);
  }
  // Shown selected, the widest item is not scrolled: its first letter is
  // at the field's left edge.
  SendMessageW(window_.Port, CB_SETCURSEL, 19, 0);
  HWND field = FindWindowExW(window_.Port, nullptr, L"EDIT", nullptr);
  RECT format{};
  SendMessageW(field, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
  EXPECT_EQ(LOWORD(SendMessageW(field, EM_POSFROMCHAR, 0, 0)), format.left);
}

// A capital's accent has room in each of the window's faces at its size:
// "Ś" is not drawn as "S", whatever face stands in for the designed one.
TEST_F(WindowTest, PolishCapitalsKeepTheirMarks) {
  const std::pair<wchar_t, wchar_t> letters[] = {{L'Ś', L'S'}, {L'Ź', L'Z'}, {L'Ż', L'Z'}, {L'Ć', L'C'},
                                                 {L'Ń', L'N'}, {L'Ó', L'O'}, {L'Ł', L'L'}};
  for (HWND control : {window_.LSTAT, window_.Label1, window_.CNT_Label}) {
    HDC dc = GetDC(control);
    const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
    wchar_t face[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, face);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    // The inked pixels of a letter, from its origin on the base line.
    const auto ink = [dc](wchar_t c, GLYPHMETRICS& gm) {
      const MAT2 identity{{0, 1}, {0, 0}, {0, 0}, {0, 1}};
      const DWORD size = GetGlyphOutlineW(dc, c, GGO_BITMAP, &gm, 0, nullptr, &identity);
      std::vector<BYTE> bits(size);
      if (size) GetGlyphOutlineW(dc, c, GGO_BITMAP, &gm, size, bits.data(), &identity);
      std::set<std::pair<long, long>> pixels;
      const unsigned stride = (gm.gmBlackBoxX + 31) / 32 * 4;
      for (unsigned y = 0; size && y < gm.gmBlackBoxY; ++y)
        for (unsigned x = 0; x < gm.gmBlackBoxX; ++x)
          if ((bits[y * stride + x / 8] >> (7 - x % 8)) & 1)
            pixels.insert({gm.gmptGlyphOrigin.x + static_cast<long>(x), gm.gmptGlyphOrigin.y - static_cast<long>(y)});
      return pixels;
    };
    for (const auto& [marked, plain] : letters) {
      GLYPHMETRICS markedMetrics{}, plainMetrics{};
      const auto markedInk = ink(marked, markedMetrics);
      const auto plainInk = ink(plain, plainMetrics);
      const std::string shown = Cp1250FromWide(std::wstring(1, marked)) + " in " + Cp1250FromWide(face);
      EXPECT_NE(markedInk, plainInk) << shown;
      // Inside the line: the view draws nothing above the ascent.
      EXPECT_LE(markedMetrics.gmptGlyphOrigin.y, metrics.tmAscent) << shown;
    }
    SelectObject(dc, old);
    ReleaseDC(control, dc);
  }
}

TEST_F(WindowTest, ControlsLookAndTabAsDesigned) {
  EXPECT_EQ(Text(window_.Label1), "Port:");
  EXPECT_EQ(Text(window_.Label2), "Prędkość:"_w1250);
  EXPECT_EQ(Text(window_.Button1), "Wyślij"_w1250);
  EXPECT_EQ(Text(window_.Button2), "Odbierz");
  EXPECT_EQ(Text(window_.CNT_Label), "");
  // The Polish letters reach the control as Unicode, whatever the code page.
  wchar_t label[32] = {};
  GetWindowTextW(window_.Label2, label, 32);
  EXPECT_STREQ(label, L"Prędkość:");

  struct FontCase {
    const char* name;
    HWND control;
    const wchar_t* face;
    LONG height;
  };
  const std::vector<FontCase> fonts = {
      {"Label1", window_.Label1, L"MS Sans Serif", -11}, {"Label2", window_.Label2, L"MS Sans Serif", -11},
      {"Port", window_.Port, L"MS Sans Serif", -11},     {"Speed", window_.Speed, L"MS Sans Serif", -11},
      {"Button1", window_.Button1, L"MS Sans Serif", -11}, {"Button2", window_.Button2, L"MS Sans Serif", -11},
      {"CNT_Label", window_.CNT_Label, L"MS Sans Serif", -16},
      {"Port's field", FindWindowExW(window_.Port, nullptr, L"EDIT", nullptr), L"MS Sans Serif", -11},
  };
  for (const FontCase& f : fonts) {
    const LOGFONTW font = FontOf(f.control);
    EXPECT_STREQ(font.lfFaceName, f.face) << f.name;
    EXPECT_EQ(font.lfHeight, f.height) << f.name;
    EXPECT_EQ(font.lfWeight, FW_NORMAL) << f.name;
    EXPECT_FALSE(font.lfItalic || font.lfUnderline || font.lfStrikeOut) << f.name;
    EXPECT_EQ(font.lfCharSet, EASTEUROPE_CHARSET) << f.name;
  }
  // The status view: Lucida Console, or where the system lacks it a face
  // that keeps the accents (PolishCapitalsKeepTheirMarks).
  const LOGFONTW statusFont = FontOf(window_.LSTAT);
  EXPECT_EQ(statusFont.lfHeight, -10);
  EXPECT_EQ(statusFont.lfCharSet, EASTEUROPE_CHARSET);
  EXPECT_TRUE(std::wstring(statusFont.lfFaceName) == L"Lucida Console" ||
              std::wstring(statusFont.lfFaceName) == L"DejaVu Sans Mono")
      << Cp1250FromWide(statusFont.lfFaceName);
  // Its columns line up, whatever face stands in for the designed one.
  HDC dc = GetDC(window_.LSTAT);
  const HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(window_.LSTAT, WM_GETFONT, 0, 0)));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(window_.LSTAT, dc);
  // TMPF_FIXED_PITCH set means a variable pitch.
  EXPECT_EQ(metrics.tmPitchAndFamily & TMPF_FIXED_PITCH, 0) << "the status view's font is not fixed-pitch";

  const auto style = [](HWND hwnd) { return static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)); };
  // The status view: both scroll bars, lines that never wrap.
  const DWORD status = style(window_.LSTAT);
  for (const DWORD bit : {DWORD(ES_MULTILINE), DWORD(ES_AUTOHSCROLL), DWORD(WS_HSCROLL), DWORD(WS_VSCROLL)})
    EXPECT_EQ(status & bit, bit) << std::hex << bit;
  // Editable drop-down lists; the counter right-aligned.
  EXPECT_EQ(style(window_.Port) & 3, DWORD(CBS_DROPDOWN));
  EXPECT_EQ(style(window_.Speed) & 3, DWORD(CBS_DROPDOWN));
  EXPECT_EQ(style(window_.CNT_Label) & SS_TYPEMASK, DWORD(SS_RIGHT));
  EXPECT_EQ(GetClassLongPtrW(window_.Handle(), GCLP_HBRBACKGROUND), ULONG_PTR{COLOR_BTNFACE + 1});

  // Tab order: Port, Button2, Speed, LSTAT, Button1, and round again.
  const std::vector<HWND> designed = {window_.Port, window_.Button2, window_.Speed, window_.LSTAT, window_.Button1,
                                      window_.Port};
  for (std::size_t i = 0; i + 1 < designed.size(); ++i)
    EXPECT_EQ(GetNextDlgTabItem(window_.Handle(), designed[i], FALSE), designed[i + 1]) << "after " << i;
  // The shown window's keyboard starts at the first of them, and the Tab
  // key goes the same way through the window's own navigation.
  HWND focus = GetFocus();
  EXPECT_TRUE(focus == window_.Port || IsChild(window_.Port, focus));
  MSG tab{window_.Port, WM_KEYDOWN, VK_TAB, 0, 0, {}};
  tab.hwnd = focus;
  EXPECT_TRUE(IsDialogMessageW(window_.Handle(), &tab));
  EXPECT_EQ(GetFocus(), window_.Button2);
}


// At 144 DPI (150 %) the window has the designed shape at one and a half
// times the size, fonts included; moved to a monitor of 96 DPI it takes
// the designed pixels again.
TEST(WindowDpiTest, PlacesSizesAndFontsFollowTheDpi) {
  TMainWindow window(144);
  ASSERT_NE(window.Handle(), nullptr) << "no window: wine needs a display (run under xvfb-run)";
  ShowWindow(window.Handle(), SW_SHOWNORMAL);
  UpdateWindow(window.Handle());

  struct Case {
    const char* name;
    HWND control;
    RECT at96, at144;
  };
  const std::vector<Case> cases = {
      {"CNT_Label", window.CNT_Label, Rect(80, 28, 116, 21), Rect(120, 42, 174, 32)},
      {"Button2", window.Button2, Rect(8, 40, 61, 20), Rect(12, 60, 92, 30)},
      {"LSTAT", window.LSTAT, Rect(8, 72, 408, 145), Rect(12, 108, 612, 218)},
      {"Button1", window.Button1, Rect(8, 16, 61, 20), Rect(12, 24, 92, 30)},
  };
  // The lists end where designed and are as wide as designed unless their
  // items need more (ListItemsFitTheirField); their labels keep their
  // distance.
  const std::vector<Case> lists = {
      {"Port", window.Port, Rect(355, 16, 61, 21), Rect(533, 24, 91, 32)},
      {"Speed", window.Speed, Rect(355, 40, 61, 21), Rect(533, 60, 91, 32)},
  };
  struct FontCase {
    const char* name;
    HWND control;
    LONG at96, at144;
  };
  const std::vector<FontCase> fonts = {
      {"Label1", window.Label1, -11, -17},  {"Port", window.Port, -11, -17},
      {"Button1", window.Button1, -11, -17}, {"CNT_Label", window.CNT_Label, -16, -24},
      {"LSTAT", window.LSTAT, -10, -15},
      {"Port's field", FindWindowExW(window.Port, nullptr, L"EDIT", nullptr), -11, -17},
  };
  const auto check = [&](bool at144) {
    const char* dpi = at144 ? " at 144" : " at 96";
    RECT client{};
    GetClientRect(window.Handle(), &client);
    EXPECT_EQ(client.right, at144 ? 635 : 423) << dpi;
    EXPECT_EQ(client.bottom, at144 ? 347 : 231) << dpi;
    for (const Case& c : cases)
      EXPECT_EQ(Show(Place(c.control)), Show(at144 ? c.at144 : c.at96)) << c.name << dpi;
    const int grown = (at144 ? 533 : 355) - Place(window.Port).left;
    EXPECT_GE(grown, 0) << dpi;
    for (const Case& c : lists) {
      RECT designed = at144 ? c.at144 : c.at96;
      designed.left -= grown;
      EXPECT_EQ(Show(Place(c.control)), Show(designed)) << c.name << dpi;
    }
    // The labels, as wide as their text, keep their distance to their list.
    EXPECT_EQ(Place(window.Label1).right, (at144 ? 518 : 345) - grown) << dpi;
    EXPECT_EQ(Place(window.Label2).right, (at144 ? 521 : 347) - grown) << dpi;
    EXPECT_EQ(Place(window.Label2).top, at144 ? 66 : 44) << dpi;
    for (const FontCase& f : fonts) EXPECT_EQ(FontOf(f.control).lfHeight, at144 ? f.at144 : f.at96) << f.name << dpi;
  };
  check(true);

  // The system proposes the window's place and size on the new monitor.
  RECT outer{};
  GetWindowRect(window.Handle(), &outer);
  RECT suggested{outer.left, outer.top, outer.right - (635 - 423), outer.bottom - (347 - 231)};
  SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&suggested));
  check(false);
}

