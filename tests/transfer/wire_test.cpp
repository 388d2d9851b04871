// Frame bodies: each one back from its bytes, and a table of bodies the
// parsers must refuse.
#include "transfer/wire.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace xfer::wire;

const std::string id = std::string("0123456789abcdef");

xfer::entry file(const std::string& path, std::uint64_t size) {
  xfer::entry e;
  e.path = path;
  e.size = size;
  e.hash = std::string(xfer::hash_bytes, 'h');
  return e;
}

TEST(Wire, EveryBodyRoundTrips) {
  std::string b;
  // The total needs more than 32 bits, so a field cut to four bytes would come back as a different
  // number. The second want below does the same for its offset.
  offer_head h{id, 2425, 3, 0x123456789ULL, "photos"}, h2;
  build_offer(h, b);
  ASSERT_TRUE(parse_offer(b.data(), b.size(), h2));
  EXPECT_EQ(h2.id, id);
  EXPECT_EQ(h2.port, 2425);
  EXPECT_EQ(h2.count, 3u);
  EXPECT_EQ(h2.total, 0x123456789ULL);
  EXPECT_EQ(h2.title, "photos");

  // The same buffer serves all the bodies in turn, so each builder has to replace its content. Had
  // it appended, the parser would start on the bytes of the body before.
  answer a{a_resumed, "ok"}, a2;
  build_answer(a, b);
  ASSERT_TRUE(parse_answer(b.data(), b.size(), a2));
  EXPECT_EQ(a2.code, a_resumed);
  EXPECT_EQ(a2.text, "ok");

  std::string id2;
  std::uint8_t reason = 0;
  build_withdraw(id, b);
  ASSERT_TRUE(parse_withdraw(b.data(), b.size(), id2));
  EXPECT_EQ(id2, id);
  build_decline(id, d_expired, b);
  ASSERT_TRUE(parse_decline(b.data(), b.size(), id2, reason));
  EXPECT_EQ(reason, d_expired);

  std::vector<want> ws{{0, 0}, {7, 0x1'0000'0001ULL}}, ws2;
  build_get(id, ws, b);
  ASSERT_TRUE(parse_get(b.data(), b.size(), id2, ws2));
  EXPECT_EQ(ws2, ws);

  want w;
  build_file({5, 6}, b);
  ASSERT_TRUE(parse_file(b.data(), b.size(), w));
  EXPECT_EQ(w, (want{5, 6}));
  std::uint32_t i = 0, j = 0;
  build_file_end(9, b);
  ASSERT_TRUE(parse_file_end(b.data(), b.size(), i));
  EXPECT_EQ(i, 9u);
  cancel c{c_unknown, "gone"}, c2;
  build_cancel(c, b);
  ASSERT_TRUE(parse_cancel(b.data(), b.size(), c2));
  EXPECT_EQ(c2.reason, c_unknown);
  EXPECT_EQ(c2.text, "gone");
  build_result(4, 1, b);
  ASSERT_TRUE(parse_result(b.data(), b.size(), i, j));
  EXPECT_EQ(i, 4u);
  EXPECT_EQ(j, 1u);
}

// A manifest split over ENTRIES bodies of a limited size comes back whole.
TEST(Wire, EntriesSplitAndJoin) {
  xfer::manifest m;
  xfer::entry dir;
  dir.path = "photos";
  dir.folder = true;
  m.entries.push_back(dir);
  for (int k = 0; k < 100; ++k)
    m.entries.push_back(file("photos/" + std::to_string(k), 1000u + static_cast<unsigned>(k)));
  std::vector<xfer::entry> back;
  std::size_t at = 0, frames = 0;
  std::string b;
  while (at < m.entries.size()) {
    // Returns the index of the first entry that did not fit, which is where the next body starts,
    // while parse_entries appends to what back already holds. An entry such as photos/10 takes 1
    // kind byte, 2 for the path length, 9 for the path, 8 for the size and 32 for the hash: 52
    // bytes, so nine of them fit into 500.
    at = build_entries(m, at, 500, b);
    EXPECT_LE(b.size(), 500u);
    ASSERT_TRUE(parse_entries(b.data(), b.size(), back));
    ++frames;
  }
  EXPECT_GT(frames, 5u);
  EXPECT_EQ(back, m.entries);
}

