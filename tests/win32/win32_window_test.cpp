// The presenter driven through the real Win32 window, by messages as the
// system sends them, against collector-sim on a pseudo-terminal that wine
// maps as a COM port (window_peer.py sets it up and names the port in
// VENDRIX_WINDOW_COM). The dialogs and the error box are replaced through
// the window's seams. Needs a display: wine makes no window without one.
#include "ui/win32/main_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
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

#include <commdlg.h>

namespace {

struct DialogCall {
  FileDialogKind kind;
  std::string startFile;
};

std::string Text(HWND hwnd) {
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), length + 1)));
  return Cp1250FromWide(text);
}

void SetText(HWND hwnd, const std::string& text) {
  SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(WideFromCp1250(text).c_str()));
}

std::vector<std::string> ItemTexts(HWND combo) {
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
RECT Place(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

RECT Rect(int left, int top, int width, int height) { return RECT{left, top, left + width, top + height}; }

std::string Show(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

LOGFONTW FontOf(HWND control) {
  LOGFONTW font{};
  const auto handle = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
  GetObjectW(handle, sizeof font, &font);
  return font;
}

// What a timer does while a handler runs; one at a time.
std::function<void()>* g_tick = nullptr;
void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD) {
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
std::string WinePath(const std::string& unixPath) {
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

}  // namespace

TEST(Win32TextTest, Windows1250GoesToUtf16AndBack) {
  const std::string polish = "Zażółć gęślą jaźń ŁÓDŹ €"_w1250;
  EXPECT_EQ(WideFromCp1250(polish), L"Zażółć gęślą jaźń ŁÓDŹ €");
  EXPECT_EQ(Cp1250FromWide(WideFromCp1250(polish)), polish);
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Cp1250FromWide(WideFromCp1250(all)), all);
  // No Windows-1250 form: one '?' each, a surrogate pair included.
  EXPECT_EQ(Cp1250FromWide(L"a\u0416b\U0001F600c\xD800"), "a?b?c?");
}

TEST_F(WindowTest, StartUpFillsTheHiddenWindowAndSelectsTheFirstPortAndSpeed) {
  EXPECT_TRUE(hiddenDuringStartUp_);
  EXPECT_FALSE(window_.TerminateRequested());
  EXPECT_EQ(ShownLines(), (std::vector<std::string>{"Ścieżka: "_w1250 + dir_.File("vendrix.exe"),
                                                    "Linia poleceń:     "_w1250, "Zinterpretowano parametry: ",
                                                    "VENDRIX.EXE,,1,5 (9600)"}));
  EXPECT_EQ(TempDir::Read(dir_.File("log.txt")).substr(0, 9), "Ścieżka: "_w1250);
  EXPECT_EQ(Text(window_.Handle()), "VENDRIX.EXE v2.0.0.63");

  EXPECT_EQ(SendMessageW(window_.Port, CB_GETCURSEL, 0, 0), 0);
  EXPECT_EQ(Text(window_.Port), "COM1:");
  EXPECT_EQ(Text(window_.Speed), "115200");
  const std::vector<std::string> ports = ItemTexts(window_.Port);
  ASSERT_EQ(ports.size(), 20u);
  EXPECT_EQ(ports[0], "COM1:");
  EXPECT_EQ(ports[19], "COM20:");
  EXPECT_EQ(ItemTexts(window_.Speed), (std::vector<std::string>{"115200", "57600", "38400", "19200", "9600"}));
}

TEST_F(WindowTest, StartsOnThePortAndSpeedOfTheSettings) {
  dir_.Write("maltor.ini", "[Hardware]\r\nNumer_portu=3\r\nPrędkość=19200\r\n[Software]\r\nLog="_w1250 +
                               dir_.File("log.txt") + "\r\n");
  form_.FormCreate();
  EXPECT_EQ(Text(window_.Port), "COM3:");
  EXPECT_EQ(Text(window_.Speed), "19200");
}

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

TEST_F(WindowTest, SendsTheChosenFileToTheCollector) {
  UseCollector();
  const std::string base = dir_.Write("baza.txt", "1,Łódź\r\n2,ABC\r\n3,xyz\r\n"_w1250);
  answers_.push_back(base);
  Click(window_.Button1);

  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].kind, FileDialogKind::Open);
  EXPECT_EQ(dialogs_[0].startFile, "baza.txt");
  EXPECT_EQ(LastShownLine(), "Transmisja OK. Wysłano 3 rekordów"_w1250);
  EXPECT_EQ(Text(window_.CNT_Label), "3");
  EXPECT_TRUE(errors_.empty());
  // The collector writes what it stored after the session.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (TempDir::Read(store_) != "1,Łódź\r\n2,ABC\r\n3,xyz\r\n"_w1250 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(TempDir::Read(store_), "1,Łódź\r\n2,ABC\r\n3,xyz\r\n"_w1250);
}

