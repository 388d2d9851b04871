// A stream of identities from a handful of sources through the receiver's
// parser and handle_identity, with ageing between them; after every step the
// peer list must still be two separators with the Online peers between them,
// the Offline ones below, one entry per address and port and per instance
// id, and the window's
// list index for index with it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/program.h"
#include "arrive.h"
#include "core/global_var.h"
#include "core/ids.h"
#include "null_desktop.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

class list_desktop : public test::null_desktop {
 public:
  void list_insert(int index, const std::string& text) override {
    check(index >= 0 && static_cast<std::size_t>(index) <= list.size());
    list.insert(list.begin() + index, text);
  }
  void list_delete(int index) override {
    check(index >= 0 && static_cast<std::size_t>(index) < list.size());
    list.erase(list.begin() + index);
  }
  void list_clear() override { list.clear(); }
  std::vector<std::string> list;
};

void check_list(const core::global_var& g, const list_desktop& d) {
  const auto& p = g.peers;
  check(p.count() >= 2 && static_cast<std::size_t>(p.count()) == d.list.size());
  check(p[0]->separator && g.offlineIndex >= 1 && g.offlineIndex < p.count());
  check(p[g.offlineIndex]->separator);
  for (int i = 1; i < p.count(); ++i) {
    if (i == g.offlineIndex) continue;
    check(!p[i]->separator);
    check((p[i]->status == core::STATUS_ONLINE) == (i < g.offlineIndex));
    for (int j = i + 1; j < p.count(); ++j) {
      check(j == g.offlineIndex || p[j]->port != p[i]->port || p[j]->address != p[i]->address);
      check(j == g.offlineIndex || p[i]->instance.empty() || p[j]->instance != p[i]->instance);
    }
  }
}

}  // namespace

// Records are split at 0xFF bytes. A record's first byte picks the source
// (low three bits) or, at 0xFE, ends a discovery round; the rest is the text
// after "SendUserId\n".
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  list_desktop desk;
  app::program prog(desk);
  core::global_var& g = prog.settings();
  g.EnableLog = 0;
  prog.rebuild_peer_list();
  std::size_t i = 0;
  while (i < size) {
    std::size_t end = i;
    while (end < size && data[end] != 0xFF) ++end;
    if (end > i) {
      std::uint8_t head = data[i];
      if (head == 0xFE) {
        ++g.discoveryRound;
        for (int k = 0; k < g.peers.count();) {
          const core::user_entry* e = g.peers[k];
          if (!e->separator &&
              static_cast<unsigned>(e->lastRound) + 3u <= static_cast<unsigned>(g.discoveryRound)) {
            prog.remove_aged_peer(k);
            continue;
          }
          ++k;
        }
      } else {
        net::event e = test::identity_event(
            std::string(reinterpret_cast<const char*>(data) + i + 1, end - i - 1),
            "10.0.0." + std::to_string(head & 7), static_cast<std::uint16_t>(27777 + (head >> 3)));
        if (e.kind == net::datagram_kind::identity) prog.handle_identity(std::move(e));
      }
      check_list(g, desk);
    }
    i = end + 1;
  }
  return 0;
}
