// Mervok.exe's windows in this process, driven through their messages and
// the program's own event-loop redirections.
// winsock2.h before windows.h, and both before the other system headers.
#include <winsock2.h>

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "app/program.h"
#include "arrive.h"
#include "core/global_var.h"
#include "core/ids.h"
#include "core/texts.h"
#include "desktop/accelerators.h"
#include "desktop/menus.h"
#include "desktop/panel_layout.h"
#include "ini_sections.h"
#include "net/datagram.h"
#include "udp_probe.h"
#include "ui_win32/main_window.h"
#include "ui_win32/shell_icons.h"
#include "ui_win32/wide.h"
#include "ui_win32/win32_desktop.h"
#include "win32_fixture.h"

namespace {

using test::box_answer;
using test::text_of;

std::string menu_string(HMENU m, int pos) {
  char text[256] = "";
  GetMenuStringA(m, static_cast<UINT>(pos), text, sizeof text, MF_BYPOSITION);
  return text;
}

// The loaded menu holds the shared definition: labels, ids, submenus,
// separators, states.
void expect_menu(HMENU m, const std::vector<desk::menu_entry>& want) {
  ASSERT_EQ(GetMenuItemCount(m), static_cast<int>(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    const desk::menu_entry& e = want[i];
    SCOPED_TRACE(e.label);
    MENUITEMINFOA mi{};
    mi.cbSize = sizeof mi;
    mi.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_SUBMENU;
    ASSERT_TRUE(GetMenuItemInfoA(m, static_cast<UINT>(i), TRUE, &mi));
    EXPECT_EQ((mi.fType & MFT_SEPARATOR) != 0, e.kind == desk::menu_kind::separator);
    if (e.kind == desk::menu_kind::separator) continue;
    EXPECT_EQ(menu_string(m, static_cast<int>(i)), desk::menu_text(e, '&'));
    EXPECT_EQ((mi.fState & MFS_GRAYED) == 0, e.enabled);
    EXPECT_EQ((mi.fState & MFS_DEFAULT) != 0, e.is_default);
    EXPECT_EQ((mi.fType & MFT_RIGHTJUSTIFY) != 0, e.help);
    EXPECT_EQ(mi.hSubMenu != nullptr, e.kind == desk::menu_kind::submenu);
    if (mi.hSubMenu) expect_menu(mi.hSubMenu, e.items);
    else EXPECT_EQ(static_cast<int>(mi.wID), e.id);
  }
}

// A timer that ends the menu it finds open (a popup menu runs its own loop).
std::atomic<bool> menu_seen{false};
void CALLBACK close_open_menu(HWND, UINT, UINT_PTR id, DWORD) {
  GUITHREADINFO gui{};
  gui.cbSize = sizeof gui;
  // The menu bar alone opens no popup window.
  if (FindWindowA("#32768", nullptr) ||
      (GetGUIThreadInfo(GetCurrentThreadId(), &gui) && (gui.flags & GUI_INMENUMODE)))
    menu_seen = true;
  EndMenu();
  KillTimer(nullptr, id);
}

class win32_window : public test::win32_test {
 protected:
  void SetUp() override {
    win32_test::SetUp();
    write_settings(extra_);
  }
  // The test's file: EXTRA, then loopback hosts and the monitor switch.
  void write_settings(const std::string& extra) {
    write_ini(extra + loopback_hosts() + "[Settings]\r\nEnableMonitor=" + (monitor_ ? "1" : "0") +
              "\r\n");
  }

  HWND ctl(int id) const { return control(*w_, id); }
  RECT rect_in_panel(int id) const {
    RECT r{};
    GetWindowRect(ctl(id), &r);
    MapWindowPoints(nullptr, w_->panel.hwnd, reinterpret_cast<POINT*>(&r), 2);
    return r;
  }

  void post_identity(const std::string& name, std::uint16_t port) {
    // Not 127.0.0.1: the window's own address, whose datagrams it drops.
    test::arrive(*prog_, net::build_identity(name, "OS", 0, "i", "c"), "127.0.0.2",
                 plat::to_net16(port));
    pump(50);
  }
  // A key as the keyboard sends it to the focused control, with the
  // modifier VK_CONTROL or VK_MENU held.
  void key(HWND to, UINT vk, UINT held = 0) {
    const bool alt = held == VK_MENU;
    const LPARAM l = 1 | (alt ? (1 << 29) : 0);
    hold(held, true);
    PostMessageA(to, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, l);
    PostMessageA(to, alt ? WM_SYSKEYUP : WM_KEYUP, vk, l | (1u << 30) | (1u << 31));
    pump(50);
    hold(held, false);
  }
  static void hold(UINT vk, bool down) {
    if (!vk) return;
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[vk] = down ? 0x80 : 0;
    SetKeyboardState(keys);
  }
  // Keys through the system's input queue, as the keyboard gives them: each
  // VK pressed (positive) or released (negative), in order.
  void type(std::initializer_list<int> keys) {
    std::vector<INPUT> in;
    for (int k : keys) {
      INPUT i{};
      i.type = INPUT_KEYBOARD;
      i.ki.wVk = static_cast<WORD>(k < 0 ? -k : k);
      i.ki.wScan = static_cast<WORD>(MapVirtualKeyA(i.ki.wVk, 0));
      i.ki.dwFlags = k < 0 ? KEYEVENTF_KEYUP : 0;
      in.push_back(i);
    }
    ASSERT_EQ(SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT)), in.size());
    pump(150);
  }
  void bring_forward() {
    SetForegroundWindow(w_->hwnd);
    ASSERT_TRUE(pump_until([this] { return GetForegroundWindow() == w_->hwnd; }));
  }
  // The program takes no datagram from its own addresses, and under Wine
  // every datagram on loopback comes from 127.0.0.1: its receiver is told of
  // none, as it is told of a change of status. It then hears itself too:
  // wait for that, or its line comes among the test's own.
  void hear_loopback() {
    prog_->settings().localAddresses.clear();
    prog_->command(CMD_STATUS_ONLINE);
    EXPECT_TRUE(pump_until([this] {
      return text_of(ctl(IDC_MESSAGES)).find("has connected (127.0.0.1)") != std::string::npos;
    }));
  }
  // A datagram to the program's socket.
  void send_datagram(const std::string& d) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    EXPECT_EQ(sendto(s, d.data(), static_cast<int>(d.size()), 0, reinterpret_cast<sockaddr*>(&a),
                     sizeof a),
              static_cast<int>(d.size()))
        << WSAGetLastError();
    closesocket(s);
  }
  void click(HWND to, POINT at) {
    PostMessageA(to, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    PostMessageA(to, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    pump(50);
  }
  POINT item_centre(int index) const {
    RECT r{};
    SendMessageA(ctl(IDC_USERS), LB_GETITEMRECT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(&r));
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }

  std::string extra_;
  bool monitor_ = false;
};

// The tray shows the status's own icon; a status out of range wraps onto
// the three and never reads outside the icons.
TEST(win32_tray_icon, IsTheStatusOwnAndStaysInTheIcons) {
  const struct {
    short status;
    int icon;
  } cases[] = {{core::STATUS_ONLINE, 0},
               {core::STATUS_AWAY, 1},
               {core::STATUS_DND, 2},
               {3, 0},
               {5, 2},
               {32767, 1},
               {-1, 0},
               {-2, 0},
               {-3, 0},
               {-32768, 0}};
  for (const auto& c : cases) EXPECT_EQ(status_icon(c.status), c.icon) << c.status;
}

TEST_F(win32_window, ResourcesHoldTheSharedMenuAndKeys) {
  HMENU m = LoadMenuA(GetModuleHandleA(nullptr), "MERVOKMENU");
  ASSERT_TRUE(m);
  expect_menu(m, desk::win32_menu(nullptr).items);
  DestroyMenu(m);

  for (int id = IDI_ONLINE; id <= IDI_PREFERENCES; ++id)
    EXPECT_TRUE(LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id))) << id;

  HACCEL table = LoadAcceleratorsA(GetModuleHandleA(nullptr), "MERVOKACC");
  ASSERT_TRUE(table);
  ACCEL keys[32];
  const int n = CopyAcceleratorTableA(table, keys, 32);
  const std::vector<desk::accelerator> want = desk::win32_accelerators();
  ASSERT_EQ(n, static_cast<int>(want.size()));
  for (int i = 0; i < n; ++i) {
    const desk::accelerator& a = want[static_cast<std::size_t>(i)];
    SCOPED_TRACE(a.command);
    EXPECT_EQ(keys[i].cmd, a.command);
    EXPECT_TRUE(keys[i].fVirt & FVIRTKEY);
    EXPECT_EQ((keys[i].fVirt & FALT) != 0, (a.mods & desk::HELD_ALT) != 0);
    EXPECT_EQ((keys[i].fVirt & FCONTROL) != 0, (a.mods & desk::HELD_CTRL) != 0);
    const WORD vk = a.k.kind == desk::key_kind::key ? static_cast<WORD>(a.k.code)
                    : a.k.code == desk::KEY_ENTER   ? VK_RETURN
                    : a.k.code == desk::KEY_ESCAPE  ? VK_ESCAPE
                                                    : VK_F5;
    EXPECT_EQ(keys[i].key, vk);
  }
}

