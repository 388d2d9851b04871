// Reads and drives Mervok.exe from another process of the same Wine server,
// one request a line on stdin, one answer a line on stdout. Texts travel as
// hex of UTF-8 both ways, so no code page stands between the test and the
// window's wide text. Cross-process, only the W messages carry text.
//
//   find                  ok when the main window and its panel are there
//   title                 ok HEX
//   rect                  ok LEFT TOP RIGHT BOTTOM of the main window, on the screen
//   text ID               ok HEX (a control of the panel)
//   set ID HEX            WM_SETTEXT
//   click ID              BM_CLICK
//   list                  ok HEX:SEL HEX:SEL ... (SEL 1 when selected)
//   sel INDEX 0|1         LB_SETSEL, then the list's LBN_SELCHANGE to the panel
//   key ID VK             WM_KEYDOWN and WM_KEYUP posted to the control
//   command N             WM_COMMAND N posted to the main window
//   sheet                 ok when the preferences sheet is open
//   prect                 ok LEFT TOP RIGHT BOTTOM of the sheet, on the screen
//   ptext ID              ok HEX of a control of the sheet's current page
//   pset ID HEX           WM_SETTEXT on it
//   ppage N               PSM_SETCURSEL: the sheet shows page N
//   ppress N              PSM_PRESSBUTTON N posted (3 OK, 5 Cancel)
//   dialog CAPTION        ok when a dialog with that caption (HEX) is open
//   dtext CAPTION ID      ok HEX of a control of that dialog
//   dclick CAPTION ID     BM_CLICK to a button of it
//   dcancel CAPTION       ends it as Esc does
//   drect CAPTION         ok LEFT TOP RIGHT BOTTOM of that dialog, on the screen
//   dlist CAPTION ID      ok HEX:SEL ... of a list box of it
//   dcell CAPTION ID R C  ok HEX of row R, column C of a list view of it
//   dset CAPTION ID HEX   WM_SETTEXT on a control of it
//   dkey CAPTION ID VK    WM_KEYDOWN and WM_KEYUP posted to a control of it
//   chord VK              Ctrl+VK typed as the keyboard does (SendInput), with
//                         the main window in front
//   oem HEX               ok HEX: the text in the OEM code page, as the system
//                         makes it (nearest forms), no window needed
//   shown                 ok 1 when the main window is visible and not minimised, else ok 0
//   balloon               ok tTITLE-HEX xTEXT-HEX of the tray's balloon on show (a
//                         balloon tooltip of the shell), err when none is
//   quit
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "core/translate.h"
#include "platform/platform.h"

namespace {

const wchar_t* const main_class = L"Mervok v2.3";

HWND main_hwnd = nullptr;
HWND panel_hwnd = nullptr;

std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::strtol(hex.substr(i, 2).c_str(), nullptr, 16));
  return out;
}

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

std::wstring window_text(HWND h) {
  const LRESULT n = SendMessageW(h, WM_GETTEXTLENGTH, 0, 0);
  std::wstring w(static_cast<std::size_t>(n) + 1, L'\0');
  const LRESULT got = SendMessageW(h, WM_GETTEXT, w.size(), reinterpret_cast<LPARAM>(&w[0]));
  w.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
  return w;
}

bool find_windows() {
  main_hwnd = FindWindowW(main_class, nullptr);
  // The panel is the main window's one dialog child. It is shown only once
  // all its controls exist: before that a request could find none of them.
  HWND panel = main_hwnd ? FindWindowExW(main_hwnd, nullptr, L"#32770", nullptr) : nullptr;
  const bool ready = panel && (GetWindowLongW(panel, GWL_STYLE) & WS_VISIBLE);
  panel_hwnd = ready ? panel : nullptr;
  return ready;
}

HWND control(int id) { return panel_hwnd ? GetDlgItem(panel_hwnd, id) : nullptr; }

// The property sheet and its messages, without commctrl.h.
constexpr UINT PSM_SETCURSEL_ = WM_USER + 101;
constexpr UINT PSM_PRESSBUTTON_ = WM_USER + 113;
constexpr UINT PSM_GETCURRENTPAGEHWND_ = WM_USER + 118;

