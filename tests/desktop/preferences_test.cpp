// The preferences editor both desktop programs show: the working copy, the
// fields, list and colour editing, what accepting changes, and the texts of
// the user information dialog and the peer listing.
#include "desktop/preferences.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "app_fixture.h"
#include "core/ids.h"
#include "core/settings_table.h"
#include "crypto/fingerprint.h"
#include "desktop/info_texts.h"
#include "desktop/menus.h"
#include "net/datagram.h"
#include "platform/platform.h"

namespace {

using core::global_var;
using desk::pref_action;
using desk::preferences;
using desk::prefs_build;

// Drives the preferences editor without a window and checks what it leaves in the live settings.
// An editor takes the live settings and a working copy, is opened, has its pages shown and its
// fields edited, and is then accepted or cancelled. The sheet for Windows accepts with ok() and
// the mervok2 notebook with close(); both return the change bits that the rest of the program acts
// on. Later tests cover the user information and peer listing texts built from the peer list, and
// the last ones accept and cancel inside a running program with its network open.
constexpr int MAIN = 0, MAIN3 = 2, NETWORK = 3, PROXY = 4, IGNORE = 5, SOUND = 6, COLOUR = 7;

void add_host(core::ptr_array<core::ip_addr_list>& l, const char* name, std::uint32_t addr) {
  l.add(std::make_unique<core::ip_addr_list>(core::ip_addr_list{name, addr}));
}

// The rows of the settings table whose values differ between A and B.
std::vector<std::string> differing(const global_var& a, const global_var& b) {
  std::vector<std::string> out;
  // Walking the table means a new row is compared without a change here, as long as its kind has a
  // case below. The keys come out in table order, which the expected lists must follow.
  for (const core::setting& s : core::settings_table()) {
    bool differs = false;
    switch (s.kind) {
      case core::setting_kind::flag:
      case core::setting_kind::number:
      case core::setting_kind::show_state: differs = s.as_int(a) != s.as_int(b); break;
      case core::setting_kind::small: differs = s.as_short(a) != s.as_short(b); break;
      case core::setting_kind::port: differs = s.as_u16(a) != s.as_u16(b); break;
      case core::setting_kind::address: differs = s.as_u32(a) != s.as_u32(b); break;
      case core::setting_kind::text:
      case core::setting_kind::password: differs = s.as_text(a) != s.as_text(b); break;
      case core::setting_kind::colour_slot: differs = s.as_colour(a) != s.as_colour(b); break;
      case core::setting_kind::hosts: {
        const auto &x = s.as_hosts(a), &y = s.as_hosts(b);
        differs = x.count() != y.count();
        // The indexes stay valid because the loop runs only when both counts are equal. Order
        // matters here, unlike for the editor's change bits.
        for (int i = 0; !differs && i < x.count(); ++i)
          differs = x[i]->name != y[i]->name || x[i]->address != y[i]->address;
        break;
      }
      // Only the number of addresses is compared, not their values.
      case core::setting_kind::addresses:
        differs = s.as_addresses(a).count() != s.as_addresses(b).count();
        break;
      // A code page row is never reported as different.
      case core::setting_kind::code_page: break;
    }
    if (differs) out.push_back(s.key);
  }
  // The change bits are not taken from a table row here, so they are compared by hand and come
  // last.
  if (a.changeFlags != b.changeFlags) out.push_back("changeFlags");
  return out;
}

// Live settings that are not the defaults anywhere, the hosts resolved.
void fill_live(global_var& g) {
  g.clientVersion = "Mervok v2.3";
  g.programDir = "/somewhere/";
  g.osDescription = "Linux 6.1";
  g.UserName = "ann";
  g.UserName2 = "anna";
  g.activeUserName = "ann";
  g.UserInfo = "desk 4";
  g.CtrlDist = 12;
  g.IntervalBroadcast = 60;
  g.LogFile = "chat.log";
  g.EnableLog = 1;
  g.proxyServer = "relay";
  g.proxyPort = 1081;
  g.proxyPassword = "secret";
  g.BeepFreq = 440;
  g.BeepTime = 20;
  g.PlayFile = "ding.wav";
  g.UseSystemColours = 0;
  g.x = 40;
  g.Port = 27999;
  // Each slot gets its own grey, so a mixed-up pair shows. A grey has three equal bytes and reads
  // the same in either colour byte order.
  for (int i = 0; i < core::COLOUR_COUNT; ++i)
    g.colours[i] = 0x010101u * static_cast<unsigned>(i + 1);
  add_host(g.Hosts, "10.0.0.1", plat::parse_dotted("10.0.0.1"));
  add_host(g.Hosts, "gateway", plat::parse_dotted("10.0.0.254"));
  add_host(g.IgnoreHosts, "10.0.0.9", plat::parse_dotted("10.0.0.9"));
  g.localAddresses.add(std::make_unique<std::uint32_t>(plat::parse_dotted("10.0.0.5")));
}

// LIVE is what the program uses, COPY is the editor's working copy, and BEFORE keeps the starting
// values for comparison. The editor works on LIVE and COPY by reference, so the fixture has to
// outlive it.
struct prefs : ::testing::Test {
  global_var live, copy, before;
  void SetUp() override {
    fill_live(live);
    before.assign(live);
    before.clientVersion = live.clientVersion;
  }
  // An editor opened with every page shown, as a user who looks at all of them.
  std::unique_ptr<preferences> open_all(prefs_build b) {
    auto p = std::make_unique<preferences>(live, copy, b);
    // Opening comes before any page is shown. Showing all pages matters for the sheet, which
    // writes back only the pages that were shown.
    p->open();
    for (int i = 0; i < desk::PAGE_COUNT; ++i) p->show_page(i);
    return p;
  }
};

}  // namespace

TEST_F(prefs, nine_pages_with_each_programs_differences) {
  for (prefs_build b : {prefs_build::win32, prefs_build::pm}) {
    // W picks the expectation wherever the two programs differ.
    const bool w = b == prefs_build::win32;
    auto pages = desk::preference_pages(b, "Mervok v2.3");
    ASSERT_EQ(pages.size(), 9u);
    // The page ids are spaced ten apart, in the order of the list.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(pages[i].id, IDD_PREFS_FIRST + 10 * i);
    EXPECT_EQ(pages[5].name, w ? "Ignore" : "~Ignore list");
    preferences e(live, copy, b);
    // Mervok.exe's tray list, mervok2's monitor size.
    const desk::pref_field* f1026 = e.field(IDC_PREFS_MONITOR);
    // One control id has two meanings: on Windows a choice that is always greyed and edits no row,
    // in mervok2 a number field for monitorSize.
    ASSERT_NE(f1026, nullptr);
    EXPECT_EQ(f1026->kind, w ? desk::field_kind::choice : desk::field_kind::number);
    EXPECT_EQ(f1026->always_disabled, w);
    EXPECT_EQ(f1026->row, w ? nullptr : core::setting_row("monitorSize"));
    EXPECT_EQ(e.field(IDC_PREFS_WINDOW_COLOUR) != nullptr, w) << "UseColorWindow only in the sheet";
    EXPECT_EQ(e.field(IDC_PREFS_BEEP_TIME)->max, w ? 32767 : 60000);
    EXPECT_EQ(e.field(IDC_PREFS_BEEP_FREQ)->typed, w) << "mervok2's spin buttons take arrows only";
    EXPECT_TRUE(e.field(IDC_PREFS_PROXY_PORT)->typed) << "except the proxy port";
    EXPECT_EQ(desk::plain_label(e.field(IDC_PREFS_HOST_DEL)->label), w ? "Del" : "Delete");
    EXPECT_EQ(desk::label_text(e.field(IDC_PREFS_HOST_ADD)->label, '&'), "&Add");
    EXPECT_EQ(e.field(IDC_PREFS_VERSION)->label, "Mervok v2.3");
    // Only the notebook has page numbers and major tabs. The first two tabs hold three pages each;
    // the remaining pages stand alone and have no page number.
    if (!w) {
      std::vector<std::string> status, tabs;
      for (const auto& p : pages) {
        status.push_back(p.status);
        if (p.starts_tab) tabs.push_back(p.major_tab);
      }
      EXPECT_EQ(status, (std::vector<std::string>{"Page 1 of 3", "Page 2 of 3", "Page 3 of 3",
                                                  "Page 1 of 3", "Page 2 of 3", "Page 3 of 3", "",
                                                  "", ""}));
      EXPECT_EQ(tabs, desk::major_tabs());
    }
  }
  // The About command opens the same editor, only on its last page.
  EXPECT_EQ(desk::start_page(CMD_PREFERENCES), 0);
  EXPECT_EQ(desk::start_page(CMD_ABOUT), 8);
}

