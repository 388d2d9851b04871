/*
 * Turns messages, identities, peer lists, pings and acknowledgements into line-feed-separated
 * datagrams and back. The build functions gather their fields, cut long texts with fit where user
 * text goes in, and end with a NUL; wrap_for_relay then puts the relay's header in front when
 * needed. On the way in, received_text or unwrap_from_relay yields the text, classify names its
 * kind by prefix alone, and the split function for that kind checks and separates the fields. No
 * state is kept between calls. Several split functions leave the command unchecked or fill their
 * results only on success, so callers classify first and look at the returned bool.
 */
#include "net/datagram.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/global_var.h"
#include "core/utf8.h"
#include "crypto/sodium.h"

namespace net {

namespace {

// What the fields would take together if cut to CAP bytes: sizes 5 and 1200 with a cap of 1000
// give 1005. The fields are not changed, so fit can try one length after another.
std::size_t total_length(std::initializer_list<std::string*> fields, std::size_t cap) {
  std::size_t sum = 0;
  for (const std::string* f : fields) sum += std::min(f->size(), cap);
  return sum;
}

// Cuts the longest fields to one common length, the largest that brings their
// sum within BUDGET, so a long text never costs a short name its bytes.
void fit(std::initializer_list<std::string*> fields, std::size_t budget) {
  std::size_t hi = 0;
  for (const std::string* f : fields) hi = std::max(hi, f->size());
  // Nothing is cut when the fields fit as they are, since a cap equal to the longest size leaves
  // them whole.
  if (total_length(fields, hi) <= budget) return;
  std::size_t lo = 0;  // always fits: every field empty
  // Binary search: LO is a length known to fit, and no length above HI does. Sizes 5 and 1200 with
  // a budget of 1009 end at 1004, so the short field stays whole.
  while (lo < hi) {
    // Rounded up so that MID is above LO. Rounded down, LO 4 and HI 5 would give 4 again and the
    // loop would not end.
    std::size_t mid = lo + (hi - lo + 1) / 2;
    if (total_length(fields, mid) <= budget) lo = mid;
    else hi = mid - 1;
  }
  // Shorter fields are passed over, because resize would lengthen them with NULs.
  for (std::string* f : fields)
    if (f->size() > lo) f->resize(lo);
}

std::string joined(std::initializer_list<const std::string*> fields) {
  std::string out;
  for (const std::string* f : fields) {
    // Compares addresses, not contents: an empty first field still gets its line feed after it.
    // The first string must therefore not be listed a second time, or it would lose its separator
    // there.
    if (f != *fields.begin()) out += '\n';
    out += *f;
  }
  // This NUL is part of the string and counts in size(), which is the length to send.
  out += '\0';
  return out;
}

bool begins_with(const std::string& text, const char* name) {
  // compare stops at the end of a shorter TEXT and then reports a difference, so no length check
  // is needed.
  return text.compare(0, std::strlen(name), name) == 0;
}

// The decimal number at the start of FIELD as strtol reads it with a 32-bit
// long: leading white space, a sign, digits; out-of-range values saturate.
std::int32_t leading_number(const std::string& field) {
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) ++i;
  bool negative = false;
  // One sign at most is taken; a second one is no digit and leaves the value 0, as in "+-5".
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  // One more than the largest positive value, so that the magnitude of the smallest negative one
  // can be held. Capping at each digit also keeps v * 10 far from the 64-bit limit.
  constexpr std::int64_t limit = std::int64_t{1} << 31;
  std::int64_t v = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
    v = std::min(v * 10 + (field[i] - '0'), limit);
  // "-9999999999" reaches the cap and gives -2147483648; without the sign the result is
  // 2147483647.
  v = negative ? -v : std::min(v, limit - 1);
  return static_cast<std::int32_t>(v);
}

bool lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool all_lower_hex(const std::string& text, std::size_t from, std::size_t n) {
  // Tested before any character is read, so callers may pass text of any length. Upper-case digits
  // are refused, which leaves an id a single spelling.
  if (text.size() < from + n) return false;
  for (std::size_t i = from; i < from + n; ++i)
    if (!lower_hex(text[i])) return false;
  return true;
}

// Needs text that all_lower_hex has accepted: it checks neither length nor characters. Four bits
// go in per digit, "1f" giving 1 * 16 + 15 = 31, so more than 16 digits would push the first ones
// out.
std::uint64_t hex_value(const std::string& text, std::size_t from, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = from; i < from + n; ++i) {
    const char c = text[i];
    v = v << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  return v;
}

constexpr std::size_t message_id_chars = 16;

struct cap_name {
  const char* name;
  std::uint32_t bit;
};
// Used both to write and to read the "caps=" line. The order here is the order on the wire, and a
// capability without an entry is neither announced nor recognised.
constexpr cap_name cap_names[] = {{"ack", CAP_ACK},     {"utf8", CAP_UTF8}, {"box", CAP_BOX},
                                  {"peers", CAP_PEERS}, {"ping", CAP_PING}, {"round", CAP_ROUND},
                                  {"files", CAP_FILES}};

// A decimal number of at most 20 digits without sign or blank; false
// otherwise or above 2^64 - 1.
bool read_decimal(const std::string& text, std::uint64_t& out) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Asks before multiplying whether v * 10 + d would pass 2^64 - 1. After 1844674407370955161 a
    // last digit 5 is still taken, while 6 lowers the quotient to ...160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  // Written only on success, so a malformed number leaves the caller's value as it was.
  out = v;
  return true;
}

}  // namespace

