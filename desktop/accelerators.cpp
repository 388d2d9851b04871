/*
 * Builds the two key tables and finds the command for a key press. A table entry pairs modifiers
 * with a key of one of three kinds, and the lookup compares kind and code together, so an event
 * loop must describe its key press in the kind its table uses. The first matching entry wins.
 */
#include "desktop/accelerators.h"

#include "core/ids.h"

namespace desk {

namespace {

accelerator named(unsigned mods, named_key k, int command) {
  return {mods, {key_kind::named, k}, command};
}

// C must be an upper-case Latin letter or a digit, since the lookup compares codes exactly.
accelerator on_key(unsigned mods, char c, int command) {
  return {mods, {key_kind::key, static_cast<std::uint32_t>(c)}, command};
}

// A letter as typed: both cases and the two Cyrillic letters of its key.
void add_letter(std::vector<accelerator>& t, unsigned mods, char upper, unsigned char cyr_upper,
                unsigned char cyr_lower, int command) {
  // Each form needs its own entry, as codes are compared for equality: 'S' with 0x9B and 0xEB
  // gives S, s, U+042B and U+044B.
  for (std::uint32_t c :
       {static_cast<std::uint32_t>(upper), static_cast<std::uint32_t>(upper - 'A' + 'a'),
        cyrillic_866(cyr_upper), cyrillic_866(cyr_lower)})
    t.push_back({mods, {key_kind::character, c}, command});
}

}  // namespace

std::uint32_t cyrillic_866(unsigned char b) {
  // The small letters come in two runs with other characters between them: 0xA0 gives U+0430, 0xAF
  // gives U+043F, and 0xE0 goes on with U+0440. The letter io lies outside these runs and gives 0.
  if (b >= 0x80 && b <= 0xAF)
    return 0x410u + (b - 0x80u);  // capitals, then the first 16 small letters
  if (b >= 0xE0 && b <= 0xEF) return 0x440u + (b - 0xE0u);  // the last 16 small letters
  return 0;
}

std::vector<accelerator> win32_accelerators() {
  return {
      on_key(HELD_ALT, 'A', CMD_SEND_ALL),
      on_key(HELD_ALT, 'S', CMD_SEND_SELECTED),
      named(0, KEY_ENTER, CMD_SEND_ALL),
      named(HELD_CTRL, KEY_ENTER, CMD_SEND_SELECTED),
      named(0, KEY_ESCAPE, CMD_ESC),
      named(0, KEY_F5, CMD_REFRESH),
      on_key(HELD_ALT, '1', CMD_STATUS_ONLINE),
      on_key(HELD_ALT, '2', CMD_STATUS_AWAY),
      on_key(HELD_ALT, '3', CMD_STATUS_DND),
      on_key(HELD_ALT, 'P', CMD_PREFERENCES),
      on_key(HELD_CTRL, 'I', CMD_USER_INFO),
      on_key(HELD_CTRL, 'F', CMD_FIND),
  };
}

std::vector<accelerator> pm_accelerators() {
  std::vector<accelerator> t;
  // Code page 866: the letters on the S, A, P, I and F keys of the Russian layout.
  add_letter(t, HELD_ALT, 'S', 0x9B, 0xEB, CMD_SEND_SELECTED);
  add_letter(t, HELD_ALT, 'A', 0x94, 0xE4, CMD_SEND_ALL);
  t.push_back(named(HELD_CTRL, KEY_ENTER, CMD_SEND_SELECTED));
  t.push_back(named(0, KEY_ENTER, CMD_SEND_ALL));
  t.push_back(named(0, KEY_ESCAPE, CMD_ESC));
  t.push_back(named(0, KEY_F5, CMD_REFRESH));
  t.push_back({HELD_ALT, {key_kind::character, '1'}, CMD_STATUS_ONLINE});
  t.push_back({HELD_ALT, {key_kind::character, '2'}, CMD_STATUS_AWAY});
  t.push_back({HELD_ALT, {key_kind::character, '3'}, CMD_STATUS_DND});
  add_letter(t, HELD_ALT, 'P', 0x87, 0xA7, CMD_PREFERENCES);
  add_letter(t, HELD_CTRL, 'I', 0x98, 0xE8, CMD_USER_INFO);
  add_letter(t, HELD_CTRL, 'F', 0x80, 0xA0, CMD_FIND);
  return t;
}

int accelerator_command(const std::vector<accelerator>& table, unsigned mods, const key& k) {
  for (const accelerator& a : table) {
    if (!(a.k == k)) continue;
    // Alt+Shift+S typed as the character 'S' has modifiers 5; without the Shift bit that is 4,
    // which matches the Alt entry. For a named key or a key by its print, 5 and 4 stay different.
    const unsigned mask = k.kind == key_kind::character ? ~static_cast<unsigned>(HELD_SHIFT) : ~0u;
    if ((a.mods & mask) == (mods & mask)) return a.command;
  }
  return 0;
}

}  // namespace desk
