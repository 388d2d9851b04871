#include "crypto/known_peers.h"

// Placeholder until the file is written: kept for this run only.
namespace crypto {

std::string known_peers::path_for(const std::string& settings_path) {
  return settings_path + ".known";
}
bool known_peers::load(const std::string& path, int& err) {
  path_ = path;
  err = 0;
  return true;
}
void known_peers::parse(const std::string&) {}
std::string known_peers::text() const { return std::string(); }
bool known_peers::save(int& err) const {
  err = 0;
  return true;
}

known_peers::verdict known_peers::check(const std::string& instance, const std::string& name,
                                        const std::string& address, const std::string& key) const {
  const std::string k = remembered_key(instance, name, address);
  if (k.empty()) return verdict::first_use;
  return k == key ? verdict::same : verdict::changed;
}

std::string known_peers::remembered_key(const std::string& instance, const std::string& name,
                                        const std::string& address) const {
  for (const entry& e : entries_)
    if (!instance.empty() && e.instance == instance) return e.key;
  for (const entry& e : entries_)
    if (e.instance.empty() && e.name == name && e.address == address) return e.key;
  return std::string();
}

bool known_peers::remember(const std::string& instance, const std::string& name,
                           const std::string& address, const std::string& key) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if ((!instance.empty() && it->instance == instance) ||
        (it->instance.empty() && it->name == name && it->address == address))
      it = entries_.erase(it);
    else ++it;
  }
  entries_.push_back({key, instance, address, name});
  return true;
}

}  // namespace crypto
