// The cost of one identity on the window thread (handle_identity) with a
// long peer list. Each iteration includes copying the parsed event, as the
// receiver makes one for its queue, and freeing it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/program.h"
#include "arrive.h"
#include "core/global_var.h"
#include "null_desktop.h"

namespace {

// Names of one length, so every comparison of the walk reads the bytes.
std::string peer_name(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "peer%04d", i);
  return buf;
}

// Parsed once here: nothing is sent anywhere.
net::event identity(const std::string& name, int i) {
  return test::identity_event(
      name + "\nLinux 6.1\n0\nat the desk\nMervok v2.3",
      "127.0." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1), 27777);
}

// N Online peers. Each new one goes in directly under "--- Online ---", so
// peer 0 ends up last in the walk and peer N-1 first.
struct listed {
  // A window system that does nothing, so only the list's own work is timed.
  test::null_desktop d;
  app::program p{d};
  explicit listed(int n) {
    p.rebuild_peer_list();
    for (int i = 0; i < n; ++i) p.handle_identity(identity(peer_name(i), i));
  }
};

// A refresh of the peer the walk reaches last: the usual answer to a query.
void refresh_last(benchmark::State& state) {
  listed l(static_cast<int>(state.range(0)));
  const net::event e = identity(peer_name(0), 0);
  for (auto _ : state) l.p.handle_identity(e);
  if (l.p.settings().peers.count() != state.range(0) + 2) state.SkipWithError("list changed size");
}

// The same refresh for the peer found first, to show what the walk costs.
void refresh_first(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  listed l(n);
  const net::event e = identity(peer_name(n - 1), n - 1);
  for (auto _ : state) l.p.handle_identity(e);
}

// A new peer joins (full walk without a match, insertion at the top, the
// "has connected" line) and is aged out again, which keeps N constant.
void join_and_leave(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  listed l(n);
  const net::event e = identity("newcomer", n);
  for (auto _ : state) {
    l.p.handle_identity(e);
    l.p.remove_aged_peer(1);
  }
  if (l.p.settings().peers.count() != n + 2) state.SkipWithError("list changed size");
}

BENCHMARK(refresh_last)->Arg(250)->Arg(1000);
BENCHMARK(refresh_first)->Arg(250)->Arg(1000);
BENCHMARK(join_and_leave)->Arg(250)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
