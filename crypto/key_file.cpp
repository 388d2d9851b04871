#include "crypto/key_file.h"

#include <sodium.h>

#include <utility>

#include "platform/platform.h"

namespace crypto {

namespace {

constexpr char first_line[] = "MervokKey 1";
constexpr std::size_t check_bytes = 8;

std::string check_of(const std::string& seed) {
  unsigned char h[crypto_generichash_BYTES];
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(seed.data()), seed.size(),
                     nullptr, 0);
  return std::string(reinterpret_cast<const char*>(h), check_bytes);
}

// The line of TEXT that starts at POS, without its "\n" or "\r\n"; POS moves
// past it. False when the text has ended.
bool next_line(const std::string& text, std::size_t& pos, std::string& line) {
  if (pos >= text.size()) return false;
  std::size_t end = text.find('\n', pos);
  std::size_t next = end == std::string::npos ? text.size() : end + 1;
  if (end == std::string::npos) end = text.size();
  if (end > pos && text[end - 1] == '\r') --end;
  line.assign(text, pos, end - pos);
  pos = next;
  return true;
}

bool take_field(const std::string& line, const char* name, std::string& value) {
  const std::string prefix = std::string(name) + "=";
  if (line.compare(0, prefix.size(), prefix) != 0) return false;
  value = line.substr(prefix.size());
  return true;
}

}  // namespace

std::string key_file_path(const std::string& settings_path) {
  // The extension of the last name only, and a leading dot names a hidden
  // file rather than starting an extension.
  std::string::size_type name =
      settings_path.find_last_of(plat::path_separator() == '\\' ? "\\/:" : "/");
  name = name == std::string::npos ? 0 : name + 1;
  std::string::size_type dot = settings_path.rfind('.');
  if (dot == std::string::npos || dot <= name) return settings_path + ".key";
  return settings_path.substr(0, dot) + ".key";
}

std::string key_file_text(const signing_key& key) {
  if (!key.valid()) return std::string();
  std::string seed = key.seed();
  std::string seed_text = to_base64(seed);
  std::string text = first_line;
  text.reserve(80);  // one buffer, so that no copy of the seed is left behind
  text += "\nseed=";
  text += seed_text;
  text += "\ncheck=";
  text += to_base64(check_of(seed));
  text += '\n';
  wipe(seed);
  wipe(seed_text);
  return text;
}

// The last line may go without its line end: an editor that drops it
// changes nothing the check could miss.
bool parse_key_file(const std::string& text, signing_key& out) {
  if (!ready()) return false;
  std::size_t pos = 0;
  std::string head, seed_line, check_line, seed_text, check_text;
  if (!next_line(text, pos, head) || head != first_line || !next_line(text, pos, seed_line) ||
      !next_line(text, pos, check_line) || pos != text.size() ||
      !take_field(seed_line, "seed", seed_text) || !take_field(check_line, "check", check_text)) {
    wipe(seed_line);
    wipe(seed_text);
    return false;
  }
  std::string seed, check;
  bool ok = from_base64(seed_text, key_bytes, seed) && from_base64(check_text, check_bytes, check);
  if (ok) {
    const std::string want = check_of(seed);
    ok = sodium_memcmp(want.data(), check.data(), check_bytes) == 0 && out.from_seed(seed);
  }
  wipe(seed);
  wipe(seed_line);
  wipe(seed_text);
  return ok;
}

key_file_status load_key_file(const std::string& path, signing_key& out, int& err) {
  err = 0;
  out.clear();
  plat::private_state state = plat::private_file_state(path, err);
  if (state == plat::private_state::missing) {
    signing_key fresh;
    if (!fresh.generate()) return key_file_status::unwritable;
    std::string text = key_file_text(fresh);
    const bool made = plat::create_private_file(path, text, err);
    wipe(text);
    if (made) {
      out = std::move(fresh);
      return key_file_status::created;
    }
    // Another start may have made it meanwhile: then that one is the key.
    const int create_err = err;
    state = plat::private_file_state(path, err);
    if (state == plat::private_state::missing) {
      err = create_err;
      return key_file_status::unwritable;
    }
  }
  switch (state) {
    case plat::private_state::private_to_user: break;
    case plat::private_state::readable_by_others: return key_file_status::exposed;
    default: return key_file_status::unreadable;
  }
  std::string text;
  switch (plat::read_whole_file(path, text, err)) {
    case plat::read_result::ok: break;
    case plat::read_result::too_large: err = 0; return key_file_status::damaged;
    default: return key_file_status::unreadable;
  }
  const bool ok = parse_key_file(text, out);
  wipe(text);
  return ok ? key_file_status::loaded : key_file_status::damaged;
}

}  // namespace crypto
