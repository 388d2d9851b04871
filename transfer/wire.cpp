/*
 * Turns each frame body into bytes and back, with integers high byte first and texts behind a
 * two-byte length. Builders replace whatever their output string held. Parsers walk a reader over
 * the caller's bytes, chain the reads so that the first failure ends the parse, and refuse
 * leftover bytes. Nothing in the bytes names a field, so a builder and its parser must keep the
 * same order. A parser that returns false may have filled part of its outputs, so they count only
 * after true.
 */
#include "transfer/wire.h"

namespace xfer {
namespace wire {

namespace {

void put8(std::string& o, std::uint8_t v) { o.push_back(static_cast<char>(v)); }
void put16(std::string& o, std::uint16_t v) {
  put8(o, static_cast<std::uint8_t>(v >> 8));
  put8(o, static_cast<std::uint8_t>(v));
}
void put32(std::string& o, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) put8(o, static_cast<std::uint8_t>(v >> s));
}
void put64(std::string& o, std::uint64_t v) {
  for (int s = 56; s >= 0; s -= 8) put8(o, static_cast<std::uint8_t>(v >> s));
}
// Longer texts are cut: a builder never makes what the parser refuses.
void put_string(std::string& o, const std::string& s, std::size_t most) {
  const std::size_t n = s.size() < most ? s.size() : most;
  put16(o, static_cast<std::uint16_t>(n));
  o.append(s, 0, n);
}

// A cursor over borrowed bytes, which must outlive it. at_ never passes n_, because each read asks
// have() before it moves. The bytes are held as unsigned char, since a signed 0x80 or above would
// smear its sign over the higher bits when combined.
class reader {
 public:
  reader(const char* p, std::size_t n) : p_(reinterpret_cast<const unsigned char*>(p)), n_(n) {}
  bool u8(std::uint8_t& v) {
    if (!have(1)) return false;
    v = p_[at_++];
    return true;
  }
  bool u16(std::uint16_t& v) {
    if (!have(2)) return false;
    // The bytes 0x01 0x02 give 1 << 8 | 2 = 258.
    v = static_cast<std::uint16_t>(p_[at_] << 8 | p_[at_ + 1]);
    at_ += 2;
    return true;
  }
  bool u32(std::uint32_t& v) {
    if (!have(4)) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | p_[at_++];
    return true;
  }
  bool u64(std::uint64_t& v) {
    if (!have(8)) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | p_[at_++];
    return true;
  }
  bool bytes(std::size_t n, std::string& out) {
    if (!have(n)) return false;
    out.assign(reinterpret_cast<const char*>(p_ + at_), n);
    at_ += n;
    return true;
  }
  bool string(std::size_t most, std::string& out) {
    // The order matters: n has no value until u16 succeeds, and the limit is tested before
    // anything is copied.
    std::uint16_t n;
    return u16(n) && n <= most && bytes(n, out);
  }
  bool end() const { return at_ == n_; }