// Every field that edits a setting names its row, of a kind the control
// can hold; the characters and spin ranges are the row's (mervok2's longer
// beep time aside), and a choice offers the values the load takes.
TEST(prefs_fields, each_field_names_a_row_of_its_kind) {
  using K = core::setting_kind;
  for (prefs_build b : {prefs_build::win32, prefs_build::pm}) {
    for (const desk::pref_page& page : desk::preference_pages(b, "Mervok v2.3"))
      for (const desk::pref_field& f : page.fields) {
        // Static texts may have id 0, so their label names them in a failure instead.
        SCOPED_TRACE(f.id ? std::to_string(f.id) : f.label);
        const core::setting* r = f.row;
        // Kinds without a row, and choices, are settled entirely in this first switch: their
        // "continue" moves on to the next field. Only fields that must have a row reach the second
        // switch.
        switch (f.kind) {
          case desk::field_kind::static_text:
          case desk::field_kind::link: EXPECT_EQ(r, nullptr); continue;
          case desk::field_kind::choice:
            if (f.always_disabled) {
              EXPECT_EQ(r, nullptr) << "the System tray list edits nothing";
              continue;
            }
            ASSERT_NE(r, nullptr);
            EXPECT_TRUE(r->kind == K::small || r->kind == K::number);
            EXPECT_EQ(r->rule, core::setting_rule::in_range);
            EXPECT_EQ(r->min, 0);
            // A choice stores the index of its line, so the allowed range has to be 0 to one less
            // than the number of lines. Three encryption lines need a maximum of 2. A line added
            // without raising the row's maximum fails here.
            EXPECT_EQ(r->max + 1, static_cast<long long>(f.lines.size()));
            continue;
          default: ASSERT_NE(r, nullptr) << "a key that is no row"; break;
        }
        switch (f.kind) {
          case desk::field_kind::check: EXPECT_EQ(r->kind, K::flag); break;
          case desk::field_kind::text: EXPECT_EQ(r->kind, K::text); break;
          case desk::field_kind::password: EXPECT_EQ(r->kind, K::password); break;
          case desk::field_kind::number:
            EXPECT_TRUE(r->kind == K::number || r->kind == K::port);
            EXPECT_EQ(f.min, r->spin_min);
            // mervok2's beep time runs to 60000 where the row says 32767, the one range that is
            // not taken from the row.
            if (!(b == prefs_build::pm && f.id == IDC_PREFS_BEEP_TIME)) {
              EXPECT_EQ(f.max, r->spin_max);
            }
            EXPECT_LT(f.min, f.max);
            break;
          case desk::field_kind::colour_list:
          case desk::field_kind::sample:
            EXPECT_EQ(r->kind, K::colour_slot);
            // The colour list and the sample cover all the slots but name only the first row.
            EXPECT_EQ(r->index, 0) << "the first of the eight";
            break;
          case desk::field_kind::button:
            // A button points at the data it changes: the colour button at a colour slot, the add,
            // change and delete buttons at their host list.
            EXPECT_EQ(r->kind, f.action == pref_action::edit_colour ? K::colour_slot : K::hosts);
            break;
          default: EXPECT_EQ(r->kind, K::hosts); break;
        }
        // Only fields that take typed characters have a length limit; the other kinds must leave
        // it at 0.
        const bool edits =
            f.kind == desk::field_kind::text || f.kind == desk::field_kind::password ||
            f.kind == desk::field_kind::number || f.kind == desk::field_kind::list_entry;
        EXPECT_EQ(f.limit, edits ? r->edit_chars : 0);
      }
  }

  // What the controls take, as before the rows held it.
  struct limit_case {
    // A limit of 0 means the field does not cut what is typed, and a minimum and maximum of 0 mean
    // that it has no range.
    prefs_build build;
    int id;
    int limit;
    long long min, max;
  };
  const prefs_build W = prefs_build::win32, P = prefs_build::pm;
  const limit_case cases[] = {
      {W, IDC_PREFS_CTRL_DIST, 2, 0, 50},     {W, IDC_PREFS_USER_NAME, 15, 0, 0},
      {W, IDC_PREFS_USER_NAME2, 15, 0, 0},    {W, IDC_PREFS_USER_INFO, 80, 0, 0},
      {W, IDC_PREFS_LOG_FILE, 512, 0, 0},     {P, IDC_PREFS_MONITOR, 0, 10, 100},
      {W, IDC_PREFS_INTERVAL, 0, 0, 3600},    {W, IDC_PREFS_HOST, 255, 0, 0},
      {W, IDC_PREFS_PROXY_HOST, 255, 0, 0},   {W, IDC_PREFS_PROXY_PORT, 5, 0, 65535},
      {W, IDC_PREFS_PROXY_USER, 255, 0, 0},   {W, IDC_PREFS_PROXY_PASSWORD, 255, 0, 0},
      {W, IDC_PREFS_IGNORE_HOST, 255, 0, 0},  {W, IDC_PREFS_WAVE_FILE, 0, 0, 0},
      {W, IDC_PREFS_BEEP_FREQ, 0, 37, 32767}, {W, IDC_PREFS_BEEP_TIME, 0, 0, 32767},
      {P, IDC_PREFS_BEEP_TIME, 0, 0, 60000},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.id);
    global_var l, w;
    // The fields are known from construction, so they can be looked up without opening the editor.
    const preferences e(l, w, c.build);
    const desk::pref_field* f = e.field(c.id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->limit, c.limit);
    EXPECT_EQ(f->min, c.min);
    EXPECT_EQ(f->max, c.max);
  }
  // The wave file field itself has no limit; the cut to 511 characters happens when the value is
  // written back.
  EXPECT_EQ(core::setting_row("PlayFile")->kept_chars, 511) << "read back into a path buffer";
}

