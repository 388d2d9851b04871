// The menus and accelerator tables both desktop programs build from.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/global_var.h"
#include "core/ids.h"
#include "desktop/accelerators.h"
#include "desktop/menus.h"
#include "platform/platform.h"

namespace {

// One line per entry: the path of submenus, the toolkit text with '&' marks,
// the id and the flags that are set.
void render(const std::vector<desk::menu_entry>& items, const std::string& path,
            std::vector<std::string>& out) {
  for (const desk::menu_entry& e : items) {
    // A separator has no text, id or flags worth showing, so it ends here as a bare rule under its
    // path.
    if (e.kind == desk::menu_kind::separator) {
      out.push_back(path + "----");
      continue;
    }
    std::string line = path + desk::menu_text(e, '&');
    // Id 0 stands for no command and is left out. That is how the Windows "Change &username"
    // prints without a number while mervok2's shows 320.
    if (e.id) line += " =" + std::to_string(e.id);
    if (!e.enabled) line += " grey";
    if (e.checked) line += " checked";
    if (e.is_default) line += " default";
    if (e.help) line += " help";
    out.push_back(line);
    // The submenu's own line comes first and its items follow depth first. The path is built from
    // the plain label, so "~Status" under File yields "File/Status/" with no mnemonic mark in it.
    if (e.kind == desk::menu_kind::submenu)
      render(e.items, path + desk::plain_label(e.label) + "/", out);
  }
}

// Starts the walk with an empty path, so top-level entries carry no prefix.
std::vector<std::string> render(const desk::menu& m) {
  std::vector<std::string> out;
  render(m.items, "", out);
  return out;
}

// Settings with the two user names given and the first one in use; what else the menus read keeps
// its default.
struct settings : core::global_var {
  settings(const char* name, const char* name2) {
    UserName = name;
    UserName2 = name2;
    activeUserName = name;
  }
};

}  // namespace

// Compares whole menus line by line, so an added, moved or renumbered item fails here. The two
// bars differ in three places: only Windows marks Online as default, only mervok2 gives the name
// submenu an id, and "Error log" ends in dots only on Windows.
TEST(menus, every_item_of_the_three_menus) {
  settings g("anna", "");
  EXPECT_EQ(render(desk::win32_menu(&g)),
            (std::vector<std::string>{"&File",
                                      "File/&Refresh Userlist\tF5 =301",
                                      "File/&Clear Messages =302",
                                      "File/&Status",
                                      "File/Status/&Online\tAlt-1 =312 default",
                                      "File/Status/&Away\tAlt-2 =313",
                                      "File/Status/&DND (Do not Disturb)\tAlt-3 =314",
                                      "File/Change &username grey",
                                      "File/----",
                                      "File/Send &files... =308",
                                      "File/Send f&older... =309",
                                      "File/&Transfers =310",
                                      "File/----",
                                      "File/&Preferences...\tAlt-P =303",
                                      "File/----",
                                      "File/E&xit =315",
                                      "&Info",
                                      "Info/&User info...\tCtrl-I =304",
                                      "Info/&Error log... =305",
                                      "Info/&Network check... =307",
                                      "Info/&Search history...\tCtrl-F =316",
                                      "&Help help",
                                      "Help/&About... =306"}));
  EXPECT_EQ(render(desk::pm_menu_bar(&g)),
            (std::vector<std::string>{"&File",
                                      "File/&Refresh Userlist\tF5 =301",
                                      "File/&Clear Messages =302",
                                      "File/&Status",
                                      "File/Status/&Online\tAlt-1 =312",
                                      "File/Status/&Away\tAlt-2 =313",
                                      "File/Status/&DND (Do not Disturb)\tAlt-3 =314",
                                      "File/Change &username =320 grey",
                                      "File/----",
                                      "File/Send &files... =308",
                                      "File/Send f&older... =309",
                                      "File/&Transfers =310",
                                      "File/----",
                                      "File/&Preferences...\tAlt-P =303",
                                      "File/----",
                                      "File/E&xit =315",
                                      "&Info",
                                      "Info/&User info...\tCtrl-I =304",
                                      "Info/&Error log =305",
                                      "Info/&Network check... =307",
                                      "Info/&Search history...\tCtrl-F =316",
                                      "&Help help",
                                      "Help/&About... =306"}));
  // The popup is a shorter, flatter menu. Its "Info" is an item that runs the user info command,
  // 304, not a submenu, and Refresh carries no F5 hint although the status items keep their Alt
  // hints.
  desk::menu popup = desk::pm_popup_menu(g);
  EXPECT_EQ(popup.id, desk::MENU_POPUP);
  // The popup names the item to highlight when it opens.
  EXPECT_EQ(popup.preselected, CMD_REFRESH);
  EXPECT_EQ(
      render(popup),
      (std::vector<std::string>{
          "&Refresh Userlist =301", "&Clear Messages =302", "&Status", "Status/&Online\tAlt-1 =312",
          "Status/&Away\tAlt-2 =313", "Status/&DND (Do not Disturb)\tAlt-3 =314",
          "Change &username =320 grey", "----", "&Info =304", "Send &files... =308",
          "Send f&older... =309", "----", "&About =306"}));
}