std::string message_id_text(std::uint64_t id) {
  static const char digits[] = "0123456789abcdef";
  std::string out(message_id_chars, '0');
  // Fills from the last digit backwards, four bits a step; the leading zeros stay, so 0x1f becomes
  // "000000000000001f". The split functions insist on this full width.
  for (std::size_t i = message_id_chars; i-- > 0; id >>= 4) out[i] = digits[id & 0xF];
  return out;
}

std::string identity_extensions(const std::string& instance, std::uint32_t caps,
                                const std::string& name8, const std::string& info8, bool hello) {
  std::string out;
  // The line feed goes before a line, except the first, so the result neither starts nor ends with
  // one and can be joined to an identity as one more field.
  const auto line = [&out](const char* key, const std::string& value) {
    out += (out.empty() ? "" : "\n") + std::string(key) + "=" + value;
  };
  if (core::valid_instance_id(instance)) line("instance", instance);
  std::string names;
  for (const cap_name& c : cap_names)
    if (caps & c.bit) names += (names.empty() ? "" : ",") + std::string(c.name);
  if (!names.empty()) line("caps", names);
  if (hello) line("hello", "1");
  // The name must be printable because a line feed in it would start an extension line of its own.
  if (!core::plain_ascii(name8) && core::printable_utf8(name8))
    line("name8", core::utf8_head(name8, name8_chars));
  if (!core::plain_ascii(info8) && core::printable_utf8(info8))
    line("info8", core::utf8_head(info8, info8_chars));
  return out;
}

std::string signed_lines(const std::string& key, const std::string& eph, std::uint64_t seq) {
  // Starts without a line feed, so whoever appends this to other extension lines has to add one.
  // The number is written in the decimal form that read_decimal takes back.
  return "key=" + crypto::to_base64(key) + "\neph=" + crypto::to_base64(eph) +
         "\nseq=" + std::to_string(seq);
}

std::string build_box(const std::string& body) {
  std::string out = MERVOK_BOX;
  out += '\n';
  // BODY is neither cut nor measured: name, line feed and NUL take 11 bytes, so it may have at
  // most 1013 for the whole to stay within max_datagram. NULs inside it are kept.
  out += body;
  out += '\0';
  return out;
}

// sizeof counts the NUL that ends the array, which is how it gets into the datagram.
std::string build_query() { return std::string(QUERY_USER_ID, sizeof QUERY_USER_ID); }