// Each case edits one thing through the fields, accepts, and gets these bits.
TEST_F(prefs, change_flags_by_what_was_edited) {
  // BITS is the exact expected value, so an unwanted extra bit fails as well. An edit that expects
  // 0 may still change a setting; it only raises no flag.
  struct edit_case {
    const char* what;
    prefs_build build;
    std::function<void(preferences&)> edit;
    std::uint32_t bits;
  };
  const prefs_build W = prefs_build::win32, P = prefs_build::pm;
  const edit_case cases[] = {
      {"nothing, every page shown", W, [](preferences&) {}, 0},
      {"nothing in the notebook", P, [](preferences&) {}, 0},
      {"first name", W, [](preferences& e) { e.set_text(IDC_PREFS_USER_NAME, "annie"); },
       core::CHANGE_USERNAMES},
      {"second name", P, [](preferences& e) { e.set_text(IDC_PREFS_USER_NAME2, ""); },
       core::CHANGE_USERNAMES},
      {"user info has no bit", W, [](preferences& e) { e.set_text(IDC_PREFS_USER_INFO, "away"); },
       0},
      {"control distance", W, [](preferences& e) { e.step(IDC_PREFS_CTRL_DIST, 1); },
       core::CHANGE_CTRLDIST},
      {"menu", W, [](preferences& e) { e.set_value(IDC_PREFS_SHOW_MENU, 0); },
       core::CHANGE_SHOWMENU},
      {"log switch", W, [](preferences& e) { e.set_value(IDC_PREFS_ENABLE_LOG, 0); },
       core::CHANGE_ENABLELOG},
      {"log file alone", W, [](preferences& e) { e.set_text(IDC_PREFS_LOG_FILE, "other.log"); }, 0},
      {"monitor", W, [](preferences& e) { e.set_value(IDC_PREFS_ENABLE_MONITOR, 0); },
       core::CHANGE_MONITOR},
      {"monitor size", P, [](preferences& e) { e.step(IDC_PREFS_MONITOR, 1); },
       core::CHANGE_MONITOR},
      {"interval", P, [](preferences& e) { e.step(IDC_PREFS_INTERVAL, -1); },
       core::CHANGE_INTERVAL},
      {"encryption in the sheet", W, [](preferences& e) { e.set_value(IDC_PREFS_ENCRYPTION, 2); },
       core::CHANGE_ENCRYPTION},
      {"encryption in the notebook", P,
       [](preferences& e) { e.set_value(IDC_PREFS_ENCRYPTION, 0); }, core::CHANGE_ENCRYPTION},
      {"hosts in another order", W,
       [](preferences& e) {
         // Selecting copies the line into the field and deleting leaves it there, so adding puts
         // the same name at the end. The list now reads gateway, 10.0.0.1. The names are the same
         // as before, so CHANGE_HOSTS stays off.
         e.select(IDC_PREFS_HOSTS, 0);
         e.press(IDC_PREFS_HOST_DEL);  // del 10.0.0.1, the field keeps it
         e.press(IDC_PREFS_HOST_ADD);  // and add it at the end
       },
       0},
      {"a host renamed", W,
       [](preferences& e) {
         e.select(IDC_PREFS_HOSTS, 1);
         e.set_text(IDC_PREFS_HOST, "router");
         e.press(IDC_PREFS_HOST_CHANGE);
       },
       core::CHANGE_HOSTS},
      {"ignore list grows", P,
       [](preferences& e) {
         // One added name is enough to raise the bit; the name need not be resolved first.
         e.set_text(IDC_PREFS_IGNORE_HOST, "10.0.0.8");
         e.press(IDC_PREFS_IGNORE_ADD);
       },
       core::CHANGE_IGNOREHOSTS},
      {"ignore switch has no bit", W,
       [](preferences& e) { e.set_value(IDC_PREFS_ENABLE_IGNORE, 1); }, 0},
      {"proxy switch", W, [](preferences& e) { e.set_value(IDC_PREFS_ENABLE_PROXY, 1); },
       core::CHANGE_ENABLEPROXY},
      {"proxy port alone", W, [](preferences& e) { e.set_text(IDC_PREFS_PROXY_PORT, "1082"); },
       core::CHANGE_PROXY},
      {"proxy password", P, [](preferences& e) { e.set_text(IDC_PREFS_PROXY_PASSWORD, "other"); },
       core::CHANGE_PROXY},
      {"sound and colours have none", W,
       [](preferences& e) {
         // Device, frequency, one colour and the system colour switch are all changed at once, and
         // none of them has a bit.
         e.set_value(IDC_PREFS_SOUND_DEVICE, 2);
         e.step(IDC_PREFS_BEEP_FREQ, 1);
         e.select(IDC_PREFS_COLOURS, 2);
         e.set_colour(0x123456);
         e.set_value(IDC_PREFS_SYSTEM_COLOURS, 1);
       },
       0},
  };
  for (const edit_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from its own settings, so no edit or flag carries over. They are declared
    // before the editor because it refers to them.
    global_var l, w;
    fill_live(l);
    preferences e(l, w, c.build);
    e.open();
    for (int i = 0; i < desk::PAGE_COUNT; ++i) e.show_page(i);
    c.edit(e);
    // The sheet is accepted by ok() and the notebook by close().
    EXPECT_EQ(c.build == W ? e.ok() : e.close(), c.bits);
    // The bits are also left in the live settings, not only returned.
    EXPECT_EQ(l.changeFlags, c.bits);
  }
}

// The edits go to the fields and the working copy only. Even values that accepting would cut, such
// as the port 99999, must leave no trace in the live settings.
TEST_F(prefs, cancel_after_editing_every_page_leaves_everything) {
  auto e = open_all(prefs_build::win32);
  e->set_value(IDC_PREFS_SAVE_PLACE, 0);
  e->step(IDC_PREFS_CTRL_DIST, -1);
  e->set_text(IDC_PREFS_USER_NAME, "zed");
  e->set_text(IDC_PREFS_USER_NAME2, "");
  e->set_value(IDC_PREFS_SCROLL_BAR, 0);
  e->set_value(IDC_PREFS_POP_UP, 2);
  e->set_text(IDC_PREFS_LOG_FILE, "x.log");
  e->step(IDC_PREFS_INTERVAL, 1);
  e->select(IDC_PREFS_HOSTS, 0);
  e->press(IDC_PREFS_HOST_DEL);
  e->set_value(IDC_PREFS_ENABLE_PROXY, 1);
  e->set_text(IDC_PREFS_PROXY_PORT, "99999");
  e->set_text(IDC_PREFS_IGNORE_HOST, "1.2.3.4");
  e->press(IDC_PREFS_IGNORE_ADD);
  e->set_value(IDC_PREFS_PLAY_SOUND, 1);
  e->select(IDC_PREFS_COLOURS, 0);
  e->set_colour(0xABCDEF);
  e->set_value(IDC_PREFS_SYSTEM_COLOURS, 1);
  e->cancel();
  EXPECT_EQ(differing(live, before), std::vector<std::string>{});
  // A second call after the cancel must not bring the discarded edits back.
  EXPECT_EQ(e->ok(), 0u) << "a cancelled editor accepts nothing afterwards";
  EXPECT_EQ(differing(live, before), std::vector<std::string>{});
}

TEST_F(prefs, list_editing) {
  using L = std::vector<std::string>;
  // RESULT is what the action returns: false means that the button did nothing. The list, the
  // selection and the field are then checked, since an action that was turned down must leave them
  // alone as well.
  struct step_case {
    const char* what;
    std::function<bool(preferences&)> act;
    bool result;
    L lines;
    int selected;
    std::string field;
  };
  // Starting from 10.0.0.1, gateway; nothing selected, the field empty.
  const step_case cases[] = {
      {"add with an empty field", [](preferences& e) { return e.press(IDC_PREFS_HOST_ADD); }, false,
       L{"10.0.0.1", "gateway"}, -1, ""},
      {"add appends and empties the field",
       [](preferences& e) {
         // A successful add clears the field and selects nothing, so pressing Add again at once
         // does nothing.
         e.set_text(IDC_PREFS_HOST, "printer");
         return e.press(IDC_PREFS_HOST_ADD);
       },
       true, L{"10.0.0.1", "gateway", "printer"}, -1, ""},
      {"add takes a duplicate unchecked",
       [](preferences& e) {
         // Names are not compared on adding, so the list may hold the same one twice.
         e.set_text(IDC_PREFS_HOST, "gateway");
         return e.press(IDC_PREFS_HOST_ADD);
       },
       true, L{"10.0.0.1", "gateway", "gateway"}, -1, ""},
      {"selecting copies the line",
       [](preferences& e) {
         // select() has no result to check here; the fixed true only fills the table's column.
         e.select(IDC_PREFS_HOSTS, 1);
         return true;
       },
       true, L{"10.0.0.1", "gateway"}, 1, "gateway"},
      {"change replaces in place and stays selected",
       [](preferences& e) {
         // Replacing happens at the selected position, so the order of the list is kept. Unlike
         // Add, it leaves the text in the field.
         e.select(IDC_PREFS_HOSTS, 0);
         e.set_text(IDC_PREFS_HOST, "10.0.0.2");
         return e.press(IDC_PREFS_HOST_CHANGE);
       },
       true, L{"10.0.0.2", "gateway"}, 0, "10.0.0.2"},
      {"change without a selection",
       [](preferences& e) {
         // Without a selection there is no line to replace, and the typed text stays in the field.
         e.set_text(IDC_PREFS_HOST, "x");
         return e.press(IDC_PREFS_HOST_CHANGE);
       },
       false, L{"10.0.0.1", "gateway"}, -1, "x"},
      {"change with an empty field",
       [](preferences& e) {
         // An empty name is turned down, so the list never gains an empty line this way, and the
         // selection stays.
         e.select(IDC_PREFS_HOSTS, 0);
         e.set_text(IDC_PREFS_HOST, "");
         return e.press(IDC_PREFS_HOST_CHANGE);
       },
       false, L{"10.0.0.1", "gateway"}, 0, ""},
      {"del removes and the field keeps its text",
       [](preferences& e) {
         // After the delete nothing is selected, but the text is still in the field, so Add can
         // put the line back.
         e.select(IDC_PREFS_HOSTS, 0);
         return e.press(IDC_PREFS_HOST_DEL);
       },
       true, L{"gateway"}, -1, "10.0.0.1"},
      {"del without a selection", [](preferences& e) { return e.press(IDC_PREFS_HOST_DEL); }, false,
       L{"10.0.0.1", "gateway"}, -1, ""},
      {"a selection outside the list is none",
       [](preferences& e) {
         // Index 5 in a list of two leaves the selection at -1, so the delete that follows finds
         // nothing to remove.
         e.select(IDC_PREFS_HOSTS, 5);
         return e.press(IDC_PREFS_HOST_DEL);
       },
       false, L{"10.0.0.1", "gateway"}, -1, ""},
      {"the field takes 255 characters",
       [](preferences& e) {
         // The cut is made when the text is set, before Add takes it: 300 characters become 255.
         e.set_text(IDC_PREFS_HOST, std::string(300, 'h'));
         return e.press(IDC_PREFS_HOST_ADD);
       },
       true, L{"10.0.0.1", "gateway", std::string(255, 'h')}, -1, ""},
  };
  for (const step_case& c : cases) {
    SCOPED_TRACE(c.what);
    global_var l, w;
    fill_live(l);
    preferences e(l, w, prefs_build::win32);
    e.open();
    // Only the page that holds the host list is needed here.
    e.show_page(NETWORK);
    EXPECT_EQ(c.act(e), c.result);
    EXPECT_EQ(e.lines(IDC_PREFS_HOSTS), c.lines);
    EXPECT_EQ(e.selected(IDC_PREFS_HOSTS), c.selected);
    EXPECT_EQ(e.text(IDC_PREFS_HOST), c.field);
  }
}

