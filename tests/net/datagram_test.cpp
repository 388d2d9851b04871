/*
 * Holds the datagram code to exact bytes: what the builders make is compared with literals, then
 * read back, and the readers also get malformed text and buffers of each length up to the limit.
 * Received bytes become text through received_text, or through unwrap_from_relay when a relay
 * header comes first; classify then tells the kind from the leading bytes, and a split function
 * for that kind takes the fields out. parse_event gives the outcome of that path in one call.
 * Directly sent datagrams end in a NUL and relayed ones do not, so the helpers here make literals
 * of both sorts.
 */
#include "net/datagram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/utf8.h"
#include "net/event.h"
#include "platform/platform.h"
#include "platform/socket.h"

using net::datagram_kind;

namespace {

// The identity's six fields as the wire had them before any extension.
struct six_fields {
  // The members stand in wire order, so the test rows can fill them with a plain brace list.
  std::string name, os;
  short status = 0;
  std::string info, client;
};

// A literal with its terminating NUL, as a datagram is sent directly.
template <std::size_t N>
std::string dgram(const char (&s)[N]) {
  // N counts the terminator: "QueryUserId" has 11 letters and gives 12 bytes.
  return std::string(s, N);
}
// A literal's bytes without the terminating NUL; inner NULs kept.
template <std::size_t N>
std::string raw(const char (&s)[N]) {
  // The length is passed explicitly because a string built from the pointer alone would end at the
  // first inner NUL.
  return std::string(s, N - 1);
}

std::uint32_t addr_of(unsigned char a, unsigned char b, unsigned char c, unsigned char d) {
  std::uint32_t v;
  const unsigned char raw[4] = {a, b, c, d};
  std::memcpy(&v, raw, 4);
  return v;
}

}  // namespace

TEST(datagram, builders_give_the_exact_bytes) {
  EXPECT_EQ(net::build_query(), dgram("QueryUserId"));
  // An empty info goes out as a single blank, while an empty client, as in the next case, leaves
  // nothing after the last line feed.
  EXPECT_EQ(net::build_identity("alice", "Windows NT v5.1 build 2600 (Service Pack 2)", 1, "",
                                "Mervok v2.3"),
            dgram("SendUserId\nalice\nWindows NT v5.1 build 2600 (Service Pack 2)\n1\n \n"
                  "Mervok v2.3"));
  EXPECT_EQ(net::build_identity("bob", "Linux", -1, "at lunch", ""),
            dgram("SendUserId\nbob\nLinux\n-1\nat lunch\n"));
  EXPECT_EQ(net::build_message(datagram_kind::message, "alice", "lunch at one?").bytes,
            dgram("SendUserMsg\nalice\nlunch at one?"));
  // The line feed after the name stays even when the text is empty, because split_message refuses
  // a message with fewer than two.
  EXPECT_EQ(net::build_message(datagram_kind::to_message, "bob", "").bytes,
            dgram("SendUserToMsg\nbob\n"));
}

TEST(datagram, classify_by_leading_bytes_in_order) {
  // 11 + 1013 = 1024 bytes, a full datagram: what follows the command word does not change the
  // kind.
  const std::string long_q = "QueryUserId" + std::string(1013, 'x');
  // The match is a case-sensitive prefix, so "SendUserIdentity" is an identity and
  // "SendUserMsgToMsg" a plain message, while a word cut short by one letter is nothing. A leading
  // blank or NUL also spoils the match.
  struct row {
    std::string text;
    datagram_kind kind;
  } rows[] = {
      {"", datagram_kind::none},
      {"Q", datagram_kind::none},
      {"QueryUserI", datagram_kind::none},
      {"QueryUserId", datagram_kind::query},
      {"QueryUserIdXYZ", datagram_kind::query},
      {"QueryUserId\nalice\n", datagram_kind::query},
      {long_q, datagram_kind::query},
      {"queryuserid", datagram_kind::none},
      {" QueryUserId", datagram_kind::none},
      {"SendUser", datagram_kind::none},
      {"SendUserI", datagram_kind::none},
      {"SendUserId", datagram_kind::identity},
      {"SendUserIdentity\na\nb\n0\n", datagram_kind::identity},
      {"SendUserM", datagram_kind::none},
      {"SendUserMsg", datagram_kind::message},
      {"SendUserMsgs\nx\ny", datagram_kind::message},
      {"SendUserTo", datagram_kind::none},
      {"SendUserToMs", datagram_kind::none},
      {"SendUserToMsg", datagram_kind::to_message},
      {"SendUserToMsg\nbob\nhi", datagram_kind::to_message},
      {"SendUserMsgToMsg", datagram_kind::message},
      {"\n\n\n\n", datagram_kind::none},
      {raw("\0QueryUserId"), datagram_kind::none},
      {std::string(1024, 'S'), datagram_kind::none},
  };
  for (const row& r : rows) EXPECT_EQ(net::classify(r.text), r.kind) << '"' << r.text << '"';
}

TEST(datagram, split_identity_fields) {
  // The text starts at the name, without the command. Three line feeds are the least that makes an
  // identity, since the info then begins, even if empty. A sixth field and later ones do not leak
  // into the client, and NULs inside a field are kept.
  struct row {
    std::string text;
    bool valid;
    six_fields want;
  } rows[] = {
      {"alice\nXP\n1\n \nMervok v2.3", true, {"alice", "XP", 1, " ", "Mervok v2.3"}},
      // Four fields: no client.
      {"alice\nXP\n0\ninfo", true, {"alice", "XP", 0, "info", ""}},
      {"alice\nXP\n0\ninfo\n", true, {"alice", "XP", 0, "info", ""}},
      {"alice\nXP\n0\n", true, {"alice", "XP", 0, "", ""}},
      // More than five: only the fifth is the client.
      {"a\nb\n2\nc\nd\ne\nf", true, {"a", "b", 2, "c", "d"}},
      {"\n\n\n\n\n\n", true, {"", "", 0, "", ""}},
      {"a\nb\n2\nc\nd\n", true, {"a", "b", 2, "c", "d"}},
      {raw("a\0x\nb\n2\nc\0d\ne\0"), true, {raw("a\0x"), "b", 2, raw("c\0d"), raw("e\0")}},
      // Fewer than three line feeds.
      {"", false, {}},
      {"alice", false, {}},
      {"alice\nXP", false, {}},
      {"alice\nXP\n1", false, {}},
      {"\n\n", false, {}},
  };
  for (const row& r : rows) {
    net::identity got;
    // A text with only four fields must clear this, or the client of an earlier sender would stick
    // to the next one.
    got.client = "stale";
    ASSERT_EQ(net::split_identity(r.text, got), r.valid) << r.text;
    // After a refusal the contents of the fields are not looked at, so callers should go by the
    // return value alone.
    if (!r.valid) continue;
    EXPECT_EQ(got.name, r.want.name) << r.text;
    EXPECT_EQ(got.os, r.want.os) << r.text;
    EXPECT_EQ(got.status, r.want.status) << r.text;
    EXPECT_EQ(got.info, r.want.info) << r.text;
    EXPECT_EQ(got.client, r.want.client) << r.text;
  }
}