namespace {

// A decimal number without sign, blank or leading zero, at most MAX.
bool read_small(const std::string& text, std::uint32_t max, std::uint32_t& out) {
  // Five digits at most keep the sum below 100000, so it cannot overflow before MAX is checked.
  // "0" passes, "007" and an empty text do not.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text[0] == '0')) return false;
  std::uint32_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  if (v > max) return false;
  out = v;
  return true;
}

// TEXT after its name and line feed, split at line feeds; false when it does
// not begin with NAME and a line feed.
bool fields_after(const std::string& text, const char* name, std::vector<std::string>& fields) {
  const std::size_t n = std::strlen(name);
  // The length test comes first so that text[n] exists.
  if (text.size() <= n || text.compare(0, n, name) != 0 || text[n] != '\n') return false;
  fields.clear();
  std::size_t at = n + 1;
  // Empty fields are kept, and a line feed at the very end yields one more empty field. On success
  // there is thus at least one entry, which lets split_ping read f[0] without asking.
  for (;;) {
    const std::size_t lf = text.find('\n', at);
    fields.push_back(text.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
    if (lf == std::string::npos) return true;
    at = lf + 1;
  }
}

std::uint32_t to_net32(std::uint32_t host) {
  // Laying the bytes out high one first gives network order in memory whatever the byte order of
  // the machine.
  const unsigned char b[4] = {
      static_cast<unsigned char>(host >> 24), static_cast<unsigned char>(host >> 16),
      static_cast<unsigned char>(host >> 8), static_cast<unsigned char>(host)};
  std::uint32_t out;
  std::memcpy(&out, b, 4);
  return out;
}

std::uint16_t to_net16(std::uint16_t host) {
  const unsigned char b[2] = {static_cast<unsigned char>(host >> 8),
                              static_cast<unsigned char>(host)};
  std::uint16_t out;
  std::memcpy(&out, b, 2);
  return out;
}

}  // namespace

std::string address_text(const peer_address& a) {
  // Reads the bytes in memory order, the reverse of to_net32 and to_net16. Port bytes 31 and 144
  // give 31 * 256 + 144 = 8080.
  unsigned char b[4], p[2];
  std::memcpy(b, &a.addr, 4);
  std::memcpy(p, &a.port, 2);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]) + ":" + std::to_string(p[0] << 8 | p[1]);
}

bool read_address(const std::string& text, peer_address& out) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::uint32_t host = 0;
  std::size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    // The first three octets end at a dot, the fourth at the colon. A fifth part as in
    // "1.2.3.4.5:80" ends up in the last piece, "4.5", which read_small refuses, and a dot found
    // beyond the colon is refused below.
    const std::size_t end = i < 3 ? text.find('.', at) : colon;
    if (end == std::string::npos || end > colon) return false;
    std::uint32_t octet = 0;
    if (!read_small(text.substr(at, end - at), 255, octet)) return false;
    host = host << 8 | octet;
    at = end + 1;
  }
  std::uint32_t port = 0;
  // The whole rest after the colon must be the number, so anything trailing it makes the address
  // invalid.
  if (!read_small(text.substr(colon + 1), 65535, port) || port == 0) return false;
  // OUT is set only once address and port have both been accepted.
  out.addr = to_net32(host);
  out.port = to_net16(static_cast<std::uint16_t>(port));
  return true;
}

std::string build_ask_peers(std::uint16_t start) {
  const std::string command = MERVOK_ASK_PEERS, from = std::to_string(start);
  return joined({&command, &from});
}

bool split_ask_peers(const std::string& text, std::uint16_t& start) {
  std::vector<std::string> f;
  std::uint32_t v = 0;
  if (!fields_after(text, MERVOK_ASK_PEERS, f) || f.empty() || !read_small(f[0], 65535, v))
    return false;
  start = static_cast<std::uint16_t>(v);
  return true;
}

std::string build_peers(const std::vector<peer_address>& list, std::uint16_t start) {
  // The total travels as a 16-bit number, so entries beyond 65535 are not offered.
  const std::size_t total = std::min<std::size_t>(list.size(), 65535);
  std::string out =
      std::string(MERVOK_PEERS) + "\n" + std::to_string(start) + "\n" + std::to_string(total);
  // With 100 entries and START 80, entries 80 to 99 go out; with START 100, only the head. The
  // longest result, 40 entries of 22 bytes and a head of 23 with the NUL, is 904 bytes.
  for (std::size_t i = start; i < total && i < start + peers_per_datagram; ++i)
    out += "\n" + address_text(list[i]);
  out += '\0';
  return out;
}