// Addresses are found again by name when the lists are written back. A name that was already live
// keeps its resolved address even if it was deleted and added again; a new name starts unresolved.
TEST_F(prefs, written_back_lists_keep_resolved_addresses_of_kept_names) {
  auto e = open_all(prefs_build::pm);
  e->select(IDC_PREFS_HOSTS, 0);
  e->press(IDC_PREFS_HOST_DEL);  // 10.0.0.1 out
  e->set_text(IDC_PREFS_HOST, "newhost");
  e->press(IDC_PREFS_HOST_ADD);
  e->set_text(IDC_PREFS_HOST, "10.0.0.1");
  e->press(IDC_PREFS_HOST_ADD);  // and back, at the end
  e->select(IDC_PREFS_IGNORE_HOSTS, 0);
  e->press(IDC_PREFS_IGNORE_DEL);  // the ignore list emptied
  // Both lists changed, so both bits come back together in one value.
  EXPECT_EQ(e->close(), core::CHANGE_HOSTS | core::CHANGE_IGNOREHOSTS);
  ASSERT_EQ(live.Hosts.count(), 3);
  EXPECT_EQ(live.Hosts[0]->name, "gateway");
  EXPECT_EQ(live.Hosts[0]->address, plat::parse_dotted("10.0.0.254"));
  EXPECT_EQ(live.Hosts[1]->name, "newhost");
  EXPECT_EQ(live.Hosts[1]->address, core::unresolved_address) << "resolved by the apply";
  // This host was removed and added again at the end, yet it needs no new lookup.
  EXPECT_EQ(live.Hosts[2]->address, plat::parse_dotted("10.0.0.1"));
  EXPECT_EQ(live.IgnoreHosts.count(), 0);
}

TEST_F(prefs, numbers_wrap_clamp_and_read_back) {
  struct number_case {
    // START is set as if entered in the field, then a DELTA other than 0 is one press of an arrow.
    const char* what;
    prefs_build build;
    int id;
    long long start;  // set through the field
    int delta;        // then one arrow, or none
    long long shown;
  };
  const prefs_build W = prefs_build::win32, P = prefs_build::pm;
  // An arrow past one end goes on at the other: 50 + 1 gives 0, and 0 - 1 gives 50. Fields worked
  // only by arrows hold a set value in range, so 500 becomes 100. The proxy port accepts typing
  // and keeps 70000 until an arrow moves it; the step then starts from the top, 65535, and wraps
  // to 0.
  const number_case cases[] = {
      {"distance past the top", W, IDC_PREFS_CTRL_DIST, 50, 1, 0},
      {"distance below the bottom", W, IDC_PREFS_CTRL_DIST, 0, -1, 50},
      {"interval past the top", P, IDC_PREFS_INTERVAL, 3600, 1, 0},
      {"beep frequency below 37", W, IDC_PREFS_BEEP_FREQ, 37, -1, 32767},
      {"sheet's beep time past its top", W, IDC_PREFS_BEEP_TIME, 32767, 1, 0},
      {"notebook's beep time goes to 60000", P, IDC_PREFS_BEEP_TIME, 32767, 1, 32768},
      {"notebook's beep time past 60000", P, IDC_PREFS_BEEP_TIME, 60000, 1, 0},
      {"monitor size below 10", P, IDC_PREFS_MONITOR, 10, -1, 100},
      {"arrows-only fields are held in range", P, IDC_PREFS_MONITOR, 500, 0, 100},
      {"a typed port is taken as typed", W, IDC_PREFS_PROXY_PORT, 70000, 0, 70000},
      {"an arrow from a typed port beyond the range", W, IDC_PREFS_PROXY_PORT, 70000, 1, 0},
  };
  for (const number_case& c : cases) {
    SCOPED_TRACE(c.what);
    global_var l, w;
    fill_live(l);
    preferences e(l, w, c.build);
    e.open();
    // The page is looked up from the control, so a case need not name it.
    e.show_page(e.page_of(c.id));
    e.set_value(c.id, c.start);
    if (c.delta) e.step(c.id, c.delta);
    EXPECT_EQ(e.value(c.id), c.shown);
    // The number and the text of a field must agree after each change.
    EXPECT_EQ(e.text(c.id), std::to_string(c.shown));
  }

  // A typed port: its low 16 bits, 5 digits at most, not a number is 0.
  struct typed_case {
    const char* typed;
    std::string field;
    std::uint16_t stored;
  };
  // The port is stored in 16 bits: 70000 - 65536 = 4464. "123456" is first cut to five digits.
  // Letters after the digits make the whole text 0, while a leading space is accepted. The field
  // itself still shows what was typed, up to its limit.
  const typed_case typed[] = {
      {"70000", "70000", 4464}, {"123456", "12345", 12345}, {"", "", 0},
      {"80a", "80a", 0},        {" 8080", " 8080", 8080},
  };
  for (const typed_case& t : typed) {
    SCOPED_TRACE(t.typed);
    global_var l, w;
    fill_live(l);
    preferences e(l, w, prefs_build::win32);
    e.open();
    e.show_page(PROXY);
    e.set_text(IDC_PREFS_PROXY_PORT, t.typed);
    EXPECT_EQ(e.text(IDC_PREFS_PROXY_PORT), t.field);
    e.ok();
    EXPECT_EQ(l.proxyPort, t.stored);
  }
}

// Opening, showing and accepting must not pull a stored value into the field's range, or merely
// looking at the pages would change settings.
TEST_F(prefs, values_outside_a_range_stay_until_an_arrow_moves_them) {
  live.IntervalBroadcast = 7200;  // the load takes it
  live.BeepFreq = 10;
  auto e = open_all(prefs_build::pm);
  EXPECT_EQ(e->value(IDC_PREFS_INTERVAL), 7200);
  // The out-of-range values raise no bit either, since nothing was edited.
  EXPECT_EQ(e->close(), 0u);
  EXPECT_EQ(live.IntervalBroadcast, 7200);
  EXPECT_EQ(live.BeepFreq, 10);
  e = open_all(prefs_build::pm);
  // The arrow counts from the nearest end of the range: 7200 is taken as 3600, and one down gives
  // 3599.
  e->step(IDC_PREFS_INTERVAL, -1);
  EXPECT_EQ(e->value(IDC_PREFS_INTERVAL), 3599);
}