TEST_F(WindowTest, AReceiveIsSavedWhereTheOperatorChooses) {
  UseCollector();
  const std::string chosen = dir_.File("odebrane.txt");
  answers_.push_back(chosen);
  Click(window_.Button2);
  EXPECT_EQ(LastShownLine(), "Transmisja OK. Odczytano 3 rekordów"_w1250);
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].kind, FileDialogKind::Save);
  EXPECT_EQ(dialogs_[0].startFile, "dane.txt");
  EXPECT_EQ(TempDir::Read(chosen), TempDir::Read(records_));
  EXPECT_NE(TempDir::Read(chosen).find("Żółw"_w1250), std::string::npos);

  // The next save starts from the file chosen last; a cancel asks before
  // the records are dropped: "Nie" brings the dialog back, "Tak" drops them.
  yesNo_ = {false, true};
  Click(window_.Button2);
  ASSERT_EQ(dialogs_.size(), 3u);
  EXPECT_EQ(dialogs_[1].startFile, chosen);
  ASSERT_EQ(questions_.size(), 2u);
  EXPECT_EQ(questions_[0], "Odebrane rekordy (3) nie zostały zapisane. Czy je porzucić?"_w1250);
  EXPECT_EQ(RecordList->Count(), 0u);
  EXPECT_TRUE(errors_.empty());
}

// A save that fails says where and why in the standard error box before the
// dialog opens again (the status view lies under it, and keeps the record);
// the good save after it is the status view's last line.
TEST_F(WindowTest, AFailedSaveIsReportedInTheBoxAndTheDialogOpensAgain) {
  UseCollector();
  std::vector<std::size_t> dialogsBeforeBox;
  window_.SetErrorBoxRunner([this, &dialogsBeforeBox](HWND, const std::string& message) {
    errors_.push_back(message);
    dialogsBeforeBox.push_back(dialogs_.size());
  });
  const std::string unwritable = dir_.File("brak") + "\\dane.txt";
  const std::string good = dir_.File("dane.txt");
  answers_ = {unwritable, good};
  Click(window_.Button2);
  ASSERT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(dialogs_[1].startFile, unwritable);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0], "Nie można zapisać pliku danych z kolektora!\n"_w1250 + unwritable +
                            ": nie ma takiego pliku ani katalogu");
  EXPECT_EQ(dialogsBeforeBox, std::vector<std::size_t>{1});
  const std::vector<std::string> lines = ShownLines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3], "ERR: Nie można zapisać pliku danych z kolektora!"_w1250);
  EXPECT_EQ(lines[lines.size() - 2], "INFO: " + unwritable + ": nie ma takiego pliku ani katalogu");
  const std::string saved = TempDir::Read(good);
  EXPECT_EQ(saved, TempDir::Read(records_));
  EXPECT_EQ(lines.back(), "INFO: Zapisano "_w1250 + std::to_string(std::count(saved.begin(), saved.end(), '\n')) +
                              " rekordów w "_w1250 + good);
}