// The window's and the tray's icons come at the sizes the shell asks for,
// each from its own image in the .ico rather than one scaled.
TEST_F(win32_window, IconsComeAtTheSizesTheShellAsksFor) {
  open();
  const auto side = [](HICON icon) {
    ICONINFO ii{};
    if (!icon || !GetIconInfo(icon, &ii)) return -1;
    BITMAP bm{};
    GetObjectA(ii.hbmColor ? ii.hbmColor : ii.hbmMask, sizeof bm, &bm);
    if (ii.hbmColor) DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    return static_cast<int>(bm.bmWidth);
  };
  const int small = GetSystemMetrics(SM_CXSMICON), large = GetSystemMetrics(SM_CXICON);
  ASSERT_NE(small, large);
  EXPECT_EQ(side(reinterpret_cast<HICON>(GetClassLongPtrW(w_->hwnd, GCLP_HICON))), large);
  EXPECT_EQ(side(reinterpret_cast<HICON>(GetClassLongPtrW(w_->hwnd, GCLP_HICONSM))), small);
  for (HICON tray : w_->icons) EXPECT_EQ(side(tray), small);
  for (int id = IDI_ONLINE; id <= IDI_PREFERENCES; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(side(shell_icon(GetModuleHandleA(nullptr), id, icon_size::small)), small);
    EXPECT_EQ(side(shell_icon(GetModuleHandleA(nullptr), id, icon_size::large)), large);
  }
}

