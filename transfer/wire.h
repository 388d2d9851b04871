// The bodies of the frames a file connection carries: built into a string
// and parsed strictly (every length checked, nothing left over), so that a
// hostile peer's bytes are refused before anything acts on them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "transfer/manifest.h"

namespace xfer {
namespace wire {

enum frame_type : std::uint8_t {
  t_offer = 1,
  t_entries = 2,
  t_offer_end = 3,
  t_answer = 4,
  t_withdraw = 5,
  t_decline = 6,
  t_get = 7,
  t_file = 8,
  t_data = 9,
  t_file_end = 10,
  t_done = 11,
  t_cancel = 12,
  t_result = 13,
};

constexpr std::size_t offer_id_bytes = 16;
// The most bytes of a body; a data frame carries data_bytes by default.
constexpr std::size_t max_body = 1024 * 1024;
constexpr std::size_t data_bytes = 256 * 1024;
// All the ENTRIES frames of one offer together.
constexpr std::size_t max_manifest_bytes = xfer::max_manifest_bytes;
// A title, an answer's or a cancel's text.
constexpr std::size_t max_text_bytes = 1024;

enum answer_code : std::uint8_t {
  a_shown = 0,
  a_resumed = 1,
  a_unsafe = 2,
  a_busy = 3,
  a_unknown_peer = 4,
};
enum decline_reason : std::uint8_t { d_declined = 0, d_cancelled = 1, d_expired = 2 };
enum cancel_reason : std::uint8_t { c_user = 0, c_error = 1, c_unknown = 2 };

struct offer_head {
  std::string id;          // offer_id_bytes
  std::uint16_t port = 0;  // host order
  std::uint32_t count = 0;
  std::uint64_t total = 0;
  std::string title;
};
void build_offer(const offer_head& h, std::string& out);
bool parse_offer(const char* p, std::size_t n, offer_head& h);

// Entries of M from FIRST on, as many as fit in LIMIT bytes (at least one);
// returns the index after the last one put in.
std::size_t build_entries(const manifest& m, std::size_t first, std::size_t limit,
                          std::string& out);
// Appends the entries of one ENTRIES body to OUT; refuses an empty body, a
// path longer than max_path_bytes, a folder with a size or a hash.
bool parse_entries(const char* p, std::size_t n, std::vector<entry>& out);

struct answer {
  std::uint8_t code = a_shown;
  std::string text;
};
void build_answer(const answer& a, std::string& out);
bool parse_answer(const char* p, std::size_t n, answer& a);

void build_withdraw(const std::string& id, std::string& out);
bool parse_withdraw(const char* p, std::size_t n, std::string& id);

void build_decline(const std::string& id, std::uint8_t reason, std::string& out);
bool parse_decline(const char* p, std::size_t n, std::string& id, std::uint8_t& reason);

struct want {
  std::uint32_t index = 0;
  std::uint64_t offset = 0;
  bool operator==(const want& o) const { return index == o.index && offset == o.offset; }
};
void build_get(const std::string& id, const std::vector<want>& files, std::string& out);
// At most max_entries files.
bool parse_get(const char* p, std::size_t n, std::string& id, std::vector<want>& files);

void build_file(const want& w, std::string& out);
bool parse_file(const char* p, std::size_t n, want& w);

void build_file_end(std::uint32_t index, std::string& out);
bool parse_file_end(const char* p, std::size_t n, std::uint32_t& index);

struct cancel {
  std::uint8_t reason = c_user;
  std::string text;
};
void build_cancel(const cancel& c, std::string& out);
bool parse_cancel(const char* p, std::size_t n, cancel& c);

void build_result(std::uint32_t checked, std::uint32_t failed, std::string& out);
bool parse_result(const char* p, std::size_t n, std::uint32_t& checked, std::uint32_t& failed);

}  // namespace wire
}  // namespace xfer
