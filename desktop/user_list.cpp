/*
 * Both functions take list indices and treat one outside the array as no entry, so a stale or
 * negative index never reaches the array.
 */
#include "desktop/user_list.h"

#include "conversation/safe_text.h"
#include "core/texts.h"
#include "core/translate.h"
#include "platform/platform.h"

namespace desk {

std::vector<int> separators_to_deselect(const core::ptr_array<core::user_entry>& peers,
                                        const std::vector<int>& selected) {
  std::vector<int> out;
  for (int i : selected) {
    const core::user_entry* e = i >= 0 && i < peers.count() ? peers[i] : nullptr;
    if (e && e->separator) out.push_back(i);
  }
  return out;
}

std::string user_list_tip(const core::ptr_array<core::user_entry>& peers, int index,
                          const char* nbsp) {
  const core::user_entry* e = index >= 0 && index < peers.count() ? peers[index] : nullptr;
  using core::tr;
  if (!e) return tr("User list");
  if (e->separator) return std::string();
  // A filled name8 is used as it stands; otherwise the name passes through visible_controls as
  // non-UTF-8 text first, and only then from the OEM code page to display text.
  const std::string name =
      e->name8.empty() ? plat::oem_to_display(conv::visible_controls(e->name, false)) : e->name8;
  return tr("User:") + (nbsp + name) + "\r\n" + tr("IP:") + nbsp + e->address + "\r\n" +
         tr("Status:") + nbsp + tr(core::status_name(e->status));
}

}  // namespace desk
