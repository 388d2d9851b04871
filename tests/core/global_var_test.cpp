/*
 * Covers the settings object: its defaults, the comparison of host lists, copying, change
 * detection and the colour and text conversions. The central path is an edit cycle: assign fills a
 * copy from the live object, the copy is changed, and update_from compares the two, records the
 * differences in changeFlags and then takes over the new values. Run-time state such as peers,
 * sent lines and the discovery round belongs to each object and stays out of the copying.
 */
#include "core/global_var.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

using core::global_var;
using core::ip_addr_list;

namespace {

// Replaces the whole list, so pointers to earlier entries must not be used afterwards. Only the
// name is set; the address keeps its default of 0xFFFFFFFF until a test writes one.
void set_hosts(core::ptr_array<ip_addr_list>& list, std::initializer_list<const char*> names) {
  list.clear();
  for (const char* n : names) {
    auto e = std::make_unique<ip_addr_list>();
    e->name = n;
    list.add(std::move(e));
  }
}

}  // namespace

TEST(global_var, defaults) {
  global_var g;
  EXPECT_EQ(g.UserName, "User");
  EXPECT_EQ(g.Facename, "WarpSans");
  EXPECT_EQ(g.Port, 27777);
  EXPECT_EQ(g.IntervalBroadcast, 30);
  EXPECT_EQ(g.proxyPort, 1080);
  EXPECT_EQ(g.proxyAddress, 0xFFFFFFFFu);
  EXPECT_EQ(g.relayAddress, 0xFFFFFFFFu);
  EXPECT_EQ(g.cx, 500);
  EXPECT_EQ(g.cy, 300);
  EXPECT_EQ(g.CtrlDist, 10);
  EXPECT_EQ(g.BeepFreq, 37);
  EXPECT_EQ(g.runApp, core::SHOW_NORMAL);
  EXPECT_EQ(g.EnableMonitor, 1);
  // The default depends on the platform the test is built for: 0 on Windows, 32 elsewhere.
  EXPECT_EQ(g.monitorSize, plat::is_windows_build() ? 0 : 32);
  EXPECT_EQ(g.Hosts.step(), 10);
  EXPECT_EQ(g.IgnoreHosts.step(), 10);
  EXPECT_EQ(g.peers.step(), 20);
  EXPECT_EQ(g.sentLines.step(), 100);
  EXPECT_EQ(g.localAddresses.step(), 1);
  // Colours start as the system's, already in the file's 0xRRGGBB form.
  EXPECT_EQ(g.colours[core::COL_DIALOG_BG], plat::system_colour_rgb(plat::sys_colour::button_face));
  EXPECT_EQ(g.colours[core::COL_MESSAGE_BG], plat::system_colour_rgb(plat::sys_colour::window_bg));
  ip_addr_list e;
  EXPECT_EQ(e.name, "");
  EXPECT_EQ(e.address, 0xFFFFFFFFu);
}

TEST(global_var, host_lists_equal_ignores_order_not_length) {
  global_var g;
  core::ptr_array<ip_addr_list> a(10), b(10);
  set_hosts(a, {"alpha", "10.0.0.1", "beta"});
  set_hosts(b, {"beta", "alpha", "10.0.0.1"});
  EXPECT_TRUE(g.host_lists_equal(a, b));
  set_hosts(b, {"alpha", "10.0.0.1"});
  EXPECT_FALSE(g.host_lists_equal(a, b));
  // Checked both ways round, because every name of the shorter list is found in the longer one; a
  // search from that side alone would call them equal.
  EXPECT_FALSE(g.host_lists_equal(b, a));
  set_hosts(b, {"alpha", "10.0.0.1", "Beta"});
  EXPECT_FALSE(g.host_lists_equal(a, b)) << "names compare byte for byte";
  set_hosts(a, {"alpha", "alpha"});
  set_hosts(b, {"alpha", "beta"});
  // Lengths match and each "alpha" of the first list is found in the second, so only looking from
  // the other side, or counting, reveals "beta".
  EXPECT_FALSE(g.host_lists_equal(a, b)) << "a doubled name does not hide a new one";
  EXPECT_FALSE(g.host_lists_equal(b, a));
  set_hosts(a, {});
  set_hosts(b, {});
  EXPECT_TRUE(g.host_lists_equal(a, b));
}

