// What sealing costs a line, against the same line in clear.
//
// per message: a MervokMsg inner of 60 and of 900 bytes, built and split as
//   the clear path does (net::build_tracked, net::split_tracked), and the
//   same with the inner sealed by one keyring and opened by another that
//   learnt its ephemeral key (the receiver's path: open, then split). Prints
//   the time per line of each step and the ratios.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "crypto/keyring.h"
#include "crypto/sodium.h"
#include "net/datagram.h"

namespace {

using steady = std::chrono::steady_clock;

double seconds_since(steady::time_point t) {
  return std::chrono::duration<double>(steady::now() - t).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

int int_arg(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  return fallback;
}

bool flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

// Something the optimiser cannot see through.
volatile std::size_t sink_bytes = 0;

// Two keyrings that know each other, as two peers after their identities.
struct pair_of_rings {
  crypto::keyring alice, bob;
  std::string alice_key, bob_key;

  pair_of_rings() {
    crypto::signing_key a, b;
    if (!crypto::ready() || !a.generate() || !b.generate()) {
      std::fprintf(stderr, "bench_crypto: libsodium cannot run here\n");
      std::exit(1);
    }
    alice_key = a.public_key();
    bob_key = b.public_key();
    alice.start(std::move(a), 0);
    bob.start(std::move(b), 0);
    alice.learn_peer(bob_key, bob.current_eph(), 1, 0);
    bob.learn_peer(alice_key, alice.current_eph(), 1, 0);
  }
};

// The text of a line whose MervokMsg inner is INNER_BYTES long.
std::string text_for(std::size_t inner_bytes) {
  const std::size_t head = net::build_tracked(1, false, "alice", "").bytes.size() - 1;
  std::string text;
  for (std::size_t i = 0; text.size() + head < inner_bytes; ++i)
    text += static_cast<char>('a' + i % 26);
  return text;
}

struct per_line {
  double clear_build = 0, clear_split = 0;  // ns per line
  double seal = 0, open = 0;                // ns per line
  std::uint64_t failed = 0;                 // opens that did not open
};

per_line measure(pair_of_rings& rings, std::size_t inner_bytes, int lines) {
  per_line r;
  const std::string text = text_for(inner_bytes);
  std::vector<std::string> inners(static_cast<std::size_t>(lines));
  std::vector<std::string> bodies(inners.size());

  // Clear: the datagram is built, then split as the receiver does.
  steady::time_point t = steady::now();
  for (std::size_t i = 0; i < inners.size(); ++i) {
    net::built_message b = net::build_tracked(i + 1, false, "alice", text);
    b.bytes.pop_back();  // the NUL: the inner is the text
    inners[i] = std::move(b.bytes);
  }
  r.clear_build = seconds_since(t) * 1e9 / lines;
  t = steady::now();
  for (const std::string& in : inners) {
    std::uint64_t id = 0;
    bool to_selected = false, utf8 = false;
    std::string user, message;
    if (net::split_tracked(in, id, to_selected, user, message, utf8))
      sink_bytes = sink_bytes + message.size();
  }
  r.clear_split = seconds_since(t) * 1e9 / lines;

  // Sealed: the same inners sealed for bob, then opened by him in order
  // (each counter once, as on the wire).
  t = steady::now();
  for (std::size_t i = 0; i < inners.size(); ++i)
    rings.alice.seal(rings.bob_key, inners[i], bodies[i]);
  r.seal = seconds_since(t) * 1e9 / lines;
  t = steady::now();
  std::string inner, sender;
  for (const std::string& body : bodies) {
    if (rings.bob.open(body.data(), body.size(), inner, sender) !=
        crypto::keyring::open_result::opened)
      ++r.failed;
    sink_bytes = sink_bytes + inner.size();
  }
  r.open = seconds_since(t) * 1e9 / lines;
  return r;
}

void per_message(int runs, int lines) {
  pair_of_rings rings;
  std::printf("per message: %d lines a run, median of %d runs (ns per line)\n", lines, runs);
  std::printf("%6s %11s %11s %11s %11s %11s %11s %8s %8s\n", "inner", "clr_build", "clr_split",
              "clear", "seal", "open", "sealed", "ratio", "+ns");
  for (std::size_t inner_bytes : {std::size_t{60}, std::size_t{900}}) {
    std::vector<double> build, split, seal, open;
    std::uint64_t failed = 0;
    measure(rings, inner_bytes, std::min(lines, 1000));  // warm-up
    for (int run = 0; run < runs; ++run) {
      per_line r = measure(rings, inner_bytes, lines);
      build.push_back(r.clear_build);
      split.push_back(r.clear_split);
      seal.push_back(r.seal);
      open.push_back(r.open);
      failed += r.failed;
    }
    const double clear = median(build) + median(split);
    // The sealed line is built, sealed, opened and split.
    const double sealed = clear + median(seal) + median(open);
    std::printf("%6zu %11.0f %11.0f %11.0f %11.0f %11.0f %11.0f %8.2f %8.0f\n", inner_bytes,
                median(build), median(split), clear, median(seal), median(open), sealed,
                sealed / clear, sealed - clear);
    if (failed) std::printf("  %llu opens failed\n", static_cast<unsigned long long>(failed));
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (flag(argc, argv, "--help")) {
    std::printf("usage: bench_crypto [--runs R] [--lines N]\n");
    return 0;
  }
  per_message(std::max(1, int_arg(argc, argv, "--runs", 7)),
              std::max(100, int_arg(argc, argv, "--lines", 20000)));
  return 0;
}