TEST(datagram, status_is_read_like_strtol_and_kept_in_16_bits) {
  // Reading is decimal and stops at the first character that does not fit, so "0x10" is 0 and
  // "12abc" is 12; a field without digits is 0. The low 16 bits are then taken as signed: 40000 -
  // 65536 = -25536, and 65537 leaves 1. The saturated 0x7FFFFFFF ends in FFFF, which is -1, and
  // -0x80000000 ends in 0000.
  struct row {
    const char* field;
    short status;
  } rows[] = {
      {"0", 0},
      {"2", 2},
      {"7", 7},
      {"-1", -1},
      {"+1", 1},
      {"  \t2", 2},
      {"\r1", 1},
      {"12abc", 12},
      {"-3 4", -3},
      {"", 0},
      {"x", 0},
      {"-", 0},
      {"- 5", 0},
      {"+-5", 0},
      {" ", 0},
      {"0x10", 0},
      {"007", 7},
      {"32767", 32767},
      {"32768", -32768},
      {"40000", -25536},
      {"65537", 1},
      {"-65535", 1},
      // Beyond 32 bits the value saturates first: 0x7FFFFFFF and -0x80000000.
      {"2147483647", -1},
      {"99999999999999999999", -1},
      {"-2147483648", 0},
      {"-99999999999999999999", 0},
  };
  for (const row& r : rows) {
    net::identity got;
    // The field under test is the third of five, so the line feeds are there and only the number
    // can vary the outcome.
    ASSERT_TRUE(net::split_identity(std::string("a\nb\n") + r.field + "\ni\nc", got));
    EXPECT_EQ(got.status, r.status) << '"' << r.field << '"';
  }
}

TEST(datagram, split_message_fields) {
  // The first line is skipped without being checked, as the row beginning with "x" shows; telling
  // the kinds apart is left to classify. The second line is the user, and the rest is the message
  // with its own line feeds, including the last.
  struct row {
    std::string text;
    bool valid;
    std::string user, message;
  } rows[] = {
      {"SendUserMsg\nalice\nlunch at one?", true, "alice", "lunch at one?"},
      {"SendUserToMsg\nbob\n", true, "bob", ""},
      {"SendUserMsg\nalice\nline 1\nline 2\n", true, "alice", "line 1\nline 2\n"},
      {"\n\n", true, "", ""},
      {"\n\n\n\n", true, "", "\n\n"},
      {"SendUserMsg\n\nhi", true, "", "hi"},
      {raw("x\nu\0v\nt\0t"), true, raw("u\0v"), raw("t\0t")},
      {"", false, "", ""},
      {"SendUserMsg", false, "", ""},
      {"SendUserMsg\nalice", false, "", ""},
      {"\n", false, "", ""},
  };
  for (const row& r : rows) {
    std::string user = "stale", message = "stale";
    ASSERT_EQ(net::split_message(r.text, user, message), r.valid) << r.text;
    if (!r.valid) continue;
    EXPECT_EQ(user, r.user) << r.text;
    EXPECT_EQ(message, r.message) << r.text;
  }
}

TEST(datagram, round_trips) {
  for (short status : {0, 1, 2, 7, -1}) {
    std::string d = net::build_identity("alice", "Linux 6.1", status, "", "Mervok v2.3");
    // Reading takes off the terminating NUL and nothing else, so the text is one byte shorter than
    // the datagram.
    EXPECT_EQ(net::received_text(d.data(), d.size()).size() + 1, d.size());
    net::event e;
    // The false says that no relay header precedes the text; with true the first ten bytes would
    // be taken as one.
    ASSERT_TRUE(net::parse_event(d.data(), d.size(), 0, 0, false, e));
    ASSERT_EQ(e.kind, datagram_kind::identity);
    const net::identity& id = e.id;
    EXPECT_EQ(id.name, "alice");
    EXPECT_EQ(id.os, "Linux 6.1");
    EXPECT_EQ(id.status, status);
    EXPECT_EQ(id.info, " ") << "an empty info travels as one blank";
    EXPECT_EQ(id.client, "Mervok v2.3");
  }
  for (datagram_kind k : {datagram_kind::message, datagram_kind::to_message}) {
    std::string d = net::build_message(k, "bob", "see you\nlater").bytes;
    net::event e;
    ASSERT_TRUE(net::parse_event(d.data(), d.size(), 0, 0, false, e));
    ASSERT_EQ(e.kind, k);
    EXPECT_EQ(e.user, "bob");
    EXPECT_EQ(e.text, "see you\nlater");
  }
  std::string q = net::build_query();
  net::event e;
  ASSERT_TRUE(net::parse_event(q.data(), q.size(), 0, 0, false, e));
  EXPECT_EQ(e.kind, datagram_kind::query);
}

