/*
 * Turns a peer entry's key state into console text and picks entries by a typed name.
 * changed_keys_named filters through named, which accepts the plain name and the form listed_name
 * builds, so a name copied from a listing still finds its entry.
 */
#include "cli/peer_keys.h"

#include "core/texts.h"
#include "crypto/fingerprint.h"

namespace cli {

std::string key_lines(const core::global_var& g, const core::user_entry& e) {
  if (e.key.empty()) return "key\tnone: lines travel in clear\n";
  const std::string state =
      e.keyTrust == core::KEY_CHANGED ? "changed, not accepted (/trust accepts it)" : "trusted";
  // A safety number takes both keys, so without an own key it stays empty and the line says why.
  const std::string number =
      g.ownKey.empty() ? std::string() : crypto::safety_number(g.ownKey, e.key);
  return "key\t" + state + "\nsafety\t" +
         (number.empty() ? std::string("none: encryption is off on this side") : number) + "\n";
}

std::string listed_name(const core::user_entry& e) {
  return e.keyTrust == core::KEY_CHANGED
             ? core::text(core::TEXT_LIST_KEY_CHANGED, e.shown_name().c_str())
             : e.shown_name();
}

bool named(const core::user_entry& e, const std::string& name) {
  return e.shown_name() == name || listed_name(e) == name;
}

std::vector<core::user_entry> changed_keys_named(const core::ptr_array<core::user_entry>& peers,
                                                 const std::string& name, bool& found) {
  std::vector<core::user_entry> changed;
  // Tells an unknown name (false) from a known one with no changed key (true, empty result).
  found = false;
  for (int i = 0; i < peers.count(); ++i) {
    const core::user_entry* e = peers[i];
    if (e->separator || !named(*e, name)) continue;
    found = true;
    if (e->keyTrust == core::KEY_CHANGED) changed.push_back(*e);
  }
  return changed;
}

}  // namespace cli
