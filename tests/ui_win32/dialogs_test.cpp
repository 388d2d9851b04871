// Mervok.exe's preferences sheet, user information and peer listing in this
// process, opened by their commands and driven from inside their own modal
// loops through the messages a user's actions send.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/program.h"
#include "arrive.h"
#include "core/global_var.h"
#include "core/ids.h"
#include "crypto/fingerprint.h"
#include "desktop/info_texts.h"
#include "desktop/pref_pages.h"
#include "desktop/preferences.h"
#include "ini_sections.h"
#include "udp_probe.h"
#include "ui_win32/main_window.h"
#include "ui_win32/prefs_sheet.h"
#include "ui_win32/win32_desktop.h"
#include "win32_fixture.h"

namespace {

using test::text_of;

// Work queued for a modal loop: a thread timer runs it once from inside
// whatever loop is dispatching then.
std::map<UINT_PTR, std::function<void()>>& queued() {
  static std::map<UINT_PTR, std::function<void()>> q;
  return q;
}
void CALLBACK run_queued(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  auto it = queued().find(id);
  if (it == queued().end()) return;
  std::function<void()> f = std::move(it->second);
  queued().erase(it);
  f();
}
void later(std::function<void()> f, UINT ms = 100) {
  queued()[SetTimer(nullptr, 0, ms, run_queued)] = std::move(f);
}

struct find_window {
  const char* caption;
  HWND found;
};
BOOL CALLBACK match_caption(HWND h, LPARAM l) {
  auto* f = reinterpret_cast<find_window*>(l);
  char t[128] = "";
  GetWindowTextA(h, t, sizeof t);
  if (std::string(t) == f->caption && IsWindowEnabled(h)) {
    f->found = h;
    return FALSE;
  }
  return TRUE;
}
// The enabled top-level window of this thread with that caption.
HWND window_titled(const char* caption) {
  find_window f{caption, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), match_caption, reinterpret_cast<LPARAM>(&f));
  return f.found;
}