bool split_peers(const std::string& text, std::uint16_t& start, std::uint16_t& total,
                 std::vector<peer_address>& list) {
  std::vector<std::string> f;
  std::uint32_t s = 0, t = 0;
  if (!fields_after(text, MERVOK_PEERS, f) || f.size() < 2 || !read_small(f[0], 65535, s) ||
      !read_small(f[1], 65535, t) || s > t)
    return false;
  const std::size_t n = f.size() - 2;
  // The check for START above TOTAL has already been made, so t - s cannot wrap. A total of 100
  // and a start of 80 allow 20 entries.
  if (n > peers_per_datagram || n > t - s) return false;
  // Entries are read into a list of their own and swapped in at the end, so one bad address leaves
  // the caller's list untouched.
  std::vector<peer_address> out(n);
  for (std::size_t i = 0; i < n; ++i)
    if (!read_address(f[i + 2], out[i])) return false;
  start = static_cast<std::uint16_t>(s);
  total = static_cast<std::uint16_t>(t);
  list.swap(out);
  return true;
}

std::string build_ping(std::uint64_t id) {
  const std::string command = MERVOK_PING, id_text = message_id_text(id);
  return joined({&command, &id_text});
}

bool split_ping(const std::string& text, std::uint64_t& id) {
  std::vector<std::string> f;
  // The size must be exactly 16 because all_lower_hex would accept a longer field that merely
  // starts with an id. Lines after the id are not looked at.
  if (!fields_after(text, MERVOK_PING, f) || f[0].size() != message_id_chars ||
      !all_lower_hex(f[0], 0, message_id_chars))
    return false;
  id = hex_value(f[0], 0, message_id_chars);
  return true;
}

std::string build_pong(std::uint64_t id, const peer_address& seen) {
  const std::string command = MERVOK_PONG, id_text = message_id_text(id),
                    where = address_text(seen);
  return joined({&command, &id_text, &where});
}

bool split_pong(const std::string& text, std::uint64_t& id, peer_address& seen) {
  std::vector<std::string> f;
  // The address is the last thing tested, so SEEN is not changed when the id is malformed.
  if (!fields_after(text, MERVOK_PONG, f) || f.size() < 2 || f[0].size() != message_id_chars ||
      !all_lower_hex(f[0], 0, message_id_chars) || !read_address(f[1], seen))
    return false;
  id = hex_value(f[0], 0, message_id_chars);
  return true;
}

std::string build_identity(const std::string& user, const std::string& os, short status,
                           const std::string& info, const std::string& client,
                           const std::string& extensions) {
  const std::string command = SEND_USER_ID;
  const std::string status_text = std::to_string(status);
  std::string u = user, o = os, i = info.empty() ? " " : info, c = client;
  // Command, five line feeds, status and NUL are never cut.
  const std::size_t budget = max_datagram - command.size() - 5 - status_text.size() - 1;
  // Status 0 leaves a budget of 1007 bytes. Four fields of 200 bytes then admit extensions of up
  // to 206, as the line feed before them takes one more.
  const std::size_t whole = u.size() + o.size() + i.size() + c.size();
  // The six fields never lose a byte to the extensions.
  if (!extensions.empty() && whole + 1 + extensions.size() <= budget)
    return joined({&command, &u, &o, &status_text, &i, &c, &extensions});
  fit({&u, &o, &i, &c}, budget);
  return joined({&command, &u, &o, &status_text, &i, &c});
}

built_message build_message(datagram_kind kind, const std::string& user, const std::string& text) {
  // Any kind other than to_message is sent as a plain message.
  const std::string command = kind == datagram_kind::to_message ? SEND_USER_TO_MSG : SEND_USER_MSG;
  built_message out{{}, user, text};
  // Two line feeds and the NUL are set aside. "SendUserMsg" leaves 1010 bytes for both fields, so
  // a name of 5 bytes allows a text of 1005.
  fit({&out.user, &out.text}, max_datagram - command.size() - 2 - 1);
  out.bytes = joined({&command, &out.user, &out.text});
  // Done after joining, so the bytes are not affected. Without a NUL find returns npos, and the
  // minimum keeps the full size.
  out.text.resize(std::min(out.text.size(), out.text.find('\0')));
  return out;
}