// What the sender echoes and records: the fields as every receiver reads them
// from the bytes, cut where the builder cut them.
TEST(datagram, the_message_builder_reports_what_it_put_on_the_wire) {
  // The command, two line feeds and the NUL take 14 bytes, leaving 1010 for user and text. With
  // "alice" that is 1005 of text, and with "hi" it is 1008 of name. When both are too long each
  // gets half, 505. A NUL in the text ends what the receiver reads, so "a", NUL, "b" is reported
  // as one byte.
  const std::string n3000(3000, 'n'), t5000(5000, 't');
  struct row {
    std::string user, text;
    std::size_t user_size, text_size;
  } rows[] = {
      {"alice", "lunch", 5, 5},
      {"alice", std::string(1005, 'e'), 5, 1005},  // fits exactly: 1024 bytes
      {"alice", t5000, 5, 1005},
      {n3000, "hi", 1008, 2},
      {n3000, t5000, 505, 505},  // both cut to one length
      {"al", std::string("a\0b", 3), 2, 1},
  };
  for (const row& r : rows) {
    const net::built_message b = net::build_message(datagram_kind::message, r.user, r.text);
    EXPECT_LE(b.bytes.size(), net::max_datagram);
    // Each reported field must be the beginning of what was passed in, so a cut takes bytes from
    // the end only.
    EXPECT_EQ(b.user, r.user.substr(0, r.user_size));
    EXPECT_EQ(b.text, r.text.substr(0, r.text_size));
    net::event e;
    ASSERT_TRUE(net::parse_event(b.bytes.data(), b.bytes.size(), 0, 0, false, e));
    // This ties the report to the wire: what the sender shows as sent is what a receiver gets from
    // the same bytes.
    EXPECT_EQ(e.user, b.user);
    EXPECT_EQ(e.text, b.text);
  }
  // "SendUserToMsg" is two bytes longer: two bytes less text.
  EXPECT_EQ(net::build_message(datagram_kind::to_message, "alice", t5000).text.size(), 1003u);
  // What follows a NUL in the text still travels, as it always has.
  EXPECT_EQ(net::build_message(datagram_kind::message, "al", std::string("a\0b", 3)).bytes,
            std::string("SendUserMsg\nal\na\0b\0", 19));
}

TEST(datagram, builders_cut_foreign_lengths_to_fit) {
  const std::string long_text(5000, 't');
  for (datagram_kind k : {datagram_kind::message, datagram_kind::to_message}) {
    std::string d = net::build_message(k, "alice", long_text).bytes;
    EXPECT_LE(d.size(), net::max_datagram);
    // With the bound above, this allows at most one unused byte, so a builder that cut far more
    // than needed would fail too.
    EXPECT_GE(d.size(), net::max_datagram - 1);
    EXPECT_EQ(d.back(), '\0');
    std::string user, message;
    ASSERT_TRUE(net::split_message(net::received_text(d.data(), d.size()), user, message));
    EXPECT_EQ(user, "alice");
    EXPECT_EQ(message, long_text.substr(0, message.size()));
  }
  // A message that fits exactly is not cut: 11 + 1 + 5 + 1 + 1005 + NUL = 1024.
  std::string exact =
      net::build_message(datagram_kind::message, "alice", std::string(1005, 'e')).bytes;
  EXPECT_EQ(exact.size(), 1024u);
  // Index 1022 is the last place before the NUL at 1023, so finding the text there shows that none
  // of it was lost.
  EXPECT_EQ(exact[1022], 'e');
  // Long name and text: both cut, the datagram still splits.
  std::string both =
      net::build_message(datagram_kind::message, std::string(3000, 'n'), long_text).bytes;
  EXPECT_LE(both.size(), net::max_datagram);
  std::string user, message;
  ASSERT_TRUE(net::split_message(net::received_text(both.data(), both.size()), user, message));
  // Neither field may be squeezed out by the other; the exact split of 505 each is checked in the
  // builder test above.
  EXPECT_GT(user.size(), 400u);
  EXPECT_GT(message.size(), 400u);

  // Only the three long fields are shortened; the name and status must come through whole.
  // Although they start at 2000 and 900 bytes, os and info end up equally long, as cutting takes
  // from the longest first.
  std::string id = net::build_identity("alice", std::string(2000, 'o'), 2, std::string(900, 'i'),
                                       std::string(700, 'c'));
  EXPECT_LE(id.size(), net::max_datagram);
  EXPECT_EQ(id.back(), '\0');
  net::event e;
  ASSERT_TRUE(net::parse_event(id.data(), id.size(), 0, 0, false, e));
  ASSERT_EQ(e.kind, datagram_kind::identity);
  const net::identity& got = e.id;
  EXPECT_EQ(got.name, "alice");
  EXPECT_EQ(got.status, 2);
  EXPECT_FALSE(got.os.empty());
  EXPECT_FALSE(got.info.empty());
  EXPECT_FALSE(got.client.empty());
  EXPECT_EQ(got.os.size(), got.info.size()) << "the longest fields share the room";
}

TEST(datagram, relay_wrap_byte_for_byte) {
  std::string q = net::build_query();
  std::string w = net::wrap_for_relay(q, addr_of(192, 168, 1, 7), 27777);
  // The header has ten bytes and the NUL of the 12-byte query is dropped: 10 + 11 = 21.
  ASSERT_EQ(w.size(), 21u);
  // After four fixed bytes come the address and the port, high byte first: 27777 is 0x6C81.
  EXPECT_EQ(w, raw("\0\0\0\x01\xC0\xA8\x01\x07\x6C\x81QueryUserId"));
  // Wrapping leaves the datagram itself as it was, so one datagram can be wrapped again for the
  // next target.
  EXPECT_EQ(q.size(), 12u);

  // Every target its own header, the same text behind it.
  std::string m = net::build_identity("a", "b", 0, "", "c");
  std::string w1 = net::wrap_for_relay(m, addr_of(10, 0, 0, 1), 1);
  std::string w2 = net::wrap_for_relay(m, addr_of(10, 0, 0, 2), 65535);
  EXPECT_EQ(w1.substr(0, 10), raw("\0\0\0\x01\x0A\0\0\x01\0\x01"));
  EXPECT_EQ(w2.substr(0, 10), raw("\0\0\0\x01\x0A\0\0\x02\xFF\xFF"));
  // What follows the header is the datagram without its NUL, the same for both targets.
  EXPECT_EQ(w1.substr(10), m.substr(0, m.size() - 1));
  EXPECT_EQ(w2.substr(10), w1.substr(10));
}

