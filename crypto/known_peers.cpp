/*
 * Keeps in memory, oldest first, the long-term keys remembered for peers, and converts that list
 * to and from the text of its file. load reads the file through parse; check compares against
 * remembered_key and changes nothing; remember replaces what was known of a peer and tells by its
 * result whether a save is due. parse and remember put entries through the same test, so what save
 * writes can be read back. Nothing here locks, and save needs the path given to load.
 */
#include "crypto/known_peers.h"

#include <algorithm>

#include "core/global_var.h"
#include "crypto/key_file.h"
#include "crypto/sodium.h"
#include "platform/platform.h"

namespace crypto {

namespace {

// Accepts just the spelling plat::dotted writes: addresses are compared as strings later, so two
// spellings of one address would look like two peers.
bool canonical_address(const std::string& text) {
  const std::uint32_t a = plat::parse_dotted(text);
  return a != plat::no_address && plat::dotted(a) == text;
}

bool entry_usable(const known_peers::entry& e) {
  return e.key.size() == key_bytes && (e.instance.empty() || core::valid_instance_id(e.instance)) &&
         canonical_address(e.address);
}

// Bytes of any length from the file's base64.
bool name_from_base64(const std::string& text, std::string& out) {
  // Four characters carry three bytes; a tail of 2 gives 1, a tail of 3 gives 2. A length no
  // encoding has, such as 5, gives n = 3, which from_base64 refuses because 3 bytes take 4
  // characters.
  const std::size_t n = text.size() * 3 / 4;
  return from_base64(text, n, out);
}

// One line of the file, without its line end.
bool parse_line(const std::string& line, known_peers::entry& e) {
  std::string field[4];
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    // The first three fields must end at a blank; the fourth runs to the end of the line, so a
    // line that stops right after its third blank has an empty name and is valid.
    std::size_t blank = i < 3 ? line.find(' ', pos) : line.size();
    if (blank == std::string::npos) return false;
    field[i] = line.substr(pos, blank - pos);
    pos = blank + 1;
  }
  if (field[3].find(' ') != std::string::npos) return false;
  if (!from_base64(field[0], key_bytes, e.key)) return false;
  e.instance = field[1] == "-" ? std::string() : field[1];
  e.address = field[2];
  if (field[3].empty()) e.name.clear();
  else if (!name_from_base64(field[3], e.name)) return false;
  // Two blanks in a row leave the instance empty without the "-" that stands for none.
  // entry_usable would accept that, so it is refused here.
  return (field[1] == "-" || !e.instance.empty()) && entry_usable(e);
}

}  // namespace

std::string known_peers::path_for(const std::string& settings_path) {
  std::string p = key_file_path(settings_path);
  // Replaces the last four characters, so key_file_path must return a path that ends in a dot and
  // a three-letter extension.
  p.replace(p.size() - 4, 4, ".known");
  return p;
}

bool known_peers::load(const std::string& path, int& err) {
  path_ = path;
  entries_.clear();
  err = 0;
  std::string text;
  switch (plat::read_whole_file(path, text, err)) {
    case plat::read_result::ok: parse(text); return true;
    case plat::read_result::not_found: err = 0; return true;
    default: return false;
  }
}

void known_peers::parse(const std::string& text) {
  entries_.clear();
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    entry e;
    if (line.empty() || line[0] == '#' || !parse_line(line, e)) continue;
    entries_.push_back(std::move(e));
  }
  // The file lists the oldest first.
  if (entries_.size() > max_entries)
    entries_.erase(entries_.begin(),
                   entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - max_entries));
}

std::string known_peers::text() const {
  std::string out;
  for (const entry& e : entries_) {
    out += to_base64(e.key);
    out += ' ';
    out += e.instance.empty() ? std::string("-") : e.instance;
    out += ' ';
    out += e.address;
    out += ' ';
    out += to_base64(e.name);
    out += '\n';
  }
  return out;
}

bool known_peers::save(int& err) const {
  err = 0;
  if (path_.empty()) return false;
  return plat::replace_file_atomic(path_, text(), err);
}

namespace {

// True when E is remembered for the peer with INSTANCE: the same instance id.
bool same_instance(const known_peers::entry& e, const std::string& instance) {
  // Without the test for empty, the entries that have no instance would all pass for one peer.
  return !instance.empty() && e.instance == instance;
}

bool same_name_and_address(const known_peers::entry& e, const std::string& name,
                           const std::string& address) {
  return e.name == name && e.address == address;
}

}  // namespace

std::string known_peers::remembered_key(const std::string& instance, const std::string& name,
                                        const std::string& address) const {
  // The newest entry decides (remember puts it last).
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (same_instance(*it, instance)) return it->key;
  // Runs only when no entry at all has the instance, so an older entry with the right instance
  // beats a newer one with the same name and address. The entry's own instance is not compared
  // here.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    if (same_name_and_address(*it, name, address)) return it->key;
  return std::string();
}

known_peers::verdict known_peers::check(const std::string& instance, const std::string& name,
                                        const std::string& address, const std::string& key) const {
  const std::string known = remembered_key(instance, name, address);
  if (known.empty()) return verdict::first_use;
  return known == key ? verdict::same : verdict::changed;
}

bool known_peers::remember(const std::string& claimed_instance, const std::string& name,
                           const std::string& address, const std::string& key) {
  // An id the file cannot hold is no id: the name and address still tell.
  const std::string instance =
      core::valid_instance_id(claimed_instance) ? claimed_instance : std::string();
  entry fresh{key, instance, address, name};
  if (!entry_usable(fresh)) return false;
  const auto names_peer = [&](const entry& e) {
    return same_instance(e, instance) || same_name_and_address(e, name, address);
  };
  // Several entries can name one peer, one by instance and another by name and address; they are
  // then merged into the fresh one. Only a single, identical entry means no change, and it keeps
  // its place, so an entry's age counts from its last change.
  const auto n = std::count_if(entries_.begin(), entries_.end(), names_peer);
  if (n == 1) {
    auto it = std::find_if(entries_.begin(), entries_.end(), names_peer);
    if (it->key == key && it->instance == instance && it->name == name && it->address == address)
      return false;
  }
  entries_.erase(std::remove_if(entries_.begin(), entries_.end(), names_peer), entries_.end());
  entries_.push_back(std::move(fresh));
  if (entries_.size() > max_entries) entries_.erase(entries_.begin());
  return true;
}

}  // namespace crypto