// The submenu has items only when there is a second name to switch to. A null settings pointer
// gives the menu as it stands before any settings are known.
TEST(menus, the_user_name_submenu_follows_the_second_name) {
  // As loaded: the Windows placeholder, mervok2's item greyed.
  EXPECT_EQ(desk::find_entry(desk::win32_menu(nullptr).items, desk::MENU_PLACEHOLDER)->label,
            "fake");
  // Without settings Online is not yet the default item; the check near the end of this test shows
  // it gaining the mark once settings are passed.
  EXPECT_FALSE(desk::find_entry(desk::win32_menu(nullptr).items, CMD_STATUS_ONLINE)->is_default);
  EXPECT_FALSE(desk::find_entry(desk::pm_menu_bar(nullptr).items, desk::MENU_CHANGE_NAME)->enabled);

  // The second name holds both special characters. The '&' must be doubled for the toolkit and the
  // '~' must stay a plain character, giving "Tom && ~Jerry" with no mnemonic made from the name.
  settings g("anna", "Tom & ~Jerry");
  // The second name in use and another status change neither the items nor
  // any check mark: the title alone shows them.
  g.activeUserName = g.UserName2;
  g.Status = core::STATUS_DND;
  // The same expectations hold for all three menus, so they are built in one list and the menu id
  // tells which one failed.
  for (const desk::menu& m :
       {desk::win32_menu(&g), desk::pm_menu_bar(&g), desk::pm_popup_menu(g)}) {
    SCOPED_TRACE(m.id);
    const desk::menu_entry* names = desk::find_label(m.items, "Change username");
    // The entry is read through this pointer right after, so a missing submenu has to end the test
    // here.
    ASSERT_NE(names, nullptr);
    EXPECT_TRUE(names->enabled);
    std::vector<std::string> lines;
    render(names->items, "", lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"anna =321", "Tom && ~Jerry =322"}));
    // The placeholder belongs to the menu without settings; left in place, it would stand beside
    // the real names.
    EXPECT_EQ(desk::find_entry(m.items, desk::MENU_PLACEHOLDER), nullptr);
    for (const std::string& l : render(m)) EXPECT_EQ(l.find(" checked"), std::string::npos) << l;
  }
  // With an empty second name there is nothing to choose between: the entry stays in the menu,
  // greyed and without items.
  settings one("anna", "");
  for (const desk::menu& m :
       {desk::win32_menu(&one), desk::pm_menu_bar(&one), desk::pm_popup_menu(one)}) {
    const desk::menu_entry* names = desk::find_label(m.items, "Change username");
    EXPECT_FALSE(names->enabled);
    EXPECT_TRUE(names->items.empty());
  }
  // The status in G is DND by now, yet Online still carries the default mark: the mark is fixed
  // and does not follow the status.
  EXPECT_TRUE(desk::find_entry(desk::win32_menu(&g).items, CMD_STATUS_ONLINE)->is_default);

  // Names are shown in the display form.
  settings oem("\x80", "b");
  EXPECT_EQ(desk::user_name_items(oem)[0].label, plat::oem_to_display("\x80"));
}