std::vector<std::string> list_lines(HWND list) {
  std::vector<std::string> out;
  const LRESULT n = SendMessageA(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    char t[300] = "";
    SendMessageA(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
    out.push_back(t);
  }
  return out;
}

// The sheet as the test sees it: pages by tab, controls of the current page,
// the user's actions.
struct sheet {
  HWND hwnd = nullptr;
  HWND page() const {
    return reinterpret_cast<HWND>(SendMessageA(hwnd, PSM_GETCURRENTPAGEHWND, 0, 0));
  }
  HWND go(int index) const {
    SendMessageA(hwnd, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
    return page();
  }
  int current() const {
    return static_cast<int>(SendMessageA(PropSheet_GetTabControl(hwnd), TCM_GETCURSEL, 0, 0));
  }
  HWND item(int id) const { return GetDlgItem(page(), id); }
  std::string text(int id) const { return text_of(item(id)); }
  void type(int id, const std::string& t) const { SetWindowTextA(item(id), t.c_str()); }
  void click(int id) const { SendMessageA(item(id), BM_CLICK, 0, 0); }
  bool checked(int id) const { return IsDlgButtonChecked(page(), id) == BST_CHECKED; }
  bool enabled(int id) const { return IsWindowEnabled(item(id)) != FALSE; }
  void choose(int list, int index) const {
    SendMessageA(item(list), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageA(page(), WM_COMMAND, MAKEWPARAM(list, LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(item(list)));
  }
  // An arrow key in a spin field, as the keyboard sends it.
  void arrow(int id, UINT vk) const {
    SendMessageA(item(id), WM_KEYDOWN, vk, 1);
    SendMessageA(item(id), WM_KEYUP, vk, 1 | 0xC0000000u);
  }
  void press(int button) const {
    SendMessageA(hwnd, PSM_PRESSBUTTON, static_cast<WPARAM>(button), 0);
  }
};

class win32_dialogs : public test::win32_test {
 protected:
  // Starts the program on EXTRA and loopback hosts, up to its first apply.
  void open(const std::string& extra = "") {
    // A second [Network] would hide the loopback hosts: the program would
    // broadcast.
    ASSERT_EQ(extra.find("[Network]"), std::string::npos);
    write_ini(extra + loopback_hosts() +
              "IntervalBroadcast=0\r\n[Settings]\r\nEnableMonitor=0\r\n");
    win32_test::open();
  }

  // Sends COMMAND to the main window and runs BODY inside the dialog it
  // opens, found by CAPTION; whatever BODY does, the dialog ends with
  // END (PSBTN_CANCEL for the sheet, IDCANCEL for a dialog) if it is still
  // open. False when no such dialog came up.
  bool in_dialog(int command, const char* caption, const std::function<void(HWND)>& body,
                 bool is_sheet) {
    bool seen = false;
    later([&] {
      HWND d = window_titled(caption);
      if (!d) return;
      seen = true;
      body(d);
      if (!IsWindow(d) || !IsWindowVisible(d)) return;
      if (is_sheet) SendMessageA(d, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
      else PostMessageA(d, WM_COMMAND, IDCANCEL, 0);
    });
    SendMessageA(w_->hwnd, WM_COMMAND, static_cast<WPARAM>(command), 0);
    pump(50);
    return seen;
  }
  bool in_sheet(int command, const std::function<void(const sheet&)>& body) {
    return in_dialog(
        command, "Properties", [&](HWND d) { body(sheet{d}); }, true);
  }

  void post_identity(const std::string& name, short status, std::uint16_t port) {
    const std::string id = name + "\nOS " + name + "\n" + std::to_string(status) + "\ninfo " +
                           name + "\nclient " + name;
    // Not 127.0.0.1: the window's own address, whose datagrams it drops.
    test::arrive(*prog_, "SendUserId\n" + id + std::string(1, '\0'), "127.0.0.2",
                 plat::to_net16(port));
    pump(50);
  }
};

// The sheet at Main and at About: caption, the model's tabs, no Apply,
// page size, the main window's keys idle; the about page's texts and link.
TEST_F(win32_dialogs, SheetOpensAtMainOrAboutWithTheModelsPages) {
  open();
  const std::vector<desk::pref_page> pages =
      desk::preference_pages(desk::prefs_build::win32, prog_->settings().clientVersion);
  const int round = prog_->settings().discoveryRound;
  ASSERT_TRUE(in_sheet(CMD_PREFERENCES, [&](const sheet& s) {
    EXPECT_EQ(s.current(), 0);
    EXPECT_FALSE(IsWindowEnabled(w_->hwnd)) << "modal over the main window";
    EXPECT_EQ(GetWindow(s.hwnd, GW_OWNER), w_->hwnd);
    HWND tabs = PropSheet_GetTabControl(s.hwnd);
    ASSERT_EQ(SendMessageA(tabs, TCM_GETITEMCOUNT, 0, 0), desk::PAGE_COUNT);
    for (int i = 0; i < desk::PAGE_COUNT; ++i) {
      char name[64] = "";
      TCITEMA item{};
      item.mask = TCIF_TEXT;
      item.pszText = name;
      item.cchTextMax = sizeof name;
      SendMessageA(tabs, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
      EXPECT_EQ(name, pages[static_cast<std::size_t>(i)].name);
    }
    HWND apply = GetDlgItem(s.hwnd, 0x3021);
    EXPECT_TRUE(!apply || !IsWindowVisible(apply)) << "no Apply button";
    RECT want{0, 0, 215, 115}, got{};
    MapDialogRect(s.page(), &want);
    GetClientRect(s.page(), &got);
    EXPECT_EQ(got.right, want.right);
    EXPECT_EQ(got.bottom, want.bottom);
    EXPECT_TRUE(GetWindowLongA(s.go(4) ? s.item(IDC_PREFS_PROXY_PASSWORD) : nullptr, GWL_STYLE) &
                ES_PASSWORD);
    // F5 in the sheet is the sheet's own key.
    PostMessageA(s.item(IDC_PREFS_PROXY_HOST), WM_KEYDOWN, VK_F5, 1);
    PostMessageA(s.item(IDC_PREFS_PROXY_HOST), WM_KEYUP, VK_F5, 1 | 0xC0000000u);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (!IsDialogMessageA(s.hwnd, &m)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
      }
    }
  }));
  EXPECT_EQ(prog_->settings().discoveryRound, round) << "no accelerator acted";

  std::vector<std::string> opened;
  prefs_sheet_hooks hooks;
  hooks.open_link = [&](HWND, const std::string& a) { opened.push_back(a); };
  bool accepted = false;
  later([&] {
    sheet s{window_titled("Properties")};
    if (!s.hwnd) return;
    EXPECT_EQ(s.current(), desk::PAGE_ABOUT);
    EXPECT_EQ(s.text(IDC_PREFS_VERSION), "Mervok v2.3");
    EXPECT_EQ(s.text(IDC_PREFS_ABOUT_BUILD), "32-bit Multithreaded Chat for Windows");
    EXPECT_EQ(s.text(IDC_PREFS_ABOUT_THANKS), "Thank you for selecting Mervok!");
    EXPECT_EQ(s.text(IDC_PREFS_COMPILED), desk::compiled_text());
    EXPECT_EQ(s.text(IDC_PREFS_COMPILED).rfind("Compiled on ", 0), 0u);
    const std::string link = s.text(IDC_PREFS_LINK);
    ASSERT_FALSE(link.empty());
    EXPECT_EQ(link.back(), '/');

    // The theme's link colour (or blue) on button face, where it reads.
    HDC dc = CreateCompatibleDC(nullptr);
    auto brush = reinterpret_cast<HBRUSH>(
        SendMessageA(s.page(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                     reinterpret_cast<LPARAM>(s.item(IDC_PREFS_LINK))));
    LOGBRUSH lb{};
    ASSERT_TRUE(brush && GetObjectA(brush, sizeof lb, &lb));
    EXPECT_EQ(lb.lbColor, GetSysColor(COLOR_BTNFACE));
    const core::colour face = core::swap_rgb(GetSysColor(COLOR_BTNFACE));
    EXPECT_EQ(
        core::swap_rgb(GetTextColor(dc)),
        desk::readable_link(desk::theme_link(core::swap_rgb(GetSysColor(COLOR_HOTLIGHT))), face));
    EXPECT_GE(desk::contrast_ratio(core::swap_rgb(GetTextColor(dc)), face),
              desk::READABLE_CONTRAST);
    EXPECT_EQ(GetBkColor(dc), GetSysColor(COLOR_BTNFACE));
    DeleteDC(dc);

    // The hand over the link only; a click there opens it, elsewhere nothing.
    RECT r{};
    GetWindowRect(s.item(IDC_PREFS_LINK), &r);
    POINT on{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    const auto cursor_at = [&](POINT at) {
      SetCursorPos(at.x, at.y);
      SendMessageA(s.page(), WM_SETCURSOR, reinterpret_cast<WPARAM>(s.page()),
                   MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
      return GetCursor();
    };
    EXPECT_EQ(cursor_at(on), LoadCursorA(nullptr, IDC_HAND));
    EXPECT_EQ(cursor_at({on.x, r.bottom + 12}), LoadCursorA(nullptr, IDC_ARROW));
    POINT in_page = on;
    ScreenToClient(s.page(), &in_page);
    SendMessageA(s.page(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(in_page.x, in_page.y));
    SendMessageA(s.page(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(in_page.x, in_page.y + 30));
    EXPECT_EQ(opened, std::vector<std::string>{link});
    s.press(PSBTN_OK);
  });
  accepted = run_preferences_sheet(*w_, desk::start_page(CMD_ABOUT), hooks);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(prog_->settings().changeFlags, 0u) << "OK on the about page changes nothing";
}

// A new name: in the title at once, in the next identity reply, in the file
// after quitting.
TEST_F(win32_dialogs, AcceptedUserNameReachesTitlePeersAndFile) {
  open("[Main]\r\nUserName=anna\r\n");
  // The program does not hear its own addresses, and under Wine every
  // loopback peer comes from 127.0.0.1: it forgets that this one is its own
  // (the accepted sheet hands the receiver the list with the new name).
  prog_->settings().localAddresses.clear();
  ASSERT_TRUE(in_sheet(CMD_PREFERENCES, [](const sheet& s) {
    EXPECT_EQ(s.text(IDC_PREFS_USER_NAME), "anna");
    EXPECT_EQ(SendMessageA(s.item(IDC_PREFS_USER_NAME), EM_GETLIMITTEXT, 0, 0), 15);
    s.type(IDC_PREFS_USER_NAME, "zed");
    s.press(PSBTN_OK);
  }));
  EXPECT_EQ(title(), "Mervok v2.3. User: zed (Online)");
  EXPECT_EQ(prog_->settings().changeFlags & core::CHANGE_USERNAMES, core::CHANGE_USERNAMES);

  test::probe peer;
  peer.send_to(port_, std::string("QueryUserId\0", 12));
  EXPECT_EQ(peer.receive().rfind("SendUserId\nzed\n", 0), 0u);

  SendMessageA(w_->hwnd, WM_CLOSE, 0, 0);
  ASSERT_FALSE(IsWindow(w_->hwnd));
  w_->hwnd = nullptr;
  EXPECT_EQ(read_ini()["Main"]["UserName"], "zed");
}

// Changes on every kind of page, then Cancel: nothing of it stays, and the
// next opening shows the live values again.
TEST_F(win32_dialogs, CancelAfterChangesLeavesEverything) {
  open("[Colours]\r\nUseSystemColours=0\r\n");
  const core::global_var& g = prog_->settings();
  const std::string before_title = title();
  const core::colour before_colour = g.colours[1];
  ASSERT_TRUE(in_sheet(CMD_PREFERENCES, [](const sheet& s) {
    s.type(IDC_PREFS_USER_NAME, "zed");
    s.click(IDC_PREFS_SHOW_MENU);
    s.go(3);
    s.type(IDC_PREFS_HOST, "127.0.0.9");
    s.click(IDC_PREFS_HOST_ADD);
    s.go(4);
    s.type(IDC_PREFS_PROXY_PORT, "1234");
    s.go(7);
    s.choose(IDC_PREFS_COLOURS, 1);
    s.click(IDC_PREFS_SYSTEM_COLOURS);
    s.press(PSBTN_CANCEL);
  }));
  EXPECT_EQ(title(), before_title);
  EXPECT_EQ(g.UserName, "User");
  EXPECT_EQ(g.ShowMenu, 1);
  ASSERT_EQ(g.Hosts.count(), 1);
  EXPECT_EQ(g.proxyPort, 1080);
  EXPECT_EQ(g.UseSystemColours, 0);
  EXPECT_EQ(g.colours[1], before_colour);
  EXPECT_EQ(GetMenu(w_->hwnd), w_->menu);
  ASSERT_TRUE(in_sheet(CMD_PREFERENCES, [](const sheet& s) {
    EXPECT_EQ(s.text(IDC_PREFS_USER_NAME), "User");
    EXPECT_TRUE(s.checked(IDC_PREFS_SHOW_MENU));
    s.go(3);
    EXPECT_EQ(list_lines(s.item(IDC_PREFS_HOSTS)), std::vector<std::string>{"127.0.0.1"});
  }));
}

// The host list's Add, Change and Del, a spin field that wraps, and a
// typed proxy port above 65535.
TEST_F(win32_dialogs, NetworkListSpinAndProxyPortEditTheCopy) {
  open();
  const core::global_var& g = prog_->settings();
  ASSERT_EQ(g.Hosts.count(), 1);
  const std::uint32_t resolved = g.Hosts[0]->address;
  ASSERT_NE(resolved, 0u);
  ASSERT_TRUE(in_sheet(CMD_PREFERENCES, [](const sheet& s) {
    s.go(3);
    EXPECT_EQ(s.text(IDC_PREFS_INTERVAL), "0");
    s.arrow(IDC_PREFS_INTERVAL, VK_DOWN);
    EXPECT_EQ(s.text(IDC_PREFS_INTERVAL), "3600") << "0 down wraps to the top";
    s.arrow(IDC_PREFS_INTERVAL, VK_UP);
    EXPECT_EQ(s.text(IDC_PREFS_INTERVAL), "0");
    s.arrow(IDC_PREFS_INTERVAL, VK_UP);
    EXPECT_EQ(s.text(IDC_PREFS_INTERVAL), "1");

    s.type(IDC_PREFS_HOST, "127.0.0.9");
    s.click(IDC_PREFS_HOST_ADD);  // Add
    EXPECT_EQ(list_lines(s.item(IDC_PREFS_HOSTS)),
              (std::vector<std::string>{"127.0.0.1", "127.0.0.9"}));
    EXPECT_EQ(s.text(IDC_PREFS_HOST), "");
    EXPECT_EQ(GetFocus(), s.item(IDC_PREFS_HOST));
    s.click(IDC_PREFS_HOST_ADD);  // an empty field adds nothing
    EXPECT_EQ(list_lines(s.item(IDC_PREFS_HOSTS)).size(), 2u);

    s.choose(IDC_PREFS_HOSTS, 1);
    EXPECT_EQ(s.text(IDC_PREFS_HOST), "127.0.0.9") << "a chosen line goes to the field";
    s.type(IDC_PREFS_HOST, "127.0.0.10");
    s.click(IDC_PREFS_HOST_CHANGE);  // Change
    EXPECT_EQ(list_lines(s.item(IDC_PREFS_HOSTS)),
              (std::vector<std::string>{"127.0.0.1", "127.0.0.10"}));
    EXPECT_EQ(SendMessageA(s.item(IDC_PREFS_HOSTS), LB_GETCURSEL, 0, 0), 1);
    s.type(IDC_PREFS_HOST, "127.0.0.11");
    s.click(IDC_PREFS_HOST_ADD);
    s.choose(IDC_PREFS_HOSTS, 1);
    s.click(IDC_PREFS_HOST_DEL);  // Del
    EXPECT_EQ(list_lines(s.item(IDC_PREFS_HOSTS)),
              (std::vector<std::string>{"127.0.0.1", "127.0.0.11"}));
    EXPECT_EQ(s.text(IDC_PREFS_HOST), "127.0.0.10") << "Del keeps the field";

    s.go(4);
    EXPECT_EQ(s.text(IDC_PREFS_PROXY_PORT), "1080");
    s.type(IDC_PREFS_PROXY_PORT, "70000");
    s.press(PSBTN_OK);
  }));
  EXPECT_EQ(g.IntervalBroadcast, 1);
  ASSERT_EQ(g.Hosts.count(), 2);
  EXPECT_EQ(g.Hosts[0]->name, "127.0.0.1");
  EXPECT_EQ(g.Hosts[0]->address, resolved);
  EXPECT_EQ(g.Hosts[1]->name, "127.0.0.11");
  EXPECT_EQ(g.proxyPort, 4464) << "70000 modulo 65536";
  const std::uint32_t want = core::CHANGE_HOSTS | core::CHANGE_INTERVAL | core::CHANGE_PROXY;
  EXPECT_EQ(g.changeFlags, want);
}

// The colour page: which controls take input, the sample's pair, and the
// system's chooser starting at the colour.
TEST_F(win32_dialogs, ColourPageFollowsSystemColoursAndEditsThroughTheChooser) {
  open("[Colours]\r\nUseSystemColours=1\r\nUsersFG=102030\r\nUsersBG=405060\r\n");
  const core::global_var& g = prog_->settings();
  const core::colour fg = g.colours[core::COL_USERS_FG], bg = g.colours[core::COL_USERS_BG];
  ASSERT_TRUE(in_sheet(CMD_PREFERENCES, [&](const sheet& s) {
    s.go(7);
    EXPECT_TRUE(s.checked(IDC_PREFS_SYSTEM_COLOURS));
    EXPECT_TRUE(s.enabled(IDC_PREFS_WINDOW_COLOUR));
    EXPECT_FALSE(s.enabled(IDC_PREFS_COLOURS));
    EXPECT_FALSE(s.enabled(IDC_PREFS_COLOUR_CHANGE));
    s.click(IDC_PREFS_SYSTEM_COLOURS);
    EXPECT_FALSE(s.enabled(IDC_PREFS_WINDOW_COLOUR));
    EXPECT_TRUE(s.enabled(IDC_PREFS_COLOURS));
    EXPECT_TRUE(s.enabled(IDC_PREFS_COLOUR_CHANGE));

    // Either line of a pair shows the pair.
    HDC dc = CreateCompatibleDC(nullptr);
    for (int line : {2, 3}) {
      s.choose(IDC_PREFS_COLOURS, line);
      auto brush = reinterpret_cast<HBRUSH>(
          SendMessageA(s.page(), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                       reinterpret_cast<LPARAM>(s.item(IDC_PREFS_SAMPLE))));
      LOGBRUSH lb{};
      ASSERT_TRUE(brush && GetObjectA(brush, sizeof lb, &lb)) << line;
      EXPECT_EQ(lb.lbColor, bg);
      EXPECT_EQ(GetTextColor(dc), fg);
      EXPECT_EQ(GetBkColor(dc), bg);
    }
    DeleteDC(dc);

    // The chooser opens at the background; a red of 7 comes back.
    std::string shown;
    later([&] {
      HWND cc = GetLastActivePopup(s.hwnd);
      if (cc == s.hwnd) return;
      EXPECT_EQ(GetWindow(cc, GW_OWNER), s.hwnd);
      shown = text_of(GetDlgItem(cc, 706)) + "," + text_of(GetDlgItem(cc, 707)) + "," +
              text_of(GetDlgItem(cc, 708));
      SetDlgItemTextA(cc, 706, "7");
      SendMessageA(cc, WM_COMMAND, IDOK, 0);
    });
    s.click(IDC_PREFS_COLOUR_CHANGE);
    EXPECT_EQ(shown, std::to_string(GetRValue(bg)) + "," + std::to_string(GetGValue(bg)) + "," +
                         std::to_string(GetBValue(bg)));
    s.press(PSBTN_OK);
  }));
  EXPECT_EQ(g.UseSystemColours, 0);
  EXPECT_EQ(g.colours[core::COL_USERS_BG], RGB(7, GetGValue(bg), GetBValue(bg)));
  EXPECT_EQ(g.colours[core::COL_USERS_FG], fg);
}

// The user information dialog shows its snapshot: a peer that leaves while
// it is open can still be chosen; one that comes is not in it.
TEST_F(win32_dialogs, UserInfoKeepsItsSnapshotWhilePeersChange) {
  open();
  test::probe ann, bob, cy;
  post_identity("ann", core::STATUS_ONLINE, ann.port);
  post_identity("bob", core::STATUS_AWAY, bob.port);
  ASSERT_EQ(prog_->settings().peers.count(), 4);
  ASSERT_TRUE(in_dialog(
      CMD_USER_INFO, "User info",
      [&](HWND d) {
        EXPECT_TRUE(SendMessageA(d, WM_GETICON, ICON_BIG, 0));
        HWND names = GetDlgItem(d, IDC_INFO_NAMES);
        ASSERT_EQ(SendMessageA(names, CB_GETCOUNT, 0, 0), 2);
        EXPECT_EQ(SendMessageA(names, CB_GETCURSEL, 0, 0), 0);
        const auto fields = [&] {
          std::vector<std::string> t;
          for (int id = IDC_INFO_STATUS; id <= IDC_INFO_CLIENT; ++id)
            t.push_back(text_of(GetDlgItem(d, id)));
          return t;
        };
        const std::vector<std::string> first = fields();
        EXPECT_EQ(first, (std::vector<std::string>{"Online", "127.0.0.2", "OS ann", "info ann",
                                                   "client ann"}));
        EXPECT_EQ(SendMessageA(GetDlgItem(d, IDC_INFO_STATUS), EM_GETLIMITTEXT, 0, 0), 32);

        // ann leaves, cy comes: the main window handles both meanwhile.
        prog_->remove_aged_peer(1);
        post_identity("cy", core::STATUS_ONLINE, cy.port);
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        EXPECT_EQ(prog_->settings().peers.count(), 4);
        EXPECT_EQ(SendMessageA(names, CB_GETCOUNT, 0, 0), 2);
        SendMessageA(names, CB_SETCURSEL, 1, 0);
        SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDC_INFO_NAMES, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(names));
        EXPECT_EQ(fields()[0], "Away");
        SendMessageA(names, CB_SETCURSEL, 0, 0);
        SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDC_INFO_NAMES, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(names));
        EXPECT_EQ(fields(), first) << "the departed peer is still shown";
      },
      false));
  EXPECT_TRUE(IsWindowEnabled(w_->hwnd));

  // Opened again it shows the new state.
  ASSERT_TRUE(in_dialog(
      CMD_USER_INFO, "User info",
      [&](HWND d) {
        HWND names = GetDlgItem(d, IDC_INFO_NAMES);
        char t[32] = "";
        SendMessageA(names, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(t));
        EXPECT_STREQ(t, "cy");
      },
      false));
}

namespace {

// Whether every line of EDIT's text shows whole in its formatting rectangle.
bool lines_fit(HWND edit) {
  RECT r{};
  SendMessageA(edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r));
  HDC dc = GetDC(edit);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(edit, WM_GETFONT, 0, 0)));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  const std::string text = text_of(edit);
  bool fit = true;
  int lines = 0;
  for (std::size_t at = 0; at <= text.size(); ++lines) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    SIZE sz{};
    GetTextExtentPoint32A(dc, text.data() + at, static_cast<int>(end - at), &sz);
    fit = fit && sz.cx <= r.right - r.left;
    at = end + 2;
  }
  SelectObject(dc, old);
  ReleaseDC(edit, dc);
  return fit && lines * tm.tmHeight <= r.bottom - r.top;
}

}  // namespace

// The key field shows each peer's key state, whole; only a changed key can
// be accepted, and once the program takes it the dialog shows it trusted.
TEST_F(win32_dialogs, UserInfoShowsTheKeyAndAcceptsAChangedOne) {
  open();
  test::probe ann, bob, cy;
  post_identity("cy", core::STATUS_ONLINE, cy.port);
  post_identity("bob", core::STATUS_ONLINE, bob.port);
  post_identity("ann", core::STATUS_ONLINE, ann.port);
  core::global_var& g = prog_->settings();
  const std::string own(32, '\x11'), bobs(32, '\x22'), cys(32, '\x33');
  g.ownKey = own;
  bool changed_listed = false;
  for (int i = 0; i < g.peers.count(); ++i) {
    core::user_entry* e = g.peers[i];
    if (e->name == "bob") {
      e->key = bobs;
      e->keyTrust = core::KEY_TRUSTED;
    } else if (e->name == "cy") {
      e->key = cys;
      e->keyTrust = core::KEY_CHANGED;
      changed_listed = true;
    }
  }
  ASSERT_TRUE(changed_listed);
  // Found anew: taking the key may rebuild the entries.
  const auto trust_of = [&](const std::string& name) {
    for (int i = 0; i < g.peers.count(); ++i)
      if (!g.peers[i]->separator && g.peers[i]->name == name) return g.peers[i]->keyTrust;
    return -1;
  };
  const auto number = [&](const std::string& theirs, int lines) {
    return crypto::safety_number_lines(crypto::safety_number(own, theirs), lines, "\r\n");
  };
  ASSERT_TRUE(in_dialog(
      CMD_USER_INFO, "User info",
      [&](HWND d) {
        HWND names = GetDlgItem(d, IDC_INFO_NAMES);
        HWND key = GetDlgItem(d, IDC_INFO_KEY);
        HWND accept = GetDlgItem(d, IDC_INFO_ACCEPT_KEY);
        ASSERT_TRUE(key && accept);
        EXPECT_TRUE(GetWindowLongA(key, GWL_STYLE) & ES_READONLY);
        EXPECT_EQ(text_of(accept), "&Accept new key");
        const auto choose = [&](int i) {
          SendMessageA(names, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
          SendMessageA(d, WM_COMMAND, MAKEWPARAM(IDC_INFO_NAMES, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(names));
        };
        EXPECT_EQ(text_of(key), "None: lines travel in clear");
        EXPECT_FALSE(IsWindowEnabled(accept));
        choose(1);
        EXPECT_EQ(text_of(key), number(bobs, 3));
        EXPECT_TRUE(lines_fit(key)) << "three lines of the number show whole";
        EXPECT_FALSE(IsWindowEnabled(accept));
        SendMessageA(accept, BM_CLICK, 0, 0);
        EXPECT_EQ(text_of(key), number(bobs, 3)) << "a grey button does nothing";

        choose(2);
        char name[64] = "";
        SendMessageA(names, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(name));
        EXPECT_STREQ(name, "cy (key changed)");
        EXPECT_EQ(text_of(key), "The key changed and is not accepted\r\n" + number(cys, 2));
        EXPECT_TRUE(lines_fit(key)) << "the warning and the number show whole";
        ASSERT_TRUE(IsWindowEnabled(accept));
        SetFocus(accept);
        SendMessageA(accept, BM_CLICK, 0, 0);
        EXPECT_EQ(trust_of("cy"), core::KEY_TRUSTED) << "the program took the key";
        SendMessageA(names, CB_GETLBTEXT, 2, reinterpret_cast<LPARAM>(name));
        EXPECT_STREQ(name, "cy");
        EXPECT_EQ(SendMessageA(names, CB_GETCURSEL, 0, 0), 2);
        EXPECT_EQ(text_of(key), number(cys, 3));
        EXPECT_FALSE(IsWindowEnabled(accept));
        EXPECT_NE(GetFocus(), accept);
      },
      false));

  // Without a key of its own.
  g.ownKey.clear();
  ASSERT_TRUE(in_dialog(
      CMD_USER_INFO, "User info",
      [&](HWND d) {
        EXPECT_EQ(text_of(GetDlgItem(d, IDC_INFO_KEY)),
                  "None: lines travel in clear\r\nEncryption is off on this side");
        EXPECT_TRUE(lines_fit(GetDlgItem(d, IDC_INFO_KEY)));
      },
      false));
}

// A peer's texts in the OEM code page show as their characters, also those
// the ANSI code page lacks.
TEST_F(win32_dialogs, UserInfoShowsTheCharactersOfOemTexts) {
  if (GetOEMCP() != 437) GTEST_SKIP() << "the bytes below are those of code page 437";
  open();
  test::probe ann;
  post_identity("\xE4\xE0\xE1\xEC", core::STATUS_ONLINE, ann.port);  // Σαß∞
  ASSERT_TRUE(in_dialog(
      CMD_USER_INFO, "User info",
      [&](HWND d) {
        wchar_t name[32] = L"";
        SendDlgItemMessageW(d, IDC_INFO_NAMES, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(name));
        EXPECT_EQ(std::wstring(name), L"Σαß∞");
        EXPECT_EQ(test::wide_text_of(GetDlgItem(d, IDC_INFO_OS)), L"OS Σαß∞");
        EXPECT_EQ(test::wide_text_of(GetDlgItem(d, IDC_INFO_INFO)), L"info Σαß∞");
      },
      false));
}

// The settings file and the log keep their bytes: names and info in the OEM
// code page, file, host and proxy names and the font in the ANSI code page,
// through a showing of every page, OK and a sent line. The bytes are those
// the program wrote when its windows spoke the ANSI code page.
TEST_F(win32_dialogs, SettingsAndLogKeepTheirBytes) {
  if (GetOEMCP() != 437 || GetACP() != 1252) GTEST_SKIP() << "the bytes are those of 437 and 1252";
  char tmp[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  const std::string log =
      std::string(tmp) + "mervok-l\xF6g-" + std::to_string(GetCurrentProcessId()) + ".txt";
  DeleteFileA(log.c_str());
  const std::string oem_name = "J\x81rgen", oem_name2 = "\xE4\xE0", oem_info = "caf\x82 \xEC";
  const std::string server = "pr\xF6xy", user = "\xFCser", sound = "C:\\M\xFCll\\ding.wav",
                    face =
                        "Gr\xFC\xDF"
                        "e";
  write_ini("[Main]\r\nUserName=" + oem_name + "\r\nUserName2=" + oem_name2 +
            "\r\nUserInfo=" + oem_info + "\r\n" + loopback_hosts() +
            "IntervalBroadcast=0\r\n[Proxy]\r\nproxyServer=" + server +
            "\r\nproxyUsername=" + user +
            "\r\n[Settings]\r\nEnableMonitor=0\r\nInsertTime=0\r\nEnableLog=1\r\nLogFile=" + log +
            "\r\n[Sound]\r\nPlayFile=" + sound + "\r\n[Fonts]\r\nFacename=" + face + "\r\n");
  win32_test::open();
  prog_->settings().localAddresses.clear();
  ASSERT_TRUE(in_sheet(CMD_PREFERENCES, [](const sheet& s) {
    // Read in the ANSI code page, as the windows spoke it.
    EXPECT_EQ(s.text(IDC_PREFS_USER_NAME), "J\xFCrgen");
    EXPECT_EQ(s.text(IDC_PREFS_USER_INFO).substr(0, 5), "caf\xE9 ");
    for (int i = 1; i < desk::PAGE_COUNT; ++i) s.go(i);
    s.go(4);
    EXPECT_EQ(s.text(IDC_PREFS_PROXY_HOST), "pr\xF6xy");
    s.press(PSBTN_OK);
  }));
  test::probe ann;
  post_identity("ann", core::STATUS_ONLINE, ann.port);
  SetWindowTextW(GetDlgItem(w_->panel.hwnd, IDC_INPUT), L"Grüße, café");
  SendMessageW(w_->hwnd, WM_COMMAND, CMD_SEND_ALL, 0);
  const std::string line =
      "Gr\x81\xE1"
      "e, caf\x82";
  EXPECT_EQ(ann.receive(), "SendUserMsg\nJ\x81rgen\n" + line + '\0');

  SendMessageA(w_->hwnd, WM_CLOSE, 0, 0);
  ASSERT_FALSE(IsWindow(w_->hwnd));
  w_->hwnd = nullptr;
  prog_->close_network();
  test::ini_map ini = read_ini();
  EXPECT_EQ(ini["Main"]["UserName"], oem_name);
  EXPECT_EQ(ini["Main"]["UserName2"], oem_name2);
  EXPECT_EQ(ini["Main"]["UserInfo"], oem_info);
  EXPECT_EQ(ini["Proxy"]["proxyServer"], server);
  EXPECT_EQ(ini["Proxy"]["proxyUsername"], user);
  EXPECT_EQ(ini["Settings"]["LogFile"], log);
  EXPECT_EQ(ini["Sound"]["PlayFile"], sound);
  EXPECT_EQ(ini["Fonts"]["Facename"], face);
  std::ifstream in(log, std::ios::binary);
  const std::string logged((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  EXPECT_NE(logged.find("\r\n(J\x81rgen): " + line + "\r\n"), std::string::npos) << logged;
  DeleteFileA(log.c_str());
}

// The listing: one line per peer in list order, Online first; and the
// texts of dialogs that cannot be made.
TEST_F(win32_dialogs, ListingShowsOneLinePerPeerAndFailuresAreReported) {
  open();
  test::probe a, b, c;
  post_identity("cy", core::STATUS_DND, c.port);
  post_identity("bob", core::STATUS_AWAY, b.port);
  post_identity("ann", core::STATUS_ONLINE, a.port);
  std::string text;
  ASSERT_TRUE(in_dialog(
      CMD_PEER_LISTING, "Error log",
      [&](HWND d) {
        EXPECT_TRUE(SendMessageA(d, WM_GETICON, ICON_BIG, 0));
        text = text_of(GetDlgItem(d, IDC_LISTING_TEXT));
      },
      false));
  EXPECT_EQ(text,
            "1. ann (127.0.0.2) Online. OS ann (info ann)\r\n"
            "2. bob (127.0.0.2) Away. OS bob (info bob)\r\n"
            "3. cy (127.0.0.2) DND. OS cy (info cy)\r\n");
  EXPECT_EQ(text, desk::peer_listing_text(prog_->settings().peers));

  // An instance without the dialogs: the texts of the failures.
  struct failure {
    int command;
    const char* text;
  };
  for (const failure& f : {failure{CMD_USER_INFO, "Could not create user info dialog"},
                           failure{CMD_PEER_LISTING, "Could not create error log dialog"}}) {
    std::string asked;
    {
      // Until the command has returned: the box is modal.
      test::box_answer answer(IDOK, &asked);
      HINSTANCE inst = w_->inst;
      w_->inst = GetModuleHandleA("ntdll.dll");
      SendMessageA(w_->hwnd, WM_COMMAND, static_cast<WPARAM>(f.command), 0);
      w_->inst = inst;
    }
    EXPECT_EQ(asked, f.text);
  }
}

}  // namespace