TEST(datagram, relay_unwrap) {
  // Header zeros do not end the text; the port stays in network order.
  std::string in = raw("\x05\x06\x07\x01\x7F\0\0\x01\x6C\x81SendUserMsg\nbob\nhi");
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
  std::string text;
  ASSERT_TRUE(net::unwrap_from_relay(in.data(), in.size(), addr, port, text));
  EXPECT_EQ(addr, addr_of(127, 0, 0, 1));
  // The expected port is copied from raw bytes instead of written as 27777, because the value
  // returned is not turned into host order.
  std::uint16_t want_port;
  std::memcpy(&want_port, "\x6C\x81", 2);
  EXPECT_EQ(port, want_port);
  EXPECT_EQ(text, "SendUserMsg\nbob\nhi");

  std::string w = net::wrap_for_relay(net::build_query(), addr_of(1, 2, 3, 4), 27777);
  ASSERT_TRUE(net::unwrap_from_relay(w.data(), w.size(), addr, port, text));
  EXPECT_EQ(addr, addr_of(1, 2, 3, 4));
  EXPECT_EQ(text, "QueryUserId");

  // Exactly a header: empty text. A NUL in the data ends it.
  ASSERT_TRUE(net::unwrap_from_relay(w.data(), 10, addr, port, text));
  EXPECT_EQ(text, "");
  std::string nul = w.substr(0, 10) + raw("Query\0UserId");
  ASSERT_TRUE(net::unwrap_from_relay(nul.data(), nul.size(), addr, port, text));
  EXPECT_EQ(text, "Query");
  // Anything under ten bytes is too short for a header and must be refused, whatever the bytes
  // are.
  for (std::size_t n = 0; n < 10; ++n) {
    text = "stale";
    EXPECT_FALSE(net::unwrap_from_relay(w.data(), n, addr, port, text)) << n;
  }
}

TEST(datagram, received_text_ends_at_nul_or_the_end) {
  EXPECT_EQ(net::received_text("", 0), "");
  // The length is passed in, so a NUL in front gives an empty text although bytes follow it.
  EXPECT_EQ(net::received_text("\0abc", 4), "");
  EXPECT_EQ(net::received_text("ab\0cd", 5), "ab");
  EXPECT_EQ(net::received_text("abcd", 2), "ab");
  // A full datagram need not have a NUL: its end bounds the text, and no byte is given up for a
  // terminator.
  std::string full(1024, 'x');
  EXPECT_EQ(net::received_text(full.data(), full.size()), full);
  // Text past the largest datagram is cut at 1024 bytes, even when the buffer holds more.
  std::string longer(1500, 'y');
  EXPECT_EQ(net::received_text(longer.data(), longer.size()), std::string(1024, 'y'));
  std::string lfs(1024, '\n');
  EXPECT_EQ(net::received_text(lfs.data(), lfs.size()), lfs);
}

// Every length up to the full datagram, in buffers of exactly that size, so a
// sanitizer build sees any read past the received bytes.
TEST(datagram, any_bytes_of_any_length_are_taken_safely) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(1);
  const std::string prefixes[] = {
      "", "QueryUserId", "SendUserId", "SendUserMsg\n", "SendUserToMsg\n", std::string(10, '\0')};
  const char fills[] = {'\0', '\n', 'x', '0'};
  for (std::size_t n = 0; n <= net::max_datagram; ++n) {
    for (int pattern = 0; pattern < 6; ++pattern) {
      // For a length of zero one byte is allocated, but the readers are still told that the length
      // is 0.
      auto buf = std::make_unique<char[]>(n ? n : 1);
      const std::string& prefix = prefixes[pattern];
      for (std::size_t i = 0; i < n; ++i) {
        // The first four patterns fill with one byte. The last two are random, with an extra
        // quarter of line feeds so that the text often has enough fields to get past the first
        // checks.
        char b = pattern < 4 ? fills[pattern] : static_cast<char>(rng() % 4 ? rng() : '\n');
        // When n is shorter than the prefix only its beginning is written, which covers command
        // words and relay headers cut at each byte.
        buf[i] = i < prefix.size() ? prefix[i] : b;
      }
      std::string direct = net::received_text(buf.get(), n);
      ASSERT_LE(direct.size(), n);
      std::uint32_t addr;
      std::uint16_t port;
      std::string relayed;
      // The contents do not matter to the relay header; its length alone decides.
      ASSERT_EQ(net::unwrap_from_relay(buf.get(), n, addr, port, relayed), n >= 10);
      for (bool relay : {false, true}) {
        const std::string& text = relay ? relayed : direct;
        net::identity any;
        if (net::split_identity(text, any)) {
          // Fields are parts of the input, so together they cannot be longer than it.
          EXPECT_LE(any.name.size() + any.os.size() + any.info.size() + any.client.size(), n);
        }
        net::event e;
        if (!net::parse_event(buf.get(), n, 1, 2, relay, e)) continue;
        ASSERT_TRUE(!relay || n >= 10);
        const net::identity& id = e.id;
        EXPECT_LE(id.name.size() + id.os.size() + id.info.size() + id.client.size(), n);
        if (e.kind == datagram_kind::message || e.kind == datagram_kind::to_message) {
          // From the first line feed on, the text is made of two line feeds, the user and the
          // message, with no byte lost. "SendUserMsg\nbob\nhi" has 18 bytes and its first line
          // feed at 11: 18 - 11 = 7 = 3 + 2 + 2.
          EXPECT_EQ(e.user.size() + e.text.size() + 2, text.size() - text.find('\n'));
        }
      }
    }
  }
}

namespace {

// 32 lower-case hex digits, the form in which an instance is accepted; the tests below try a digit
// less, a digit more and upper case.
const std::string instance_a = "0123456789abcdef0123456789abcdef";

}  // namespace