// A dialog by its English caption, in the language the program shows it.
HWND dialog_titled(const std::string& english) {
  HWND d = FindWindowW(L"#32770", wide(core::tr(english)).c_str());
  return d ? d : FindWindowW(L"#32770", wide(english).c_str());
}

HWND sheet_hwnd() { return dialog_titled("Properties"); }

std::string sheet_answer(const std::string& cmd, std::istringstream& in) {
  HWND sheet = sheet_hwnd();
  if (cmd == "sheet") return sheet ? "ok" : "err no sheet";
  if (!sheet) return "err no sheet";
  if (cmd == "prect") {
    RECT r{};
    GetWindowRect(sheet, &r);
    return "ok " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
           std::to_string(r.right) + " " + std::to_string(r.bottom);
  }
  int n = 0;
  in >> n;
  if (cmd == "plabels") {
    // The caption and every text of the current page, one a line.
    HWND page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND_, 0, 0));
    std::wstring all = window_text(sheet) + L"\n";
    for (HWND c = page ? GetWindow(page, GW_CHILD) : nullptr; c; c = GetWindow(c, GW_HWNDNEXT)) {
      wchar_t cls[32] = L"";
      GetClassNameW(c, cls, 32);
      if (lstrcmpiW(cls, L"Static") == 0 || lstrcmpiW(cls, L"Button") == 0)
        all += window_text(c) + L"\n";
    }
    return "ok " + to_hex(utf8(all));
  }
  if (cmd == "ppage") {
    SendMessageW(sheet, PSM_SETCURSEL_, static_cast<WPARAM>(n), 0);
    return "ok";
  }
  if (cmd == "ppress") {
    PostMessageW(sheet, PSM_PRESSBUTTON_, static_cast<WPARAM>(n), 0);
    return "ok";
  }
  HWND page = reinterpret_cast<HWND>(SendMessageW(sheet, PSM_GETCURRENTPAGEHWND_, 0, 0));
  HWND h = page ? GetDlgItem(page, n) : nullptr;
  if (!h) return "err no control";
  if (cmd == "ptext") return "ok " + to_hex(utf8(window_text(h)));
  std::string hex;
  in >> hex;
  const std::wstring w = wide(from_hex(hex));
  SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()));
  return "ok";
}

std::string list_items(HWND list) {
  std::string out = "ok";
  const LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    const LRESULT len = SendMessageW(list, LB_GETTEXTLEN, i, 0);
    std::wstring w(static_cast<std::size_t>(len < 0 ? 0 : len) + 1, L'\0');
    const LRESULT got = SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(&w[0]));
    w.resize(static_cast<std::size_t>(got < 0 ? 0 : got));
    const LRESULT sel = SendMessageW(list, LB_GETSEL, i, 0);
    out += " " + to_hex(utf8(w)) + ":" + (sel > 0 ? "1" : "0");
  }
  return out;
}

// A list view's cell, read through a buffer in the program's own memory:
// its messages carry no text across processes.
std::string list_view_cell(HWND lv, std::istringstream& in) {
  int row = 0, column = 0;
  in >> row >> column;
  DWORD pid = 0;
  GetWindowThreadProcessId(lv, &pid);
  HANDLE proc = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!proc) return "err no process";
  constexpr std::size_t chars = 512;
  void* mem = VirtualAllocEx(proc, nullptr, sizeof(LVITEMW) + chars * sizeof(wchar_t), MEM_COMMIT,
                             PAGE_READWRITE);
  std::string out = "err no memory";
  if (mem) {
    LVITEMW it{};
    it.iSubItem = column;
    it.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(mem) + sizeof(LVITEMW));
    it.cchTextMax = chars;
    WriteProcessMemory(proc, mem, &it, sizeof it, nullptr);
    const LRESULT n =
        SendMessageW(lv, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(mem));
    std::wstring w(chars, L'\0');
    ReadProcessMemory(proc, it.pszText, &w[0], chars * sizeof(wchar_t), nullptr);
    w.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
    out = "ok " + to_hex(utf8(w));
    VirtualFreeEx(proc, mem, 0, MEM_RELEASE);
  }
  CloseHandle(proc);
  return out;
}

