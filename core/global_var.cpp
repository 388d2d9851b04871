/*
 * Builds, copies and compares the settings record by walking settings_table(), where each row's
 * kind picks the typed accessor for its field. The constructor fills in defaults. update_from
 * first compares two records row by row to collect change bits, then has assign take over the
 * values; fields without a row are left alone by these walks. to_ansi and to_oem convert a few
 * texts in place between stored and display form, so they must be called in turn, never the same
 * one twice running.
 */
#include "core/global_var.h"

#include "core/utf8.h"

#include "core/settings_table.h"

#include "platform/platform.h"

namespace core {

namespace {

// The target's entries are destroyed first.
void copy_host_list(ptr_array<ip_addr_list>& dst, const ptr_array<ip_addr_list>& src) {
  // DST and SRC must be different lists: clearing first would otherwise leave nothing to copy.
  dst.clear();
  for (int i = 0; i < src.count(); ++i) dst.add(std::make_unique<ip_addr_list>(*src[i]));
}

}  // namespace

global_var::global_var() {
  using plat::sys_colour;
  // Both patterns are indexed by COL_*, so their order must follow that enum: text colour, then
  // background, for each of the four areas.
  static const sys_colour windows_pattern[COLOUR_COUNT] = {
      sys_colour::button_text, sys_colour::button_face, sys_colour::window_text,
      sys_colour::window_bg,   sys_colour::window_text, sys_colour::button_face,
      sys_colour::window_text, sys_colour::window_bg,
  };
  // The other desktops: window text on everything, the dialog colour behind
  // the panel and the window colour behind the three controls.
  static const sys_colour other_pattern[COLOUR_COUNT] = {
      sys_colour::window_text, sys_colour::button_face, sys_colour::window_text,
      sys_colour::window_bg,   sys_colour::window_text, sys_colour::window_bg,
      sys_colour::window_text, sys_colour::window_bg,
  };
  const sys_colour* pattern = plat::is_windows_build() ? windows_pattern : other_pattern;
  // Kept as 0x00RRGGBB: the load reads the file with these as defaults and
  // converts all eight afterwards.
  for (int i = 0; i < COLOUR_COUNT; ++i) colours[i] = plat::system_colour_rgb(pattern[i]);

  const bool windows = plat::is_windows_build();
  for (const setting& s : settings_table()) {
    // A skipped row leaves its field at the zero or empty value from the class definition.
    if (windows && s.has(SETTING_NOT_WINDOWS)) continue;
    switch (s.kind) {
      case setting_kind::flag:
      case setting_kind::number:
      case setting_kind::show_state: s.as_int(*this) = static_cast<int>(s.def); break;
      case setting_kind::small: s.as_short(*this) = static_cast<short>(s.def); break;
      case setting_kind::port: s.as_u16(*this) = static_cast<std::uint16_t>(s.def); break;
      case setting_kind::address: s.as_u32(*this) = static_cast<std::uint32_t>(s.def); break;
      case setting_kind::text:
      case setting_kind::password: s.as_text(*this) = s.def_text; break;
      case setting_kind::colour_slot:  // the system's, above
      case setting_kind::hosts:        // empty
      case setting_kind::addresses:    // empty
      case setting_kind::code_page: break;
    }
  }
}

void global_var::assign(const global_var& src) {
  for (const setting& s : settings_table()) {
    // The target keeps its own value for such a row.
    if (s.has(SETTING_NOT_COPIED)) continue;
    switch (s.kind) {
      case setting_kind::flag:
      case setting_kind::number:
      case setting_kind::show_state: s.as_int(*this) = s.as_int(src); break;
      case setting_kind::small: s.as_short(*this) = s.as_short(src); break;
      case setting_kind::port: s.as_u16(*this) = s.as_u16(src); break;
      case setting_kind::address: s.as_u32(*this) = s.as_u32(src); break;
      case setting_kind::text:
      case setting_kind::password:
        if (s.rule == setting_rule::active_name) {
          // Two rows can carry this rule, one per encoding; the member pointer tells which one is
          // being filled.
          const bool utf8 = s.member.str == &global_var::activeUserNameUtf8;
          // SRC only decides which name is active; the text comes from this record's own fields.
          // The name rows must therefore be copied before this one, or the old name would stay
          // active. With names Ann and Bob and Bob active in SRC, UserName2 is taken. If both
          // names are equal, the first wins.
          s.as_text(*this) = src.uses_first_name() ? (utf8 ? UserNameUtf8 : UserName)
                                                   : (utf8 ? UserName2Utf8 : UserName2);
        } else s.as_text(*this) = s.as_text(src);
        break;
      case setting_kind::colour_slot: s.as_colour(*this) = s.as_colour(src); break;
      case setting_kind::hosts: copy_host_list(s.as_hosts(*this), s.as_hosts(src)); break;
      case setting_kind::addresses: {
        ptr_array<std::uint32_t>& dst = s.as_addresses(*this);
        const ptr_array<std::uint32_t>& from = s.as_addresses(src);
        dst.clear();
        // Each number gets its own allocation, so neither record points into the other.
        for (int i = 0; i < from.count(); ++i) dst.add(std::make_unique<std::uint32_t>(*from[i]));
        break;
      }
      case setting_kind::code_page: break;
    }
  }
}

namespace {

// True for an empty A. Names are compared exactly, including case, and repeats are not counted.
bool names_in(const ptr_array<ip_addr_list>& a, const ptr_array<ip_addr_list>& b) {
  for (int i = 0; i < a.count(); ++i) {
    bool found = false;
    for (int j = 0; j < b.count() && !found; ++j) found = a[i]->name == b[j]->name;
    if (!found) return false;
  }
  return true;
}

}  // namespace

// Both ways: with one way only, a doubled name hid a new one ([a, a] against
// [a, b]), and the new host was never resolved or asked.
bool global_var::host_lists_equal(const ptr_array<ip_addr_list>& a,
                                  const ptr_array<ip_addr_list>& b) {
  // The count is still needed: [a] and [a, a] pass both name checks. Repeats may be spread
  // differently, so [a, a, b] equals [a, b, b].
  return a.count() == b.count() && names_in(a, b) && names_in(b, a);
}

namespace {

bool differs(const setting& s, const global_var& a, const global_var& b) {
  switch (s.kind) {
    case setting_kind::flag:
    case setting_kind::number:
    case setting_kind::show_state: return s.as_int(a) != s.as_int(b);
    case setting_kind::small: return s.as_short(a) != s.as_short(b);
    case setting_kind::port: return s.as_u16(a) != s.as_u16(b);
    case setting_kind::address: return s.as_u32(a) != s.as_u32(b);
    case setting_kind::text:
    case setting_kind::password: return s.as_text(a) != s.as_text(b);
    case setting_kind::colour_slot: return s.as_colour(a) != s.as_colour(b);
    case setting_kind::hosts: return !global_var::host_lists_equal(s.as_hosts(a), s.as_hosts(b));
    // These two kinds never count as a difference, so they cannot set a change bit.
    case setting_kind::addresses:
    case setting_kind::code_page: break;
  }
  return false;
}

}  // namespace

// Rows sharing a bit decide it together: any one that differs sets it.
void global_var::update_from(const global_var& src) {
  // Bits from an earlier update are discarded here, so they must be acted on before the next call.
  changeFlags = 0;
  for (const setting& s : settings_table())
    if (s.change && !(changeFlags & s.change) && differs(s, *this, src)) changeFlags |= s.change;
  // Must come last: once the values are copied, the comparison above would find nothing.
  assign(src);
}

// activeUserName stays in its stored form, so uses_first_name may fail to match a non-ASCII name
// until to_oem has run.
void global_var::to_ansi() {
  UserName = shown_text(UserName, UserNameUtf8);
  UserName2 = shown_text(UserName2, UserName2Utf8);
  UserInfo = shown_text(UserInfo, UserInfoUtf8);
  osDescription = plat::oem_to_display(osDescription);
}

void global_var::to_oem() {
  // The text is passed as a copy because the same call also gets UserName as a target.
  keep_text(std::string(UserName), UserName, UserNameUtf8);
  keep_text(std::string(UserName2), UserName2, UserName2Utf8);
  keep_text(std::string(UserInfo), UserInfo, UserInfoUtf8);
  osDescription = plat::display_to_oem(osDescription);
}

std::string user_entry::shown_name() const { return shown_text(name, name8); }

std::string user_entry::shown_info() const { return shown_text(info, info8); }

std::string global_var::shown_name() const {
  return shown_text(activeUserName, activeUserNameUtf8);
}

// Expects UserInfo in its stored form; after to_ansi it could be converted a second time.
std::string global_var::shown_info() const { return shown_text(UserInfo, UserInfoUtf8); }

bool valid_instance_id(const std::string& text) {
  // An empty id is rejected too, although user_entry uses it to mean none.
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace core