// The first apply: title, menu, panel layout, limits and scroll bars.
TEST_F(win32_window, FirstApplyTitlesTheWindowAndLaysThePanelOut) {
  open();
  const core::global_var& g = prog_->settings();
  EXPECT_EQ(title(), "Mervok v2.3. User: User (Online)");
  EXPECT_EQ(GetMenu(w_->hwnd), w_->menu);
  expect_menu(w_->menu, desk::win32_menu(&g).items);

  RECT client{}, panel{};
  GetClientRect(w_->hwnd, &client);
  GetClientRect(w_->panel.hwnd, &panel);
  EXPECT_EQ(panel.right, client.right);
  EXPECT_EQ(panel.bottom, client.bottom);
  const desk::control_sizes& s = w_->panel.sizes;
  const auto expect_layout = [&] {
    RECT p{};
    GetClientRect(w_->panel.hwnd, &p);
    const desk::control_boxes want =
        desk::place_panel(desk::panel_layout(s, g.CtrlDist), s, {p.right, p.bottom});
    for (int id = IDC_INPUT; id <= IDC_MESSAGES; ++id) {
      SCOPED_TRACE(id);
      const RECT r = rect_in_panel(id);
      const desk::box& b = want[desk::control_index(id)];
      EXPECT_EQ(desk::box({r.left, r.top, r.right - r.left, r.bottom - r.top}), b);
    }
  };
  expect_layout();
  RECT list = rect_in_panel(IDC_USERS);
  EXPECT_EQ(list.left, 10);
  EXPECT_EQ(list.top, 10);

  // Grown, the controls follow; the frame stops at its minimum.
  SetWindowPos(w_->hwnd, nullptr, 0, 0, 700, 460, SWP_NOMOVE | SWP_NOZORDER);
  pump(50);
  expect_layout();
  MINMAXINFO mm{};
  SendMessageA(w_->hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  EXPECT_EQ(mm.ptMinTrackSize.x, 300);
  EXPECT_EQ(mm.ptMinTrackSize.y, 100);

  // The view never stops taking lines.
  const std::string line(99, 'x');
  for (int i = 0; i < 1000; ++i) desk_.view_append(line);
  desk_.flush_view();
  EXPECT_GT(text_of(ctl(IDC_MESSAGES)).size(), 100000u);
  EXPECT_NE(GetWindowLongA(ctl(IDC_MESSAGES), GWL_STYLE) & WS_VSCROLL, 0);

  prog_->settings().ShowScrollBar = 0;
  prog_->settings().ShowMenu = 0;
  desk_.apply_window_settings(prog_->settings(), core::CHANGE_SHOWMENU, false);
  pump(50);
  EXPECT_EQ(GetWindowLongA(ctl(IDC_MESSAGES), GWL_STYLE) & WS_VSCROLL, 0);
  desk_.flush_view();
  const std::size_t kept = text_of(ctl(IDC_MESSAGES)).size();
  EXPECT_GT(kept, 100000u) << "the text stays";
  for (int i = 0; i < 50; ++i) desk_.view_append("more");
  // The lines of a burst go in together, a while after the last insert.
  EXPECT_TRUE(pump_until([&] { return text_of(ctl(IDC_MESSAGES)).size() == kept + 50 * 6; }));
  EXPECT_EQ(GetWindowLongA(ctl(IDC_MESSAGES), GWL_STYLE) & WS_VSCROLL, 0)
      << "a growing text brings no scroll bar back";
  EXPECT_EQ(text_of(ctl(IDC_MESSAGES)).size(), kept + 50 * 6);
  prog_->settings().ShowScrollBar = 1;
  desk_.apply_window_settings(prog_->settings(), 0, false);
  EXPECT_NE(GetWindowLongA(ctl(IDC_MESSAGES), GWL_STYLE) & WS_VSCROLL, 0);
  EXPECT_EQ(GetMenu(w_->hwnd), nullptr);
  expect_layout();  // the panel fills the taller client area
}

// Each control asks for its colours and gets the record's, or the system's.
TEST_F(win32_window, ControlsTakeColoursAndFontFromTheSettings) {
  write_settings(
      "[Colours]\r\nUseSystemColours=0\r\nDialogFG=102030\r\nDialogBG=c0c0c0\r\n"
      "UsersFG=010203\r\nUsersBG=fefefd\r\nMessagesFG=040506\r\nMessagesBG=fdfdfc\r\n"
      "MessageFG=070809\r\nMessageBG=fcfcfb\r\n[Fonts]\r\nuseDefFont=0\r\n"
      "Facename=Tahoma\r\nPointSize=12\r\n");
  open();
  HDC dc = CreateCompatibleDC(nullptr);
  const auto ask = [&](UINT msg, HWND from) {
    return reinterpret_cast<HBRUSH>(SendMessageA(w_->panel.hwnd, msg, reinterpret_cast<WPARAM>(dc),
                                                 reinterpret_cast<LPARAM>(from)));
  };
  const auto brush_colour = [](HBRUSH b) {
    LOGBRUSH lb{};
    return b && GetObjectA(b, sizeof lb, &lb) ? lb.lbColor : CLR_INVALID;
  };
  struct colour_case {
    UINT msg;
    int id;
    COLORREF fg, bg;
  };
  const colour_case cases[] = {
      {WM_CTLCOLORLISTBOX, IDC_USERS, RGB(1, 2, 3), RGB(0xfe, 0xfe, 0xfd)},
      {WM_CTLCOLORSTATIC, IDC_MESSAGES, RGB(4, 5, 6), RGB(0xfd, 0xfd, 0xfc)},
      {WM_CTLCOLOREDIT, IDC_INPUT, RGB(7, 8, 9), RGB(0xfc, 0xfc, 0xfb)},
      {WM_CTLCOLORBTN, IDC_SEND_ALL, RGB(0x10, 0x20, 0x30), RGB(0xc0, 0xc0, 0xc0)},
  };
  for (const colour_case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(brush_colour(ask(c.msg, ctl(c.id))), c.bg);
    EXPECT_EQ(GetTextColor(dc), c.fg);
    EXPECT_EQ(GetBkColor(dc), c.bg);
  }
  EXPECT_EQ(brush_colour(ask(WM_CTLCOLORDLG, w_->panel.hwnd)), RGB(0xc0, 0xc0, 0xc0));

  LOGFONTA lf{};
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(ctl(IDC_MESSAGES), WM_GETFONT, 0, 0));
  ASSERT_TRUE(font && GetObjectA(font, sizeof lf, &lf));
  EXPECT_STREQ(lf.lfFaceName, "Tahoma");
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(lf.lfHeight, -MulDiv(12, GetDeviceCaps(screen, LOGPIXELSY), 72));
  ReleaseDC(nullptr, screen);

  // The system's colours: the view's window colour only with UseColorWindow.
  core::global_var& g = prog_->settings();
  g.UseSystemColours = 1;
  g.UseColorWindow = 1;
  desk_.apply_window_settings(g, 0, false);
  EXPECT_EQ(ask(WM_CTLCOLORSTATIC, ctl(IDC_MESSAGES)), GetSysColorBrush(COLOR_WINDOW));
  EXPECT_NE(brush_colour(ask(WM_CTLCOLORLISTBOX, ctl(IDC_USERS))), RGB(0xfe, 0xfe, 0xfd));
  DeleteDC(dc);
}

// Greek, Cyrillic, Chinese and an emoji side by side in each text of the
// window, read back in the form the window holds.
TEST_F(win32_window, EveryTextShowsEveryScriptSideBySide) {
  open();
  const std::string mixed = "Σοφία Дмитрий 李雷 😀";
  const std::wstring want = L"Σοφία Дмитрий 李雷 😀";
  // The entry of a peer, shown under another name.
  test::probe ann;
  post_identity("ann", ann.port);
  desk_.list_delete(1);
  desk_.list_insert(1, mixed);
  desk_.settle();
  wchar_t item[64] = L"";
  ASSERT_LT(SendMessageW(ctl(IDC_USERS), LB_GETTEXTLEN, 1, 0), 64);
  SendMessageW(ctl(IDC_USERS), LB_GETTEXT, 1, reinterpret_cast<LPARAM>(item));
  EXPECT_EQ(std::wstring(item), want);

  desk_.view_append("(" + mixed + "): " + mixed);
  desk_.flush_view();
  const std::wstring view = test::wide_text_of(ctl(IDC_MESSAGES));
  EXPECT_EQ(view.substr(view.size() - 2 * want.size() - 4), L"(" + want + L"): " + want);

  desk_.input_set(mixed);
  EXPECT_EQ(test::wide_text_of(ctl(IDC_INPUT)), want);
  EXPECT_EQ(desk_.input_text(), mixed);

  desk_.set_title("Mervok v2.3. User: " + mixed + " (Online)");
  EXPECT_EQ(test::wide_text_of(w_->hwnd), L"Mervok v2.3. User: " + want + L" (Online)");

  // The tray takes at most its field less the terminator, never half a
  // surrogate pair.
  EXPECT_EQ(tray_tip_text(mixed), want);
  std::string long_tip(126, 'x');
  EXPECT_EQ(tray_tip_text(long_tip + "😀"), std::wstring(126, L'x'));
  EXPECT_EQ(tray_tip_text(long_tip.substr(1) + "😀"), std::wstring(125, L'x') + L"😀");

  // The names of the menu.
  core::global_var& g = prog_->settings();
  g.UserName = plat::display_to_oem("Σα");
  g.UserName2 = "b";
  desk_.apply_window_settings(g, core::CHANGE_USERNAMES, false);
  HMENU names = GetSubMenu(GetSubMenu(w_->menu, 0), 3);
  wchar_t label[32] = L"";
  GetMenuStringW(names, 0, label, 32, MF_BYPOSITION);
  ASSERT_EQ(desk::user_name_items(g).size(), 2u);
  const std::string shown = desk::menu_text(desk::user_name_items(g)[0], '&');
  if (GetOEMCP() == 437) {
    EXPECT_NE(shown.find("Σα"), std::string::npos);
  }
  EXPECT_EQ(utf8(label, wcslen(label)), shown);
}