// Names and user info are stored in the OEM code page but edited in the display form, so they are
// converted on opening and again on accepting.
TEST_F(prefs, texts_are_held_in_display_form_and_cut_to_their_limits) {
  const std::string oem_u = "\x81";  // u-umlaut in the Western OEM code pages
  live.UserName = "J" + oem_u + "rg";
  live.activeUserName = live.UserName;
  live.UserInfo = "Gr" + oem_u + "n";
  auto e = open_all(prefs_build::win32);
  // Taken from the platform and not written out, since the bytes depend on the code page in force.
  const std::string shown_u = plat::oem_to_display(oem_u);
  EXPECT_EQ(e->text(IDC_PREFS_USER_NAME), "J" + shown_u + "rg");
  EXPECT_EQ(e->copy().activeUserName, live.UserName) << "the name in use stays stored";
  EXPECT_EQ(e->copy().Port, live.Port);

  // Limits count characters, of the stored form for the texts peers see.
  std::string many;
  // One such character may take several bytes in the display form, so a limit counted in display
  // bytes would cut this text too early.
  for (int i = 0; i < 20; ++i) many += shown_u;
  e->set_text(IDC_PREFS_USER_NAME2, many);
  // Converted back, exactly 15 stored characters remain out of 20.
  EXPECT_EQ(plat::display_to_oem(e->text(IDC_PREFS_USER_NAME2)).size(), 15u);
  e->set_text(IDC_PREFS_USER_INFO, std::string(100, 'i'));
  EXPECT_EQ(e->text(IDC_PREFS_USER_INFO).size(), 80u);
  e->set_text(IDC_PREFS_LOG_FILE, std::string(600, 'f'));
  EXPECT_EQ(e->text(IDC_PREFS_LOG_FILE).size(), 512u);
  e->set_text(IDC_PREFS_PROXY_PASSWORD, std::string(300, 'p'));
  EXPECT_EQ(e->text(IDC_PREFS_PROXY_PASSWORD).size(), 255u);
  e->ok();
  EXPECT_EQ(live.UserName, "J" + oem_u + "rg") << "back in the stored form";
  // What was cut in the field is what reaches the live settings, with no further loss in the
  // conversion.
  EXPECT_EQ(live.UserName2, std::string(15, oem_u[0]));
}

// A byte the display form cannot show comes back as '?' from the round
// trip: a text the user left alone keeps its own bytes.
TEST_F(prefs, untouched_texts_keep_their_bytes) {
  // In code page 932, 0x93 is the first byte of a two-byte character. With nothing after it, the
  // conversion to the display form can lose it.
  plat::set_oem_codepage(932);  // POSIX; Windows keeps the system's
  std::string odd = "a\x93";
  // Whether the byte is lost depends on the platform, so this is tried out first. A byte that
  // survives the round trip could not tell a kept text from a converted one.
  bool lossy = plat::display_to_oem(plat::oem_to_display(odd)) != odd;
  if (!lossy) {
    // The code page is global to the process, so this early way out has to restore it as well.
    plat::set_oem_codepage(0);
    GTEST_SKIP() << "no byte here that the display form loses";
  }
  live.UserName = odd;
  live.activeUserName = odd;
  live.osDescription = odd;
  auto e = open_all(prefs_build::win32);
  // Another text on the same page is edited, so the page really is written back while the names
  // stay untouched. User info has no change bit, hence the 0 below.
  e->set_text(IDC_PREFS_USER_INFO, "new info");
  EXPECT_EQ(e->ok(), 0u);
  EXPECT_EQ(live.UserName, odd);
  EXPECT_EQ(live.activeUserName, odd);
  EXPECT_EQ(live.osDescription, odd);
  // Later tests rely on the default page. The checks above are EXPECTs, which do not end the test,
  // so this line is reached even when one fails.
  plat::set_oem_codepage(0);
}

// What stays in use is the position, first or second name, and not the text. It is settled by
// which name was in use before the edit; only an emptied second name sends the choice back to the
// first.
TEST_F(prefs, name_in_use_after_accepting) {
  struct name_case {
    const char* what;
    const char* name1;
    const char* name2;
    const char* active;
    const char* new1;
    const char* new2;
    const char* in_use;
  };
  const name_case cases[] = {
      {"second emptied: first in use", "ann", "anna", "anna", "ann", "", "ann"},
      {"first in use, renamed: stays in use", "ann", "anna", "ann", "annie", "anna", "annie"},
      {"second in use, renamed: stays in use", "ann", "anna", "anna", "ann", "nan", "nan"},
      {"second in use, first renamed", "ann", "anna", "anna", "bo", "anna", "anna"},
      {"no second name, first renamed", "ann", "", "ann", "bo", "", "bo"},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.what);
    global_var l, w;
    fill_live(l);
    l.UserName = c.name1;
    l.UserName2 = c.name2;
    l.activeUserName = c.active;
    preferences e(l, w, prefs_build::win32);
    e.open();
    // Both name fields are on the first page, and the sheet writes back only the pages that were
    // shown.
    e.show_page(MAIN);
    e.set_text(IDC_PREFS_USER_NAME, c.new1);
    e.set_text(IDC_PREFS_USER_NAME2, c.new2);
    e.ok();
    EXPECT_EQ(l.activeUserName, c.in_use);
    // The menu follows the new second name at once: it is available only when that name is not
    // empty.
    EXPECT_EQ(desk::user_names_enabled(l), *c.new2 != '\0') << "the Change username submenu";
  }
}

// Names whose OEM forms are alike ("??" where the page has no Chinese) are
// told apart by their UTF-8 forms: which one is in use survives an edit.
TEST_F(prefs, names_beyond_the_oem_page_are_kept_and_told_apart) {
  // Code page 437 has neither Chinese nor Cyrillic letters, so none of the three texts below
  // survives in the OEM form alone.
  plat::set_oem_codepage(437);  // POSIX; Windows keeps the system's
  auto e = open_all(prefs_build::win32);
  e->set_text(IDC_PREFS_USER_NAME, "李雷");
  e->set_text(IDC_PREFS_USER_NAME2, "王芳");
  e->set_text(IDC_PREFS_USER_INFO, "Жанна");
  e->ok();
  // The UTF-8 forms hold the real text beside the OEM ones.
  EXPECT_EQ(live.UserNameUtf8, "李雷");
  EXPECT_EQ(live.UserName2Utf8, "王芳");
  EXPECT_EQ(live.UserInfoUtf8, "Жанна");
  EXPECT_EQ(live.shown_name(), "李雷");
  EXPECT_EQ(live.activeUserName, plat::display_to_oem("李雷"));
  EXPECT_EQ(live.UserName, live.UserName2) << "alike in the OEM page";

  // The second in use; the first edited: the second stays in use.
  live.activeUserName = live.UserName2;
  // Both forms have to be switched together. The OEM forms are equal at this point, so the UTF-8
  // form alone says that the second name is in use.
  live.activeUserNameUtf8 = live.UserName2Utf8;
  e = open_all(prefs_build::win32);
  EXPECT_EQ(e->text(IDC_PREFS_USER_NAME), "李雷");
  // Three characters where there were two, so the first name's OEM form changes as well. That must
  // not be mistaken for a change of the name in use.
  e->set_text(IDC_PREFS_USER_NAME, "李雷雷");
  e->ok();
  EXPECT_EQ(live.shown_name(), "王芳");
  // Left alone, a name keeps its forms; one the page holds drops its UTF-8.
  e = open_all(prefs_build::win32);
  // "Bo" fits the OEM page, so it needs no UTF-8 form and the old one has to go; kept, it would
  // still show the former name.
  e->set_text(IDC_PREFS_USER_NAME2, "Bo");
  e->ok();
  EXPECT_EQ(live.UserNameUtf8, "李雷雷");
  EXPECT_EQ(live.UserName2Utf8, "");
  EXPECT_EQ(live.shown_name(), "Bo") << "the second name in use took the new text";
  // Undoes the process-wide setting made at the top of this test.
  plat::set_oem_codepage(0);
}

