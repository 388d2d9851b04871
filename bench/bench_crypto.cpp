// What sealing costs a line, against the same line in clear.
//
// per message: a MervokMsg inner of 60 and of 900 bytes, built and split as
//   the clear path does (net::build_tracked, net::split_tracked), and the
//   same with the inner sealed by one keyring and opened by another that
//   learnt its ephemeral key (the receiver's path: open, then split). Prints
//   the time per line of each step and the ratios.
// receiver: datagrams per second through the real net::endpoint receiver
//   thread on loopback, clear MervokMsg against MervokBox of the same lines
//   (sealed by a keyring the receiver's keyring learnt; the receiver opens
//   them and seals each acknowledgement). A sender thread fills the socket
//   queue while the receiver is held; the clock runs from its release until
//   the sink has every line, so the receive side alone sets the pace.
//
// Every datagram goes to 127.0.0.1; nothing is broadcast.

#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/global_var.h"
#include "crypto/keyring.h"
#include "crypto/sodium.h"
#include "net/datagram.h"
#include "net/event.h"
#include "net/network.h"
#include "platform/socket.h"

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

// Datagrams dropped by the kernel at the UDP socket bound to PORT_HOST
// because its queue was full.
unsigned long kernel_drops(std::uint16_t port_host) {
  std::ifstream f("/proc/net/udp");
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode, ref, ptr;
    unsigned long drops = 0;
    in >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode >>
        ref >> ptr >> drops;
    const std::size_t colon = local.find(':');
    if (colon != std::string::npos &&
        std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port_host)
      return drops;
  }
  return 0;
}

// Sends from its own socket, 64 datagrams a call (sendmmsg).
class batch_sender {
 public:
  static constexpr std::size_t batch = 64;

  explicit batch_sender(std::uint16_t target_port_host) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    if (fd_ < 0) std::exit(1);
    to_.sin_family = AF_INET;
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to_.sin_port = htons(target_port_host);
  }
  ~batch_sender() { close(fd_); }
  batch_sender(const batch_sender&) = delete;
  batch_sender& operator=(const batch_sender&) = delete;

  // Sends D; returns how many the kernel took.
  std::size_t send(const std::vector<std::string>& d) {
    std::size_t done = 0;
    while (done < d.size()) {
      const std::size_t k = std::min(batch, d.size() - done);
      for (std::size_t i = 0; i < k; ++i) {
        iov_[i] = {const_cast<char*>(d[done + i].data()), d[done + i].size()};
        msgs_[i] = {};
        msgs_[i].msg_hdr.msg_name = &to_;
        msgs_[i].msg_hdr.msg_namelen = sizeof to_;
        msgs_[i].msg_hdr.msg_iov = &iov_[i];
        msgs_[i].msg_hdr.msg_iovlen = 1;
      }
      const int sent = sendmmsg(fd_, msgs_, static_cast<unsigned>(k), 0);
      if (sent <= 0) return done;
      done += static_cast<std::size_t>(sent);
    }
    return done;
  }

 private:
  int fd_;
  sockaddr_in to_{};
  mmsghdr msgs_[batch];
  iovec iov_[batch];
};

struct quiet_reporter : core::reporter {
  int message_box(const std::string& text, const std::string& caption, core::box_buttons,
                  core::box_icon) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return core::BOX_OK;
  }
};

// Counts what the receiver hands on, as the program's inbox would take it.
struct counting_sink : net::receiver_sink {
  std::atomic<std::uint64_t> lines{0}, sealed{0};
  bool deliver(net::event e) override {
    if (e.sealed) sealed.fetch_add(1, std::memory_order_relaxed);
    lines.fetch_add(1, std::memory_order_release);
    return true;
  }
};

struct drain_total {
  std::uint64_t datagrams = 0, sealed = 0;
  double seconds = 0;
  unsigned long dropped = 0;  // by the kernel while filling: FILL is too large
  bool stalled = false;       // some never arrived
  double per_second() const { return seconds > 0 ? datagrams / seconds : 0; }
};

// One real receiver: an endpoint on a free loopback port whose keyring has
// learnt alice's key, and alice's keyring, which has learnt the receiver's.
class receiver_bench {
 public:
  receiver_bench() : ep_(report_, sink_) {
    g_.activeUserName = "bob";
    g_.osDescription = "Linux";
    g_.clientVersion = "Mervok v2.3";
    int err = 0;
    plat::socket_t tmp = plat::udp_create(err);
    if (tmp == plat::no_socket || !plat::udp_bind(tmp, 0, err)) std::exit(1);
    g_.Port = plat::local_port(tmp);
    plat::socket_close(tmp);
    if (!ep_.open(g_)) std::exit(1);
    ep_.use_keys(&rings_.bob);
    ep_.publish_view(g_);
    ep_.hold_receiver();
    if (!ep_.start_receiver()) std::exit(1);
  }
  ~receiver_bench() {
    ep_.release_receiver();
    ep_.stop_receiver();
    ep_.flush_sends(1000);
    ep_.close();
  }