TEST_F(WindowTest, APortTypedByHandSelectsTheItemItNames) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"COM3:", 2}, {"com20:", 19}, {"COM99:", -1}, {"COM3", -1}, {"", -1}};
  for (const auto& [text, index] : cases) {
    SetText(window_.Port, text);
    EXPECT_EQ(window_.PortItemIndex(), index) << text;
  }
  // Port 0 names no device: the opening fails, and no dialog opens.
  SetText(window_.Port, "COM99:");
  Click(window_.Button2);
  const std::vector<std::string> lines = ShownLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "ERR: Błąd otwarcia portu."_w1250);
  EXPECT_EQ(lines.back(), "INFO: COM0: nie ma portu o tym numerze (1 do 999)");
  EXPECT_EQ(ErrorSeen, 1);
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(WindowTest, ASpeedThatIsNoNumberShowsTheErrorBoxAndStartsNothing) {
  const std::size_t lines = ShownLines().size();
  SetText(window_.Speed, "12x");
  for (HWND button : {window_.Button1, window_.Button2}) Click(button);
  EXPECT_EQ(errors_, (std::vector<std::string>{"'12x' nie jest poprawną liczbą całkowitą"_w1250,
                                               "'12x' nie jest poprawną liczbą całkowitą"_w1250}));
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(ShownLines().size(), lines);
  EXPECT_EQ(ErrorSeen, 0);
}

TEST_F(WindowTest, ADoubleClickClearsTheStatusViewButNotTheCounter) {
  ShowStatus("%12");
  ASSERT_FALSE(ShownLines().empty());
  DoubleClick(window_.LSTAT);
  EXPECT_TRUE(ShownLines().empty());
  EXPECT_TRUE(form_.StatusLines().empty());
  EXPECT_EQ(Text(window_.CNT_Label), "12");
  ShowStatus("INFO: Nie wykryto doku IR");
  ShowStatus("");
  ShowStatus("Zinterpretowano parametry: \r\nX");
  EXPECT_EQ(ShownLines(), (std::vector<std::string>{"INFO: Nie wykryto doku IR", "", "Zinterpretowano parametry: ",
                                                    "X"}));
}

// After a long line (the program's path) every line shows from its start;
// the view goes sideways only while the operator scrolls it.
TEST_F(WindowTest, EveryLineShowsFromItsStartAfterALongOne) {
  const HWND view = window_.LSTAT;
  // Where the first character of a line (from the end) is drawn: left of
  // the view's edge when the view is scrolled past it.
  const auto left = [view](int fromEnd) {
    const auto lines = static_cast<int>(SendMessageW(view, EM_GETLINECOUNT, 0, 0));
    const LRESULT start = SendMessageW(view, EM_LINEINDEX, static_cast<WPARAM>(lines - 1 - fromEnd), 0);
    return static_cast<short>(LOWORD(SendMessageW(view, EM_POSFROMCHAR, static_cast<WPARAM>(start), 0)));
  };
  ShowStatus("Sciezka: Z:\\" + std::string(300, 'x'));
  EXPECT_GE(left(0), 0);
  ShowStatus("Zinterpretowano parametry");
  EXPECT_GE(left(0), 0);
  EXPECT_GE(left(1), 0);
  SendMessageW(view, WM_HSCROLL, SB_RIGHT, 0);
  EXPECT_LT(left(1), 0) << "the operator's scroll shows the end of the long line";
  ShowStatus("INFO: Nie wykryto doku IR");
  EXPECT_GE(left(0), 0);
  EXPECT_GE(left(2), 0);
}

TEST_F(WindowTest, DuringATransferTheButtonsAreDisabledAndTheWindowResponds) {
  UseCollector();
  answers_.push_back(dir_.File("dane.txt"));
  int ticks = 0;
  bool anyEnabled = false;
  Ticker probe(20, [&] {
    ++ticks;
    anyEnabled = anyEnabled || IsWindowEnabled(window_.Button1) || IsWindowEnabled(window_.Button2);
    // Neither button starts a second transaction inside the first.
    Click(window_.Button1);
    Click(window_.Button2);
    // The status view's own handler still runs.
    if (ticks == 1) DoubleClick(window_.LSTAT);
  });
  Click(window_.Button2);
  probe.Stop();

  EXPECT_GE(ticks, 3);
  EXPECT_FALSE(anyEnabled);
  EXPECT_TRUE(IsWindowEnabled(window_.Button1));
  EXPECT_TRUE(IsWindowEnabled(window_.Button2));
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].kind, FileDialogKind::Save);
  EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), TempDir::Read(records_));
  // Cleared in the middle: only what came after the double-click is left.
  const std::vector<std::string> lines = ShownLines();
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "Zinterpretowano parametry: "), lines.end());
  EXPECT_EQ(LastShownLine(), "Transmisja OK. Odczytano 3 rekordów"_w1250);
}