TEST_F(prefs, only_the_pages_shown_are_written_back) {
  live.PlayFile = std::string(600, 'w');  // longer than the field reads back
  {
    // The inner scope ends the first editor before the second one takes over the same working
    // copy.
    preferences e(live, copy, prefs_build::win32);
    e.open();
    e.show_page(desk::PAGE_ABOUT);
    // Nothing was edited and the page with the wave file was never shown, so the long value must
    // come through whole.
    EXPECT_EQ(e.ok(), 0u) << "OK on the about page";
    EXPECT_EQ(live.PlayFile.size(), 600u);
    EXPECT_EQ(live.UseColorWindow, 1);
  }
  preferences e(live, copy, prefs_build::win32);
  e.open();
  // Showing the sound page is enough, without an edit: the text is read back from its field and
  // cut to 511 characters.
  e.show_page(SOUND);
  e.ok();
  EXPECT_EQ(live.PlayFile.size(), 511u);
}

TEST_F(prefs, the_notebook_writes_every_page_and_drops_use_colour_window) {
  live.PlayFile = std::string(600, 'w');
  preferences e(live, copy, prefs_build::pm);
  // No show_page call follows. In the notebook, opening alone makes all the pages count as shown,
  // so each of them is written back.
  e.open();
  EXPECT_TRUE(e.page_shown(SOUND)) << "every page made at once";
  EXPECT_EQ(e.close(), 0u);
  // The notebook has no field for this setting, and accepting sets it to 0 where the sheet's About
  // page left it at 1.
  EXPECT_EQ(live.UseColorWindow, 0);
  EXPECT_EQ(live.PlayFile.size(), 511u);
}

TEST_F(prefs, colour_page) {
  auto e = open_all(prefs_build::win32);
  // With system colours on, only the window colour switch can be used; with them off, only the
  // list and its Change button. The two groups are never enabled together.
  struct enable_case {
    bool system;
    bool window_colour, list, change;
  };
  for (const enable_case& c :
       {enable_case{true, true, false, false}, enable_case{false, false, true, true}}) {
    e->set_value(IDC_PREFS_SYSTEM_COLOURS, c.system);
    EXPECT_EQ(e->enabled(IDC_PREFS_WINDOW_COLOUR), c.window_colour);
    EXPECT_EQ(e->enabled(IDC_PREFS_COLOURS), c.list);
    EXPECT_EQ(e->enabled(IDC_PREFS_COLOUR_CHANGE), c.change);
  }
  EXPECT_FALSE(e->enabled(IDC_PREFS_MONITOR)) << "the System tray list";
  EXPECT_FALSE(e->sample().chosen);
  core::colour c = 0;
  // A false return means there is no colour to edit, so a caller must not open the chooser.
  EXPECT_FALSE(e->colour_to_edit(c)) << "no line chosen";

  // Lines 2k and 2k+1 are a pair.
  for (int line : {2, 3}) {
    e->select(IDC_PREFS_COLOURS, line);
    auto s = e->sample();
    EXPECT_TRUE(s.chosen);
    EXPECT_EQ(s.fg, live.colours[2]);
    EXPECT_EQ(s.bg, live.colours[3]);
  }
  ASSERT_TRUE(e->colour_to_edit(c));
  EXPECT_EQ(c, live.colours[3]) << "the chooser starts at the line's own colour";
  e->set_colour(0x00FF00);
  EXPECT_EQ(e->sample().bg, 0x00FF00u) << "at once";
  // Switching to system colours blocks editing but keeps the selection and the chosen colour; both
  // are used again after the switch back.
  e->set_value(IDC_PREFS_SYSTEM_COLOURS, 1);
  EXPECT_FALSE(e->colour_to_edit(c));
  e->set_value(IDC_PREFS_SYSTEM_COLOURS, 0);
  EXPECT_EQ(e->ok(), 0u) << "no bit: every apply remakes the brushes";
  EXPECT_EQ(live.colours[3], 0x00FF00u);
  // Only the selected line was changed; its partner in the pair keeps its colour.
  EXPECT_EQ(live.colours[2], before.colours[2]);
}

// Undo returns to the live settings as they were on opening, while defaults() fills in the
// program's defaults. Neither reaches the live settings before the notebook is closed.
TEST_F(prefs, undo_and_default_in_the_notebook) {
  auto e = open_all(prefs_build::pm);
  e->set_text(IDC_PREFS_USER_NAME, "zed");
  // The distance goes from 12 to 17 here, and the undo has to bring back 12.
  e->step(IDC_PREFS_CTRL_DIST, 5);
  e->set_text(IDC_PREFS_HOST, "more");
  e->press(IDC_PREFS_HOST_ADD);
  e->undo();
  EXPECT_EQ(e->text(IDC_PREFS_USER_NAME), "ann");
  EXPECT_EQ(e->value(IDC_PREFS_CTRL_DIST), 12);
  // The added host goes as well, so undo covers the lists and not only the single fields.
  EXPECT_EQ(e->lines(IDC_PREFS_HOSTS).size(), 2u);

  e->defaults();
  EXPECT_EQ(e->text(IDC_PREFS_USER_NAME), "User");
  EXPECT_TRUE(e->lines(IDC_PREFS_HOSTS).empty());
  // Freshly constructed settings hold the defaults and serve as the reference below.
  global_var d;
  EXPECT_EQ(e->value(IDC_PREFS_MONITOR), d.monitorSize);
  e->close();
  // Settings whose live value already was the default, such as the monitor size, do not show up as
  // changed.
  std::vector<std::string> changed = differing(live, before);
  // Every setting the notebook shows, and nothing it does not.
  EXPECT_EQ(changed, (std::vector<std::string>{
                         "CtrlDist",          "UserName",       "UserName2",   "UserInfo",
                         "IntervalBroadcast", "Hosts",          "IgnoreHosts", "proxyServer",
                         "proxyPort",         "proxyPassword",  "EnableLog",   "LogFile",
                         "PlayFile",          "BeepFreq",       "BeepTime",    "UseSystemColours",
                         "UseColorWindow",    "DialogFG",       "DialogBG",    "UsersFG",
                         "UsersBG",           "MessagesFG",     "MessagesBG",  "MessageFG",
                         "MessageBG",         "activeUserName", "changeFlags"}));
  EXPECT_EQ(live.UserName, "User");
  EXPECT_EQ(live.activeUserName, "User");
  EXPECT_EQ(live.BeepFreq, d.BeepFreq);
  // The Windows build stores colours with red and blue swapped, so the default has to be swapped
  // before comparing.
  EXPECT_EQ(live.colours[0],
            plat::is_windows_build() ? core::swap_rgb(d.colours[0]) : d.colours[0]);
  // The program directory and the local addresses are no fields of the editor, so loading the
  // defaults must not reset them.
  EXPECT_EQ(live.programDir, "/somewhere/");
  EXPECT_EQ(live.localAddresses.count(), 1);
}