TEST(datagram, extensions_leave_the_six_fields_as_they_were) {
  const std::string ext = net::identity_extensions(instance_a, net::CAP_ACK | net::CAP_UTF8);
  // The order of the lines and of the words in caps is fixed, so the text can be compared whole.
  EXPECT_EQ(ext, "instance=" + instance_a + "\ncaps=ack,utf8");
  struct row {
    std::string user, os, info, client;
  } rows[] = {
      {"alice", "Windows NT v5.1 build 2600 (Service Pack 2)", "", "Mervok v2.3"},
      {"bob", "Linux", "at lunch", ""},
      {"c", std::string(300, 'o'), std::string(80, 'i'), "Mervok v2.3"},
  };
  for (const row& r : rows) {
    const std::string old = net::build_identity(r.user, r.os, 1, r.info, r.client);
    const std::string now = net::build_identity(r.user, r.os, 1, r.info, r.client, ext);
    ASSERT_LE(now.size(), net::max_datagram);
    // The old bytes without their NUL, then a line feed and the extensions.
    EXPECT_EQ(now, old.substr(0, old.size() - 1) + "\n" + ext + '\0') << r.user;
    // An old peer reads the same six fields from both.
    net::event a, b;
    // Both datagrams go through the same reader here, so any shift of the fields caused by the
    // added lines would show in the comparisons.
    ASSERT_TRUE(net::parse_event(old.data(), old.size(), 1, 2, false, a));
    ASSERT_TRUE(net::parse_event(now.data(), now.size(), 1, 2, false, b));
    EXPECT_EQ(b.id.name, a.id.name);
    EXPECT_EQ(b.id.os, a.id.os);
    EXPECT_EQ(b.id.status, a.id.status);
    EXPECT_EQ(b.id.info, a.id.info);
    EXPECT_EQ(b.id.client, a.id.client);
    EXPECT_EQ(a.id.instance, "");
    EXPECT_EQ(a.id.caps, 0u);
    EXPECT_EQ(b.id.instance, instance_a);
    EXPECT_EQ(b.id.caps, net::CAP_ACK | net::CAP_UTF8);
  }
  // Fields that only just fit: the extensions give way, the fields stay whole.
  const std::string os(1024 - 10 - 5 - 1 - 1 - 3, 'o');
  const std::string full = net::build_identity("a", os, 0, "i", "c");
  ASSERT_EQ(full.size(), net::max_datagram);
  // The extensions are dropped as a whole rather than cut, since half an instance would be of no
  // use to a reader.
  EXPECT_EQ(net::build_identity("a", os, 0, "i", "c", ext), full);
  // Fields too long for one datagram are cut exactly as without extensions.
  const std::string huge(2000, 'x');
  EXPECT_EQ(net::build_identity("a", huge, 0, huge, "c", ext),
            net::build_identity("a", huge, 0, huge, "c"));
  // Nothing to announce: nothing added.
  EXPECT_EQ(net::identity_extensions("", 0), "");
  // A malformed instance is left out without taking the caps line with it.
  EXPECT_EQ(net::identity_extensions("not an id", net::CAP_ACK), "caps=ack");
  // The flags are written in the order of the builder, not of the caller: files is named first
  // here and comes last.
  EXPECT_EQ(net::identity_extensions("not an id", net::CAP_FILES | net::CAP_BOX | net::CAP_ROUND),
            "caps=box,round,files");
}

TEST(datagram, extension_lines_are_read_leniently) {
  // Unknown lines and unknown caps are skipped, which leaves room for later additions. The names
  // and words must match exactly, case and blanks included. A second caps line replaces the first
  // instead of adding to it, and a NUL after "ack" makes it a different, unknown word.
  struct row {
    std::string lines;
    std::string instance;
    std::uint32_t caps;
  } rows[] = {
      {"", "", 0},
      {"instance=" + instance_a, instance_a, 0},
      {"caps=ack", "", net::CAP_ACK},
      {"caps=utf8,ack,zip", "", net::CAP_ACK | net::CAP_UTF8},
      {"caps=files,box", "", net::CAP_FILES | net::CAP_BOX},
      {"caps=", "", 0},
      {"caps=ACK", "", 0},
      {"caps=ack,", "", net::CAP_ACK},
      {"future=1\ncaps=ack\n\njunk\ninstance=" + instance_a + "\n", instance_a, net::CAP_ACK},
      {"instance=" + instance_a.substr(1), "", 0},
      {"instance=" + instance_a + "0", "", 0},
      {"instance=0123456789ABCDEF0123456789ABCDEF", "", 0},
      {" instance=" + instance_a, "", 0},
      {"instance =" + instance_a, "", 0},
      {"caps=ack\ncaps=utf8", "", net::CAP_UTF8},
      {raw("caps=ack\0\ninstance=x"), "", 0},
  };
  for (const row& r : rows) {
    net::identity got;
    // The old values must be overwritten even when no line names them, or a reused identity would
    // keep what another peer announced.
    got.instance = "stale";
    got.caps = 0x80;
    ASSERT_TRUE(net::split_identity("n\no\n0\ni\nc\n" + r.lines, got)) << r.lines;
    EXPECT_EQ(got.client, "c");
    EXPECT_EQ(got.instance, r.instance) << r.lines;
    EXPECT_EQ(got.caps, r.caps) << r.lines;
  }
  // No line feed after the client: no extensions, and none left from before.
  net::identity got;
  // The fifth field is the client whatever it looks like; only lines after its line feed are
  // extensions. Taking "caps=ack" for one here would let a client name switch abilities on.
  got.instance = instance_a;
  got.caps = net::CAP_ACK;
  ASSERT_TRUE(net::split_identity("n\no\n0\ni\ncaps=ack", got));
  EXPECT_EQ(got.client, "caps=ack");
  EXPECT_EQ(got.instance, "");
  EXPECT_EQ(got.caps, 0u);
}

// name8 and info8 go out only where the OEM fields may not say it all,
// and only in a form every capable receiver takes.
TEST(datagram, names_in_utf8_go_out_printable_and_within_their_length) {
  // Plain ASCII adds no line, since the old fields carry it already. A control character or broken
  // UTF-8 drops the whole line; a line feed let through would start another extension line. The
  // long Chinese name loses its last character entirely, so the cut falls between characters.
  const struct {
    std::string name8, info8, lines;
  } rows[] = {
      {"ann", "plain info", ""},
      {"Jürgen", "", "name8=Jürgen"},
      {"", "Жанна из Киева", "info8=Жанна из Киева"},
      {"李雷李雷李雷李雷李雷李雷李雷李雷", "", "name8=李雷李雷李雷李雷李雷李雷李雷李"},
      {"a\x1b[2Jü", "ü\nx", ""},
      {"\xe6\x9d", "", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name8 + "|" + r.info8);
    EXPECT_EQ(net::identity_extensions("", 0, r.name8, r.info8), r.lines);
    net::identity got;
    ASSERT_TRUE(net::split_identity("n\no\n0\ni\nc\n" + r.lines, got));
    const std::size_t eq = r.lines.find('=');
    // Each row yields at most one line, so joining the two fields gives its value without asking
    // which of them it was.
    EXPECT_EQ(got.name8 + got.info8, eq == std::string::npos ? "" : r.lines.substr(eq + 1));
  }
}

TEST(datagram, new_names_are_no_prefix_of_the_old_nor_the_old_of_them) {
  // classify goes by leading bytes, so if one name began with another, the kind found would depend
  // on the order of the checks, and an older reader could take a new datagram for one it knows.
  const std::string old_names[] = {net::QUERY_USER_ID, net::SEND_USER_ID, net::SEND_USER_MSG,
                                   net::SEND_USER_TO_MSG};
  const std::string new_names[] = {net::MERVOK_MSG, net::MERVOK_ACK};
  for (const std::string& n : new_names) {
    for (const std::string& o : old_names) {
      // compare() over the length of n gives 0 just when o begins with n. Both directions are
      // tested because either name may be the longer.
      EXPECT_NE(o.compare(0, n.size(), n), 0) << o << " begins with " << n;
      EXPECT_NE(n.compare(0, o.size(), o), 0) << n << " begins with " << o;
    }
    for (const std::string& m : new_names) {
      if (m == n) continue;
      EXPECT_NE(m.compare(0, n.size(), n), 0) << m << " begins with " << n;
    }
  }
  EXPECT_EQ(net::classify(net::build_tracked(1, false, "a", "b").bytes), datagram_kind::tracked);
  EXPECT_EQ(net::classify(net::build_ack(1)), datagram_kind::ack);
}