// What peers of the described protocol send, in the OEM code page, is shown
// as the characters it names, also where the ANSI code page lacks them.
TEST_F(win32_window, OemTextsFromPeersShowAsTheirCharacters) {
  if (GetOEMCP() != 437) GTEST_SKIP() << "the bytes below are those of code page 437";
  open();
  hear_loopback();
  test::probe ann;
  post_identity("\xE4\xE0\xE1", ann.port);  // Σαß
  wchar_t item[32] = L"";
  SendMessageW(ctl(IDC_USERS), LB_GETTEXT, 1, reinterpret_cast<LPARAM>(item));
  EXPECT_EQ(std::wstring(item), L"Σαß");
  send_datagram(std::string("SendUserMsg\n\xE4\xE0\xE1\n\xEC \xE3r\xB2") + '\0');
  EXPECT_TRUE(pump_until([&] {
    return test::wide_text_of(ctl(IDC_MESSAGES)).find(L"(Σαß): ∞ πr▓") != std::wstring::npos;
  })) << text_of(ctl(IDC_MESSAGES));
}

// A typed line goes out in the OEM code page: exactly where the page holds
// its characters, in the nearest form the conversion gives where it does
// not; the echo shows what went out.
TEST_F(win32_window, TypedLinesGoOutInTheOemCodePage) {
  open();
  test::probe ann;
  post_identity("ann", ann.port);
  const auto type_text = [&](const std::wstring& t) {
    SetFocus(ctl(IDC_INPUT));
    for (wchar_t c : t) PostMessageW(ctl(IDC_INPUT), WM_CHAR, c, 1);
    pump(50);
    EXPECT_EQ(test::wide_text_of(ctl(IDC_INPUT)), t);
    key(ctl(IDC_INPUT), VK_RETURN);
  };
  const std::string head = std::string("SendUserMsg\nUser\n", 17);
  if (GetOEMCP() == 437) {
    type_text(L"Grüße, Σα ∞");
    EXPECT_EQ(ann.receive(), head + "Gr\x81\xE1" + "e, \xE4\xE0 \xEC" + '\0');
  }
  const std::string odd = "Дмитрий 李雷 😀 ok";
  type_text(L"Дмитрий 李雷 😀 ok");
  const std::string sent = plat::display_to_oem(odd);
  EXPECT_EQ(ann.receive(), head + sent + '\0');
  EXPECT_EQ(sent.substr(sent.size() - 3), " ok");
  const std::wstring view = test::wide_text_of(ctl(IDC_MESSAGES));
  const std::string echo = plat::oem_to_display(sent);
  EXPECT_NE(text_of(ctl(IDC_MESSAGES)).find("(User): " + echo), std::string::npos) << echo;
  EXPECT_EQ(view.find(L"李"), std::wstring::npos) << "the echo shows what went out";
}

// The input line takes 512 characters, however many UTF-16 units they are,
// and cuts what is typed or pasted beyond them.
TEST_F(win32_window, InputLineTakes512Characters) {
  open();
  const HWND input = ctl(IDC_INPUT);
  const auto paste = [&](const std::wstring& t) {
    SendMessageW(input, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(t.c_str()));
    pump(20);
  };
  const auto chars = [&] {
    const std::wstring t = test::wide_text_of(input);
    std::size_t n = 0;
    for (std::size_t i = 0; i < t.size(); ++i, ++n)
      if (IS_HIGH_SURROGATE(t[i])) ++i;
    return n;
  };
  struct limit_case {
    const char* name;
    std::wstring before, pasted, after;
  };
  const std::wstring emoji = L"😀";
  std::wstring many_emoji;
  for (int i = 0; i < 600; ++i) many_emoji += emoji;
  const limit_case cases[] = {
      {"plain letters", L"", std::wstring(600, L'b'), std::wstring(512, L'b')},
      {"an emoji as the 512th", std::wstring(511, L'a'), emoji + emoji + L"x",
       std::wstring(511, L'a') + emoji},
      {"emoji only", L"", many_emoji, many_emoji.substr(0, 1024)},
      {"full: nothing more", std::wstring(512, L'c'), L"d", std::wstring(512, L'c')},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.name);
    SetWindowTextW(input, c.before.c_str());
    pump(20);
    SendMessageW(input, EM_SETSEL, c.before.size(), static_cast<LPARAM>(c.before.size()));
    paste(c.pasted);
    EXPECT_EQ(test::wide_text_of(input), c.after);
    EXPECT_LE(chars(), 512u);
  }
  // In the middle: the text around stays, the new part is cut.
  SetWindowTextW(input, (std::wstring(10, L'x') + std::wstring(500, L'y')).c_str());
  pump(20);
  SendMessageW(input, EM_SETSEL, 10, 10);
  paste(L"12345");
  EXPECT_EQ(test::wide_text_of(input), std::wstring(10, L'x') + L"12" + std::wstring(500, L'y'));
  DWORD from = 0, to = 0;
  SendMessageW(input, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  EXPECT_EQ(from, 12u);
  // Typed keys stop at the limit.
  SetWindowTextW(input, std::wstring(511, L'k').c_str());
  SendMessageW(input, EM_SETSEL, 511, 511);
  SetFocus(input);
  for (wchar_t ch : std::wstring(L"lmn")) PostMessageW(input, WM_CHAR, ch, 1);
  pump(50);
  EXPECT_EQ(test::wide_text_of(input), std::wstring(511, L'k') + L"l");
}

