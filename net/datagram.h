// The four datagrams between peers: building them, the SOCKS5 relay header,
// and recognising and splitting what arrives. Pure functions on bytes.
//
// Datagrams are 8-bit text, fields separated by one line feed. Sent directly
// a datagram ends with one NUL that is sent too; through the relay the NUL is
// dropped and a 10-byte header goes in front. The builders return the bytes
// to send directly, NUL included, so size() is the length to send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace net {

constexpr char QUERY_USER_ID[] = "QueryUserId";
constexpr char SEND_USER_ID[] = "SendUserId";
constexpr char SEND_USER_MSG[] = "SendUserMsg";
constexpr char SEND_USER_TO_MSG[] = "SendUserToMsg";
// Ours only, sent only to peers that announced "ack". Neither begins with
// one of the four names above nor is the start of one: old peers classify
// by prefix and drop them.
constexpr char MERVOK_MSG[] = "MervokMsg";
constexpr char MERVOK_ACK[] = "MervokAck";
// Sealed from one peer to another (crypto/keyring.h): a MervokMsg or a
// MervokAck inside, binary after the name's line feed. Only to peers that
// announced "box" and a key.
constexpr char MERVOK_BOX[] = "MervokBox";
// Between peers that announced "peers": who else is there.
constexpr char MERVOK_ASK_PEERS[] = "MervokAskPeers";
constexpr char MERVOK_PEERS[] = "MervokPeers";
// Between peers that announced "ping": a round trip, and where the
// answerer sees the asker.
constexpr char MERVOK_PING[] = "MervokPing";
constexpr char MERVOK_PONG[] = "MervokPong";

// A receiver reads at most this many bytes; nothing built here is longer.
constexpr std::size_t max_datagram = 1024;
// RSV(2) FRAG(1) ATYP(1) DST.ADDR(4) DST.PORT(2), RFC 1928 section 7.
constexpr std::size_t relay_header_size = 10;

enum class datagram_kind {
  none,
  query,
  identity,
  message,
  to_message,
  tracked,
  ack,
  box,
  ask_peers,
  peers,
  ping,
  pong,
};

// What a peer announces in its identity's "caps=" line.
enum : std::uint32_t {
  CAP_ACK = 0x1,    // takes MervokMsg and answers it with MervokAck
  CAP_UTF8 = 0x2,   // its MervokMsg carry UTF-8
  CAP_BOX = 0x4,    // takes MervokBox; its identity is signed
  CAP_PEERS = 0x8,  // answers MervokAskPeers with MervokPeers
  CAP_PING = 0x10,  // answers MervokPing with MervokPong
  // Announces itself to its targets every round: it answers no quiet query
  // and needs no answer to its own.
  CAP_ROUND = 0x20,
  // Takes file offers over TCP on its chat port (its identity is signed).
  CAP_FILES = 0x40,
};

// The longest inner text a MervokBox carries: what is left of a datagram
// after the name, its line feed, the sealing and the NUL.
constexpr std::size_t max_sealed_text = 924;
// The limit to build a MervokMsg with (NUL included) when it goes sealed.
constexpr std::size_t sealed_datagram_limit = max_sealed_text + 1;

// A MervokBox: the name, its line feed, BODY (from keyring::seal) and NUL.
std::string build_box(const std::string& body);

// A message id on the wire: 16 lower-case hex digits.
std::string message_id_text(std::uint64_t id);

// The longest name and info an identity's "name8=" and "info8=" lines
// carry, in characters: those of the OEM fields.
constexpr std::size_t name8_chars = 15;
constexpr std::size_t info8_chars = 80;

// The extension lines of an identity, joined by line feeds: "instance=ID"
// when ID is valid, "caps=ack,utf8" for the bits of CAPS, "name8=NAME" and
// "info8=INFO" for a name and an info beyond ASCII (UTF-8, without
// controls, cut to name8_chars and info8_chars). Empty when there is
// nothing to announce.
// HELLO: "hello=1", which asks every peer that hears it for its identity (a
// start, or the user's refresh).
std::string identity_extensions(const std::string& instance, std::uint32_t caps,
                                const std::string& name8 = std::string(),
                                const std::string& info8 = std::string(), bool hello = false);