TEST(datagram, tracked_message_and_ack_bytes) {
  const std::uint64_t id = 0x0123456789abcdefULL;
  // The id is written as 16 lower-case hex digits with leading zeros, so the field has a fixed
  // width and the reader can insist on it.
  EXPECT_EQ(net::message_id_text(id), "0123456789abcdef");
  EXPECT_EQ(net::message_id_text(0xff), "00000000000000ff");
  const net::built_message m = net::build_tracked(id, true, "alice", "lunch\nat one?");
  EXPECT_EQ(m.bytes, dgram("MervokMsg\n0123456789abcdef\n1\nalice\nlunch\nat one?"));
  EXPECT_EQ(net::build_tracked(7, false, "bob", "").bytes,
            dgram("MervokMsg\n0000000000000007\n0\nbob\n"));
  EXPECT_EQ(net::build_ack(id), dgram("MervokAck\n0123456789abcdef"));

  // Cut to one datagram, the text first, as the echo must then show.
  const net::built_message big = net::build_tracked(id, false, "alice", std::string(2000, 't'));
  EXPECT_EQ(big.bytes.size(), net::max_datagram);
  // The 30 are 10 for the command line, 17 for the id with its line feed, 2 for the flag with its
  // own and 1 for the line feed after the name. Then come 5 for "alice" and 1 for the NUL, which
  // leaves 988 for the text.
  EXPECT_EQ(big.text.size(), net::max_datagram - 30 - 5 - 1);

  std::uint64_t got = 0;
  bool to_sel = false;
  std::string user, text;
  ASSERT_TRUE(net::split_tracked(net::received_text(m.bytes.data(), m.bytes.size()), got, to_sel,
                                 user, text));
  EXPECT_EQ(got, id);
  EXPECT_TRUE(to_sel);
  EXPECT_EQ(user, "alice");
  EXPECT_EQ(text, "lunch\nat one?");

  // Unlike the old messages, these are checked field by field: the command must end at its line
  // feed, and the id and flag allow one spelling each. Flag 4 and the two-digit 10 are refused,
  // not read as far as they make sense.
  const std::string bad_msgs[] = {
      "MervokMsg",
      "MervokMsg\n",
      "MervokMsg\n0123456789abcdef\n1\nalice",      // no text line feed
      "MervokMsg\n0123456789abcde\n1\nalice\nx",    // 15 digits
      "MervokMsg\n0123456789abcdef0\n1\nalice\nx",  // 17 digits
      "MervokMsg\n0123456789ABCDEF\n1\nalice\nx",   // upper case
      "MervokMsg\n0123456789abcdef\n4\nalice\nx",   // flag
      "MervokMsg\n0123456789abcdef\n10\nalice\nx",  // flag
      "MervokMsg\n0123456789abcdef\n\nalice\nx",    // no flag
      "MervokMsgX\n0123456789abcdef\n0\nalice\nx",  // another command
      "MervokMsg 0123456789abcdef\n0\nalice\nx",
  };
  for (const std::string& b : bad_msgs)
    EXPECT_FALSE(net::split_tracked(b, got, to_sel, user, text)) << b;
  ASSERT_TRUE(net::split_ack("MervokAck\n0123456789abcdef", got));
  EXPECT_EQ(got, id);
  // Lines after the id are ignored, so an ack can gain fields later and still be understood. The
  // id itself may use all 64 bits.
  EXPECT_TRUE(net::split_ack("MervokAck\nffffffffffffffff\nlater=1", got));
  EXPECT_EQ(got, ~std::uint64_t{0});
  const std::string bad_acks[] = {"MervokAck",
                                  "MervokAck\n",
                                  "MervokAck\n0123456789abcde",
                                  "MervokAck\n0123456789abcdef0",
                                  "MervokAck\n0123456789abcdeg",
                                  "MervokAckX\n0123456789abcdef"};
  for (const std::string& b : bad_acks) EXPECT_FALSE(net::split_ack(b, got)) << b;

  // Through parse_event, and an old-protocol message is still what it was.
  net::event e;
  // The same event takes the ack further down, so kind and msg_id must be set anew by each
  // successful call.
  ASSERT_TRUE(net::parse_event(m.bytes.data(), m.bytes.size(), 1, 2, false, e));
  EXPECT_EQ(e.kind, datagram_kind::tracked);
  EXPECT_EQ(e.msg_id, id);
  EXPECT_TRUE(e.to_selected);
  EXPECT_EQ(e.user, "alice");
  const std::string ack = net::build_ack(id);
  ASSERT_TRUE(net::parse_event(ack.data(), ack.size(), 1, 2, false, e));
  EXPECT_EQ(e.kind, datagram_kind::ack);
  EXPECT_EQ(e.msg_id, id);
  // A known command with a bad id yields no event at all, not one of kind ack with an empty id.
  const std::string bad = "MervokAck\nzz";
  EXPECT_FALSE(net::parse_event(bad.data(), bad.size(), 1, 2, false, e));
}

