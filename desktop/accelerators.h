// The accelerator tables of both desktop programs in a toolkit-neutral key
// description, and the lookup that both event loops use.
#pragma once

#include <cstdint>
#include <vector>

namespace desk {

// Modifiers held (named so as not to meet the Windows headers' MOD_ macros).
enum : unsigned { HELD_SHIFT = 1, HELD_CTRL = 2, HELD_ALT = 4 };

enum class key_kind {
  named,      // a key without a character: CODE is a named_key
  key,        // a key by what is printed on it, whatever the layout: CODE is
              // its Latin upper-case letter or digit (Win32's virtual key)
  character,  // the character the key typed: CODE is its Unicode code point
};

enum named_key : std::uint32_t { KEY_ENTER = 1, KEY_ESCAPE, KEY_F5 };

struct key {
  key_kind kind = key_kind::named;
  std::uint32_t code = 0;
  bool operator==(const key& o) const { return kind == o.kind && code == o.code; }
};

struct accelerator {
  unsigned mods = 0;
  key k;
  int command = 0;
};

// MERVOKACC: virtual keys, matched whatever the keyboard layout.
std::vector<accelerator> win32_accelerators();
// mervok2's table 256: letters and digits matched as typed
// characters, each letter in both cases and as the Cyrillic letters that the
// same key types in the Russian layout.
std::vector<accelerator> pm_accelerators();

// The command of the key K pressed with MODS, 0 when the table has none.
// Named keys and keys match their modifiers exactly; a typed character
// already says whether Shift was held, so Shift is not compared for it.
int accelerator_command(const std::vector<accelerator>& table, unsigned mods, const key& k);

// The Unicode letter of a Cyrillic letter of code page 866 (0x80..0xAF,
// 0xE0..0xEF); 0 for any other byte.
std::uint32_t cyrillic_866(unsigned char byte);

}  // namespace desk