TEST(prefs_about, link_and_build_lines) {
  struct link_case {
    std::string in, out;
  };
  // A slash is added when it is missing, except to an empty address. The result may have 80
  // characters: 79 get their slash, while a text of 80 is returned as it is.
  const link_case links[] = {
      {"https://example.org", "https://example.org/"},
      {"https://example.org/", "https://example.org/"},
      {"", ""},
      {std::string(79, 'a'), std::string(79, 'a') + "/"},
      {std::string(80, 'a'), std::string(80, 'a')},
  };
  for (const link_case& l : links) EXPECT_EQ(desk::link_address(l.in), l.out);
  EXPECT_EQ(desk::compiled_text("Mar  4 2025", "10:15:02"), "Compiled on Mar  4 2025 at 10:15:02");
  // The compiler's date pads a one-digit day with a space, which is why the pattern allows a space
  // before the day.
  EXPECT_TRUE(std::regex_match(desk::compiled_text(),
                               std::regex("Compiled on [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} at "
                                          "[0-9]{2}:[0-9]{2}:[0-9]{2}")));
  for (prefs_build b : {prefs_build::win32, prefs_build::pm}) {
    // The page list is a temporary. Plain auto copies the fields out of it; a reference to them
    // would dangle after this statement.
    auto about = desk::preference_pages(b, "Mervok v2.3")[desk::PAGE_ABOUT].fields;
    ASSERT_GE(about.size(), 3u);
    EXPECT_EQ(about[1].label, b == prefs_build::win32 ? "32-bit Multithreaded Chat for Windows"
                                                      : "32-bit Multithreaded Chat for OS/2 PM");
    EXPECT_EQ(about[2].label, "Thank you for selecting Mervok!");
  }
}

// The Network page's choice edits [Security] Encryption in both programs.
TEST_F(prefs, encryption_is_a_choice_on_the_network_page) {
  for (prefs_build b : {prefs_build::win32, prefs_build::pm}) {
    SCOPED_TRACE(b == prefs_build::win32 ? "sheet" : "notebook");
    global_var l, w;
    fill_live(l);
    l.Encryption = core::ENCRYPTION_ONLY;
    preferences e(l, w, b);
    const desk::pref_field* f = e.field(IDC_PREFS_ENCRYPTION);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(e.page_of(IDC_PREFS_ENCRYPTION), 3) << "the Network page";
    EXPECT_EQ(f->kind, desk::field_kind::choice);
    EXPECT_EQ(f->label, "Encryption");
    EXPECT_EQ(f->row, core::setting_row("Encryption"));
    EXPECT_EQ(f->lines,
              (std::vector<std::string>{"Off", "With every peer that can", "Only encrypted"}));
    e.open();
    e.show_page(3);
    // The encryption constants double as line numbers in the choice: ENCRYPTION_ONLY is 2, the
    // third line.
    EXPECT_EQ(e.value(IDC_PREFS_ENCRYPTION), 2);
    e.set_value(IDC_PREFS_ENCRYPTION, core::ENCRYPTION_OFF);
    EXPECT_EQ(b == prefs_build::win32 ? e.ok() : e.close(), core::CHANGE_ENCRYPTION);
    EXPECT_EQ(l.Encryption, core::ENCRYPTION_OFF);
  }
}

// ---------------------------------------------------------------- user info

namespace {

// A program with an empty peer list, which the tests fill through peer().
struct peer_texts : test::program_fixture<> {
  void SetUp() override {
    // The base fixture has to be set up first; the list is then rebuilt from its settings.
    program_fixture::SetUp();
    p.rebuild_peer_list();
  }
  void peer(const std::string& name, int status, const std::string& addr,
            const std::string& os = "Windows 9x", const std::string& info = "lunch") {
    // Builds the text of an identity, one field per line: name, system, status, info and version.
    // The peer is added by the program's own handling and not written into the list, so its place
    // in the order is the real one.
    test::identify(p,
                   name + "\n" + os + "\n" + std::to_string(status) + "\n" + info + "\nMervok v2.3",
                   addr, 1);
  }
};

}  // namespace

TEST(listing, what_the_keyring_dropped_is_told_only_when_it_dropped_something) {
  // Malformed and stale datagrams alone give an empty text. Once a count that matters is above
  // zero, all three of those counts are printed, even the 0 for unknown keys.
  crypto::keyring::counters c;
  c.malformed = 7;
  c.stale = 2;
  EXPECT_EQ(desk::dropped_text(c), "") << "noise of the network only";
  c.replayed = 2;
  c.tampered = 1;
  EXPECT_EQ(desk::dropped_text(c, "\n"),
            "Sealed datagrams dropped: 2 replayed, 1 altered, 0 for unknown keys\n");
}

TEST_F(peer_texts, listing_numbers_peers_in_list_order) {
  EXPECT_EQ(desk::peer_listing_text(g.peers), "") << "no peers, an empty listing";
  // The peers arrive in roughly the reverse of the expected order. The list groups them by status,
  // Online before Away before DND, and within a status the newest comes first: al, who came last,
  // is number 1.
  peer("eve", 2, "192.168.1.9");
  peer("alice", 1, "192.168.1.7");
  peer("cy", 0, "192.168.1.3");
  peer("bo", 0, "192.168.1.2");
  peer("al", 0, "192.168.1.1");
  std::vector<std::string> lines = desk::peer_listing_lines(g.peers);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind("1. al (192.168.1.1) Online.", 0), 0u);
  EXPECT_EQ(lines[2].rfind("3. cy ", 0), 0u);
  EXPECT_EQ(lines[3], "4. alice (192.168.1.7) Away. Windows 9x (lunch)");
  EXPECT_EQ(lines[4], "5. eve (192.168.1.9) DND. Windows 9x (lunch)");
  // The second line has to follow the first directly after a carriage return and line feed, with
  // nothing in between.
  EXPECT_EQ(desk::peer_listing_text(g.peers).find("\r\n2. bo"), lines[0].size());

  // As long as one datagram holds: 1023 bytes, a line of 1024.
  peer("long", 0, "192.168.1.4", std::string(986, 'o'));
  lines = desk::peer_listing_lines(g.peers);
  EXPECT_EQ(lines[0].size(), 1021u) << "cut to the line buffer, keeping room for the line end";
}

TEST_F(peer_texts, user_info_shows_its_snapshot) {
  auto empty = desk::user_info_snapshot(g.peers);
  // -1 stands for no choice. The texts for it are five empty strings, so a dialog can fill its
  // fields without a special case.
  EXPECT_EQ(desk::user_info_first(empty), -1);
  EXPECT_EQ(desk::user_info_texts(empty, -1), std::vector<std::string>(5));

  // A status the program has no name for must not keep the peer out of the dialog; only its status
  // text stays empty.
  peer("odd", 7, "192.168.1.8");
  peer("alice", 1, "192.168.1.7", "Linux", " ");
  auto snap = desk::user_info_snapshot(g.peers);
  ASSERT_EQ(desk::user_info_names(snap), (std::vector<std::string>{"alice", "odd"}));
  EXPECT_EQ(desk::user_info_first(snap), 0);
  EXPECT_EQ(desk::user_info_texts(snap, 0),
            (std::vector<std::string>{"Away", "192.168.1.7", "Linux", " ", "Mervok v2.3"}));
  EXPECT_EQ(desk::user_info_texts(snap, 1)[0], "") << "no name for a status outside the three";

  // alice leaves while the dialog is open: still there to choose.
  p.remove_aged_peer(g.offlineIndex + 1);
  // The snapshot holds its own copies, so an entry removed from the peer list can still be read
  // through it.
  EXPECT_EQ(desk::user_info_texts(snap, 0)[1], "192.168.1.7");
  EXPECT_EQ(desk::user_info_fields()[2].label, "IP address");
}