// Closing the window during a receive asks first. "Nie": the receive runs
// to its end and is saved as usual. "Tak": the transfer stops at its next
// check and the program ends, without a save dialog.
TEST_F(WindowTest, ClosingTheWindowDuringATransferAsksFirst) {
  UseCollector();
  // "Nie" first: a closed window stays closed.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "Tak" : "Nie");
    questions_.clear();
    yesNo_ = {stop};
    answers_ = {dir_.File("dane.txt")};
    DeleteFileA(dir_.File("dane.txt").c_str());
    bool closedDuringTransfer = false;
    bool posted = false;
    Ticker closer(50, [&] {
      if (posted) return;
      posted = true;
      closedDuringTransfer = form_.TransferRunning();
      PostMessageW(window_.Handle(), WM_CLOSE, 0, 0);
    });
    Click(window_.Button2);
    closer.Stop();
    window_.ProcessMessages();

    EXPECT_TRUE(closedDuringTransfer);
    EXPECT_EQ(questions_, std::vector<std::string>{"Trwa transmisja. Przerwać ją i zamknąć program?"_w1250});
    EXPECT_EQ(window_.Closed(), stop);
    EXPECT_EQ(window_.QuitSeen(), stop);
    EXPECT_EQ(IsWindowVisible(window_.Handle()) != FALSE, !stop);
    if (stop) {
      EXPECT_TRUE(dialogs_.empty());
      EXPECT_LT(RecordList->Count(), 3u);
      EXPECT_EQ(GetFileAttributesA(dir_.File("dane.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    } else {
      EXPECT_EQ(LastShownLine(), "Transmisja OK. Odczytano 3 rekordów"_w1250);
      ASSERT_EQ(dialogs_.size(), 1u);
      EXPECT_EQ(TempDir::Read(dir_.File("dane.txt")), TempDir::Read(records_));
    }
    dialogs_.clear();
    StopRequested = false;
  }
}

namespace {

// What the standard dialog showed, read while it waits for the operator.
struct DialogSeen {
  std::wstring title;
  std::wstring name;
  bool readOnlyBox = false;
  int windows = 0;  // the thread's dialogs at once: a second one asks to overwrite
  std::string folder;  // the folder it shows
};

std::vector<HWND> ThreadDialogs() {
  std::vector<HWND> found;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM out) -> BOOL {
        wchar_t kind[16] = {};
        GetClassNameW(hwnd, kind, 16);
        if (IsWindowVisible(hwnd) && std::wstring(kind) == L"#32770")
          reinterpret_cast<std::vector<HWND>*>(out)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::wstring WideText(HWND hwnd) {
  wchar_t text[1024] = {};
  GetWindowTextW(hwnd, text, 1024);
  return text;
}

// Runs the standard dialog; a timer in its modal loop notes what it shows,
// then presses answer in it (IDOK or IDCANCEL), and IDYES in a question
// that follows.
std::optional<std::string> RunAnswered(FileDialogKind kind, const std::string& start, int answer, DialogSeen& seen) {
  bool answered = false;
  Ticker ticker(100, [&] {
    const std::vector<HWND> dialogs = ThreadDialogs();
    if (dialogs.empty()) return;
    seen.windows = std::max(seen.windows, static_cast<int>(dialogs.size()));
    if (answered) {
      // The question over the dialog: the one that is not the file dialog.
      for (HWND d : dialogs)
        if (GetDlgItem(d, IDYES)) PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
      return;
    }
    HWND dialog = dialogs.front();
    seen.title = WideText(dialog);
    HWND name = GetDlgItem(dialog, 0x47c);  // cmb13, the name of the explorer style
    if (!name) name = GetDlgItem(dialog, 0x480);  // edt1
    seen.name = name ? WideText(name) : L"";
    const HWND readOnly = GetDlgItem(dialog, 0x410);  // chx1
    seen.readOnlyBox = readOnly && IsWindowVisible(readOnly);
    char folder[MAX_PATH] = {};  // the dialog is the ANSI one
    SendMessageA(dialog, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder));
    seen.folder = folder;
    answered = true;
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(answer, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, answer)));
  });
  return RunStandardFileDialog(nullptr, kind, start);
}

}  // namespace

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