  // FILL datagrams of lines whose inner is INNER_BYTES, sealed or clear.
  std::vector<std::string> datagrams(std::size_t inner_bytes, std::size_t fill, bool seal) {
    const std::string text = text_for(inner_bytes);
    std::vector<std::string> out(fill);
    for (std::string& d : out) {
      net::built_message b =
          net::build_tracked(++id_, false, "alice", text, false,
                             seal ? net::sealed_datagram_limit : net::max_datagram);
      if (!seal) {
        d = std::move(b.bytes);
        continue;
      }
      b.bytes.pop_back();
      std::string body;
      if (!rings_.alice.seal(rings_.bob_key, b.bytes, body)) std::exit(1);
      d = net::build_box(body);
    }
    return out;
  }

  drain_total drain(std::size_t inner_bytes, std::size_t fill, int fills, bool seal) {
    drain_total total;
    for (int f = 0; f < fills; ++f) {
      const std::vector<std::string> d = datagrams(inner_bytes, fill, seal);
      const unsigned long drops0 = kernel_drops(g_.Port);
      // The sender thread fills the queue while the receiver is held.
      std::thread sender([&] {
        batch_sender out(g_.Port);
        out.send(d);
      });
      sender.join();
      const unsigned long dropped = kernel_drops(g_.Port) - drops0;
      total.dropped += dropped;
      const std::uint64_t want = sink_.lines.load() + fill - dropped;
      const std::uint64_t sealed0 = sink_.sealed.load();
      const steady::time_point t0 = steady::now(), give_up = t0 + std::chrono::seconds(20);
      ep_.release_receiver();
      while (sink_.lines.load(std::memory_order_acquire) < want && steady::now() < give_up)
        std::this_thread::yield();
      total.seconds += seconds_since(t0);
      ep_.hold_receiver();
      if (sink_.lines.load() < want) total.stalled = true;
      total.datagrams += fill - dropped;
      total.sealed += sink_.sealed.load() - sealed0;
    }
    return total;
  }

 private:
  quiet_reporter report_;
  counting_sink sink_;
  net::endpoint ep_;
  core::global_var g_;
  pair_of_rings rings_;
  std::uint64_t id_ = 0;
};

void receiver_rates(int runs, std::size_t fill_short, int fills) {
  receiver_bench bench;
  std::printf(
      "receiver: %d fills of %zu datagrams (%zu of the long lines) a run, each drained from a "
      "full socket queue by the endpoint's receiver thread; median of %d runs\n",
      fills, fill_short, fill_short / 2, runs);
  for (std::size_t inner_bytes : {std::size_t{60}, std::size_t{900}}) {
    std::vector<double> clear, boxed, ratios;
    bool trouble = false;
    // The long lines take about twice the room in the socket's buffer.
    const std::size_t fill = inner_bytes > 500 ? fill_short / 2 : fill_short;
    bench.drain(inner_bytes, fill, 1, false);  // warm-up
    bench.drain(inner_bytes, fill, 1, true);
    for (int run = 0; run < runs; ++run) {
      const drain_total c = bench.drain(inner_bytes, fill, fills, false);
      const drain_total b = bench.drain(inner_bytes, fill, fills, true);
      clear.push_back(c.per_second());
      boxed.push_back(b.per_second());
      ratios.push_back(b.per_second() / c.per_second());
      if (c.dropped || b.dropped || c.stalled || b.stalled || b.sealed != b.datagrams) {
        trouble = true;
        std::printf(
            "  run %d: the kernel dropped %lu clear and %lu sealed while filling (--fill is too "
            "large)%s%s; %llu of %llu opened sealed\n",
            run + 1, c.dropped, b.dropped, c.stalled ? "; clear lines missing" : "",
            b.stalled ? "; sealed lines missing" : "", static_cast<unsigned long long>(b.sealed),
            static_cast<unsigned long long>(b.datagrams));
      }
    }
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf(
        "  inner %4zu: clear MervokMsg %.0f datagrams/s, MervokBox %.0f datagrams/s, ratio %.2f "
        "(%.2f-%.2f), %.2f us more a datagram%s\n",
        inner_bytes, median(clear), median(boxed), median(ratios), *lo, *hi,
        (1e6 / median(boxed) - 1e6 / median(clear)), trouble ? " (see above)" : "");
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (flag(argc, argv, "--help")) {
    std::printf(
        "usage: bench_crypto [--messages-only | --receiver-only] [--runs R] [--lines N]\n"
        "                    [--fill N] [--fills F]\n");
    return 0;
  }
  const int runs = std::max(1, int_arg(argc, argv, "--runs", 7));
  if (!flag(argc, argv, "--receiver-only"))
    per_message(runs, std::max(100, int_arg(argc, argv, "--lines", 20000)));
  if (!flag(argc, argv, "--messages-only"))
    receiver_rates(runs,
                   static_cast<std::size_t>(std::max(64, int_arg(argc, argv, "--fill", 4000))),
                   std::max(1, int_arg(argc, argv, "--fills", 10)));
  return 0;
}