namespace {

// A cut UTF-8 text loses the character the cut went through.
void drop_cut_character(std::string& s) {
  // Steps back over at most three continuation bytes (10xxxxxx), the most a UTF-8 character has
  // after its lead byte.
  std::size_t start = s.size();
  while (start > 0 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80 &&
         s.size() - start < 3)
    --start;
  // Empty text, or nothing but continuation bytes: there is no lead byte to judge by.
  if (start == 0) return;
  const std::size_t lead = start - 1;
  const std::size_t need = core::utf8_sequence_length(static_cast<unsigned char>(s[lead]));
  // An "a" followed by E2 82 has two of the three bytes E2 calls for and is cut back to "a"; with
  // AC after them the character is complete and stays.
  if (need > 1 && s.size() - lead < need) s.resize(lead);
}

}  // namespace

built_message build_tracked(std::uint64_t id, bool to_selected, const std::string& user,
                            const std::string& text, bool utf8, std::size_t limit) {
  const std::string command = MERVOK_MSG;
  const std::string id_text = message_id_text(id);
  // The two choices add up: 1 for selected users, 2 for UTF-8, so both together give "3".
  // split_tracked reads them back as bits.
  const std::string flag(1, static_cast<char>('0' + (to_selected ? 1 : 0) + (utf8 ? 2 : 0)));
  built_message out{{}, user, text};
  limit = std::min(limit, max_datagram);
  // Four line feeds and the NUL are set aside; at 1024 bytes this leaves 993 for user and text.
  // LIMIT must cover the fixed 31 bytes, since the subtraction is unsigned and would wrap.
  fit({&out.user, &out.text}, limit - command.size() - id_text.size() - flag.size() - 4 - 1);
  // fit counts bytes and may cut through a character, and split_tracked refuses a whole datagram
  // whose flag promises UTF-8 that is not valid. Dropping the remainder only shortens the fields,
  // so they still fit.
  if (utf8) {
    drop_cut_character(out.user);
    drop_cut_character(out.text);
  }
  out.bytes = joined({&command, &id_text, &flag, &out.user, &out.text});
  out.text.resize(std::min(out.text.size(), out.text.find('\0')));
  return out;
}

std::string build_ack(std::uint64_t id) {
  const std::string command = MERVOK_ACK;
  const std::string id_text = message_id_text(id);
  return joined({&command, &id_text});
}

std::string wrap_for_relay(const std::string& datagram, std::uint32_t target_addr,
                           std::uint16_t port) {
  // RSV and FRAG are 0, and ATYP 1 stands for an IPv4 address.
  char header[relay_header_size] = {0, 0, 0, 1};
  // The address is already in network order and is copied as it stands, whereas the port comes in
  // host order and is written high byte first.
  std::memcpy(header + 4, &target_addr, 4);
  header[8] = static_cast<char>(port >> 8);
  header[9] = static_cast<char>(port & 0xFF);
  std::size_t n = datagram.size();
  // A sealed body is binary: its NUL stays, so that the end is the same
  // whichever way it came.
  const bool box = datagram.compare(0, sizeof MERVOK_BOX - 1, MERVOK_BOX) == 0 &&
                   datagram.size() >= sizeof MERVOK_BOX && datagram[sizeof MERVOK_BOX - 1] == '\n';
  // Removes one closing NUL at most, and none from an empty datagram. In the test for a box,
  // sizeof counts the name's own NUL, so sizeof - 1 is the index of the line feed after the name.
  if (n > 0 && datagram[n - 1] == '\0' && !box) --n;
  std::string out(header, sizeof header);
  out.append(datagram, 0, n);
  return out;
}

std::string received_text(const char* buf, std::size_t n) {
  // Limited before the search, so a NUL beyond max_datagram plays no part.
  n = std::min(n, max_datagram);
  const void* nul = std::memchr(buf, '\0', n);
  return std::string(buf, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buf) : n);
}