// "QueryUserId" and its NUL: 12 bytes.
std::string build_query();

// An IPv4 address and a UDP port, both in network byte order.
struct peer_address {
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
  bool operator==(const peer_address& o) const { return addr == o.addr && port == o.port; }
  bool operator<(const peer_address& o) const {
    return addr != o.addr ? addr < o.addr : port < o.port;
  }
};
// "A.B.C.D:PORT", PORT in decimal; and back, strictly: four decimal octets
// without leading zeros, a port 1..65535, nothing else.
std::string address_text(const peer_address& a);
bool read_address(const std::string& text, peer_address& out);

// Entries of one MervokPeers at most: 40 of the longest, 21 bytes and a
// line feed each, fit beside the head.
constexpr std::size_t peers_per_datagram = 40;
// "MervokAskPeers\nSTART" and NUL: the list asked from entry START on.
std::string build_ask_peers(std::uint16_t start);
bool split_ask_peers(const std::string& text, std::uint16_t& start);
// "MervokPeers\nSTART\nTOTAL" and a line "\nA.B.C.D:PORT" for each of at
// most peers_per_datagram of LIST from START on, and NUL.
std::string build_peers(const std::vector<peer_address>& list, std::uint16_t start);
// A whole MervokPeers: START <= TOTAL, at most peers_per_datagram entries
// and no more than TOTAL - START, each a valid address.
bool split_peers(const std::string& text, std::uint16_t& start, std::uint16_t& total,
                 std::vector<peer_address>& list);
// "MervokPing\nID" and NUL; "MervokPong\nID\nA.B.C.D:PORT" and NUL with
// the ping's source as the answerer saw it. As with MervokAck, lines after
// these are for later extensions (also after MervokAskPeers' START).
std::string build_ping(std::uint64_t id);
bool split_ping(const std::string& text, std::uint64_t& id);
std::string build_pong(std::uint64_t id, const peer_address& seen);
bool split_pong(const std::string& text, std::uint64_t& id, peer_address& seen);

// "SendUserId\nuser\nos\nstatus\ninfo\nclient" and NUL. An empty INFO travels
// as one blank so the field is never empty. Should the whole not fit in
// max_datagram bytes, the longest fields are cut to a common length until it
// does; short fields such as the name stay whole, so the identity stays valid.
// EXTENSIONS (from identity_extensions) follow the client after a line feed,
// whole, and only when they fit beside the six fields uncut; otherwise the
// identity is sent as it would be without them.
std::string build_identity(const std::string& user, const std::string& os, short status,
                           const std::string& info, const std::string& client,
                           const std::string& extensions = std::string());

// A message datagram and what it carries.
struct built_message {
  // To send directly, NUL included.
  std::string bytes;
  // The name and the text as they went out, cut to fit; the text up to a
  // NUL in it, where every receiver stops reading.
  std::string user, text;
};

// "SendUserMsg" (KIND message) or "SendUserToMsg" (KIND to_message), then the
// user name and the text, and NUL. Cut to max_datagram bytes as above, which
// in practice shortens only the text.
built_message build_message(datagram_kind kind, const std::string& user, const std::string& text);

// "MervokMsg\nID\nFLAG\nuser\ntext" and NUL: ID as message_id_text, FLAG 0,
// or 1 when sent to the selected users; 2 or 3 for the same when USER and
// TEXT are UTF-8 (for a peer that announced CAP_UTF8), cut then only between
// characters. Cut to max_datagram bytes as above.
// LIMIT: the most bytes the datagram may take, NUL included (smaller for
// one that goes sealed).
built_message build_tracked(std::uint64_t id, bool to_selected, const std::string& user,
                            const std::string& text, bool utf8 = false,
                            std::size_t limit = max_datagram);
