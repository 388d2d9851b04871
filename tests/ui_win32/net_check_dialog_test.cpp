// Mervok.exe's network check dialog in this process, opened from the menu
// command and driven from inside its modal loop: the report follows the
// answers of a peer on loopback, "Check again" runs it anew, the dialog
// grows and "Close" ends it.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "arrive.h"
#include "core/ids.h"
#include "net/datagram.h"
#include "platform/socket.h"
#include "udp_probe.h"
#include "ui_win32/main_window.h"
#include "win32_fixture.h"

namespace {

using test::text_of;

std::function<void()>& queued() {
  static std::function<void()> f;
  return f;
}
void CALLBACK run_queued(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  std::function<void()> f = std::move(queued());
  if (f) f();
}

// An old peer on loopback: it answers a query with its identity when told
// to.
struct old_peer {
  test::probe sock;
  std::uint16_t port = sock.port;  // host order
  bool take_query(bool answer) {
    char buf[1100];
    std::uint32_t from = 0;
    std::uint16_t from_port = 0;
    const int n = plat::udp_receive(sock.s, buf, sizeof buf, from, from_port, 2000);
    if (n < 0 || std::string(buf, static_cast<std::size_t>(n)) != net::build_query()) return false;
    if (answer) {
      const std::string id = net::build_identity("olga", "OS", 0, "i", "c");
      plat::udp_send_to(sock.s, from, from_port, id.data(), id.size());
    }
    return true;
  }
};

class win32_net_check : public test::win32_test {
 protected:
  void open() {
    write_ini(loopback_hosts() + "IntervalBroadcast=0\r\n[Settings]\r\nEnableMonitor=0\r\n");
    win32_test::open();
  }
};

TEST_F(win32_net_check, TheReportFollowsTheAnswersRunsAgainAndGrows) {
  open();
  old_peer olga;
  // Under Wine every datagram on loopback comes from 127.0.0.1, the
  // window's own address, whose datagrams it drops: its receiver is told
  // of none.
  prog_->settings().localAddresses.clear();
  prog_->network().publish_view(prog_->settings());
  test::arrive(*prog_, "SendUserId\nolga\nOS\n0\ni\nc" + std::string(1, '\0'), "127.0.0.1",
               plat::to_net16(olga.port));
  pump(50);
  ASSERT_EQ(prog_->settings().peers.count(), 3);
  char item[64] = "";
  GetMenuStringA(w_->menu, CMD_NET_CHECK, item, sizeof item, MF_BYCOMMAND);
  EXPECT_STREQ(item, "&Network check...");

  const std::string olga_at = "olga (127.0.0.1:" + std::to_string(olga.port) + ")";
  bool seen = false;
  HWND dialog = nullptr;
  queued() = [&] {
    HWND d = w_->net_check_dialog;
    ASSERT_TRUE(d);
    dialog = d;
    seen = true;
    char caption[64] = "";
    GetWindowTextA(d, caption, sizeof caption);
    EXPECT_STREQ(caption, "Network check");
    EXPECT_TRUE(GetWindowLongA(d, GWL_STYLE) & WS_THICKFRAME) << "it can be resized";
    HWND text = GetDlgItem(d, IDC_CHECK_TEXT);
    EXPECT_TRUE(GetWindowLongA(text, GWL_STYLE) & ES_READONLY);
    const auto report = [&] { return text_of(text); };
    const auto done = [&] { return report().rfind("Done", 0) == 0; };
    EXPECT_EQ(report().rfind("Checking", 0), 0u) << report();
    EXPECT_NE(report().find(olga_at + ": no answer yet"), std::string::npos) << report();

    // Answered while the dialog's own loop runs.
    EXPECT_TRUE(olga.take_query(true));
    EXPECT_TRUE(pump_until(done, 10000)) << report();
    EXPECT_NE(report().find(olga_at + ": answered in "), std::string::npos) << report();
    EXPECT_NE(report().find("\r\n"), std::string::npos);

    SendDlgItemMessageA(d, IDC_CHECK_AGAIN, BM_CLICK, 0, 0);
    EXPECT_EQ(report().rfind("Checking", 0), 0u) << report();
    EXPECT_TRUE(olga.take_query(false));
    EXPECT_TRUE(pump_until(done, 10000)) << report();
    EXPECT_NE(report().find(olga_at + ": no answer within 2 s"), std::string::npos) << report();
    // The window hears itself here, so something answers.
    EXPECT_NE(report().find("olga did not answer"), std::string::npos) << report();

    // Larger: the report grows, the buttons stay at the bottom right.
    RECT before{}, after{}, close{}, dlg{};
    GetWindowRect(text, &before);
    GetWindowRect(d, &dlg);
    SetWindowPos(d, nullptr, 0, 0, dlg.right - dlg.left + 200, dlg.bottom - dlg.top + 100,
                 SWP_NOMOVE | SWP_NOZORDER);
    GetWindowRect(text, &after);
    EXPECT_EQ(after.right - after.left, before.right - before.left + 200);
    EXPECT_EQ(after.bottom - after.top, before.bottom - before.top + 100);
    GetWindowRect(GetDlgItem(d, IDCANCEL), &close);
    GetClientRect(d, &dlg);
    POINT corner{dlg.right, dlg.bottom};
    ClientToScreen(d, &corner);
    EXPECT_LT(corner.x - close.right, 20);
    EXPECT_LT(corner.y - close.bottom, 20);

    SendDlgItemMessageA(d, IDCANCEL, BM_CLICK, 0, 0);
  };
  SetTimer(nullptr, 0, 100, run_queued);
  SendMessageA(w_->hwnd, WM_COMMAND, CMD_NET_CHECK, 0);
  EXPECT_TRUE(seen);
  EXPECT_FALSE(IsWindow(dialog)) << "Close ended it";
  EXPECT_EQ(w_->net_check_dialog, nullptr);
  EXPECT_FALSE(prog_->network_check().running());
}

}  // namespace
