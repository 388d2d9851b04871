// Runs Mervok.exe as a user would and checks what it leaves in its INI file.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "ini_sections.h"

namespace {

const char* const main_class = "Mervok v2.3";
// Never an empty host list: the program would broadcast.
const char* const loopback_hosts = "[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\n";

// The build tree is a Unix path; Wine maps the root to drive Z:.
std::string dos_path(std::string p) {
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p;
}

using test::ini_map;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

ini_map read_ini(const std::string& path) { return test::parse_ini(read_all(path)); }

struct find_query {
  DWORD pid;
  const char* cls;
  const char* title;
  HWND found;
};

BOOL CALLBACK match_window(HWND hwnd, LPARAM lp) {
  auto* q = reinterpret_cast<find_query*>(lp);
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  char text[256] = "";
  if (pid != q->pid) return TRUE;
  GetClassNameA(hwnd, text, sizeof text);
  if (q->cls && std::string(text) != q->cls) return TRUE;
  GetWindowTextA(hwnd, text, sizeof text);
  if (q->title && std::string(text) != q->title) return TRUE;
  q->found = hwnd;
  return FALSE;
}

// A top-level window of process PID, or null.
HWND window_of(DWORD pid, const char* cls, const char* title) {
  find_query q{pid, cls, title, nullptr};
  EnumWindows(match_window, reinterpret_cast<LPARAM>(&q));
  return q.found;
}

// The system's own dialog class, which message boxes use.
const char* const box_class = "#32770";

// One run of Mervok.exe; killed if a test leaves it running.
class mervok_run {
 public:
  explicit mervok_run(const std::string& ini) {
    std::string cmd = "\"" + dos_path(MERVOK_EXE) + "\" -f \"" + ini + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    started_ = CreateProcessA(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                              &pi_) != 0;
  }
  ~mervok_run() {
    if (!started_) return;
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(pi_.hProcess, 99);
      WaitForSingleObject(pi_.hProcess, 10000);
    }
    CloseHandle(pi_.hThread);
    CloseHandle(pi_.hProcess);
  }
  mervok_run(const mervok_run&) = delete;
  mervok_run& operator=(const mervok_run&) = delete;

  bool started() const { return started_; }

  // Waits for a window of this process; null after the time limit.
  HWND wait_window(const char* cls, const char* title = nullptr) const {
    for (int i = 0; i < 600; ++i) {
      if (HWND h = window_of(pi_.dwProcessId, cls, title)) return h;
      if (WaitForSingleObject(pi_.hProcess, 50) != WAIT_TIMEOUT) return nullptr;
    }
    return nullptr;
  }
  // The window exists before the program shows it.
  bool wait_visible(HWND h) const {
    for (int i = 0; i < 600 && !IsWindowVisible(h); ++i)
      if (WaitForSingleObject(pi_.hProcess, 50) != WAIT_TIMEOUT) return false;
    return IsWindowVisible(h) != FALSE;
  }
  HWND find(const char* cls, const char* title = nullptr) const {
    return window_of(pi_.dwProcessId, cls, title);
  }

  bool running() const { return WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }

  // Exit code, or STILL_ACTIVE when it did not end in time.
  DWORD wait_exit() const {
    if (WaitForSingleObject(pi_.hProcess, 30000) != WAIT_OBJECT_0) return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
};

// Handled after everything posted before it: the window has dealt with those.
void sync(HWND hwnd) {
  DWORD_PTR result = 0;
  SendMessageTimeoutA(hwnd, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 10000, &result);
}

RECT desktop_rect() {
  RECT r{};
  GetWindowRect(GetDesktopWindow(), &r);
  return r;
}

// The primary screen less its taskbar. A driver that made the desktop can
// say what it must be (MERVOK_TEST_WORK_AREA "left,top,right,bottom").
RECT work_area() {
  RECT r{};
  SystemParametersInfoA(SPI_GETWORKAREA, 0, &r, 0);
  if (const char* want = std::getenv("MERVOK_TEST_WORK_AREA")) {
    char got[64];
    std::snprintf(got, sizeof got, "%ld,%ld,%ld,%ld", r.left, r.top, r.right, r.bottom);
    EXPECT_STREQ(got, want) << "the work area Windows programs see";
  }
  return r;
}

// What this process measures in; DPI aware, as Mervok.exe is, so that
// neither measure is scaled for the other.
int screen_dpi() {
  SetProcessDPIAware();
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(nullptr, dc);
  return dpi;
}

std::string box_text(HWND box) {
  char text[512] = "";
  GetDlgItemTextA(box, 0xFFFF, text, sizeof text);  // the box's static text
  return text;
}

class mervok_exe : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    char name[MAX_PATH];
    GetTempFileNameA(tmp, "mvk", 0, name);  // makes the file; a directory goes in its place
    DeleteFileA(name);
    ASSERT_TRUE(CreateDirectoryA(name, nullptr));
    dir_ = name;
    ini_ = dir_ + "\\mervok.ini";
  }
  void TearDown() override {
    DeleteFileA(ini_.c_str());
    RemoveDirectoryA(ini_.c_str());
    RemoveDirectoryA(dir_.c_str());
  }
  void write_ini(const std::string& text) { std::ofstream(ini_, std::ios::binary) << text; }

  std::string dir_, ini_;
};