bool unwrap_from_relay(const char* buf, std::size_t n, std::uint32_t& addr, std::uint16_t& port,
                       std::string& text) {
  // Ensures that the copies below stay within the buffer; on failure the results are not touched.
  // Exactly 10 bytes are accepted and give an empty text.
  if (n < relay_header_size) return false;
  std::memcpy(&addr, buf + 4, 4);
  std::memcpy(&port, buf + 8, 2);
  text = received_text(buf + relay_header_size, n - relay_header_size);
  return true;
}

datagram_kind classify(const std::string& text) {
  // None of these names is the start of another, so the order of the tests does not matter. A new
  // name has to keep to that.
  if (begins_with(text, QUERY_USER_ID)) return datagram_kind::query;
  if (begins_with(text, SEND_USER_ID)) return datagram_kind::identity;
  if (begins_with(text, SEND_USER_MSG)) return datagram_kind::message;
  if (begins_with(text, SEND_USER_TO_MSG)) return datagram_kind::to_message;
  if (begins_with(text, MERVOK_MSG)) return datagram_kind::tracked;
  if (begins_with(text, MERVOK_ACK)) return datagram_kind::ack;
  if (begins_with(text, MERVOK_BOX)) return datagram_kind::box;
  if (begins_with(text, MERVOK_ASK_PEERS)) return datagram_kind::ask_peers;
  if (begins_with(text, MERVOK_PEERS)) return datagram_kind::peers;
  if (begins_with(text, MERVOK_PING)) return datagram_kind::ping;
  if (begins_with(text, MERVOK_PONG)) return datagram_kind::pong;
  return datagram_kind::none;
}

bool split_identity(const std::string& text, identity& out) {
  std::size_t at = 0;
  std::string field[3];
  for (std::string& f : field) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string::npos) return false;
    f = text.substr(at, lf - at);
    at = lf + 1;
  }
  out.name = std::move(field[0]);
  out.os = std::move(field[1]);
  // The detour through 16 unsigned bits keeps the low half: 70000 becomes 4464 and 40000 becomes
  // -25536.
  out.status = static_cast<short>(static_cast<std::uint16_t>(leading_number(field[2])));
  // Where no line feed follows, npos minus the start still reaches the end.
  std::size_t lf = text.find('\n', at);
  out.info = text.substr(at, lf - at);
  out.client.clear();
  out.instance.clear();
  out.caps = 0;
  out.name8.clear();
  out.info8.clear();
  out.key.clear();
  out.eph.clear();
  out.seq = 0;
  out.verified = false;
  if (lf == std::string::npos) return true;
  const std::size_t end = text.find('\n', lf + 1);
  // Without a further line feed END is npos, and the count is still large enough to reach the end
  // of the text.
  out.client = text.substr(lf + 1, end - lf - 1);
  if (end != std::string::npos) split_extensions(text.substr(end + 1), out);
  return true;
}

void split_extensions(const std::string& lines, identity& out) {
  // The last line needs no line feed: it ends at the size, and AT then passes it and ends the
  // loop. Empty input is one line without "=", which is ignored.
  for (std::size_t at = 0; at <= lines.size();) {
    std::size_t lf = lines.find('\n', at);
    if (lf == std::string::npos) lf = lines.size();
    const std::string line = lines.substr(at, lf - at);
    at = lf + 1;
    // The first "=" divides the line, so a value may contain others.
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "instance") {
      if (core::valid_instance_id(value)) out.instance = value;
    } else if (key == "caps") {
      // Collected afresh for each line, so a later "caps=" replaces an earlier one instead of
      // adding to it. "ack,foo,box" gives 0x1 | 0x4 = 0x5.
      std::uint32_t caps = 0;
      for (std::size_t from = 0; from <= value.size();) {
        std::size_t comma = value.find(',', from);
        if (comma == std::string::npos) comma = value.size();
        const std::string name = value.substr(from, comma - from);
        for (const cap_name& c : cap_names)
          if (name == c.name) caps |= c.bit;
        from = comma + 1;
      }
      out.caps = caps;
    } else if (key == "name8" || key == "info8") {
      const bool name = key == "name8";
      // A value that is too long is ignored here, not cut as identity_extensions does when
      // writing. A refused value leaves the one from an earlier line in place.
      if (!value.empty() && core::printable_utf8(value) &&
          core::utf8_chars(value) <= (name ? name8_chars : info8_chars))
        (name ? out.name8 : out.info8) = value;
    } else if (key == "key" || key == "eph") {
      std::string bytes;
      // Decoded into a separate string, so a value that from_base64 rejects does not disturb a key
      // already held.
      if (crypto::from_base64(value, crypto::key_bytes, bytes))
        (key == "key" ? out.key : out.eph) = bytes;
    } else if (key == "seq") {
      std::uint64_t v = 0;
      if (read_decimal(value, v)) out.seq = v;
    } else if (key == "hello") {
      // Assigned whatever the value, so a later "hello=" line with anything but "1" turns it off
      // again.
      out.hello = value == "1";
    }
  }
}

