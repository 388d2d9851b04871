// The cost of one identity on the window thread (handle_identity) with a
// long peer list. Each iteration includes making the two heap texts, as the
// receiver does, and freeing them, as the handler does.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "core/desktop.h"
#include "core/global_var.h"
#include "core/peer_list.h"

namespace {

// A window system that does nothing, so only the list's own work is timed.
struct null_desktop : core::desktop {
  bool post(unsigned, std::uintptr_t, std::intptr_t) override { return false; }
  int message_box(const std::string&, const std::string&, core::box_buttons,
                  core::box_icon) override {
    return core::BOX_OK;
  }
};

// Names of one length, so every comparison of the walk reads the bytes.
std::string peer_name(int i) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "peer%04d", i);
  return buf;
}

std::unique_ptr<std::string> identity(const std::string& name) {
  return std::make_unique<std::string>(name + "\nLinux 6.1\n0\nat the desk\nMervok v2.3");
}

// Texts only: nothing is sent anywhere.
std::unique_ptr<std::string> source(int i) {
  return std::make_unique<std::string>("127.0." + std::to_string(i / 250) + "." +
                                       std::to_string(i % 250 + 1) + "\n27777");
}

// N Online peers. Each new one goes in directly under "--- Online ---", so
// peer 0 ends up last in the walk and peer N-1 first.
struct listed {
  null_desktop d;
  core::global_var g;
  explicit listed(int n) {
    core::set_ui(&d);
    core::rebuild_peer_list(g);
    for (int i = 0; i < n; ++i) core::handle_identity(g, identity(peer_name(i)), source(i));
  }
  ~listed() { core::set_ui(nullptr); }
};

// A refresh of the peer the walk reaches last: the usual answer to a query.
void refresh_last(benchmark::State& state) {
  listed l(static_cast<int>(state.range(0)));
  const std::string name = peer_name(0);
  for (auto _ : state) core::handle_identity(l.g, identity(name), source(0));
  if (l.g.peers.count() != state.range(0) + 2) state.SkipWithError("list changed size");
}

// The same refresh for the peer found first, to show what the walk costs.
void refresh_first(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  listed l(n);
  const std::string name = peer_name(n - 1);
  for (auto _ : state) core::handle_identity(l.g, identity(name), source(n - 1));
}

// A new peer joins (full walk without a match, insertion at the top, the
// "has connected" line) and is aged out again, which keeps N constant.
void join_and_leave(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  listed l(n);
  for (auto _ : state) {
    core::handle_identity(l.g, identity("newcomer"), source(n));
    core::remove_aged_peer(l.g, 1);
  }
  if (l.g.peers.count() != n + 2) state.SkipWithError("list changed size");
}

BENCHMARK(refresh_last)->Arg(250)->Arg(1000);
BENCHMARK(refresh_first)->Arg(250)->Arg(1000);
BENCHMARK(join_and_leave)->Arg(250)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
