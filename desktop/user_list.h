// The user list's rules that need no window: which selected entries are
// dropped from the selection, and the text of its tooltip.
#pragma once

#include <string>
#include <vector>

#include "core/global_var.h"
#include "core/ptr_array.h"

namespace desk {

// The entries of SELECTED (list indices) that the list deselects at once:
// every separator among them, so none ever stays selected.
std::vector<int> separators_to_deselect(const core::ptr_array<core::user_entry>& peers,
                                        const std::vector<int>& selected);

// No-break spaces of the display forms: UTF-8, and the Windows code pages.
constexpr const char* NBSP_UTF8 = "\xC2\xA0";
constexpr const char* NBSP_ANSI = "\xA0";

// The tooltip over list entry INDEX (out of range: the empty space below
// the entries): "User list" there, "" over a separator (no tip), else the
// peer's name, address and status on three lines, each label kept on its
// value's line by NBSP.
std::string user_list_tip(const core::ptr_array<core::user_entry>& peers, int index,
                          const char* nbsp);

}  // namespace desk