// In a label '~' marks the mnemonic and "~~" is a literal tilde. menu_text swaps the mark for the
// toolkit's character and doubles that character where it occurs as text: "R&D ~~ x" becomes "R&&D
// ~ x" for '&'. plain_label drops the marks altogether. A mark at the very end has no letter to
// underline but is still converted.
TEST(menus, mnemonic_marks_map_onto_the_toolkit) {
  struct row {
    const char* label;
    const char* hint;
    char marker;
    const char* text;
    const char* plain;
  } rows[] = {
      {"E~xit", "", '&', "E&xit", "Exit"},
      {"~Preferences...", "Alt-P", '&', "&Preferences...\tAlt-P", "Preferences..."},
      {"R&D ~~ x", "", '&', "R&&D ~ x", "R&D ~ x"},
      {"Send~All", "", '~', "Send~All", "SendAll"},
      {"end~", "", '&', "end&", "end"},
  };
  for (const row& r : rows) {
    desk::menu_entry e;
    e.label = r.label;
    // The hint is joined to the text by a tab, as in "&Preferences...\tAlt-P"; an empty hint adds
    // no tab.
    e.key_hint = r.hint;
    EXPECT_EQ(desk::menu_text(e, r.marker), r.text) << r.label;
    EXPECT_EQ(desk::plain_label(r.label), r.plain) << r.label;
  }
}

TEST(menus, mervok2_has_no_show_command) {
  for (int id :
       {CMD_SEND_ALL, CMD_SEND_SELECTED, CMD_REFRESH, CMD_CLEAR, CMD_PREFERENCES, CMD_USER_INFO,
        CMD_PEER_LISTING, CMD_NET_CHECK, CMD_FIND, CMD_ABOUT, CMD_STATUS_ONLINE, CMD_STATUS_AWAY,
        CMD_STATUS_DND, CMD_EXIT, CMD_USE_NAME1, CMD_USE_NAME2, CMD_ESC})
    EXPECT_TRUE(desk::pm_has_command(id)) << id;
  // Besides the show command, neither the id of the name submenu nor 0 may count as a command,
  // since neither stands for an action.
  for (int id : {CMD_SHOW_WINDOW, desk::MENU_CHANGE_NAME, 0})
    EXPECT_FALSE(desk::pm_has_command(id)) << id;
}