// "MervokAck\nID" and NUL.
std::string build_ack(std::uint64_t id);

// The relay form: header with TARGET_ADDR (network byte order, as held) and
// PORT (host order, written big-endian), then the datagram without its NUL
// (a MervokBox keeps it).
std::string wrap_for_relay(const std::string& datagram, std::uint32_t target_addr,
                           std::uint16_t port);

// The text of a received datagram: up to its first NUL or the end of the N
// bytes received, and never more than max_datagram bytes.
std::string received_text(const char* buf, std::size_t n);

// Reads a datagram forwarded by the relay: ADDR and PORT as they stand in
// bytes 4..9 (both in network byte order), TEXT from byte 10 on as
// received_text takes it. RSV, FRAG and ATYP are not examined. False for
// fewer than 10 bytes.
bool unwrap_from_relay(const char* buf, std::size_t n, std::uint32_t& addr, std::uint16_t& port,
                       std::string& text);

// Which command the text begins with; only the leading bytes count, so
// "QueryUserIdXY" is a query. none for anything else.
datagram_kind classify(const std::string& text);

struct identity {
  std::string name;
  std::string os;
  short status = 0;
  std::string info;
  std::string client;
  // From the extension lines: empty and 0 for a peer that announced none.
  std::string instance;
  std::uint32_t caps = 0;
  // The name and the info in UTF-8, for peers whose OEM code page is not
  // ours or cannot hold them; empty when not announced or not printable.
  std::string name8;
  std::string info8;
  // The signed lines: the long-term key (32 bytes), the ephemeral key it
  // signed (32 bytes) and the number it signed them with; empty and 0 when
  // not announced. VERIFIED: the signature over the whole checked (set by
  // parse_event; an identity whose key does not sign it is dropped).
  std::string key;
  std::string eph;
  std::uint64_t seq = 0;
  bool verified = false;
  // "hello=1": the sender has just started and asks for answers.
  bool hello = false;
};

// The signed lines that follow the other extension lines: "key=", "eph="
// and "seq=", joined by line feeds; and the last line, "sig=" with the
// signature, which covers everything before its line feed.
std::string signed_lines(const std::string& key, const std::string& eph, std::uint64_t seq);
constexpr char signature_line[] = "\nsig=";
constexpr std::size_t signature_chars = 86;  // 64 bytes in base64

// The extension lines (everything after the client's line feed) into OUT's
// instance, caps, name8 and info8. "key=value" a line; unknown keys, unknown capability
// names and malformed lines are ignored; a later line of a key wins.
void split_extensions(const std::string& lines, identity& out);

// Name, OS and status must each end with a line feed, else false. Info runs
// to the next line feed or the end; client likewise, and anything after a
// further line feed is dropped. The status is the decimal number at the start
// of its field (leading blanks and a sign allowed, 0 without a digit), held as
// the 32-bit C programs on the wire hold it: limited to the 32-bit range as
// strtol does, then stored into 16 bits, keeping the low 16 bits. What
// follows the client's line feed goes to split_extensions.
bool split_identity(const std::string& text, identity& out);

// The whole message datagram text: USER is what lies between the first and the
// second line feed, MESSAGE everything after the second, further line feeds
// included. False with fewer than two line feeds.
bool split_message(const std::string& text, std::string& user, std::string& message);

// A whole MervokMsg text: the id (16 lower-case hex digits), the flag ("0"
// to "3"), the user and the text as split_message takes them; UTF8 for flag
// 2 or 3, whose user and text must then be valid UTF-8. False for anything
// else.
bool split_tracked(const std::string& text, std::uint64_t& id, bool& to_selected, std::string& user,
                   std::string& message, bool& utf8);
bool split_tracked(const std::string& text, std::uint64_t& id, bool& to_selected, std::string& user,
                   std::string& message);
// A whole MervokAck text: the id, then the end or a line feed (what follows
// it is for later extensions). False for anything else.
bool split_ack(const std::string& text, std::uint64_t& id);

}  // namespace net