// The question names its buttons in Polish whatever the system's language.
TEST(StandardQuestionTest, AsksWithTakAndNie) {
  for (const int press : {IDNO, IDYES}) {
    std::wstring yes, no;
    Ticker ticker(100, [&] {
      for (HWND d : ThreadDialogs()) {
        if (!GetDlgItem(d, IDYES)) continue;
        yes = WideText(GetDlgItem(d, IDYES));
        no = WideText(GetDlgItem(d, IDNO));
        PostMessageW(d, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED), 0);
      }
    });
    EXPECT_EQ(AskStandardQuestion(nullptr, "Czy je porzucić?"_w1250), press == IDYES);
    EXPECT_EQ(yes, L"Tak");
    EXPECT_EQ(no, L"Nie");
  }
}

TEST(StandardFileDialogTest, OpenAndSaveShowTheDesignedTitlesNamesAndOptions) {
  TempDir dir;
  const std::string base = dir.Write("baza.txt", "1\r\n");
  {
    SCOPED_TRACE("open, accepted");
    DialogSeen seen;
    EXPECT_EQ(RunAnswered(FileDialogKind::Open, base, IDOK, seen), base);
    EXPECT_NE(seen.title, L"Zapisz plik...");
    EXPECT_FALSE(seen.title.empty());
    EXPECT_EQ(seen.name, L"baza.txt");
    EXPECT_TRUE(seen.readOnlyBox);
  }
  {
    SCOPED_TRACE("save, a new file");
    DialogSeen seen;
    EXPECT_EQ(RunAnswered(FileDialogKind::Save, dir.File("dane.txt"), IDOK, seen), dir.File("dane.txt"));
    EXPECT_EQ(seen.title, L"Zapisz plik...");
    EXPECT_EQ(seen.name, L"dane.txt");
    EXPECT_FALSE(seen.readOnlyBox);
    EXPECT_EQ(seen.windows, 1);
  }
  {
    SCOPED_TRACE("save over a file: asked first");
    DialogSeen seen;
    EXPECT_EQ(RunAnswered(FileDialogKind::Save, base, IDOK, seen), base);
    EXPECT_EQ(seen.windows, 2);
  }
  {
    SCOPED_TRACE("cancelled");
    DialogSeen seen;
    EXPECT_EQ(RunAnswered(FileDialogKind::Save, dir.File("dane.txt"), IDCANCEL, seen), std::nullopt);
    EXPECT_EQ(seen.title, L"Zapisz plik...");
  }
}

// A name without a folder opens in the current directory, where the
// program works: the menu starts it in the user's Documents, a script
// wherever it runs. Left to itself the system would choose a folder of its
// own: the one last chosen in the program's dialogs, or the user's documents.
TEST(StandardFileDialogTest, ANameWithoutAFolderOpensInTheCurrentDirectory) {
  TempDir elsewhere, dir;
  DialogSeen chosen;
  ASSERT_EQ(RunAnswered(FileDialogKind::Save, elsewhere.File("inny.txt"), IDOK, chosen), elsewhere.File("inny.txt"));
  char before[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryA(dir.path().string().c_str()));
  char expected[MAX_PATH] = {};
  GetCurrentDirectoryA(MAX_PATH, expected);
  for (const FileDialogKind kind : {FileDialogKind::Open, FileDialogKind::Save}) {
    DialogSeen seen;
    RunAnswered(kind, "dane.txt", IDCANCEL, seen);
    EXPECT_EQ(seen.folder, expected);
    EXPECT_EQ(seen.name, L"dane.txt");
  }
  SetCurrentDirectoryA(before);
}
