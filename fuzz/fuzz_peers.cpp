// Any bytes as a MervokPeers, MervokAskPeers, MervokPing or MervokPong and
// as the remembered peers file: what is taken is well formed and reads
// back the same once written again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/discovery.h"
#include "net/datagram.h"

namespace {

// Traps rather than asserts, so a failed check still stops the run in a build with NDEBUG.
void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::uint16_t start = 0, total = 0;
  std::vector<net::peer_address> list;
  if (net::split_peers(text, start, total, list)) {
    // The order matters: start <= total is tested first, so total - start can't go negative and
    // turn into a huge size_t.
    check(start <= total && list.size() <= net::peers_per_datagram &&
          list.size() <= static_cast<std::size_t>(total - start));
    // Only the addresses are rebuilt, not their place in the longer list: 3 entries read at start
    // 40 of 50 come back as start 0, total 3.
    const std::string again = net::build_peers(list, 0);
    check(again.size() <= net::max_datagram);
    std::uint16_t s2 = 1, t2 = 0;
    std::vector<net::peer_address> l2;
    // The last byte of the built datagram is cut off because the split functions take the text
    // without it.
    check(net::split_peers(again.substr(0, again.size() - 1), s2, t2, l2));
    check(s2 == 0 && t2 == list.size() && l2 == list);
  }
  if (net::split_ask_peers(text, start)) {
    std::uint16_t s2 = 0;
    const std::string again = net::build_ask_peers(start);
    check(net::split_ask_peers(again.substr(0, again.size() - 1), s2) && s2 == start);
  }
  std::uint64_t id = 0;
  if (net::split_ping(text, id)) {
    // Starting from the complement makes id2 differ from id, so equality proves that the parser
    // stored it.
    std::uint64_t id2 = ~id;
    const std::string again = net::build_ping(id);
    check(net::split_ping(again.substr(0, again.size() - 1), id2) && id2 == id);
  }
  net::peer_address seen;
  if (net::split_pong(text, id, seen)) {
    std::uint64_t id2 = ~id;
    net::peer_address seen2;
    const std::string again = net::build_pong(id, seen);
    check(net::split_pong(again.substr(0, again.size() - 1), id2, seen2) && id2 == id &&
          seen2 == seen);
  }
  const net::target_list remembered = app::parse_remembered(text);
  check(remembered.size() <= app::max_remembered);
  for (std::size_t i = 0; i < remembered.size(); ++i) {
    check(app::learnable(remembered[i].addr) && remembered[i].port != 0);
    // Comparing with earlier entries only still meets every pair once.
    for (std::size_t j = 0; j < i; ++j) check(!(remembered[i] == remembered[j]));
  }
  check(app::parse_remembered(app::remembered_text(remembered)) == remembered);
  return 0;
}