// Peers in the list, the selection rule, and the keys of the event loop.
TEST_F(win32_window, ListKeysAndSendsGoThroughTheEventLoop) {
  open();
  test::probe ann;
  post_identity("ann", ann.port);
  HWND list = ctl(IDC_USERS);
  ASSERT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 3);
  char text[64] = "";
  SendMessageA(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "ann");

  click(list, item_centre(0));
  EXPECT_EQ(SendMessageA(list, LB_GETSEL, 0, 0), 0) << "a separator never stays selected";
  click(list, item_centre(1));
  EXPECT_EQ(desk_.list_selection(), std::vector<int>{1});

  // Enter sends to all wherever the focus is, the list included.
  SetWindowTextA(ctl(IDC_INPUT), "hello");
  SetFocus(list);
  key(list, VK_RETURN);
  EXPECT_EQ(ann.receive(), std::string("SendUserMsg\nUser\nhello", 22) + '\0');
  EXPECT_EQ(text_of(ctl(IDC_INPUT)), "") << "ClearInput";
  EXPECT_NE(text_of(ctl(IDC_MESSAGES)).find("hello"), std::string::npos);

  // A character typed into the view goes to the input line.
  SetFocus(ctl(IDC_MESSAGES));
  PostMessageA(ctl(IDC_MESSAGES), WM_CHAR, 'w', 1);
  pump(50);
  EXPECT_EQ(text_of(ctl(IDC_INPUT)), "w");
  EXPECT_EQ(GetFocus(), ctl(IDC_INPUT));

  // Ctrl+Enter sends to the selected ones.
  SetWindowTextA(ctl(IDC_INPUT), "psst");
  key(ctl(IDC_INPUT), VK_RETURN, VK_CONTROL);
  EXPECT_EQ(ann.receive(), std::string("SendUserToMsg\nUser\npsst", 23) + '\0');

  // Releasing Up in the input line recalls the last sent line.
  key(ctl(IDC_INPUT), VK_UP);
  EXPECT_EQ(text_of(ctl(IDC_INPUT)), "psst");

  // The tip over a peer, and over the empty space below the entries.
  POINT at = item_centre(1);
  ClientToScreen(list, &at);
  SetCursorPos(at.x, at.y);
  NMTTDISPINFOW info{};
  info.hdr.hwndFrom = w_->panel.tooltip;
  info.hdr.code = TTN_GETDISPINFOW;
  ASSERT_TRUE(w_->panel.tooltip);
  SendMessageW(w_->panel.hwnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
  ASSERT_TRUE(info.lpszText);
  EXPECT_EQ(std::wstring(info.lpszText),
            L"User:\u00A0ann\r\nIP:\u00A0127.0.0.2\r\nStatus:\u00A0Online");
  RECT lr{};
  GetClientRect(list, &lr);
  at = {lr.right / 2, lr.bottom - 3};
  ClientToScreen(list, &at);
  SetCursorPos(at.x, at.y);
  SendMessageW(w_->panel.hwnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
  EXPECT_EQ(std::wstring(info.lpszText), L"User list");
}

TEST_F(win32_window, CommandsChangeStatusNamesAndMenus) {
  write_settings("[Main]\r\nUserName2=bob\r\n");
  open();
  key(ctl(IDC_INPUT), '3', VK_MENU);
  EXPECT_EQ(title(), "Mervok v2.3. User: User (DND)");
  HMENU file = GetSubMenu(w_->menu, 0);
  EXPECT_EQ(GetMenuState(file, 3, MF_BYPOSITION) & MF_GRAYED, 0u);
  EXPECT_EQ(menu_string(GetSubMenu(file, 3), 1), "bob");
  SendMessageA(w_->hwnd, WM_COMMAND, CMD_USE_NAME2, 0);
  EXPECT_EQ(title(), "Mervok v2.3. User: bob (DND)");

  // Without the menu bar the keys still act.
  prog_->settings().ShowMenu = 0;
  desk_.apply_window_settings(prog_->settings(), core::CHANGE_SHOWMENU, false);
  const int round = prog_->settings().discoveryRound;
  key(ctl(IDC_USERS), VK_F5);
  EXPECT_EQ(prog_->settings().discoveryRound, round + 1);

  // A right press in the user list opens the File menu there.
  menu_seen = false;
  SetTimer(nullptr, 0, 100, close_open_menu);
  PostMessageA(ctl(IDC_USERS), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(5, 5));
  pump(400);
  EXPECT_TRUE(menu_seen);

  // Esc minimises when EscMinimizeKey is set.
  prog_->settings().EscMinimizeKey = 1;
  key(ctl(IDC_INPUT), VK_ESCAPE);
  EXPECT_TRUE(pump_until([this] { return IsIconic(w_->hwnd) != FALSE; }));
}

TEST_F(win32_window, QuitRulesDecideWhetherTheWindowCloses) {
  write_settings("[Settings]\r\nEverlasting=1\r\n");
  open();
  SendMessageA(w_->hwnd, WM_CLOSE, 0, 0);
  SendMessageA(w_->hwnd, WM_COMMAND, CMD_EXIT, 0);
  pump(100);
  EXPECT_TRUE(IsWindow(w_->hwnd)) << "Everlasting: nothing closes it";
  EXPECT_EQ(FindWindowA("#32770", nullptr), nullptr) << "and nothing asks";

  core::global_var& g = prog_->settings();
  g.Everlasting = 0;
  g.ConfirmQuit = 1;
  g.Status = core::STATUS_AWAY;
  std::string asked;
  {
    box_answer no(IDNO, &asked);
    SendMessageA(w_->hwnd, WM_CLOSE, 0, 0);
  }
  EXPECT_EQ(asked, "Are you sure you want to exit Mervok?");
  EXPECT_TRUE(IsWindow(w_->hwnd));
  EXPECT_EQ(read_ini()["Settings"].count("Status"), 0u) << "nothing saved";
  {
    box_answer yes(IDYES, &asked);
    SendMessageA(w_->hwnd, WM_CLOSE, 0, 0);
  }
  EXPECT_FALSE(IsWindow(w_->hwnd));
  EXPECT_EQ(read_ini()["Settings"]["Status"], "1");
  w_->hwnd = nullptr;
}

// Keys as the keyboard gives them, through the system's input queue.
TEST_F(win32_window, TabsMoveInTabOrderAndAltKeysLeaveTheMenuAlone) {
  open();
  bring_forward();
  const HWND view = ctl(IDC_MESSAGES), input = ctl(IDC_INPUT);
  SetFocus(view);
  type({VK_SHIFT, VK_TAB, -VK_TAB, -VK_SHIFT});
  EXPECT_EQ(GetFocus(), ctl(IDC_USERS)) << "Shift+Tab in the view goes back one control";
  SetFocus(view);
  type({VK_TAB, -VK_TAB});
  EXPECT_EQ(GetFocus(), input);
  EXPECT_EQ(text_of(input), "") << "a Tab is no typed character";

  // After an Alt accelerator the next key is typed into the focused
  // control, whichever key of the two is released first.
  const std::string shown = text_of(view);
  ASSERT_NE(shown, "");
  struct alt_case {
    const char* name;
    std::vector<int> keys;
    const char* status;
  };
  const alt_case cases[] = {
      {"Alt released last", {VK_MENU, '2', -'2', -VK_MENU}, "Away"},
      {"Alt released first", {VK_MENU, '1', -VK_MENU, -'1'}, "Online"},
      {"Alt+S, Alt released first", {VK_MENU, 'S', -VK_MENU, -'S'}, "Online"},
  };
  for (const alt_case& c : cases) {
    SCOPED_TRACE(c.name);
    SetWindowTextA(input, "");
    SetFocus(input);
    std::vector<INPUT> keys;
    for (int k : c.keys) {
      INPUT i{};
      i.type = INPUT_KEYBOARD;
      i.ki.wVk = static_cast<WORD>(k < 0 ? -k : k);
      i.ki.wScan = static_cast<WORD>(MapVirtualKeyA(i.ki.wVk, 0));
      i.ki.dwFlags = k < 0 ? KEYEVENTF_KEYUP : 0;
      keys.push_back(i);
    }
    SendInput(static_cast<UINT>(keys.size()), keys.data(), sizeof(INPUT));
    pump(150);
    EXPECT_NE(title().find(c.status), std::string::npos) << title();
    // An open menu runs its own loop: a timer ends it.
    menu_seen = false;
    SetTimer(nullptr, 0, 400, close_open_menu);
    type({'C', -'C'});
    pump(400);
    EXPECT_FALSE(menu_seen) << "no menu took the key";
    EXPECT_EQ(text_of(input), "c");
    EXPECT_EQ(GetFocus(), input);
    EXPECT_EQ(text_of(view), shown) << "no command ran";
  }
  // Alt alone still opens the menu bar.
  menu_seen = false;
  SetTimer(nullptr, 0, 300, close_open_menu);
  type({VK_MENU, -VK_MENU});
  pump(400);
  EXPECT_TRUE(menu_seen);
}

// Lines from a peer through the socket, while the user scrolls the view.
TEST_F(win32_window, ViewStaysWhereTheUserScrolledIt) {
  open();
  hear_loopback();
  const HWND view = ctl(IDC_MESSAGES);
  desk_.view_clear();
  for (int i = 0; i < 200; ++i) desk_.view_append("line " + std::to_string(i));
  const auto first = [view] {
    return static_cast<int>(SendMessageA(view, EM_GETFIRSTVISIBLELINE, 0, 0));
  };
  const auto line_count = [view] {
    return static_cast<int>(SendMessageA(view, EM_GETLINECOUNT, 0, 0));
  };
  ASSERT_TRUE(pump_until([&] { return line_count() >= 200; }));
  EXPECT_EQ(text_of(view).substr(0, 16), "line 0\r\nline 1\r\n") << "no break ahead of the first";
  int n = 0;
  const auto say = [&](int lines) {
    const int before = line_count();
    for (int i = 0; i < lines; ++i)
      send_datagram(
          net::build_message(net::datagram_kind::message, "ann", "said " + std::to_string(++n))
              .bytes);
    return pump_until([&] { return line_count() == before + lines; });
  };
  ASSERT_GT(first(), 100) << "the view shows the newest line";
  int at = first();
  ASSERT_TRUE(say(1));
  EXPECT_EQ(first(), at + 1) << "and follows it";

  SendMessageA(view, WM_VSCROLL, SB_TOP, 0);
  SendMessageA(view, EM_SETSEL, 10, 20);
  ASSERT_EQ(first(), 0);
  ASSERT_TRUE(say(3));
  EXPECT_EQ(first(), 0) << "scrolled up, it stays";
  DWORD from = 0, to = 0;
  SendMessageA(view, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  EXPECT_EQ(from, 10u);
  EXPECT_EQ(to, 20u);

  SendMessageA(view, WM_VSCROLL, SB_BOTTOM, 0);
  at = first();
  ASSERT_TRUE(say(2));
  EXPECT_EQ(first(), at + 2) << "back at the end, it follows again";

  // New lines at the top: scrolled down, the same text stays in sight.
  prog_->settings().addMsgOnTop = 1;
  SendMessageA(view, WM_VSCROLL, SB_TOP, 0);
  for (int i = 0; i < 5; ++i) SendMessageA(view, WM_VSCROLL, SB_LINEDOWN, 0);
  ASSERT_EQ(first(), 5);
  ASSERT_TRUE(say(2));
  EXPECT_EQ(first(), 7);
  SendMessageA(view, WM_VSCROLL, SB_TOP, 0);
  ASSERT_TRUE(say(1));
  EXPECT_EQ(first(), 0) << "at the top it shows the newest";
  char top[128] = "";
  *reinterpret_cast<WORD*>(top) = sizeof top - 1;
  top[SendMessageA(view, EM_GETLINE, 0, reinterpret_cast<LPARAM>(top))] = '\0';
  EXPECT_NE(std::string(top).find("said " + std::to_string(n)), std::string::npos) << top;
}

// The delivered mark: text at the end of the echo line, the edit control
// having one colour for all of its text.
const std::wstring mark = win32_desktop::delivered_mark;

std::vector<std::wstring> view_lines(HWND view) {
  std::vector<std::wstring> out;
  const std::wstring t = test::wide_text_of(view);
  for (std::size_t from = 0;;) {
    const std::size_t end = t.find(L"\r\n", from);
    out.push_back(t.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from));
    if (end == std::wstring::npos) return out;
    from = end + 2;
  }
}

std::size_t marks_in(const std::wstring& text) {
  std::size_t n = 0;
  for (std::size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark, at + 1))
    ++n;
  return n;
}