// A dialog of the program other than the sheet, by its caption.
std::string dialog_answer(const std::string& cmd, std::istringstream& in) {
  std::string caption;
  in >> caption;
  HWND dlg = dialog_titled(from_hex(caption));
  if (!dlg) return "err no dialog";
  if (cmd == "dialog") return "ok";
  if (cmd == "dcancel") {
    // As Esc ends it: the dialogs without a Cancel button too.
    PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
    return "ok";
  }
  if (cmd == "drect") {
    RECT r{};
    GetWindowRect(dlg, &r);
    return "ok " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
           std::to_string(r.right) + " " + std::to_string(r.bottom);
  }
  int id = 0;
  in >> id;
  HWND h = GetDlgItem(dlg, id);
  if (!h) return "err no control";
  if (cmd == "dtext") return "ok " + to_hex(utf8(window_text(h)));
  if (cmd == "dlist") return list_items(h);
  if (cmd == "dcell") return list_view_cell(h, in);
  if (cmd == "dset") {
    std::string hex;
    in >> hex;
    const std::wstring w = wide(from_hex(hex));
    SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()));
    return "ok";
  }
  if (cmd == "dkey") {
    int vk = 0;
    in >> vk;
    const UINT scan = MapVirtualKeyW(static_cast<UINT>(vk), 0);
    PostMessageW(h, WM_KEYDOWN, static_cast<WPARAM>(vk), 1 | (scan << 16));
    PostMessageW(h, WM_KEYUP, static_cast<WPARAM>(vk), 1 | (scan << 16) | 0xC0000000u);
    return "ok";
  }
  SendMessageW(h, BM_CLICK, 0, 0);
  return "ok";
}

// The shell's balloon: a visible tooltip window with the balloon style.
BOOL CALLBACK find_balloon(HWND h, LPARAM found) {
  wchar_t cls[64] = {};
  GetClassNameW(h, cls, 64);
  const LONG style = GetWindowLongW(h, GWL_STYLE);
  if (lstrcmpiW(cls, TOOLTIPS_CLASSW) == 0 && (style & WS_VISIBLE) && (style & TTS_BALLOON)) {
    *reinterpret_cast<HWND*>(found) = h;
    return FALSE;
  }
  return TRUE;
}

