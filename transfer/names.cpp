#include "transfer/names.h"

#include <map>
#include <set>

#include "platform/platform.h"

namespace xfer {

namespace {

// The longest component kept; with " (NN)" and ".part" added it stays well
// below the 255 that file systems allow.
constexpr std::size_t max_component_bytes = 200;
// An extension longer than this is no extension worth keeping whole.
constexpr std::size_t max_kept_extension = 40;
// Numbered names tried before a clash refuses the offer.
constexpr int max_number = 9999;

// Length of the UTF-8 sequence at S[I], 0 when it is not a valid one
// (overlong forms, surrogates and code points past U+10FFFF included).
std::size_t utf8_length(const std::string& s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  std::uint32_t c = len == 1 ? b : static_cast<std::uint32_t>(b & (0x7F >> len));
  for (std::size_t k = 1; k < len; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (at(i + k) & 0x3Fu);
  }
  if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000) ||
      c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    return 0;
  return len;
}

bool is_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = utf8_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0..COM9 and LPT0..LPT9 (also
// with a superscript 1, 2 or 3), in any case, before the first dot, with
// any blanks before that dot: Windows opens the device for all of them.
bool is_device_name(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = upper(c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" ||
      base == "CONOUT$")
    return true;
  if (base.size() < 4 || (base.compare(0, 3, "COM") != 0 && base.compare(0, 3, "LPT") != 0))
    return false;
  const std::string rest = base.substr(3);
  return (rest.size() == 1 && rest[0] >= '0' && rest[0] <= '9') || rest == "\xC2\xB9" ||
         rest == "\xC2\xB2" || rest == "\xC2\xB3";
}

void strip_trailing_dots_and_blanks(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

// Where the extension of NAME starts (its dot), or NAME's size when it has
// none worth keeping. Leading dots belong to the name (".profile").
std::size_t extension_start(const std::string& name) {
  std::size_t lead = name.find_first_not_of('.');
  if (lead == std::string::npos) return name.size();
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot <= lead || name.size() - dot > max_kept_extension)
    return name.size();
  return dot;
}

bool short_word(const std::string& s, std::size_t from, std::size_t to) {
  if (to <= from || to - from > 4) return false;
  for (std::size_t i = from; i < to; ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !(i > from && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// A number goes before ".tar.gz" as a whole, and before the last extension
// otherwise: "my.photo.jpg" -> "my.photo (2).jpg".
std::size_t numbering_point(const std::string& name) {
  std::size_t dot = extension_start(name);
  if (dot == name.size() || !short_word(name, dot + 1, name.size())) return dot;
  std::size_t lead = name.find_first_not_of('.');
  std::size_t inner = name.rfind('.', dot - 1);
  if (inner != std::string::npos && inner > lead && short_word(name, inner + 1, dot)) return inner;
  return dot;
}

// Cuts S to at most MAX bytes at a character boundary (S is UTF-8).
void cut_utf8(std::string& s, std::size_t max) {
  if (s.size() <= max) return;
  std::size_t end = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = utf8_length(s, i);
    if (len == 0) len = 1;
    if (i + len > max) break;
    i += len;
    end = i;
  }
  s.resize(end);
}

// One component made into a name a folder on any system can hold.
std::string safe_component(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size();) {
    const unsigned char b = static_cast<unsigned char>(in[i]);
    // C1 controls: U+0080..U+009F.
    if (b == 0xC2 && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) < 0xA0) {
      out += '_';
      i += 2;
      continue;
    }
    if (b < 0x20 || b == 0x7F) {
      out += '_';
    } else {
      switch (b) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*': out += '_'; break;
        default: out += static_cast<char>(b);
      }
    }
    ++i;
  }
  strip_trailing_dots_and_blanks(out);
  if (out.empty()) out = "_";
  if (is_device_name(out)) out = "_" + out;
  if (out.size() > max_component_bytes) {
    std::size_t dot = extension_start(out);
    std::string ext = out.substr(dot);
    std::string stem = out.substr(0, dot);
    cut_utf8(stem, max_component_bytes - ext.size());
    strip_trailing_dots_and_blanks(stem);
    out = stem + ext;
  }
  return out;
}

std::string parent_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

name_verdict safe_path(const std::string& path, std::vector<std::string>& components) {
  components.clear();
  if (path.empty() || path.size() > max_path_bytes || !is_utf8(path)) return name_verdict::refused;
  if (path[0] == '/' || path[0] == '\\') return name_verdict::refused;
  const char d = path[0];
  if (path.size() >= 2 && path[1] == ':' && ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z')))
    return name_verdict::refused;
  bool changed = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = path.find('/', start);
    std::string part =
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") {
      components.clear();
      return name_verdict::refused;
    }
    std::string safe = safe_component(part);
    changed = changed || safe != part;
    components.push_back(std::move(safe));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return changed ? name_verdict::made_safe : name_verdict::ok;
}

bool plan_targets(const manifest& m, bool fold,
                  const std::function<bool(const std::string&)>& exists,
                  std::vector<std::string>& targets, std::string& bad, int& made_safe) {
  targets.clear();
  bad.clear();
  made_safe = 0;
  auto key = [fold](const std::string& s) { return fold ? plat::fold_name(s) : s; };
  std::set<std::string> used;                  // targets and part names, folded when FOLD
  std::map<std::string, std::string> folders;  // the offer's folder path -> its target
  targets.reserve(m.entries.size());
  for (const entry& e : m.entries) {
    std::vector<std::string> parts;
    name_verdict v = safe_path(e.path, parts);
    std::string base;  // the target of the folder it is in
    if (v != name_verdict::refused && parts.size() > 1) {
      auto it = folders.find(parent_of(e.path));
      if (it == folders.end()) v = name_verdict::refused;
      else base = it->second + "/";
    }
    if (v == name_verdict::refused) {
      targets.clear();
      bad = e.path;
      return false;
    }
    if (v == name_verdict::made_safe) ++made_safe;
    const std::string& name = parts.back();
    const bool top = parts.size() == 1;
    std::string target;
    for (int n = 1;; ++n) {
      if (n > max_number) {
        targets.clear();
        bad = e.path;
        return false;
      }
      target = base + (n == 1 ? name : numbered_name(name, n));
      const std::string part = part_name(target);
      if (used.count(key(target)) || (!e.folder && used.count(key(part)))) continue;
      if (top && (exists(target) || (!e.folder && exists(part)))) continue;
      used.insert(key(target));
      if (!e.folder) used.insert(key(part));
      break;
    }
    if (e.folder) folders[e.path] = target;
    targets.push_back(std::move(target));
  }
  return true;
}

std::string numbered_name(const std::string& name, int n) {
  std::size_t at = numbering_point(name);
  return name.substr(0, at) + " (" + std::to_string(n) + ")" + name.substr(at);
}

std::string part_name(const std::string& target) { return target + ".part"; }

}  // namespace xfer