TEST(global_var, assign_copies_settings_but_not_run_time_lists) {
  global_var src, dst;
  set_hosts(src.Hosts, {"h1", "h2"});
  src.Hosts[0]->address = 0x0100007F;
  set_hosts(src.IgnoreHosts, {"bad"});
  src.localAddresses.add(std::make_unique<std::uint32_t>(42));
  src.Port = 1234;
  src.Status = 2;
  src.relayPort = 0x1234;
  src.relayAddress = 0x0200007F;
  src.osDescription = "Some OS";
  src.programDir = "/opt/mervok/";
  src.sentLinePos = 7;
  src.Facename = "Sans";
  src.proxyAddress = 7;
  src.clientVersion = "other";
  src.changeFlags = 0x3FF;
  src.colours[3] = 0x123456;
  src.sentLines.add(std::make_unique<std::string>("hello"));
  src.offlineIndex = 4;
  src.discoveryRound = 2;
  // Differs from the source's 2, so that a copied counter would show up in the last check.
  dst.discoveryRound = 9;
  auto peer = std::make_unique<core::user_entry>();
  src.peers.add(std::move(peer));
  // Three old entries against two new ones: a count of 2 afterwards proves that the list was
  // replaced, neither appended to nor overwritten only in part.
  set_hosts(dst.Hosts, {"old1", "old2", "old3"});

  dst.assign(src);
  ASSERT_EQ(dst.Hosts.count(), 2);
  EXPECT_EQ(dst.Hosts[1]->name, "h2");
  EXPECT_EQ(dst.Hosts[0]->address, 0x0100007Fu);
  // This compares the pointers, not the contents. Entries are handed to a list as unique_ptr, so
  // each list needs objects of its own.
  EXPECT_NE(dst.Hosts[0], src.Hosts[0]) << "deep copy";
  EXPECT_EQ(dst.IgnoreHosts.count(), 1);
  ASSERT_EQ(dst.localAddresses.count(), 1);
  EXPECT_EQ(*dst.localAddresses[0], 42u);
  EXPECT_EQ(dst.Port, 1234);
  EXPECT_EQ(dst.Status, 2);
  EXPECT_EQ(dst.relayPort, 0x1234);
  EXPECT_EQ(dst.relayAddress, 0x0200007Fu);
  EXPECT_EQ(dst.osDescription, "Some OS");
  EXPECT_EQ(dst.programDir, "/opt/mervok/");
  EXPECT_EQ(dst.Facename, "Sans");
  // The position counts within sentLines, which is not copied either; taking over 7 would point
  // past the end of an empty history.
  EXPECT_EQ(dst.sentLinePos, 0) << "the input history stays";
  EXPECT_EQ(dst.colours[3], 0x123456u);
  // Here dst still has its own default although the source held 7. The client version and the
  // change flags below are likewise left alone.
  EXPECT_EQ(dst.proxyAddress, 0xFFFFFFFFu);
  EXPECT_EQ(dst.clientVersion, "");
  EXPECT_EQ(dst.changeFlags, 0u);
  EXPECT_EQ(dst.sentLines.count(), 0);
  EXPECT_EQ(dst.peers.count(), 0);
  EXPECT_EQ(dst.offlineIndex, 0) << "the live list's own";
  EXPECT_EQ(dst.discoveryRound, 9) << "the round counter only grows";
}

