/*
 * Checks how net::parse_event turns one datagram's bytes and the socket's sender into a
 * net::event. The first test is a table: a row gives the bytes, whether they are read as relayed
 * and what must come out, and one loop applies the same checks to each row. Some rows come from
 * the net::build_ functions, which holds builder and parser to one format; hand-written rows cover
 * short, overlong and odd input. The second test cuts a relayed datagram off inside its header.
 */
#include "net/event.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "net/datagram.h"
#include "platform/platform.h"
#include "platform/socket.h"

using net::datagram_kind;

namespace {

// The identity's six fields as the wire had them before any extension.
struct six_fields {
  std::string name, os;
  short status = 0;
  std::string info, client;
};

// A literal's bytes without the terminating NUL; inner NULs kept.
template <std::size_t N>
std::string raw(const char (&s)[N]) {
  // N counts the literal's closing NUL, so N - 1 drops just that one. raw("\0QueryUserId") has 12
  // bytes, while a std::string made from the bare pointer would stop at the first NUL and be
  // empty.
  return std::string(s, N - 1);
}

}  // namespace

// Every kind, what is dropped, the status rule and the sender through the
// relay, as the receiver meets them.
TEST(event, a_datagram_is_parsed_once_into_kind_sender_and_fields) {
  const std::uint32_t from = plat::parse_dotted("192.168.1.7");
  // On a little-endian host this differs from peer_port (0x6C81 against 0x816C), so mixing up the
  // two ports or swapping this one's bytes makes a check fail.
  const std::uint16_t from_port = 0x6C81;  // as the socket gave it, network order
  const std::uint32_t peer = plat::parse_dotted("10.1.2.3");
  const std::uint16_t peer_port = plat::to_net16(27777);
  auto relay = [&](const std::string& d) { return net::wrap_for_relay(d, peer, 27777); };
  // 2016 bytes in all: 16 for the command, the name and their line feeds, then the text. The row
  // expects max_datagram - 16 x's, so it shows a cut only while max_datagram is below 2016.
  const std::string long_message = "SendUserMsg\nann\n" + std::string(2000, 'x');
  // taken is what parse_event must return. kind is compared for dropped rows too, but id, user and
  // text only for taken ones.
  const struct row {
    const char* what;
    std::string bytes;
    bool relayed;
    bool taken;
    datagram_kind kind;
    six_fields id;
    std::string user, text;
  } rows[] = {
      {"query", net::build_query(), false, true, datagram_kind::query, {}, "", ""},
      {"query, leading bytes count",
       "QueryUserIdXYZ",
       false,
       true,
       datagram_kind::query,
       {},
       "",
       ""},
      {"identity",
       net::build_identity("alice", "XP", 1, "", "Mervok v2.3"),
       false,
       true,
       datagram_kind::identity,
       {"alice", "XP", 1, " ", "Mervok v2.3"},
       "",
       ""},
      {"identity, four fields",
       "SendUserId\nann\nOS\n0\ninfo",
       false,
       true,
       datagram_kind::identity,
       {"ann", "OS", 0, "info", ""},
       "",
       ""},
      {"identity, three",
       "SendUserId\nann\nOS\n2\n",
       false,
       true,
       datagram_kind::identity,
       {"ann", "OS", 2, "", ""},
       "",
       ""},
      {"identity, only the fifth is the client",
       "SendUserId\na\nb\n0\ni\nc\nextra",
       false,
       true,
       datagram_kind::identity,
       {"a", "b", 0, "i", "c"},
       "",
       ""},
      {"the byte after the command is skipped whatever it is",
       "SendUserIdXa\nb\n1\n",
       false,
       true,
       datagram_kind::identity,
       {"a", "b", 1, "", ""},
       "",
       ""},
      {"status into 16 bits",
       "SendUserId\na\nb\n40000\ni\nc",
       false,
       true,
       datagram_kind::identity,
       {"a", "b", -25536, "i", "c"},
       "",
       ""},
      {"status wraps",
       "SendUserId\na\nb\n65537\ni\nc",
       false,
       true,
       datagram_kind::identity,
       {"a", "b", 1, "i", "c"},
       "",
       ""},
      {"status saturates at 32 bits first",
       "SendUserId\na\nb\n99999999999\ni\nc",
       false,
       true,
       datagram_kind::identity,
       {"a", "b", -1, "i", "c"},
       "",
       ""},
      {"status as strtol reads it",
       "SendUserId\na\nb\n 12abc\ni\nc",
       false,
       true,
       datagram_kind::identity,
       {"a", "b", 12, "i", "c"},
       "",
       ""},
      {"identity without fields", "SendUserId", false, false, datagram_kind::identity, {}, "", ""},
      {"identity, one byte after",
       "SendUserId\n",
       false,
       false,
       datagram_kind::identity,
       {},
       "",
       ""},
      {"identity, a name only",
       "SendUserId\nann",
       false,
       false,
       datagram_kind::identity,
       {},
       "",
       ""},
      {"identity, no status line feed",
       "SendUserId\nann\nOS\n0",
       false,
       false,
       datagram_kind::identity,
       {},
       "",
       ""},
      {"identity, a longer command",
       "SendUserIdentity",
       false,
       false,
       datagram_kind::identity,
       {},
       "",
       ""},
      {"identity, the name starts at the twelfth byte",
       "SendUserIdentity\na\nb\n",
       false,
       true,
       datagram_kind::identity,
       {"ntity", "a", 0, "", ""},
       "",
       ""},
      {"a NUL ends the text",
       raw("SendUserId\nann\nOS\0\n0\n"),
       false,
       false,
       datagram_kind::identity,
       {},
       "",
       ""},
      {"message",
       net::build_message(datagram_kind::message, "ann", "hi").bytes,
       false,
       true,
       datagram_kind::message,
       {},
       "ann",
       "hi"},
      {"message, line feeds kept",
       "SendUserMsg\nann\nsee\nyou\n",
       false,
       true,
       datagram_kind::message,
       {},
       "ann",
       "see\nyou\n"},
      {"message, empty fields", "SendUserMsg\n\n", false, true, datagram_kind::message, {}, "", ""},
      {"message, leading bytes count",
       "SendUserMsgs\nx\ny",
       false,
       true,
       datagram_kind::message,
       {},
       "x",
       "y"},
      {"message, NUL ends it",
       raw("SendUserMsg\nann\nhi\0junk"),
       false,
       true,
       datagram_kind::message,
       {},
       "ann",
       "hi"},
      {"message, cut at the longest datagram",
       long_message,
       false,
       true,
       datagram_kind::message,
       {},
       "ann",
       std::string(net::max_datagram - 16, 'x')},
      {"to_message",
       net::build_message(datagram_kind::to_message, "bob", "for you").bytes,
       false,
       true,
       datagram_kind::to_message,
       {},
       "bob",
       "for you"},
      {"message, one line feed",
       "SendUserMsg\nann",
       false,
       false,
       datagram_kind::message,
       {},
       "",
       ""},
      {"message, none", "SendUserMsg", false, false, datagram_kind::message, {}, "", ""},
      {"to_message, one line feed",
       "SendUserToMsg\nbob",
       false,
       false,
       datagram_kind::to_message,
       {},
       "",
       ""},
      {"no command", "garbage", false, false, datagram_kind::none, {}, "", ""},
      {"empty", "", false, false, datagram_kind::none, {}, "", ""},
      {"a NUL first", raw("\0QueryUserId"), false, false, datagram_kind::none, {}, "", ""},
      {"relayed query", relay(net::build_query()), true, true, datagram_kind::query, {}, "", ""},
      {"relayed identity",
       relay(net::build_identity("ann", "OS", 0, "i", "c")),
       true,
       true,
       datagram_kind::identity,
       {"ann", "OS", 0, "i", "c"},
       "",
       ""},
      {"relayed message",
       relay(net::build_message(datagram_kind::message, "ann", "hi").bytes),
       true,
       true,
       datagram_kind::message,
       {},
       "ann",
       "hi"},
      {"relayed malformed identity",
       relay("SendUserId\nann"),
       true,
       false,
       datagram_kind::identity,
       {},
       "",
       ""},
      {"relayed, a header only", relay(""), true, false, datagram_kind::none, {}, "", ""},
      {"a plain datagram read as relayed",
       net::build_message(datagram_kind::message, "a", "b").bytes,
       true,
       false,
       datagram_kind::none,
       {},
       "",
       ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    net::event e;
    // Plays an event that was used before: parsing must clear what the datagram does not carry. An
    // identity that ends after the status has to leave an empty client, not this one.
    e.user = "stale";
    e.id.client = "stale";
    EXPECT_EQ(net::parse_event(r.bytes.data(), r.bytes.size(), from, from_port, r.relayed, e),
              r.taken);
    // Checked before dropped rows are skipped, since they can have a kind too: a SendUserId with
    // only a name after it is an identity, garbage is none.
    EXPECT_EQ(e.kind, r.kind);
    // The sender is checked for dropped rows as well, such as the malformed identity and the bare
    // header. A plain datagram read as relayed has no header to name one, so neither branch
    // applies. The explicit length 4 keeps the literal's leading NULs.
    if (r.relayed && r.bytes.size() >= net::relay_header_size &&
        r.bytes.compare(0, 4, std::string("\0\0\0\1", 4)) == 0) {
      EXPECT_EQ(e.addr, peer) << "the peer the relay's header names";
      EXPECT_EQ(e.port, peer_port) << "its port as the header holds it";
    } else if (!r.relayed) {
      EXPECT_EQ(e.addr, from);
      EXPECT_EQ(e.port, from_port) << "the port as received";
    }
    if (!r.taken) continue;
    // Ten bytes of command and one skipped byte come before the name. In SendUserIdentity the
    // second e after the d is skipped, which leaves ntity.
    EXPECT_EQ(e.id.name, r.id.name);
    EXPECT_EQ(e.id.os, r.id.os);
    // The number is first held to 32 bits, then cut to 16. 40000 becomes 40000 - 65536 = -25536,
    // 65537 becomes 1, and 99999999999 becomes 2147483647, whose low 16 bits are all ones, so -1.
    // Text without a number, such as b, gives 0.
    EXPECT_EQ(e.id.status, r.id.status);
    // build_identity writes an empty info as one space and the parser keeps it; a hand-written
    // identity that ends after the status gives an empty string.
    EXPECT_EQ(e.id.info, r.id.info);
    EXPECT_EQ(e.id.client, r.id.client);
    EXPECT_EQ(e.user, r.user);
    // Only the first two line feeds separate fields; later ones belong to the text, and a NUL ends
    // it.
    EXPECT_EQ(e.text, r.text);
  }
}

// Relayed bytes shorter than the header carry no sender and no text.
TEST(event, a_relayed_datagram_shorter_than_its_header_is_dropped) {
  const std::string w = net::wrap_for_relay(net::build_query(), plat::parse_dotted("10.1.2.3"), 1);
  for (std::size_t n = 0; n < net::relay_header_size; ++n) {
    net::event e;
    // The buffer holds the whole wrapped query whatever n is, so a parser that looked past n would
    // find a good header and accept it. Only the length tells it to stop.
    EXPECT_FALSE(net::parse_event(w.data(), n, 1, 2, true, e)) << n;
    EXPECT_EQ(e.kind, datagram_kind::none) << n;
  }
}