const char* const all_sections[] = {"Main",  "Network", "Proxy", "Settings",
                                    "Sound", "Colours", "Fonts", "Security"};

TEST_F(mervok_exe, FirstStartIsCentredAtTheScreensDpiAndFillsTheFile) {
  write_ini(loopback_hosts);
  mervok_run run(ini_);
  ASSERT_TRUE(run.started());
  HWND w = run.wait_window(main_class);
  ASSERT_NE(w, nullptr);

  // Device pixels: the program is DPI aware, and so is this test.
  const int dpi = screen_dpi();
  if (const char* want = std::getenv("MERVOK_TEST_DPI")) {
    ASSERT_EQ(dpi, std::atoi(want));
  }
  const int cx = (500 * dpi + 48) / 96, cy = (300 * dpi + 48) / 96;
  RECT r{};
  GetWindowRect(w, &r);
  const RECT a = work_area(), d = desktop_rect();
  EXPECT_EQ(r.right - r.left, cx);
  EXPECT_EQ(r.bottom - r.top, cy);
  EXPECT_EQ(r.left, a.left + (a.right - a.left - cx) / 2) << "in the middle of the work area";
  EXPECT_EQ(r.top, a.top + (a.bottom - a.top - cy) / 2);
  EXPECT_TRUE(run.wait_visible(w));
  // The title comes with the first apply.
  char title[64] = "";
  for (const DWORD start = GetTickCount(); !title[0] && GetTickCount() - start < 15000;) {
    sync(w);
    GetWindowTextA(w, title, sizeof title);
    if (!title[0]) Sleep(20);
  }
  EXPECT_STREQ(title, "Mervok v2.3. User: User (Online)");
  if (dpi > 96) {
    // Not cut: the title fits the caption, beside its buttons, at this DPI.
    NONCLIENTMETRICSA m{};
    m.cbSize = sizeof m;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0));
    HFONT font = CreateFontIndirectA(&m.lfCaptionFont);
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE text{};
    GetTextExtentPoint32A(dc, title, static_cast<int>(std::strlen(title)), &text);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    DeleteObject(font);
    EXPECT_LT(text.cx + 4 * GetSystemMetrics(SM_CXSIZE), r.right - r.left) << title;
  }

  // Commands go to the program, which pushes the title back.
  DWORD_PTR result = 0;
  ASSERT_TRUE(SendMessageTimeoutA(w, WM_COMMAND, 313, 0, SMTO_ABORTIFHUNG, 10000, &result));
  GetWindowTextA(w, title, sizeof title);
  EXPECT_STREQ(title, "Mervok v2.3. User: User (Away)");

  PostMessageA(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.wait_exit(), 0u);

  ini_map ini = read_ini(ini_);
  for (const char* s : all_sections) EXPECT_EQ(ini.count(s), 1u) << s;
  EXPECT_EQ(ini["Main"]["runApp"], "0");
  EXPECT_EQ(ini["Main"]["x"], std::to_string(r.left));
  EXPECT_EQ(ini["Main"]["y"], std::to_string(d.bottom - r.bottom)) << "measured from the bottom";
  EXPECT_EQ(ini["Main"]["cx"], std::to_string(cx));
  EXPECT_EQ(ini["Main"]["cy"], std::to_string(cy));
  EXPECT_EQ(ini["Network"]["Host0"], "127.0.0.1");
  EXPECT_EQ(ini["Settings"]["Status"], "1");
}