// The mark finds its line wherever the view put it: still waiting in the
// batch, above newer lines, below lines added on top, the last line of an
// echo that has several, a line broken to fit the width. Once only, and
// never where the line is no longer.
TEST_F(win32_window, TheMarkFindsItsLineInTheBatchAndAfterLaterLines) {
  open();
  const HWND view = ctl(IDC_MESSAGES);
  const auto text = [&] { return test::wide_text_of(view); };
  const std::wstring& m = mark;
  desk_.view_clear();
  desk_.view_append("one", 1);
  desk_.view_append("two", 0);
  desk_.echo_delivered(1, "one");  // before the batch reaches the view
  desk_.flush_view();
  EXPECT_EQ(text(), L"one" + m + L"\r\ntwo");

  desk_.view_append("three\r\nfour", 2);
  desk_.view_append("five", 3);
  desk_.flush_view();
  desk_.view_prepend("zero", 0);
  desk_.flush_view();
  desk_.view_append("six", 0);
  desk_.flush_view();
  desk_.echo_delivered(3, "five");
  desk_.echo_delivered(2, "three\r\nfour");
  desk_.echo_delivered(2, "three\r\nfour");  // a second time changes nothing
  desk_.echo_delivered(9, "nine");           // never shown
  desk_.echo_delivered(1, "one");            // marked already
  EXPECT_EQ(text(),
            L"zero\r\none" + m + L"\r\ntwo\r\nthree\r\nfour" + m + L"\r\nfive" + m + L"\r\nsix");

  // Cleared with the view.
  desk_.view_append("gone", 4);
  desk_.flush_view();
  desk_.view_clear();
  desk_.echo_delivered(4, "gone");
  desk_.flush_view();
  EXPECT_EQ(text(), L"");

  // Lines on top: the newest first, each mark on its own line.
  desk_.view_prepend("a", 5);
  desk_.view_prepend("b", 6);
  desk_.flush_view();
  desk_.view_prepend("c", 0);
  desk_.flush_view();
  desk_.echo_delivered(5, "a");
  desk_.view_prepend("d", 7);
  desk_.view_prepend("e", 0);
  desk_.echo_delivered(7, "d");
  desk_.flush_view();
  desk_.echo_delivered(6, "b");
  EXPECT_EQ(text(), L"e\r\nd" + m + L"\r\nc\r\nb" + m + L"\r\na" + m + L"\r\n");

  // Both ends in one batch's turn, and a line the width breaks.
  desk_.view_clear();
  std::string wordy = "(User): ";
  for (int i = 0; i < 60; ++i) wordy += "word" + std::to_string(i) + " ";
  wordy += "end";
  desk_.view_append("bottom", 8);
  desk_.view_prepend("top", 9);  // flushes the bottom line first
  desk_.view_append(wordy, 10);
  desk_.flush_view();
  ASSERT_GT(SendMessageW(view, EM_GETLINECOUNT, 0, 0), 5) << "the long line is broken";
  for (std::uint32_t e : {8u, 9u, 10u})
    desk_.echo_delivered(e, e == 8 ? "bottom" : e == 9 ? "top" : wordy);
  EXPECT_EQ(text(), L"top" + m + L"\r\nbottom" + m + L"\r\n" + wide(wordy) + m);

  // Text that changed under the kept place: no mark where the line is not.
  desk_.view_append("mine", 11);
  desk_.view_append("mine too", 12);
  desk_.flush_view();
  const std::wstring other = L"another text\r\nentirely";
  SetWindowTextW(view, other.c_str());
  desk_.echo_delivered(11, "mine");
  desk_.echo_delivered(12, "mine too");
  EXPECT_EQ(text(), other);
  EXPECT_EQ(view_lines(view).size(), 2u);

  // The view made anew without its scroll bar keeps the places.
  desk_.view_append("kept", 13);
  desk_.flush_view();
  prog_->settings().ShowScrollBar = 0;
  desk_.apply_window_settings(prog_->settings(), 0, false);
  const HWND made = ctl(IDC_MESSAGES);
  ASSERT_EQ(GetWindowLongW(made, GWL_STYLE) & WS_VSCROLL, 0);
  desk_.echo_delivered(13, "kept");
  EXPECT_EQ(test::wide_text_of(made), other + L"\r\nkept" + m);
}