TEST(Wire, MalformedBodiesRefused) {
  std::string offer, get, entries, ok_answer;
  // Well-formed bodies to start from. Most rows below spoil one of them in a single place, so that
  // a refusal can be put down to that place.
  build_offer({id, 1, 1, 1, "t"}, offer);
  build_get(id, {{1, 2}}, get);
  xfer::manifest m;
  m.entries.push_back(file("a", 1));
  build_entries(m, 0, 1000, entries);
  struct row {
    const char* what;
    std::string body;
    std::function<bool(const std::string&)> parse;
  };
  auto p_offer = [](const std::string& s) {
    offer_head h;
    return parse_offer(s.data(), s.size(), h);
  };
  auto p_entries = [](const std::string& s) {
    std::vector<xfer::entry> v;
    return parse_entries(s.data(), s.size(), v);
  };
  auto p_get = [](const std::string& s) {
    std::string i;
    std::vector<want> v;
    return parse_get(s.data(), s.size(), i, v);
  };
  auto p_answer = [](const std::string& s) {
    answer a;
    return parse_answer(s.data(), s.size(), a);
  };
  auto p_decline = [](const std::string& s) {
    std::string i;
    std::uint8_t r;
    return parse_decline(s.data(), s.size(), i, r);
  };
  auto p_cancel = [](const std::string& s) {
    cancel c;
    return parse_cancel(s.data(), s.size(), c);
  };
  auto p_result = [](const std::string& s) {
    std::uint32_t a, b;
    return parse_result(s.data(), s.size(), a, b);
  };
  auto p_file = [](const std::string& s) {
    want w;
    return parse_file(s.data(), s.size(), w);
  };
  // The count follows 16 bytes of id and 2 of port, so it starts at offset 18, high byte first.
  // The change turns 1 into 0x7f000001.
  std::string big_count = offer;
  big_count[18] = '\x7f';  // count's top byte: far past max_entries
  // The d stands in a literal of its own because it is a hex digit: "\x01d" would be read as one
  // escape. The length 12 is given because the text holds zero bytes: 1 for the kind, 2 for the
  // path length, 1 for the path and 8 for a size of 1.
  std::string folder_with_size(
      "\x01\x00\x01"
      "d"
      "\x00\x00\x00\x00\x00\x00\x00\x01",
      12);
  // The length field says 0x1001, which is 4097, and as many bytes of path follow, then a size and
  // a hash. The body is complete, so the length of the path is what must be refused.
  std::string long_path("\x00\x10\x01", 3);
  long_path += std::string(4097, 'a') + std::string(8 + 32, '\0');
  std::string get_lies = get;
  // The low byte of the count, which lies at offsets 16 to 19 behind the id.
  get_lies[19] = 2;  // says two files, holds one
  // Short bodies with zero bytes carry an explicit length, or the string would end at the first
  // one. The cut answer announces five bytes of text and holds two. The short file body has 11
  // bytes, one less than a four-byte index and an eight-byte offset need.
  const row rows[] = {
      {"offer short", offer.substr(0, offer.size() - 1), p_offer},
      {"offer trailing", offer + "x", p_offer},
      {"offer count", big_count, p_offer},
      {"entries empty", "", p_entries},
      {"entries kind", std::string("\x02") + entries.substr(1), p_entries},
      {"entries cut hash", entries.substr(0, entries.size() - 1), p_entries},
      {"entries folder size", folder_with_size, p_entries},
      {"entries long path", long_path, p_entries},
      {"get count lies", get_lies, p_get},
      {"get trailing", get + "x", p_get},
      {"get short id", get.substr(0, 10), p_get},
      {"answer code", std::string("\x05\x00\x00", 3), p_answer},
      {"answer text cut",
       std::string("\x00\x00\x05"
                   "ab",
                   5),
       p_answer},
      {"decline reason", id + "\x03", p_decline},
      {"cancel reason", std::string("\x03\x00\x00", 3), p_cancel},
      {"result failed > checked", std::string("\0\0\0\1\0\0\0\2", 8), p_result},
      {"file short", std::string(11, '\0'), p_file},
  };
  for (const row& r : rows) EXPECT_FALSE(r.parse(r.body)) << r.what;
}

}  // namespace