TEST_F(mervok_exe, ExitCommandSavesAMovedWindowMeasuredFromTheBottom) {
  write_ini(std::string("[Main]\r\nx=40\r\ny=50\r\ncx=520\r\ncy=340\r\n") + loopback_hosts);
  mervok_run run(ini_);
  HWND w = run.wait_window(main_class);
  ASSERT_NE(w, nullptr);

  const RECT d = desktop_rect();
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 40);
  EXPECT_EQ(r.bottom, d.bottom - 50);
  EXPECT_EQ(r.right - r.left, 520);
  EXPECT_EQ(r.bottom - r.top, 340);

  SetWindowPos(w, nullptr, 100, 120, 600, 400, SWP_NOZORDER | SWP_NOACTIVATE);
  PostMessageA(w, WM_COMMAND, 315, 0);  // E&xit
  EXPECT_EQ(run.wait_exit(), 0u);

  ini_map ini = read_ini(ini_);
  EXPECT_EQ(ini["Main"]["x"], "100");
  EXPECT_EQ(ini["Main"]["y"], std::to_string(d.bottom - 520));
  EXPECT_EQ(ini["Main"]["cx"], "600");
  EXPECT_EQ(ini["Main"]["cy"], "400");
}

// A place no screen holds and sizes no window can have: mended on the
// screen, and what is shown is what the file gets back.
TEST_F(mervok_exe, OutOfRangePlaceIsMendedAndSavedAsShown) {
  write_ini(std::string("[Main]\r\nx=-100000\r\ny=100000\r\ncx=-5\r\ncy=99999999\r\n") +
            loopback_hosts);
  mervok_run run(ini_);
  HWND w = run.wait_window(main_class);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(run.wait_visible(w));
  RECT r{};
  GetWindowRect(w, &r);
  const RECT a = work_area(), d = desktop_rect();
  EXPECT_GE(r.left, a.left);
  EXPECT_GE(r.top, a.top);
  EXPECT_LE(r.right, a.right);
  EXPECT_LE(r.bottom, a.bottom);
  EXPECT_EQ(r.right - r.left, 500) << "the file's width raised to its minimum";
  EXPECT_EQ(r.bottom - r.top, a.bottom - a.top) << "no higher than the work area";

  PostMessageA(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(run.wait_exit(), 0u);
  ini_map ini = read_ini(ini_);
  EXPECT_EQ(ini["Main"]["x"], std::to_string(r.left));
  EXPECT_EQ(ini["Main"]["y"], std::to_string(d.bottom - r.bottom));
  EXPECT_EQ(ini["Main"]["cx"], std::to_string(r.right - r.left));
  EXPECT_EQ(ini["Main"]["cy"], std::to_string(r.bottom - r.top));
}

TEST_F(mervok_exe, StartsInTheSavedStateAndSavesTheStateItEndsIn) {
  struct state_case {
    const char* runApp;
    const char* monitor;
    bool iconic, zoomed, visible;
  };
  // With the tray icon a minimised start lives in the tray, hidden.
  for (const state_case& c :
       {state_case{"1", "0", true, false, true}, state_case{"1", "1", true, false, false},
        state_case{"2", "1", false, true, true}}) {
    SCOPED_TRACE(std::string(c.runApp) + " monitor " + c.monitor);
    write_ini(std::string("[Main]\r\nrunApp=") + c.runApp +
              "\r\nx=40\r\n[Settings]\r\nEnableMonitor=" + c.monitor + "\r\n" + loopback_hosts);
    mervok_run run(ini_);
    HWND w = run.wait_window(main_class);
    ASSERT_NE(w, nullptr);
    sync(w);
    EXPECT_EQ(IsWindowVisible(w) != 0, c.visible);
    EXPECT_EQ(IsIconic(w) != 0, c.iconic);
    EXPECT_EQ(IsZoomed(w) != 0, c.zoomed);
    PostMessageA(w, WM_CLOSE, 0, 0);
    EXPECT_EQ(run.wait_exit(), 0u);
    ini_map ini = read_ini(ini_);
    EXPECT_EQ(ini["Main"]["runApp"], c.runApp);
    EXPECT_EQ(ini["Main"]["x"], "40") << "the place is kept only from a normal window";
  }
}

TEST_F(mervok_exe, ConfirmQuitAnsweredNoKeepsRunningAndSavesNothing) {
  write_ini(std::string("[Settings]\r\nConfirmQuit=1\r\n") + loopback_hosts);
  const std::string before = read_all(ini_);
  mervok_run run(ini_);
  HWND w = run.wait_window(main_class);
  ASSERT_NE(w, nullptr);

  PostMessageA(w, WM_CLOSE, 0, 0);
  HWND box = run.wait_window(box_class, "Confirm");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box_text(box), "Are you sure you want to exit Mervok?");
  PostMessageA(box, WM_COMMAND, IDNO, 0);
  for (int i = 0; i < 200 && run.find(box_class, "Confirm"); ++i) Sleep(50);
  sync(w);
  EXPECT_TRUE(run.running());
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(read_all(ini_), before);

  PostMessageA(w, WM_CLOSE, 0, 0);
  box = run.wait_window(box_class, "Confirm");
  ASSERT_NE(box, nullptr);
  PostMessageA(box, WM_COMMAND, IDYES, 0);
  EXPECT_EQ(run.wait_exit(), 0u);
  EXPECT_EQ(read_ini(ini_).count("Fonts"), 1u);
}

