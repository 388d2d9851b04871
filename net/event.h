// A received datagram as the program takes it: parsed once, on the
// receiver's thread, into its kind, its sender and its fields. A new kind
// of datagram is one case in parse_event and one handler where it is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/datagram.h"

namespace crypto {
class keyring;
}

namespace net {

struct event {
  datagram_kind kind = datagram_kind::none;
  // Who sent it, both in network byte order: the socket's source, or
  // through the relay the peer its header names.
  std::uint32_t addr = 0;
  std::uint16_t port = 0;
  identity id;       // kind identity
  std::string user;  // kind message, to_message or tracked: the sender's name
  std::string text;  // and the line, further line feeds included
  // Kind tracked: its id and whether it went to the selected users; kind
  // ack: the id acknowledged.
  std::uint64_t msg_id = 0;
  bool to_selected = false;
  // tracked: user and text are UTF-8, not the OEM code page.
  bool utf8 = false;
  // It came in a MervokBox that opened: from the peer with the long-term
  // key SENDER_KEY (32 bytes), and nobody else could read it.
  bool sealed = false;
  std::string sender_key;
  // A MervokBox from or to an ephemeral key not known here: the sender's
  // identity would tell it.
  bool unknown_key = false;
  // Kind ask_peers: the first entry asked; kind peers: the page, from
  // entry PEER_START of PEER_TOTAL.
  std::uint16_t peer_start = 0;
  std::uint16_t peer_total = 0;
  std::vector<peer_address> peer_list;
  // Kind pong (and msg_id): where the answerer saw the ping come from.
  peer_address seen;
};

// The N bytes received from FROM_ADDR and FROM_PORT (network order) into
// OUT. RELAYED: they are in the relay's form, and the sender is the one its
// header names. False for what is dropped: a relayed datagram shorter than
// its header, a text that is no command, an identity whose name, OS and
// status do not each end with a line feed, a message with fewer than two
// line feeds, a MervokMsg or MervokAck not in its exact form, an identity
// with a key that does not sign it, a MervokBox that KEYS (null: none) does
// not open or that holds anything but a MervokMsg or MervokAck. A query is kept (kind query, no
// fields): it asks for an answer. Dropped or not, OUT's kind and sender say what came from whom, as
// far as the bytes tell.
bool parse_event(const char* buf, std::size_t n, std::uint32_t from_addr, std::uint16_t from_port,
                 bool relayed, event& out, crypto::keyring* keys = nullptr);

}  // namespace net