// The Windows table matches physical keys and the exact modifiers; mervok2's matches the character
// typed. Alt+Shift+S therefore finds nothing on Windows, while in mervok2 Shift merely changes the
// letter's case and the command is still found.
TEST(accelerators, keys_of_both_tables) {
  using desk::key;
  using desk::key_kind;
  const key enter{key_kind::named, desk::KEY_ENTER};
  // A key on the keyboard, whatever character the layout gives it.
  auto on = [](char c) { return key{key_kind::key, static_cast<std::uint32_t>(c)}; };
  // A character as a Unicode value. Alt with the S key under the Russian layout arrives as 0x42B,
  // or 0x44B in lower case.
  auto typed = [](std::uint32_t c) { return key{key_kind::character, c}; };
  const unsigned alt = desk::HELD_ALT, ctrl = desk::HELD_CTRL, shift = desk::HELD_SHIFT;
  // One key press against one table; command 0 means that no accelerator takes it.
  struct row {
    bool pm;
    unsigned mods;
    key k;
    int command;
  } rows[] = {
      // MERVOKACC: keys, whatever the layout types; modifiers exact.
      {false, alt, on('A'), CMD_SEND_ALL},
      {false, alt, on('S'), CMD_SEND_SELECTED},
      {false, 0, enter, CMD_SEND_ALL},
      {false, ctrl, enter, CMD_SEND_SELECTED},
      {false, 0, {key_kind::named, desk::KEY_ESCAPE}, CMD_ESC},
      {false, 0, {key_kind::named, desk::KEY_F5}, CMD_REFRESH},
      {false, alt, on('1'), CMD_STATUS_ONLINE},
      {false, alt, on('2'), CMD_STATUS_AWAY},
      {false, alt, on('3'), CMD_STATUS_DND},
      {false, alt, on('P'), CMD_PREFERENCES},
      {false, ctrl, on('I'), CMD_USER_INFO},
      {false, ctrl, on('F'), CMD_FIND},
      {false, shift, enter, 0},
      {false, alt | shift, on('S'), 0},
      {false, 0, on('S'), 0},
      {false, alt, typed('S'), 0},
      // Table 256: characters; both cases and the Russian layout's letters
      // (0x9B 0xEB, 0x94 0xE4, 0x87 0xA7, 0x98 0xE8 in code page 866).
      {true, alt, typed('S'), CMD_SEND_SELECTED},
      {true, alt, typed('s'), CMD_SEND_SELECTED},
      {true, alt, typed(0x42B), CMD_SEND_SELECTED},
      {true, alt | shift, typed(0x44B), CMD_SEND_SELECTED},
      {true, alt, typed('a'), CMD_SEND_ALL},
      {true, alt, typed(0x424), CMD_SEND_ALL},
      {true, alt, typed(0x444), CMD_SEND_ALL},
      {true, alt, typed('p'), CMD_PREFERENCES},
      {true, alt, typed(0x417), CMD_PREFERENCES},
      {true, alt, typed(0x437), CMD_PREFERENCES},
      {true, ctrl, typed('I'), CMD_USER_INFO},
      {true, ctrl, typed(0x428), CMD_USER_INFO},
      {true, ctrl, typed(0x448), CMD_USER_INFO},
      // Ctrl+F: 0x80 0xA0 in code page 866, on the F key of the Russian layout.
      {true, ctrl, typed('f'), CMD_FIND},
      {true, ctrl, typed(0x410), CMD_FIND},
      {true, ctrl, typed(0x430), CMD_FIND},
      {true, alt, typed('f'), 0},
      {true, alt, typed('1'), CMD_STATUS_ONLINE},
      {true, alt, typed('3'), CMD_STATUS_DND},
      {true, ctrl, enter, CMD_SEND_SELECTED},
      {true, 0, enter, CMD_SEND_ALL},
      {true, 0, {key_kind::named, desk::KEY_ESCAPE}, CMD_ESC},
      {true, 0, {key_kind::named, desk::KEY_F5}, CMD_REFRESH},
      {true, 0, typed('s'), 0},
      {true, ctrl, typed('s'), 0},
      {true, alt, typed('i'), 0},
      {true, alt, typed(0x42C), 0},
      {true, alt, on('S'), 0},
  };
  const auto win32 = desk::win32_accelerators(), pm = desk::pm_accelerators();
  // Twelve entries, one for each Windows row above that expects a command.
  EXPECT_EQ(win32.size(), 12u);
  // The total fits five letters with four characters each (both cases in Latin and Russian), three
  // digits and four entries on named keys: 20 + 3 + 4.
  EXPECT_EQ(pm.size(), 27u);
  for (const row& r : rows)
    EXPECT_EQ(desk::accelerator_command(r.pm ? pm : win32, r.mods, r.k), r.command)
        << (r.pm ? "pm " : "win32 ") << r.mods << " " << r.k.code;
}

// The letters lie in two runs. 0x80 to 0xAF map to 0x410 to 0x43F by adding 0x390, and 0xE0 to
// 0xEF map to 0x440 to 0x44F by adding 0x360. The bytes just outside the runs give 0, which the
// caller can tell from a letter; this includes 0xF0, although the code page has a letter there.
TEST(accelerators, cyrillic_letters_of_code_page_866) {
  const std::pair<unsigned char, std::uint32_t> rows[] = {
      {0x80, 0x410}, {0x9F, 0x42F}, {0xA0, 0x430}, {0xAF, 0x43F}, {0xE0, 0x440},
      {0xEF, 0x44F}, {0x7F, 0},     {0xB0, 0},     {0xF0, 0}};
  for (const auto& r : rows) EXPECT_EQ(desk::cyrillic_866(r.first), r.second) << int(r.first);
}