bool split_message(const std::string& text, std::string& user, std::string& message) {
  // What stands before the first line feed is not examined. split_tracked relies on this and
  // passes text that begins with its flag where the command would be.
  std::size_t first = text.find('\n');
  if (first == std::string::npos) return false;
  std::size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) return false;
  user = text.substr(first + 1, second - first - 1);
  message = text.substr(second + 1);
  return true;
}

bool split_tracked(const std::string& text, std::uint64_t& id, bool& to_selected, std::string& user,
                   std::string& message) {
  bool utf8 = false;
  std::uint64_t i = 0;
  bool sel = false;
  std::string u, m;
  // For callers that take no UTF8 result: flags 2 and 3 are refused, as the caller could not tell
  // how to read the text. Local copies keep the results unchanged on such a refusal.
  if (!split_tracked(text, i, sel, u, m, utf8) || utf8) return false;
  id = i;
  to_selected = sel;
  user = std::move(u);
  message = std::move(m);
  return true;
}

bool split_tracked(const std::string& text, std::uint64_t& id, bool& to_selected, std::string& user,
                   std::string& message, bool& utf8) {
  // "MervokMsg\n" ID "\n" FLAG "\n", then user and text as in a message.
  const std::size_t id_at = sizeof MERVOK_MSG;
  const std::size_t flag_at = id_at + message_id_chars + 1;
  if (text.size() < flag_at + 2 || text.compare(0, id_at - 1, MERVOK_MSG) != 0 ||
      text[id_at - 1] != '\n' || !all_lower_hex(text, id_at, message_id_chars) ||
      text[flag_at - 1] != '\n' || text[flag_at] < '0' || text[flag_at] > '3' ||
      text[flag_at + 1] != '\n')
    return false;
  // From the flag's line feed on it reads as a message does after its command.
  std::string u, m;
  if (!split_message(text.substr(flag_at), u, m)) return false;
  const int flag = text[flag_at] - '0';
  // One invalid field is enough to refuse the datagram, so callers told UTF8 can count on both
  // being valid.
  if ((flag & 2) && (!core::valid_utf8(u) || !core::valid_utf8(m))) return false;
  // The results are set from here on, after the last check that can fail.
  id = hex_value(text, id_at, message_id_chars);
  to_selected = (flag & 1) != 0;
  utf8 = (flag & 2) != 0;
  user = std::move(u);
  message = std::move(m);
  return true;
}

bool split_ack(const std::string& text, std::uint64_t& id) {
  // The id lies at bytes 10 to 25. A text of 26 bytes ends with it; in a longer one byte 26 must
  // be a line feed, so a 17th digit is refused.
  const std::size_t id_at = sizeof MERVOK_ACK;
  const std::size_t end = id_at + message_id_chars;
  if (text.size() < end || text.compare(0, id_at - 1, MERVOK_ACK) != 0 || text[id_at - 1] != '\n' ||
      !all_lower_hex(text, id_at, message_id_chars) || (text.size() > end && text[end] != '\n'))
    return false;
  id = hex_value(text, id_at, message_id_chars);
  return true;
}

}  // namespace net