HWND balloon_hwnd() {
  HWND found = nullptr;
  EnumWindows(find_balloon, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Its title and text. The tooltip's messages carry pointers into its own
// process, so they point into memory lent there.
std::string balloon_texts(HWND tip) {
  DWORD pid = 0;
  GetWindowThreadProcessId(tip, &pid);
  HANDLE proc = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!proc) return "err OpenProcess";
  constexpr std::size_t chars = 512;
  struct block {
    TOOLINFOW info;
    TTGETTITLE title;
    wchar_t text[chars];
    wchar_t title_text[chars];
  };
  auto* remote = static_cast<block*>(
      VirtualAllocEx(proc, nullptr, sizeof(block), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  std::string out = "err no tool";
  if (remote) {
    block local{};
    local.info.cbSize = sizeof local.info;
    WriteProcessMemory(proc, remote, &local, sizeof local, nullptr);
    if (SendMessageW(tip, TTM_ENUMTOOLSW, 0, reinterpret_cast<LPARAM>(&remote->info))) {
      ReadProcessMemory(proc, remote, &local, sizeof local, nullptr);
      local.info.lpszText = remote->text;
      local.title.dwSize = sizeof local.title;
      local.title.cch = chars;
      local.title.pszTitle = remote->title_text;
      WriteProcessMemory(proc, remote, &local, sizeof local, nullptr);
      SendMessageW(tip, TTM_GETTEXTW, chars, reinterpret_cast<LPARAM>(&remote->info));
      SendMessageW(tip, TTM_GETTITLE, 0, reinterpret_cast<LPARAM>(&remote->title));
      ReadProcessMemory(proc, remote, &local, sizeof local, nullptr);
      local.text[chars - 1] = local.title_text[chars - 1] = L'\0';
      // Marked, so that an empty one still counts.
      out = "ok t" + to_hex(utf8(local.title_text)) + " x" + to_hex(utf8(local.text));
    }
    VirtualFreeEx(proc, remote, 0, MEM_RELEASE);
  }
  CloseHandle(proc);
  return out;
}

std::string answer(const std::string& line) {
  std::istringstream in(line);
  std::string cmd;
  in >> cmd;
  if (cmd == "find") return find_windows() ? "ok" : "err no window";
  if (cmd == "balloon") {
    HWND tip = balloon_hwnd();
    if (!tip) return "err no balloon";
    return balloon_texts(tip);
  }
  if (cmd == "oem") {
    std::string hex;
    in >> hex;
    const std::wstring w = wide(from_hex(hex));
    if (w.empty()) return "ok ";
    const int size = static_cast<int>(w.size());
    const int n = WideCharToMultiByte(CP_OEMCP, 0, w.data(), size, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_OEMCP, 0, w.data(), size, &s[0], n, nullptr, nullptr);
    return "ok " + to_hex(s);
  }
  if (!panel_hwnd || !IsWindow(panel_hwnd)) return "err not found yet";
  if (cmd == "title") return "ok " + to_hex(utf8(window_text(main_hwnd)));
  if (cmd == "shown") return IsWindowVisible(main_hwnd) && !IsIconic(main_hwnd) ? "ok 1" : "ok 0";
  if (cmd == "rect") {
    RECT r{};
    GetWindowRect(main_hwnd, &r);
    return "ok " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
           std::to_string(r.right) + " " + std::to_string(r.bottom);
  }
  if (cmd == "dialog" || cmd == "dtext" || cmd == "dclick" || cmd == "drect" || cmd == "dlist" ||
      cmd == "dcell" || cmd == "dcancel" || cmd == "dset" || cmd == "dkey")
    return dialog_answer(cmd, in);
  if (cmd == "sheet" || cmd == "prect" || cmd == "ptext" || cmd == "plabels" || cmd == "pset" ||
      cmd == "ppage" || cmd == "ppress")
    return sheet_answer(cmd, in);
  if (cmd == "chord") {
    int vk = 0;
    in >> vk;
    SetForegroundWindow(main_hwnd);
    INPUT keys[4] = {};
    const WORD codes[4] = {VK_CONTROL, static_cast<WORD>(vk), static_cast<WORD>(vk), VK_CONTROL};
    for (int i = 0; i < 4; ++i) {
      keys[i].type = INPUT_KEYBOARD;
      keys[i].ki.wVk = codes[i];
      keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    }
    return SendInput(4, keys, sizeof(INPUT)) == 4 ? "ok" : "err SendInput";
  }
  int id = 0;
  if (cmd == "command") {
    in >> id;
    PostMessageW(main_hwnd, WM_COMMAND, static_cast<WPARAM>(id), 0);
    return "ok";
  }
  if (cmd == "list") return list_items(control(260));
  if (cmd == "sel") {
    int index = 0, state = 0;
    in >> index >> state;
    HWND list = control(260);
    if (SendMessageW(list, LB_SETSEL, state ? TRUE : FALSE, index) == LB_ERR)
      return "err LB_SETSEL";
    // The list tells its parent as a click would.
    SendMessageW(panel_hwnd, WM_COMMAND, MAKEWPARAM(260, LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
    return "ok";
  }
  in >> id;
  HWND h = control(id);
  if (!h) return "err no control";
  if (cmd == "text") return "ok " + to_hex(utf8(window_text(h)));
  if (cmd == "set") {
    std::string hex;
    in >> hex;
    const std::wstring w = wide(from_hex(hex));
    SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(w.c_str()));
    return "ok";
  }
  if (cmd == "click") {
    SendMessageW(h, BM_CLICK, 0, 0);
    return "ok";
  }
  if (cmd == "key") {
    int vk = 0;
    in >> vk;
    // Posted: the program's own event loop takes them, accelerators first.
    const UINT scan = MapVirtualKeyW(static_cast<UINT>(vk), 0);
    PostMessageW(h, WM_KEYDOWN, static_cast<WPARAM>(vk), 1 | (scan << 16));
    PostMessageW(h, WM_KEYUP, static_cast<WPARAM>(vk), 1 | (scan << 16) | 0xC0000000u);
    return "ok";
  }
  return "err unknown request";
}

}  // namespace

int main() {
  // The program chooses its language the same way.
  core::set_language(plat::user_language());
  char buf[65536];
  while (std::fgets(buf, sizeof buf, stdin)) {
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line == "quit") break;
    std::fputs((answer(line) + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  return 0;
}
