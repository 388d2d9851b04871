// What the console peer tells of its peers' keys: /info's key lines, the
// names /users lists, and the entries /trust accepts.
#pragma once

#include <string>
#include <vector>

#include "core/global_var.h"

namespace cli {

// "key\t..." and, with a key, "safety\t..." (the number both sides read
// aloud), each ending in "\n"; display form.
std::string key_lines(const core::global_var& g, const core::user_entry& e);

// The name as /users lists it: an entry whose key changed is told from the
// peer's earlier one as the desktop lists tell it ("%s (key changed)").
std::string listed_name(const core::user_entry& e);
// Whether NAME (as typed) is E's: its shown or its listed name.
bool named(const core::user_entry& e, const std::string& name);

// Copies of the entries named NAME whose key changed, in list order; FOUND
// whether any entry is named so.
std::vector<core::user_entry> changed_keys_named(const core::ptr_array<core::user_entry>& peers,
                                                 const std::string& name, bool& found);

}  // namespace cli