TEST(global_var, assign_keeps_which_name_is_in_use) {
  struct row {
    // The active name has to come through as it was in the source. In the last row the empty
    // second name is the one in use, and it must not fall back to "ann".
    const char *name1, *name2, *active;
    const char* expected;
  } rows[] = {
      {"ann", "bob", "ann", "ann"},
      {"ann", "bob", "bob", "bob"},
      {"same", "same", "same", "same"},
      {"ann", "", "", ""},
  };
  for (const auto& r : rows) {
    global_var src, dst;
    src.UserName = r.name1;
    src.UserName2 = r.name2;
    src.activeUserName = r.active;
    dst.assign(src);
    EXPECT_EQ(dst.activeUserName, r.expected) << r.name1 << "/" << r.name2 << "/" << r.active;
  }
}

TEST(global_var, update_from_sets_the_change_bits) {
  // change edits the copy and live_before edits the live object, so a row can give the two sides
  // different starting lists. bits is the entire expected mask.
  struct row {
    const char* what;
    void (*change)(global_var&);
    std::uint32_t bits;
    // The default does nothing, which lets rows that need no special live state leave the member
    // out.
    void (*live_before)(global_var&) = [](global_var&) {};
  } rows[] = {
      {"nothing", [](global_var&) {}, 0},
      {"UserName", [](global_var& g) { g.UserName = "x"; }, 0x001},
      {"UserName2", [](global_var& g) { g.UserName2 = "x"; }, 0x001},
      {"CtrlDist", [](global_var& g) { g.CtrlDist = 20; }, 0x002},
      {"ShowMenu", [](global_var& g) { g.ShowMenu = 0; }, 0x004},
      {"EnableLog", [](global_var& g) { g.EnableLog = 1; }, 0x008},
      {"EnableMonitor", [](global_var& g) { g.EnableMonitor = 0; }, 0x010},
      {"monitorSize", [](global_var& g) { g.monitorSize = 64; }, 0x010},
      {"IntervalBroadcast", [](global_var& g) { g.IntervalBroadcast = 0; }, 0x020},
      {"Hosts", [](global_var& g) { set_hosts(g.Hosts, {"h"}); }, 0x040},
      {"IgnoreHosts", [](global_var& g) { set_hosts(g.IgnoreHosts, {"h"}); }, 0x080},
      {"enableProxy", [](global_var& g) { g.enableProxy = 1; }, 0x100},
      {"proxyServer", [](global_var& g) { g.proxyServer = "s"; }, 0x200},
      {"proxyPort alone", [](global_var& g) { g.proxyPort = 1081; }, 0x200},
      {"proxyUsername", [](global_var& g) { g.proxyUsername = "u"; }, 0x200},
      {"proxyPassword", [](global_var& g) { g.proxyPassword = "p"; }, 0x200},
      {"unwatched field", [](global_var& g) { g.PopUp = 2; }, 0},
      {"unwatched colour, port and status",
       [](global_var& g) {
         // Flipping a bit makes the colour differ whatever the system's own colour is; a fixed
         // value might happen to equal it.
         g.colours[0] ^= 1;
         g.Port = 1;
         g.Status = 1;
         g.savePosAndSize = 0;
       },
       0},
      {"two groups",
       [](global_var& g) {
         // One bit from each group: 0x001 | 0x100 = 0x101.
         g.UserName = "y";
         g.enableProxy = 1;
       },
       0x101},
      // The names decide their bit together, and so do the four proxy fields.
      {"both names",
       [](global_var& g) {
         g.UserName = "a";
         g.UserName2 = "b";
       },
       0x001},
      {"names swapped",
       [](global_var& g) {
         // "User" is the default first name. Each name is compared with its own field, so moving
         // it to the other one counts as a change, unlike reordering hosts.
         g.UserName2 = "User";
         g.UserName = "";
       },
       0x001},
      {"all four proxy fields",
       [](global_var& g) {
         g.proxyServer = "s";
         g.proxyPort = 1;
         g.proxyUsername = "u";
         g.proxyPassword = "p";
       },
       0x200},
      {"monitor and its size",
       [](global_var& g) {
         g.EnableMonitor = 0;
         g.monitorSize = 1;
       },
       0x010},
      {"Hosts in another order",
       [](global_var& g) {
         set_hosts(g.Hosts, {"b", "a"});
       },
       0,
       [](global_var& g) {
         set_hosts(g.Hosts, {"a", "b"});
       }},
      {"IgnoreHosts in another order",
       [](global_var& g) {
         set_hosts(g.IgnoreHosts, {"b", "a"});
       },
       0,
       [](global_var& g) {
         set_hosts(g.IgnoreHosts, {"a", "b"});
       }},
      {"Hosts with other addresses",
       [](global_var& g) {
         set_hosts(g.Hosts, {"a"});
         // The live entry still has the default address. Only names are compared, so a differing
         // address sets no bit.
         g.Hosts[0]->address = 0x0100007F;
       },
       0, [](global_var& g) { set_hosts(g.Hosts, {"a"}); }},
      {"Hosts of one name more",
       [](global_var& g) {
         set_hosts(g.Hosts, {"a", "a"});
       },
       0x040, [](global_var& g) { set_hosts(g.Hosts, {"a"}); }},
      {"Hosts renamed", [](global_var& g) { set_hosts(g.Hosts, {"A"}); }, 0x040,
       [](global_var& g) { set_hosts(g.Hosts, {"a"}); }},
  };
  for (const auto& r : rows) {
    global_var live, copy;
    live.changeFlags = 0xFFFF;  // stale bits must go
    // The copy is taken before either side is edited, so the two differ only in what the row
    // changes. The stale flags stay behind in live, since assign does not copy them.
    copy.assign(live);
    r.live_before(live);
    r.change(copy);
    live.update_from(copy);
    EXPECT_EQ(live.changeFlags, r.bits) << r.what;
  }
}