// The mark moves neither the user's view nor the selection; a view showing
// its newest line goes on showing it.
TEST_F(win32_window, TheMarkKeepsTheViewWhereTheUserScrolledIt) {
  open();
  const HWND view = ctl(IDC_MESSAGES);
  desk_.view_clear();
  for (std::uint32_t i = 0; i < 200; ++i) desk_.view_append("line " + std::to_string(i), i + 1);
  desk_.flush_view();
  const auto first = [view] {
    return static_cast<int>(SendMessageW(view, EM_GETFIRSTVISIBLELINE, 0, 0));
  };
  const auto selected = [view] {
    DWORD from = 0, to = 0;
    SendMessageW(view, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
    return test::wide_text_of(view).substr(from, to - from);
  };
  const auto lines = [view] { return static_cast<int>(SendMessageW(view, EM_GETLINECOUNT, 0, 0)); };
  const auto start_of = [view](int line) {
    return static_cast<int>(SendMessageW(view, EM_LINEINDEX, static_cast<WPARAM>(line), 0));
  };
  const auto mark_line = [&](std::uint32_t i) {
    desk_.echo_delivered(i + 1, "line " + std::to_string(i));
  };

  // Scrolled to the middle, a selection across the lines 120 and 121.
  // (A selection set scrolls its caret into view under Wine.)
  SendMessageW(view, EM_SETSEL, start_of(120) + 2, start_of(121) + 3);
  SendMessageW(view, WM_VSCROLL, SB_TOP, 0);
  SendMessageW(view, EM_LINESCROLL, 0, 50);
  ASSERT_EQ(first(), 50);
  const std::wstring sel = selected();
  ASSERT_EQ(sel, L"ne 120\r\nlin");
  struct mark_case {
    const char* name;
    std::uint32_t line;
  };
  for (const mark_case& c :
       {mark_case{"above the view", 10}, mark_case{"in sight", 55},
        mark_case{"in the selection", 120}, mark_case{"below the selection", 150}}) {
    SCOPED_TRACE(c.name);
    mark_line(c.line);
    EXPECT_EQ(first(), 50);
    EXPECT_EQ(view_lines(view)[c.line], wide("line " + std::to_string(c.line)) + mark);
  }
  EXPECT_EQ(selected(), L"ne 120" + mark + L"\r\nlin") << "the selected text stays selected";

  // At the end, with the caret there: both stay at the end.
  SendMessageW(view, WM_VSCROLL, SB_BOTTOM, 0);
  const int length = GetWindowTextLengthW(view);
  SendMessageW(view, EM_SETSEL, length, length);
  const int bottom = first();
  ASSERT_GT(bottom, 150);
  mark_line(199);
  EXPECT_EQ(first(), bottom);
  EXPECT_GE(first() + 3, lines() - 20) << "the newest line is in sight";
  DWORD from = 0, to = 0;
  SendMessageW(view, EM_GETSEL, reinterpret_cast<WPARAM>(&from), reinterpret_cast<LPARAM>(&to));
  EXPECT_EQ(from, static_cast<DWORD>(GetWindowTextLengthW(view)));
  EXPECT_EQ(to, from);
  EXPECT_EQ(view_lines(view).back(), L"line 199" + mark);
  EXPECT_EQ(marks_in(test::wide_text_of(view)), 5u);
}

// A scripted peer that announces acknowledgements through its own socket;
// it answers the lines it is given, or stays silent.
struct acking_peer {
  test::probe sock;
  std::string name;
  explicit acking_peer(std::string n) : name(std::move(n)) {}
  void announce(std::uint16_t to) {
    sock.send_to(to, net::build_identity(name, "OS", 0, "i", "c",
                                         net::identity_extensions("", net::CAP_ACK)));
  }
  // The id of the tracked line TEXT, skipping repeats of earlier lines; 0
  // when none came.
  std::uint64_t take(const std::string& text) {
    for (int i = 0; i < 50; ++i) {
      const std::string d = sock.receive(3000);
      if (d == "<none>") return 0;
      std::uint64_t id = 0;
      bool to_selected = false;
      std::string user, message;
      if (net::split_tracked(net::received_text(d.data(), d.size()), id, to_selected, user,
                             message) &&
          message == text)
        return id;
    }
    return 0;
  }
  void acknowledge(std::uint16_t to, std::uint64_t id) { sock.send_to(to, net::build_ack(id)); }
};

// Lines through the window to peers that acknowledge them, through the
// sockets: the echo is marked once the peer has it, wherever newer lines
// went meanwhile; a peer that never answers gets its line of its own and
// leaves the echo unmarked.
TEST_F(win32_window, EchoIsMarkedOnceEveryCapablePeerHasIt) {
  open();
  hear_loopback();
  acking_peer ann("ann"), bob("bob");
  ann.announce(port_);
  bob.announce(port_);
  const core::global_var& g = prog_->settings();
  const auto row = [&](const std::string& name) {
    for (int i = 0; i < g.peers.count(); ++i)
      if (!g.peers[i]->separator && g.peers[i]->name == name && (g.peers[i]->caps & net::CAP_ACK))
        return i;
    return -1;
  };
  ASSERT_TRUE(pump_until([&] { return row("ann") >= 0 && row("bob") >= 0; }));
  const HWND view = ctl(IDC_MESSAGES), list = ctl(IDC_USERS);
  const auto say_to = [&](std::initializer_list<const char*> names, const std::string& text) {
    SendMessageW(list, LB_SETSEL, FALSE, -1);
    for (const char* n : names) SendMessageW(list, LB_SETSEL, TRUE, row(n));
    SetWindowTextW(ctl(IDC_INPUT), wide(text).c_str());
    SendMessageW(w_->hwnd, WM_COMMAND, CMD_SEND_SELECTED, 0);
  };
  const auto shown = [&](const std::wstring& line) {
    const std::vector<std::wstring> l = view_lines(view);
    return std::count(l.begin(), l.end(), line);
  };

  // To both: ann answers, bob never does.
  say_to({"ann", "bob"}, "to both");
  const std::uint64_t both = ann.take("to both");
  ASSERT_NE(both, 0u);
  ann.acknowledge(port_, both);
  ASSERT_NE(bob.take("to both"), 0u);

  struct end_case {
    const char* name;
    bool on_top;
  };
  for (const end_case& c : {end_case{"at the end", false}, end_case{"on top", true}}) {
    SCOPED_TRACE(c.name);
    prog_->settings().addMsgOnTop = c.on_top ? 1 : 0;
    const std::string line = std::string("hello ") + c.name;
    say_to({"ann"}, line);
    const std::uint64_t id = ann.take(line);
    ASSERT_NE(id, 0u);
    const std::wstring echo = wide("(User)(ann): " + line);
    ASSERT_TRUE(pump_until([&] { return shown(echo) == 1; }));
    // A newer line comes before the acknowledgement.
    const std::string news = std::string("news ") + c.name;
    ann.sock.send_to(port_, net::build_message(net::datagram_kind::message, "ann", news).bytes);
    ASSERT_TRUE(pump_until([&] { return shown(wide("(ann): " + news)) == 1; }));
    ann.acknowledge(port_, id);
    ASSERT_TRUE(pump_until([&] { return shown(echo + mark) == 1; }))
        << utf8(test::wide_text_of(view));
    const std::vector<std::wstring> l = view_lines(view);
    const auto at = [&](const std::wstring& s) {
      return std::find(l.begin(), l.end(), s) - l.begin();
    };
    EXPECT_EQ(at(echo + mark) + (c.on_top ? -1 : 1), at(wide("(ann): " + news)))
        << "the newer line, with no mark, next to it";
    EXPECT_EQ(shown(echo), 0);
  }

  // Bob is given up on: his line, and no mark on the echo of the line to both.
  prog_->settings().addMsgOnTop = 0;
  const std::wstring failed = wide(core::text(core::TEXT_NOT_DELIVERED, "bob"));
  ASSERT_TRUE(pump_until([&] { return shown(failed) == 1; },
                         static_cast<int>(app::program::give_up_after_ms) + 5000));
  EXPECT_EQ(shown(L"(User)(*): to both"), 1);
  EXPECT_EQ(marks_in(test::wide_text_of(view)), 2u);
  EXPECT_EQ(prog_->deliveries_pending(), 0);
  EXPECT_EQ(prog_->undelivered(), 1);
}

// A larger font: the labels, the separators and the input's text fit.
TEST_F(win32_window, ControlsTakeTheRoomTheirFontNeeds) {
  for (const char* size : {"", "24"}) {
    SCOPED_TRACE(size);
    TearDown();
    w_.reset();
    prog_.reset();
    write_settings(*size ? std::string("[Fonts]\r\nuseDefFont=0\r\nFacename=Tahoma\r\nPointSize=") +
                               size + "\r\n"
                         : std::string());
    open();
    pump(100);
    const auto extent = [](HWND ctl, const std::string& text) {
      HDC dc = GetDC(ctl);
      HGDIOBJ old =
          SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(ctl, WM_GETFONT, 0, 0)));
      RECT r{};
      DrawTextA(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
      SelectObject(dc, old);
      ReleaseDC(ctl, dc);
      return r;
    };
    for (int id : {IDC_SEND_ALL, IDC_SEND_SELECTED}) {
      const RECT need = extent(ctl(id), text_of(ctl(id))), has = rect_in_panel(id);
      EXPECT_GE(has.right - has.left, need.right + 4) << id;
      EXPECT_GE(has.bottom - has.top, need.bottom + 4) << id;
    }
    const RECT list = rect_in_panel(IDC_USERS);
    for (int t : {core::TEXT_ONLINE_SEPARATOR, core::TEXT_OFFLINE_SEPARATOR})
      EXPECT_GE(list.right - list.left, extent(ctl(IDC_USERS), core::text_of(t)).right + 4);
    const RECT to = rect_in_panel(IDC_SEND_SELECTED), all = rect_in_panel(IDC_SEND_ALL);
    EXPECT_LE(to.right, all.left) << "the buttons stand side by side";
    EXPECT_EQ(all.right, list.right);
    const RECT input = rect_in_panel(IDC_INPUT);
    EXPECT_GE(input.bottom - input.top, extent(ctl(IDC_INPUT), "Xy").bottom + 2);
    if (!*size) {
      const desk::control_sizes &d = w_->panel.defined, &s = w_->panel.sizes;
      EXPECT_EQ(s.list_width, d.list_width) << "the definition's font fits its sizes";
      EXPECT_EQ(s.send_all_width, d.send_all_width);
      EXPECT_EQ(s.send_to_height, d.send_to_height);
      EXPECT_EQ(s.input_height, d.input_height);
    }
  }
}