// UTF-8 in MervokMsg: flag 2 and 3, only well-formed UTF-8, a long line cut
// between characters, and the OEM reader refusing it.
TEST(datagram, utf8_tracked_lines_round_trip_and_are_cut_between_characters) {
  const std::uint64_t id = 0x0123456789abcdefULL;
  // Greek, Chinese, emoji, Cyrillic; the name is Li Lei.
  const std::string line =
      "\xce\x93\xce\xb5\xce\xb9\xce\xac \xe4\xbd\xa0\xe5\xa5\xbd \xf0\x9f\x98\x80 "
      "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82";
  const std::string name = "\xe6\x9d\x8e\xe9\x9b\xb7";
  for (bool to_sel : {false, true}) {
    const net::built_message m = net::build_tracked(id, to_sel, name, line, true);
    // UTF-8 adds 2 to the flag, so 0 and 1 become 2 and 3, and to_selected stays in the lowest
    // bit.
    EXPECT_EQ(m.bytes, "MervokMsg\n0123456789abcdef\n" + std::string(to_sel ? "3" : "2") + "\n" +
                           name + "\n" + line + '\0');
    net::event e;
    ASSERT_TRUE(net::parse_event(m.bytes.data(), m.bytes.size(), 0, 0, false, e));
    EXPECT_EQ(e.kind, net::datagram_kind::tracked);
    EXPECT_TRUE(e.utf8);
    EXPECT_EQ(e.to_selected, to_sel);
    EXPECT_EQ(e.user, name);
    EXPECT_EQ(e.text, line);
    std::uint64_t got = 0;
    bool sel = false;
    std::string u, t;
    // split_tracked has no way to report the encoding, so it refuses the line instead of passing
    // UTF-8 off as OEM text.
    EXPECT_FALSE(
        net::split_tracked(net::received_text(m.bytes.data(), m.bytes.size()), got, sel, u, t))
        << "a reader of OEM lines takes none in UTF-8";
  }
  // The OEM form is as before and says so.
  net::event e;
  const net::built_message oem = net::build_tracked(id, false, "ann", "hi");
  ASSERT_TRUE(net::parse_event(oem.bytes.data(), oem.bytes.size(), 0, 0, false, e));
  EXPECT_FALSE(e.utf8);

  // Cut to one datagram: whole characters only, whatever the cut lands on.
  for (const std::string& ch :
       {std::string("\xd0\x96"), std::string("\xe4\xbd\xa0"), std::string("\xf0\x9f\x98\x80")}) {
    // The leading x's shift the characters against the end of the datagram, so over the four
    // rounds the cut falls on each byte of a character of two, three or four bytes.
    for (std::size_t pad = 0; pad < 4; ++pad) {
      std::string text(pad, 'x');
      while (text.size() < 2000) text += ch;
      const net::built_message big = net::build_tracked(id, false, "ann", text, true);
      EXPECT_LE(big.bytes.size(), net::max_datagram);
      // The unused room is less than one character: for a four-byte one the datagram has at least
      // 1021 bytes. More would mean that a character which still fitted was dropped.
      EXPECT_GT(big.bytes.size(), net::max_datagram - ch.size());
      EXPECT_TRUE(core::valid_utf8(big.text)) << ch.size() << " " << pad;
      // The cut text is the beginning of the original; nothing is replaced or left out on the way.
      EXPECT_EQ(text.compare(0, big.text.size(), big.text), 0);
      ASSERT_TRUE(net::parse_event(big.bytes.data(), big.bytes.size(), 0, 0, false, e));
      EXPECT_EQ(e.text, big.text);
    }
  }

  // Malformed UTF-8 under flag 2 is dropped; the same bytes under flag 0 are
  // OEM text and read as ever.
  const char* const bad[] = {
      "\xc3",              // cut
      "\xc0\xaf",          // overlong
      "\xe0\x80\xaf",      // overlong
      "\xed\xa0\x80",      // surrogate
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\x80",              // lone continuation
      "\xff",
  };
  for (const char* b : bad) {
    EXPECT_FALSE(core::valid_utf8(b)) << b;
    // Broken bytes in either field must drop the line, so they are tried once as the name and once
    // as the text, with the other field sound.
    for (const bool in_user : {true, false}) {
      const std::string u = in_user ? b : "ann";
      const std::string t = in_user ? "hi" : b;
      const std::string d = "MervokMsg\n0123456789abcdef\n2\n" + u + "\n" + t;
      EXPECT_FALSE(net::parse_event(d.data(), d.size(), 0, 0, false, e)) << b << in_user;
      // Only the flag differs from the line above, which shows that the flag, not the bytes,
      // decides whether UTF-8 is demanded.
      const std::string o = "MervokMsg\n0123456789abcdef\n0\n" + u + "\n" + t;
      EXPECT_TRUE(net::parse_event(o.data(), o.size(), 0, 0, false, e)) << b << in_user;
    }
  }
  EXPECT_TRUE(core::valid_utf8(line));
  EXPECT_TRUE(core::valid_utf8(""));
  // These are U+FFFF and U+10FFFF: the last code point of three bytes and the last there is, just
  // below the refused F4 90 80 80.
  EXPECT_TRUE(core::valid_utf8("\xef\xbf\xbf\xf4\x8f\xbf\xbf"));
}

namespace {

// The port is given in host order and stored in network order, the form in which peer_address is
// compared here.
net::peer_address at(const char* addr, std::uint16_t port) {
  return {plat::parse_dotted(addr), plat::to_net16(port)};
}

// Takes off the terminating NUL, because the split functions expect the text as received_text
// would hand it over.
std::string text_of(const std::string& datagram) { return datagram.substr(0, datagram.size() - 1); }

}  // namespace

TEST(datagram, addresses_are_read_strictly) {
  // One address has one accepted spelling: four numbers up to 255 and a port from 1 to 65535,
  // without leading zeros, signs or blanks.
  const struct {
    const char* text;
    bool ok;
  } rows[] = {
      {"10.1.2.3:27777", true},
      {"0.0.0.0:1", true},
      {"255.255.255.255:65535", true},
      {"10.1.2.3:0", false},
      {"10.1.2.3:65536", false},
      {"10.1.2.3", false},
      {"10.1.2:27777", false},
      {"10.1.2.3.4:27777", false},
      {"10.01.2.3:27777", false},
      {"10.1.2.256:27777", false},
      {" 10.1.2.3:27777", false},
      {"10.1.2.3:27777 ", false},
      {"10.1.2.3:+7", false},
      {"a.b.c.d:1", false},
      {"10.1.2.3:027777", false},
      {":27777", false},
      {"", false},
  };
  for (const auto& r : rows) {
    net::peer_address a;
    EXPECT_EQ(net::read_address(r.text, a), r.ok) << r.text;
    if (r.ok) {
      // Since no second spelling is let in, writing an accepted address out again must give back
      // the very same text.
      EXPECT_EQ(net::address_text(a), r.text);
    }
  }
}