// The key field for each state of a peer's key and of the own key; the
// button only for a changed key, and the entry trusted once accepted.
TEST_F(peer_texts, user_info_shows_the_key_state) {
  const std::string own(32, '\x11'), theirs(32, '\x22'), other(32, '\x33');
  peer("cy", 0, "10.0.0.7");  // the newest first
  peer("bob", 0, "10.0.0.6");
  peer("ann", 0, "10.0.0.5");
  auto snap = desk::user_info_snapshot(g.peers);
  ASSERT_EQ(snap.size(), 3u);
  // The keys are written into the snapshot, not the peer list, so each state can be tried without
  // a key exchange. Entry 0, ann, is left without a key.
  snap[1].key = theirs;
  snap[1].keyTrust = core::KEY_TRUSTED;
  snap[2].key = other;
  snap[2].keyTrust = core::KEY_CHANGED;
  EXPECT_EQ(desk::user_info_names(snap),
            (std::vector<std::string>{"ann", "bob", "cy (key changed)"}));

  const std::string number = crypto::safety_number(own, theirs);
  // An empty number would make the comparisons below pass without showing anything.
  ASSERT_FALSE(number.empty());
  const std::string changed_number = crypto::safety_number(own, other);
  struct key_case {
    const char* what;
    int index;
    // An empty own key stands for encryption being off on this side.
    std::string own_key;
    std::string text;
    bool can_accept;
  };
  // The field has three lines. A trusted key uses all of them for its number; a changed key needs
  // the first for the notice, so the same kind of number is laid out on two. A changed key can be
  // accepted even while encryption is off here.
  const key_case cases[] = {
      {"no key", 0, own, "None: lines travel in clear", false},
      {"trusted", 1, own, crypto::safety_number_lines(number, 3, "\r\n"), false},
      {"changed", 2, own,
       "The key changed and is not accepted\r\n" +
           crypto::safety_number_lines(changed_number, 2, "\r\n"),
       true},
      {"no key, off here", 0, "", "None: lines travel in clear\r\nEncryption is off on this side",
       false},
      {"a key, off here", 1, "", "Lines travel in clear\r\nEncryption is off on this side", false},
      {"changed, off here", 2, "",
       "The key changed and is not accepted\r\nLines travel in clear\r\nEncryption is off on "
       "this side",
       true},
      {"no entry", 3, own, "", false},
      {"none chosen", -1, own, "", false},
  };
  for (const key_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = desk::user_info_key_text(snap, c.index, c.own_key, "\r\n");
    EXPECT_EQ(text, c.text);
    // A text that is not empty has one line more than it has line breaks.
    std::size_t lines = text.empty() ? 0 : 1;
    for (std::size_t at = text.find("\r\n"); at != std::string::npos;
         at = text.find("\r\n", at + 1))
      ++lines;
    EXPECT_LE(lines, 3u) << "the field shows three lines";
    EXPECT_EQ(desk::user_info_can_accept(snap, c.index), c.can_accept);
  }

  // Accepted: shown as the trusted key it now is.
  desk::user_info_key_accepted(snap, 2);
  EXPECT_EQ(snap[2].keyTrust, core::KEY_TRUSTED);
  EXPECT_FALSE(desk::user_info_can_accept(snap, 2));
  EXPECT_EQ(desk::user_info_names(snap)[2], "cy");
  EXPECT_EQ(desk::user_info_key_text(snap, 2, own, "\n"),
            crypto::safety_number_lines(changed_number, 3, "\n"));
  // ann has no key at all, so accepting must not turn her entry into a trusted one.
  desk::user_info_key_accepted(snap, 0);
  EXPECT_EQ(snap[0].keyTrust, core::KEY_NONE) << "only a changed key is accepted";

  // The snapshot carries what the list holds.
  g.peers[g.offlineIndex - 1]->key = theirs;
  // All three peers are Online, so the entry before offlineIndex is the last of them, which is
  // also the last of the snapshot.
  g.peers[g.offlineIndex - 1]->keyTrust = core::KEY_CHANGED;
  snap = desk::user_info_snapshot(g.peers);
  EXPECT_EQ(snap.back().key, theirs);
  EXPECT_EQ(snap.back().keyTrust, core::KEY_CHANGED);
}

// ---------------------------------------------------------------- the program

namespace {

// The network alone, with its receiver thread: after a full start every
// loopback sender would count as this machine and be dropped.
struct prefs_program : test::program_fixture<> {
  void SetUp() override {
    program_fixture::SetUp();
    g.Hosts[0]->name = "127.0.0.2";  // not resolved yet: no round reaches anyone
    g.Hosts[0]->address = core::unresolved_address;
    ASSERT_TRUE(p.network().open(g));
    // The peer list and the view of the settings are ready before the receiver thread starts, so
    // its first datagram does not find them half made.
    p.rebuild_peer_list();
    p.network().publish_view(g);
    ASSERT_TRUE(p.network().start_receiver());
  }
  // The identity of NAME from this program's own address and port has
  // arrived; what was posted is handled as the window's thread would.
  bool own_identity_arrived(const std::string& name) {
    std::vector<test::posted> got;
    {
      // The receiver thread posts under this lock. Swapping the queue out keeps the lock short,
      // and the messages are handled after it is released, so handling them cannot block the
      // poster.
      std::lock_guard<std::mutex> lock(d.mu);
      got.swap(d.posts);
    }
    for (const auto& m : got) p.handle_posted(m.msg, m.wparam, m.lparam);
    for (int i = 0; i < g.peers.count(); ++i) {
      const core::user_entry* e = g.peers[i];
      // Separators are entries of the same list but stand for no peer. The port is kept in network
      // byte order, so the own port is converted before comparing.
      if (!e->separator && e->name == name && e->address == "127.0.0.1" &&
          e->port == plat::to_net16(g.Port))
        return true;
    }
    return false;
  }
};

}  // namespace

// Follows one accept through the whole program: the title changes, the window is told to apply,
// the new host is resolved and queried, and other programs get the new name.
TEST_F(prefs_program, accepting_a_name_and_hosts_reaches_title_peers_and_the_network) {
  preferences e(p, prefs_build::win32);
  e.open();
  e.show_page(MAIN);
  e.set_text(IDC_PREFS_USER_NAME, "carol");
  e.show_page(NETWORK);
  e.select(IDC_PREFS_HOSTS, 0);
  e.set_text(IDC_PREFS_HOST, "127.0.0.1");
  e.press(IDC_PREFS_HOST_CHANGE);
  // Starting up may already have caused applies, so the count is taken now and only the increase
  // is checked.
  std::size_t applies = d.window_applies.size();
  EXPECT_EQ(e.ok(), core::CHANGE_USERNAMES | core::CHANGE_HOSTS);
  EXPECT_EQ(d.title, "Mervok v2.3. User: carol (Online)") << "at once";
  ASSERT_EQ(d.window_applies.size(), applies + 1);
  EXPECT_EQ(d.window_applies.back().changed, core::CHANGE_USERNAMES | core::CHANGE_HOSTS);
  // Accepting asks the window for a partial apply, guided by the change bits.
  EXPECT_FALSE(d.window_applies.back().full);

  // The new host was resolved and queried: this program answers there, and
  // its own answer comes back to it through the receiver thread.
  EXPECT_EQ(g.Hosts[0]->address, plat::parse_dotted("127.0.0.1"));
  // The answer comes through another thread, so this polls; each try handles what has been posted
  // so far.
  EXPECT_TRUE(test::wait_until([&] { return own_identity_arrived("carol"); }));

  test::probe peer;
  // A query from outside shows that the network side answers with the new name, and not only the
  // window.
  peer.send_to(g.Port, net::build_query());
  EXPECT_EQ(peer.receive(), net::build_identity("carol", "OS", 0, "", "Mervok v2.3"));
}

// The tray menu still sets the status while the editor is open.
TEST_F(prefs_program, accepting_keeps_a_status_set_meanwhile) {
  preferences e(p, prefs_build::win32);
  e.open();
  // Changes the live status while the editor's working copy still holds the older one.
  p.command(CMD_STATUS_DND);
  e.ok();
  // Accepting must not write the copy's status back over the newer one.
  EXPECT_EQ(g.Status, core::STATUS_DND);
  EXPECT_EQ(d.title, "Mervok v2.3. User: bob (DND)");
}

TEST_F(prefs_program, cancel_applies_nothing) {
  std::size_t applies = d.window_applies.size();
  preferences e(p, prefs_build::win32);
  e.open();
  e.show_page(MAIN);
  e.set_text(IDC_PREFS_USER_NAME, "carol");
  e.cancel();
  // The window gets no apply at all, not even one without change bits.
  EXPECT_EQ(d.window_applies.size(), applies);
  EXPECT_EQ(g.UserName, "bob");
  test::probe peer;
  peer.send_to(g.Port, net::build_query());
  // The peer still hears the old name, so the edit did not reach the network either.
  EXPECT_EQ(peer.receive(), net::build_identity("bob", "OS", 0, "", "Mervok v2.3"));
}
