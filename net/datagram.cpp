#include "net/datagram.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace net {

namespace {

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
  if (total_length(fields, hi) <= budget) return;
  std::size_t lo = 0;  // always fits: every field empty
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo + 1) / 2;
    if (total_length(fields, mid) <= budget) lo = mid;
    else hi = mid - 1;
  }
  for (std::string* f : fields)
    if (f->size() > lo) f->resize(lo);
}

std::string joined(std::initializer_list<const std::string*> fields) {
  std::string out;
  for (const std::string* f : fields) {
    if (f != *fields.begin()) out += '\n';
    out += *f;
  }
  out += '\0';
  return out;
}

bool begins_with(const std::string& text, const char* name) {
  return text.compare(0, std::strlen(name), name) == 0;
}

// The decimal number at the start of FIELD as strtol reads it with a 32-bit
// long: leading white space, a sign, digits; out-of-range values saturate.
std::int32_t leading_number(const std::string& field) {
  std::size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '+' || field[i] == '-')) negative = field[i++] == '-';
  constexpr std::int64_t limit = std::int64_t{1} << 31;
  std::int64_t v = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i)
    v = std::min(v * 10 + (field[i] - '0'), limit);
  v = negative ? -v : std::min(v, limit - 1);
  return static_cast<std::int32_t>(v);
}

}  // namespace

std::string build_query() { return std::string(QUERY_USER_ID, sizeof QUERY_USER_ID); }

std::string build_identity(const std::string& user, const std::string& os, short status,
                           const std::string& info, const std::string& client) {
  const std::string command = SEND_USER_ID;
  const std::string status_text = std::to_string(status);
  std::string u = user, o = os, i = info.empty() ? " " : info, c = client;
  // Command, five line feeds, status and NUL are never cut.
  fit({&u, &o, &i, &c}, max_datagram - command.size() - 5 - status_text.size() - 1);
  return joined({&command, &u, &o, &status_text, &i, &c});
}

built_message build_message(datagram_kind kind, const std::string& user, const std::string& text) {
  const std::string command = kind == datagram_kind::to_message ? SEND_USER_TO_MSG : SEND_USER_MSG;
  built_message out{{}, user, text};
  fit({&out.user, &out.text}, max_datagram - command.size() - 2 - 1);
  out.bytes = joined({&command, &out.user, &out.text});
  out.text.resize(std::min(out.text.size(), out.text.find('\0')));
  return out;
}

std::string wrap_for_relay(const std::string& datagram, std::uint32_t target_addr,
                           std::uint16_t port) {
  char header[relay_header_size] = {0, 0, 0, 1};
  std::memcpy(header + 4, &target_addr, 4);
  header[8] = static_cast<char>(port >> 8);
  header[9] = static_cast<char>(port & 0xFF);
  std::size_t n = datagram.size();
  if (n > 0 && datagram[n - 1] == '\0') --n;
  std::string out(header, sizeof header);
  out.append(datagram, 0, n);
  return out;
}

std::string received_text(const char* buf, std::size_t n) {
  n = std::min(n, max_datagram);
  const void* nul = std::memchr(buf, '\0', n);
  return std::string(buf, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - buf) : n);
}

bool unwrap_from_relay(const char* buf, std::size_t n, std::uint32_t& addr, std::uint16_t& port,
                       std::string& text) {
  if (n < relay_header_size) return false;
  std::memcpy(&addr, buf + 4, 4);
  std::memcpy(&port, buf + 8, 2);
  text = received_text(buf + relay_header_size, n - relay_header_size);
  return true;
}

datagram_kind classify(const std::string& text) {
  if (begins_with(text, QUERY_USER_ID)) return datagram_kind::query;
  if (begins_with(text, SEND_USER_ID)) return datagram_kind::identity;
  if (begins_with(text, SEND_USER_MSG)) return datagram_kind::message;
  if (begins_with(text, SEND_USER_TO_MSG)) return datagram_kind::to_message;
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
  out.status = static_cast<short>(static_cast<std::uint16_t>(leading_number(field[2])));
  // Where no line feed follows, npos minus the start still reaches the end.
  std::size_t lf = text.find('\n', at);
  out.info = text.substr(at, lf - at);
  out.client.clear();
  if (lf != std::string::npos) out.client = text.substr(lf + 1, text.find('\n', lf + 1) - lf - 1);
  return true;
}

bool split_message(const std::string& text, std::string& user, std::string& message) {
  std::size_t first = text.find('\n');
  if (first == std::string::npos) return false;
  std::size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) return false;
  user = text.substr(first + 1, second - first - 1);
  message = text.substr(second + 1);
  return true;
}

}  // namespace net