TEST(datagram, peer_lists_pings_and_pongs_round_trip_and_the_malformed_are_dropped) {
  std::vector<net::peer_address> list;
  // The ports run from 1 to 45, so each entry is different and a wrong or shifted page would show.
  for (std::uint16_t i = 1; i <= 45; ++i) list.push_back(at("10.79.2.1", i));
  // A page from START, of the whole; the last page shorter.
  const std::string first = net::build_peers(list, 0), last = net::build_peers(list, 40);
  EXPECT_LE(first.size(), net::max_datagram);
  // Neither value occurs in the pages, so finding 0 and 45 below proves that both were written.
  std::uint16_t start = 9, total = 9;
  std::vector<net::peer_address> got;
  ASSERT_TRUE(net::split_peers(text_of(first), start, total, got));
  EXPECT_EQ(start, 0);
  EXPECT_EQ(total, 45);
  EXPECT_EQ(got, std::vector<net::peer_address>(list.begin(), list.begin() + 40));
  ASSERT_TRUE(net::split_peers(text_of(last), start, total, got));
  EXPECT_EQ(got, std::vector<net::peer_address>(list.begin() + 40, list.end()));
  // The longest entries still fit one datagram.
  EXPECT_LE(
      net::build_peers(std::vector<net::peer_address>(40, at("255.255.255.255", 65535)), 0).size(),
      net::max_datagram);
  // An empty list still makes a valid datagram with start and total 0 and no entry lines.
  EXPECT_EQ(net::build_peers({}, 0), std::string("MervokPeers\n0\n0") + '\0');

  // One bad line spoils the whole page; the good entries before it are not accepted. In the third
  // case entry 1 of 2 is the last, so there is room for one address and two are sent.
  const struct {
    const char* what;
    std::string text;
  } bad_lists[] = {
      {"no total", "MervokPeers\n0"},
      {"start beyond total", "MervokPeers\n3\n2\n10.0.0.1:1"},
      {"more than the total leaves", "MervokPeers\n1\n2\n10.0.0.1:1\n10.0.0.2:1"},
      {"a bad entry", "MervokPeers\n0\n2\n10.0.0.1:1\n10.0.0.2"},
      {"an empty line", "MervokPeers\n0\n2\n10.0.0.1:1\n"},
      {"a sign", "MervokPeers\n+0\n1\n10.0.0.1:1"},
      {"no line feed", "MervokPeers0\n0"},
  };
  for (const auto& b : bad_lists)
    EXPECT_FALSE(net::split_peers(b.text, start, total, got)) << b.what;
  // Start, total and the number of lines agree here; it is refused only because a page may not
  // hold more than 40.
  std::string too_many = "MervokPeers\n0\n41";
  for (int i = 0; i < 41; ++i) too_many += "\n10.0.0.1:1";
  EXPECT_FALSE(net::split_peers(too_many, start, total, got));

  std::uint16_t asked = 0;
  ASSERT_TRUE(net::split_ask_peers(text_of(net::build_ask_peers(40)), asked));
  EXPECT_EQ(asked, 40);
  EXPECT_TRUE(net::split_ask_peers("MervokAskPeers\n1\nlater=1", asked)) << "room for more";
  // The number must be there, fit in 16 bits and have no needless zero, though other lines may
  // follow it.
  for (const char* b :
       {"MervokAskPeers", "MervokAskPeers\n", "MervokAskPeers\n65536", "MervokAskPeers\n00"})
    EXPECT_FALSE(net::split_ask_peers(b, asked)) << b;

  std::uint64_t id = 0;
  ASSERT_TRUE(net::split_ping(text_of(net::build_ping(0x0123456789abcdefULL)), id));
  EXPECT_EQ(id, 0x0123456789abcdefULL);
  net::peer_address seen;
  // The number 42 is 2a in hex and is padded to 16 digits like a message id. The address after it
  // comes back from split_pong as seen.
  const std::string pong = net::build_pong(42, at("192.168.1.9", 40000));
  EXPECT_EQ(pong, std::string("MervokPong\n000000000000002a\n192.168.1.9:40000") + '\0');
  ASSERT_TRUE(net::split_pong(text_of(pong), id, seen));
  EXPECT_EQ(id, 42u);
  EXPECT_EQ(seen, at("192.168.1.9", 40000));
  for (const char* b : {"MervokPing\n000000000000002A", "MervokPing\n2a", "MervokPing\n"})
    EXPECT_FALSE(net::split_ping(b, id)) << b;
  // In a pong both parts are required: an id without an address, or with a port that is missing or
  // followed by a letter, is refused.
  for (const char* b : {"MervokPong\n000000000000002a", "MervokPong\n000000000000002a\n1.2.3.4",
                        "MervokPong\n000000000000002a\n1.2.3.4:5x"})
    EXPECT_FALSE(net::split_pong(b, id, seen)) << b;

  // None is taken for another, nor for one of the four old names.
  for (const std::string& d : {net::build_ask_peers(0), first, net::build_ping(1), pong}) {
    const net::datagram_kind k = net::classify(d);
    EXPECT_NE(k, net::datagram_kind::none) << d;
    for (const char* old :
         {net::QUERY_USER_ID, net::SEND_USER_ID, net::SEND_USER_MSG, net::SEND_USER_TO_MSG})
      EXPECT_NE(d.compare(0, std::strlen(old), old), 0) << d;
  }
  EXPECT_EQ(net::classify(first), net::datagram_kind::peers);
  EXPECT_EQ(net::classify(net::build_ask_peers(0)), net::datagram_kind::ask_peers);
  EXPECT_EQ(net::classify(pong), net::datagram_kind::pong);
}

TEST(datagram, a_hello_rides_in_the_extensions_and_old_readers_skip_it) {
  // The last argument asks for the hello line, which comes after instance and caps; the two empty
  // names before it add nothing.
  const std::string ext =
      net::identity_extensions(std::string(32, 'a'), net::CAP_ACK | net::CAP_ROUND, "", "", true);
  EXPECT_EQ(ext, "instance=" + std::string(32, 'a') + "\ncaps=ack,round\nhello=1");
  net::identity id;
  ASSERT_TRUE(net::split_identity("n\no\n0\ni\nc\n" + ext, id));
  EXPECT_TRUE(id.hello);
  // The hello line stands after the fifth field, so the client is still just "c" and a reader that
  // stops there notices nothing.
  EXPECT_EQ(id.client, "c");
  EXPECT_EQ(id.caps, net::CAP_ACK | net::CAP_ROUND);
  net::identity plain;
  // The value counts, not just the name: "hello=0" is no hello.
  ASSERT_TRUE(net::split_identity("n\no\n0\ni\nc\nhello=0", plain));
  EXPECT_FALSE(plain.hello);
}