// Logoff and shutdown end the process without a close: the settings are
// saved when the session really ends, and only then.
TEST_F(mervok_exe, EndOfTheSessionSavesWhatTheWindowShows) {
  write_ini(std::string("[Main]\r\nx=40\r\ny=50\r\ncx=520\r\ncy=340\r\n") + loopback_hosts);
  const std::string before = read_all(ini_);
  mervok_run run(ini_);
  HWND w = run.wait_window(main_class);
  ASSERT_NE(w, nullptr);
  DWORD_PTR result = 0;
  ASSERT_TRUE(SendMessageTimeoutA(w, WM_COMMAND, 313, 0, SMTO_ABORTIFHUNG, 10000, &result));
  SetWindowPos(w, nullptr, 100, 120, 600, 400, SWP_NOZORDER | SWP_NOACTIVATE);
  sync(w);

  ASSERT_TRUE(SendMessageTimeoutA(w, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                                  10000, &result));
  EXPECT_EQ(result, static_cast<DWORD_PTR>(TRUE)) << "the session may end";
  ASSERT_TRUE(SendMessageTimeoutA(w, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                                  10000, &result));
  EXPECT_EQ(read_all(ini_), before) << "a session that goes on saves nothing";

  ASSERT_TRUE(SendMessageTimeoutA(w, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG,
                                  10000, &result));
  ini_map ini = read_ini(ini_);
  EXPECT_EQ(ini["Settings"]["Status"], "1");
  EXPECT_EQ(ini["Main"]["x"], "100");
  EXPECT_EQ(ini["Main"]["cx"], "600");
  EXPECT_EQ(ini["Main"]["cy"], "400");
  EXPECT_EQ(ini["Network"]["Host0"], "127.0.0.1");
}

TEST_F(mervok_exe, FailedLoadShowsTheErrorBoxAndEndsWithZero) {
  CreateDirectoryA(ini_.c_str(), nullptr);  // an INI path that cannot be a file
  mervok_run run(ini_);
  HWND box = run.wait_window(box_class, "Error");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box_text(box), "Could not open ini file " + ini_ + ": it is a directory");
  EXPECT_EQ(run.find(main_class), nullptr) << "no window before the settings are loaded";
  PostMessageA(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(run.wait_exit(), 0u);
}

// A second instance finds the port taken: it says so and ends, leaving
// its settings file as it was, whatever its quit rules say.
TEST_F(mervok_exe, ASecondInstanceSaysWhyAndEndsLeavingTheFile) {
  const std::string port = std::to_string(30000 + GetCurrentProcessId() % 20000);
  write_ini(std::string("[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\nPort=") + port + "\r\n");
  mervok_run first(ini_);
  HWND w = first.wait_window(main_class);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(first.wait_visible(w));
  sync(w);

  const std::string second_ini = dir_ + "\\second.ini";
  const std::string before = std::string(
                                 "[Main]\r\nUserName=second\r\n[Settings]\r\nEverlasting=1\r\n"
                                 "[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\nPort=") +
                             port + "\r\n";
  std::ofstream(second_ini, std::ios::binary) << before;
  {
    mervok_run second(second_ini);
    HWND box = second.wait_window(box_class, "Error");
    ASSERT_NE(box, nullptr) << "the bind error is not shown";
    // The box exists a moment before its text is set.
    for (int i = 0; i < 100 && box_text(box).empty(); ++i) Sleep(50);
    EXPECT_EQ(box_text(box).rfind("bind() error", 0), 0u) << box_text(box);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(second.wait_exit(), 0u);
  }
  std::ifstream in(second_ini, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
  in.close();
  DeleteFileA(second_ini.c_str());
  EXPECT_TRUE(first.running()) << "the first goes on";
  PostMessageA(w, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.wait_exit(), 0u);
}

}  // namespace