// The comparison has to come first: once the values are assigned both sides are equal, and no bit
// would ever be set.
TEST(global_var, update_from_assigns_after_comparing) {
  global_var live, copy;
  copy.assign(live);
  set_hosts(copy.Hosts, {"b", "a"});
  set_hosts(live.Hosts, {"a", "b"});
  copy.CtrlDist = 33;
  live.update_from(copy);
  EXPECT_EQ(live.changeFlags, 0x002u) << "same host names in another order are no change";
  EXPECT_EQ(live.CtrlDist, 33);
  // The new order is taken over even though it raised no bit, so an unset bit does not mean that
  // the list is untouched.
  EXPECT_EQ(live.Hosts[0]->name, "b");
}

TEST(global_var, colour_swap_exchanges_red_and_blue) {
  EXPECT_EQ(core::swap_rgb(0x00FF0000u), 0x000000FFu);
  // Red 0x12 and blue 0x56 trade places while green 0x34 stays in the middle.
  EXPECT_EQ(core::swap_rgb(0x00123456u), 0x00563412u);
  // The top byte 0xAB is dropped, so swapping twice restores only the lower 24 bits.
  EXPECT_EQ(core::swap_rgb(core::swap_rgb(0xAB123456u)), 0x00123456u);
}

TEST(global_var, oem_conversion_round_trips_the_four_texts) {
  global_var g;
  g.UserName = "J\x94rg";  // o-umlaut in code pages 437 and 850
  g.UserName2 = "plain";
  g.UserInfo = "caf\x82";
  g.osDescription = "OS";
  g.to_ansi();
  // Plain ASCII has the same bytes in both character sets, so this text must pass through
  // unchanged.
  EXPECT_EQ(g.UserName2, "plain");
  // Shows that to_ansi really altered the byte; without this check, two conversions that did
  // nothing would pass the round trip.
  EXPECT_NE(g.UserName, "J\x94rg");
  g.to_oem();
  EXPECT_EQ(g.UserName, "J\x94rg");
  EXPECT_EQ(g.UserInfo, "caf\x82");
  EXPECT_EQ(g.osDescription, "OS");
}