 private:
  // Written as a subtraction because at_ + n could wrap for a huge n; n_ - at_ cannot go below
  // zero.
  bool have(std::size_t n) const { return n <= n_ - at_; }
  const unsigned char* p_;
  std::size_t n_;
  std::size_t at_ = 0;
};

}  // namespace

void build_offer(const offer_head& h, std::string& out) {
  out.clear();
  // An id of another length is cut or filled with zeros to exactly offer_id_bytes, so the port
  // always starts at byte 16.
  out.append(h.id, 0, offer_id_bytes);
  out.resize(offer_id_bytes, '\0');
  put16(out, h.port);
  put32(out, h.count);
  put64(out, h.total);
  put_string(out, h.title, max_text_bytes);
}

bool parse_offer(const char* p, std::size_t n, offer_head& h) {
  reader r(p, n);
  // The count is only bounded here; whether that many entries really follow is for the caller to
  // check.
  return r.bytes(offer_id_bytes, h.id) && r.u16(h.port) && r.u32(h.count) && r.u64(h.total) &&
         r.string(max_text_bytes, h.title) && r.end() && h.count <= max_entries;
}

std::size_t build_entries(const manifest& m, std::size_t first, std::size_t limit,
                          std::string& out) {
  out.clear();
  std::size_t i = first;
  for (; i < m.entries.size(); ++i) {
    const entry& e = m.entries[i];
    // Kind, path length, path, size, then a hash for files only: a folder with a 10-byte path
    // needs 1 + 2 + 10 + 8 = 21 bytes. The path is counted before put_string cuts it, so the sum
    // is never too low.
    const std::size_t need = 1 + 2 + e.path.size() + 8 + (e.folder ? 0 : hash_bytes);
    // The first entry goes in even when it exceeds LIMIT; otherwise a caller looping on the
    // returned index would never advance.
    if (i > first && out.size() + need > limit) break;
    put8(out, e.folder ? 1 : 0);
    put_string(out, e.path, max_path_bytes);
    put64(out, e.folder ? 0 : e.size);
    if (!e.folder) {
      // A hash of the wrong length is cut or zero-filled to hash_bytes, because the parser reads
      // that many without a length before them.
      out.append(e.hash, 0, hash_bytes);
      out.resize(
          out.size() + hash_bytes - (e.hash.size() < hash_bytes ? e.hash.size() : hash_bytes),
          '\0');
    }
  }
  return i;
}

bool parse_entries(const char* p, std::size_t n, std::vector<entry>& out) {
  // Without this an empty body would skip the loop and pass as valid.
  if (n == 0) return false;
  reader r(p, n);
  while (!r.end()) {
    entry e;
    std::uint8_t kind;
    if (!r.u8(kind) || kind > 1 || !r.string(max_path_bytes, e.path) || !r.u64(e.size))
      return false;
    e.folder = kind == 1;
    // A folder carries no hash bytes, so for it only the zero size is tested; for a file the hash
    // is read here. Entries pushed before a failure stay in OUT.
    if (e.folder ? e.size != 0 : !r.bytes(hash_bytes, e.hash)) return false;
    out.push_back(std::move(e));
  }
  return true;
}

void build_answer(const answer& a, std::string& out) {
  out.clear();
  put8(out, a.code);
  put_string(out, a.text, max_text_bytes);
}

bool parse_answer(const char* p, std::size_t n, answer& a) {
  reader r(p, n);
  // The bound is the last answer_code, so a code added after it is refused until this test is
  // changed too. The reason tests in parse_decline and parse_cancel work the same way.
  return r.u8(a.code) && a.code <= a_unknown_peer && r.string(max_text_bytes, a.text) && r.end();
}

void build_withdraw(const std::string& id, std::string& out) {
  out.assign(id, 0, offer_id_bytes);
  out.resize(offer_id_bytes, '\0');
}

bool parse_withdraw(const char* p, std::size_t n, std::string& id) {
  reader r(p, n);
  return r.bytes(offer_id_bytes, id) && r.end();
}

void build_decline(const std::string& id, std::uint8_t reason, std::string& out) {
  // Has to come first: it overwrites OUT with the id, and the reason is appended behind it.
  build_withdraw(id, out);
  put8(out, reason);
}

bool parse_decline(const char* p, std::size_t n, std::string& id, std::uint8_t& reason) {
  reader r(p, n);
  return r.bytes(offer_id_bytes, id) && r.u8(reason) && reason <= d_expired && r.end();
}

void build_get(const std::string& id, const std::vector<want>& files, std::string& out) {
  build_withdraw(id, out);
  put32(out, static_cast<std::uint32_t>(files.size()));
  for (const want& w : files) {
    put32(out, w.index);
    put64(out, w.offset);
  }
}

// Each wanted file takes 4 + 8 = 12 bytes, so two of them make a body of exactly 16 + 4 + 24 = 44.
// Indexes and offsets are handed on as sent, repeats included; they are not compared with a
// manifest here.
bool parse_get(const char* p, std::size_t n, std::string& id, std::vector<want>& files) {
  reader r(p, n);
  std::uint32_t count;
  if (!r.bytes(offer_id_bytes, id) || !r.u32(count) || count > max_entries) return false;
  // The count must match the bytes before anything is reserved for it.
  if (n != offer_id_bytes + 4 + std::size_t{count} * 12) return false;
  files.clear();
  files.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    want w;
    if (!r.u32(w.index) || !r.u64(w.offset)) return false;
    files.push_back(w);
  }
  return r.end();
}

void build_file(const want& w, std::string& out) {
  out.clear();
  put32(out, w.index);
  put64(out, w.offset);
}

bool parse_file(const char* p, std::size_t n, want& w) {
  reader r(p, n);
  return r.u32(w.index) && r.u64(w.offset) && r.end();
}

void build_file_end(std::uint32_t index, std::string& out) {
  out.clear();
  put32(out, index);
}

bool parse_file_end(const char* p, std::size_t n, std::uint32_t& index) {
  reader r(p, n);
  return r.u32(index) && r.end();
}

void build_cancel(const cancel& c, std::string& out) {
  out.clear();
  put8(out, c.reason);
  put_string(out, c.text, max_text_bytes);
}

bool parse_cancel(const char* p, std::size_t n, cancel& c) {
  reader r(p, n);
  return r.u8(c.reason) && c.reason <= c_unknown && r.string(max_text_bytes, c.text) && r.end();
}

void build_result(std::uint32_t checked, std::uint32_t failed, std::string& out) {
  out.clear();
  put32(out, checked);
  put32(out, failed);
}

bool parse_result(const char* p, std::size_t n, std::uint32_t& checked, std::uint32_t& failed) {
  reader r(p, n);
  // The failed files are counted among the checked ones, so 6 failed of 5 checked is refused.
  return r.u32(checked) && r.u32(failed) && r.end() && failed <= checked;
}

}  // namespace wire
}  // namespace xfer