// With the tray icon the window lives in the tray while minimised.
class win32_tray : public win32_window {
 protected:
  void SetUp() override {
    monitor_ = true;
    extra_ = "[Settings]\r\nEscMinimizeKey=1\r\n";
    win32_window::SetUp();
  }
};

TEST_F(win32_tray, MinimisingHidesToTheTrayAndItsDoubleClickBringsItBack) {
  open();
  ASSERT_TRUE(w_->tray_shown) << "Wine's notification area took the icon";
  key(ctl(IDC_INPUT), VK_ESCAPE);
  EXPECT_TRUE(pump_until([this] { return !IsWindowVisible(w_->hwnd); }));
  SendMessageA(w_->hwnd, WM_TRAYICON, 1, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(pump_until([this] { return IsWindowVisible(w_->hwnd) && !IsIconic(w_->hwnd); }));

  // A message while another window is active blinks until activation.
  HWND other = CreateWindowExA(0, "STATIC", "other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                               100, nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(other);
  SetActiveWindow(other);
  pump(50);
  ASSERT_NE(GetActiveWindow(), w_->hwnd);
  test::arrive(*prog_, net::build_message(net::datagram_kind::message, "ann", "hi").bytes);
  EXPECT_TRUE(pump_until([this] { return w_->blink_phase; }, 2000)) << "timer 1001 ticks";
  DestroyWindow(other);

  // The icon's right button opens the File menu at the cursor.
  menu_seen = false;
  SetTimer(nullptr, 0, 100, close_open_menu);
  PostMessageA(w_->hwnd, WM_TRAYICON, 1, WM_RBUTTONUP);
  pump(400);
  EXPECT_TRUE(menu_seen);

  // Told of a new notification area that still holds the icon: no error.
  std::string asked;
  {
    box_answer ok(IDOK, &asked);
    SendMessageA(w_->hwnd, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
  }
  EXPECT_EQ(asked, "");
  EXPECT_TRUE(w_->tray_shown);

  // A new notification area, which has lost every icon, gets it again.
  NOTIFYICONDATAA gone{};
  gone.cbSize = sizeof gone;
  gone.hWnd = w_->hwnd;
  gone.uID = 1;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &gone));
  w_->tray_shown = false;
  SendMessageA(w_->hwnd, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
  EXPECT_TRUE(w_->tray_shown);
}

}  // namespace
