// The master list of the settings record: one row per field that is
// persisted, copied to the working copy or compared for changeFlags. The
// defaults, the file load and save, the limits, assign and update_from all
// walk it, so a new setting is one row. The rows give kinds and limits only;
// reading and writing the file is config/settings.cpp's. The preferences'
// fields name their rows too, for the accessor and what the controls take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/global_var.h"

namespace core {

enum class setting_kind : unsigned char {
  flag,         // int holding 0 or 1; "0"/"1" in the file, read as true when not 0
  number,       // int, signed decimal
  small,        // short, signed decimal
  port,         // ushort, signed decimal; the low 16 bits of what is read
  address,      // 32-bit IPv4 address; never in the file
  text,         // string, the bytes as held
  password,     // string; in the file only in the protected form
  colour_slot,  // colours[index]; lower-case hex 0xRRGGBB in the file
  hosts,        // ip_addr_list entries: a count key, then ITEM_KEY0 .. ITEM_KEYn-1
  addresses,    // list of 32-bit addresses; never in the file
  show_state,   // runApp: file code 0 normal, 1 minimised, 2 maximised, held as a show command
  code_page,    // OemCodePage: read only, held by the platform layer, not by the record
};

// What the load does with a value read (MIN and MAX of the row).
enum class setting_rule : unsigned char {
  none,
  at_least,     // raised to MIN
  in_range,     // taken only when MIN..MAX, otherwise the value held stays
  interval,     // negative becomes 0, 1..MIN-1 becomes MIN
  cut,          // cut to its first MAX bytes
  user_name,    // "mervok" in any case gives the UserName held before the load; cut to MAX
  count,        // the count key cut to MAX
  from_bottom,  // y: the file measures from the desktop bottom to the window bottom
  active_name,  // activeUserName(Utf8): copied as which of the two names is in use
};

enum : unsigned {
  SETTING_READ_ONLY = 0x02,      // set by hand in the file, never written
  SETTING_NOT_WINDOWS = 0x04,    // only in the other builds' form; zero in the Windows build
  SETTING_MISSING_EMPTY = 0x08,  // a missing key reads as empty, not as the value held
  SETTING_WINDOW_PLACE = 0x10,   // written only while the window is normal and kept
  SETTING_NOT_COPIED = 0x20,     // run-time value that the working copy does not take
  SETTING_ONLY_WHEN_SET = 0x40,  // an empty text is not in the file: its key is removed
};

// The field a row stands for; the row's kind tells which member is set.
union setting_member {
  constexpr setting_member() : none(nullptr) {}
  constexpr setting_member(int global_var::*p) : i(p) {}
  constexpr setting_member(short global_var::*p) : s(p) {}
  constexpr setting_member(std::uint16_t global_var::*p) : u16(p) {}
  constexpr setting_member(std::uint32_t global_var::*p) : u32(p) {}
  constexpr setting_member(std::string global_var::*p) : str(p) {}
  constexpr setting_member(ptr_array<ip_addr_list> global_var::*p) : hosts(p) {}
  constexpr setting_member(ptr_array<std::uint32_t> global_var::*p) : addrs(p) {}
  constexpr setting_member(colour (global_var::*p)[COLOUR_COUNT]) : colours(p) {}

  std::nullptr_t none;
  int global_var::*i;
  short global_var::*s;
  std::uint16_t global_var::*u16;
  std::uint32_t global_var::*u32;
  std::string global_var::*str;
  ptr_array<ip_addr_list> global_var::*hosts;
  ptr_array<std::uint32_t> global_var::*addrs;
  colour (global_var::*colours)[COLOUR_COUNT];
};

struct setting {
  const char* section = nullptr;  // null: not in the file
  const char* key = nullptr;      // the field's name where it has no key
  setting_kind kind = setting_kind::number;
  setting_member member;
  int index = 0;                   // colours: which of the eight
  const char* item_key = nullptr;  // hosts: prefix of the numbered keys
  long long def = 0;               // default of the numeric kinds
  const char* def_text = "";       // default of the string kinds
  setting_rule rule = setting_rule::none;
  long long min = 0, max = 0;
  unsigned flags = 0;
  std::uint32_t change = 0;  // the changeFlags bit a difference sets
  // The preferences' control: the characters a text or a list's entry
  // takes, or a number's digits (0: any); a number's spin range; the
  // characters of a text that accepting keeps (0: all).
  int edit_chars = 0;
  long long spin_min = 0, spin_max = 0;
  int kept_chars = 0;

  // The field, for the kinds that have one of that type.
  int& as_int(global_var& g) const { return g.*member.i; }
  const int& as_int(const global_var& g) const { return g.*member.i; }
  short& as_short(global_var& g) const { return g.*member.s; }
  const short& as_short(const global_var& g) const { return g.*member.s; }
  std::uint16_t& as_u16(global_var& g) const { return g.*member.u16; }
  const std::uint16_t& as_u16(const global_var& g) const { return g.*member.u16; }
  std::uint32_t& as_u32(global_var& g) const { return g.*member.u32; }
  const std::uint32_t& as_u32(const global_var& g) const { return g.*member.u32; }
  std::string& as_text(global_var& g) const { return g.*member.str; }
  const std::string& as_text(const global_var& g) const { return g.*member.str; }
  ptr_array<ip_addr_list>& as_hosts(global_var& g) const { return g.*member.hosts; }
  const ptr_array<ip_addr_list>& as_hosts(const global_var& g) const { return g.*member.hosts; }
  ptr_array<std::uint32_t>& as_addresses(global_var& g) const { return g.*member.addrs; }
  const ptr_array<std::uint32_t>& as_addresses(const global_var& g) const {
    return g.*member.addrs;
  }
  colour& as_colour(global_var& g) const { return (g.*member.colours)[index]; }
  const colour& as_colour(const global_var& g) const { return (g.*member.colours)[index]; }

  // Modifiers for writing the rows.
  constexpr setting limited(setting_rule r, long long lo, long long hi = 0) const {
    setting s = *this;
    s.rule = r;
    s.min = lo;
    s.max = hi;
    return s;
  }
  constexpr setting with(unsigned f) const {
    setting s = *this;
    s.flags |= f;
    return s;
  }
  constexpr setting changes(std::uint32_t bit) const {
    setting s = *this;
    s.change = bit;
    return s;
  }

  constexpr setting takes(int chars) const {
    setting s = *this;
    s.edit_chars = chars;
    return s;
  }
  constexpr setting spins(long long lo, long long hi, int digits = 0) const {
    setting s = *this;
    s.spin_min = lo;
    s.spin_max = hi;
    s.edit_chars = digits;
    return s;
  }
  constexpr setting keeps(int chars) const {
    setting s = *this;
    s.kept_chars = chars;
    return s;
  }

  bool has(unsigned flag) const { return (flags & flag) != 0; }
  // Applies the row's rule to a number read from the file; false when the
  // value held is to stay.
  bool limit(long long& v) const;
  // The same for a text; HELD_NAME is the UserName before the load.
  std::string limit(const std::string& v, const std::string& held_name) const;
};

// Every row, in the order the save writes the keys (the order of a new file).
struct setting_rows {
  const setting* first;
  const setting* last;
  const setting* begin() const { return first; }
  const setting* end() const { return last; }
};
setting_rows settings_table();
// The row of KEY; null when there is none.
const setting* setting_row(const std::string& key);

}  // namespace core
