// The receiver under load, on loopback only.
//
// flood: a mix of valid and garbage datagrams at one running peer (receiver
//   thread, bounded window queue, a consumer standing in for the window
//   thread) while a probe keeps asking who is there. Prints what was sent,
//   taken, posted, dropped and handled, queries asked and answered, and the
//   memory before and after each round.
// rates: datagrams per second through a bare receive loop and through the
//   receiver path (filter, classify, copy, post), and their ratio.
//
// Every datagram goes to 127.0.0.1, and the program's Hosts list holds only
// that address, so nothing is ever broadcast.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "core/global_var.h"
#include "core/ids.h"
#include "net/datagram.h"
#include "net/network.h"
#include "null_desktop.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace {

using steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::uint32_t loopback = plat::parse_dotted("127.0.0.1");

double seconds_since(steady::time_point t) {
  return std::chrono::duration<double>(steady::now() - t).count();
}

struct posted {
  unsigned msg;
  std::uintptr_t wparam;
  std::intptr_t lparam;
};

// The window system as the receiver meets it: a queue as deep as a Windows
// message queue that refuses posts when full. Everything else does nothing.
class queue_desktop : public test::null_desktop {
 public:
  static constexpr std::size_t queue_limit = 10000;

  bool post(unsigned msg, std::uintptr_t w, std::intptr_t l) override {
    bool was_empty;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (queue_.size() >= queue_limit) return false;
      was_empty = queue_.empty();
      queue_.push_back({msg, w, l});
      peak_ = std::max(peak_, queue_.size());
    }
    accepted.fetch_add(1, std::memory_order_relaxed);
    // The consumer waits only on an empty queue.
    if (was_empty) cv_.notify_one();
    return true;
  }
  int message_box(const std::string& text, const std::string& caption, core::box_buttons,
                  core::box_icon) override {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return core::BOX_OK;
  }

  bool take(posted& m, milliseconds wait) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, wait, [this] { return !queue_.empty(); })) return false;
    m = queue_.front();
    queue_.pop_front();
    return true;
  }
  std::vector<posted> drain() {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<posted> left(queue_.begin(), queue_.end());
    queue_.clear();
    return left;
  }
  std::size_t depth() {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.size();
  }
  // The deepest the queue was since the last call.
  std::size_t take_peak() {
    std::lock_guard<std::mutex> lock(mu_);
    std::size_t p = peak_;
    peak_ = queue_.size();
    return p;
  }

  std::atomic<std::uint64_t> accepted{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<posted> queue_;
  std::size_t peak_ = 0;
};

// The window thread: handles each posted message as the program does, or
// only frees its texts (the rates leave the window side out).
struct consumer {
  queue_desktop& d;
  app::program& p;
  std::atomic<bool> handle{true};
  std::atomic<bool> paused{false};  // a window thread busy elsewhere
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> identities{0}, messages{0};
  std::atomic<int> peers{0};
  std::thread thread;

  consumer(queue_desktop& desk, app::program& prog) : d(desk), p(prog) {
    thread = std::thread([this] { run(); });
  }
  ~consumer() {
    stop = true;
    thread.join();
    for (const posted& m : d.drain()) app::program::discard_posted(m.msg, m.wparam, m.lparam);
  }
  void run() {
    posted m;
    while (!stop) {
      if (paused) {
        std::this_thread::sleep_for(milliseconds(5));
        continue;
      }
      if (!d.take(m, milliseconds(50))) continue;
      if (!handle) {
        app::program::discard_posted(m.msg, m.wparam, m.lparam);
        continue;
      }
      if (!p.handle_posted(m.msg, m.wparam, m.lparam))
        app::program::discard_posted(m.msg, m.wparam, m.lparam);
      if (m.msg == WM_USERID) {
        ++identities;
        peers = p.settings().peers.count() - 2;
      } else {
        ++messages;
      }
    }
  }
};

struct memory {
  long rss_kb = 0, hwm_kb = 0;
};

memory read_memory() {
  memory m;
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) m.rss_kb = std::atol(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) m.hwm_kb = std::atol(line.c_str() + 6);
  }
  return m;
}

// What the kernel holds for the UDP socket bound to PORT_HOST: bytes still
// queued and datagrams dropped because the queue was full.
struct socket_counters {
  unsigned long rx_queue = 0, drops = 0;
};

socket_counters read_udp(std::uint16_t port_host) {
  socket_counters c;
  std::ifstream f("/proc/net/udp");
  std::string line;
  std::getline(f, line);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, st, queues, timer, retr, uid, timeout, inode, ref, ptr;
    unsigned long drops = 0;
    in >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode >> ref >>
        ptr >> drops;
    std::size_t colon = local.find(':');
    if (colon == std::string::npos ||
        std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port_host)
      continue;
    c.rx_queue = std::strtoul(queues.c_str() + queues.find(':') + 1, nullptr, 16);
    c.drops = drops;
  }
  return c;
}

plat::socket_t bound_socket(std::uint16_t& port_host) {
  int err = 0;
  plat::socket_t s = plat::udp_create(err);
  if (s == plat::no_socket || !plat::udp_bind(s, 0, err)) {
    std::fprintf(stderr, "bench_receiver: socket: error %d\n", err);
    std::exit(1);
  }
  port_host = plat::local_port(s);
  return s;
}

std::string random_bytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

std::string fake_name(unsigned i) { return "fake" + std::to_string(i); }

// What the flood draws from: queries, identities of up to 1000 made-up users
// (some with odd statuses), broken identities, messages, random bytes,
// empty datagrams, 1024-byte blobs and datagrams longer than the buffer.
std::vector<std::string> flood_pool(std::mt19937& rng) {
  static const short statuses[] = {0, 0, 0, 1, 2, -1, 300};
  const std::string max_message = "SendUserMsg\nbig\n";
  std::vector<std::string> pool;
  for (int i = 0; i < 4000; ++i) {
    unsigned pick = rng() % 100;
    unsigned who = rng() % 1000;
    if (pick < 10) {
      pool.push_back(i % 2 ? net::build_query() : "QueryUserIdXYZ");
    } else if (pick < 35) {
      pool.push_back(net::build_identity(fake_name(who), "Linux 6.1", statuses[rng() % 7],
                                         i % 3 ? "" : "at the desk", "Mervok v2.3"));
    } else if (pick < 40) {
      static const char* const broken[] = {"SendUserId", "SendUserIdX", "SendUserId\nname\nos",
                                           "SendUserId\n\n\n"};
      pool.push_back(broken[rng() % 4]);
    } else if (pick < 60) {
      pool.push_back(net::build_message(net::datagram_kind::message, fake_name(who),
                                        "line " + std::to_string(i)));
    } else if (pick < 65) {
      pool.push_back(net::build_message(net::datagram_kind::to_message, fake_name(who), "psst"));
    } else if (pick < 80) {
      pool.push_back(random_bytes(rng, 1 + rng() % 1024));
    } else if (pick < 85) {
      pool.push_back(std::string());
    } else if (pick < 95) {
      pool.push_back(i % 2 ? random_bytes(rng, 1024)
                           : max_message + std::string(1024 - max_message.size(), 'x'));
    } else {
      pool.push_back(max_message + random_bytes(rng, 1500));
    }
  }
  return pool;
}

// Messages and identities only: each one the receiver takes ends in a post
// (or a refused post), so the posts count what it took.
std::vector<std::string> rates_pool(std::mt19937& rng) {
  std::vector<std::string> pool;
  for (int i = 0; i < 256; ++i) {
    unsigned who = rng() % 50;
    if (i % 4 == 0)
      pool.push_back(net::build_identity(fake_name(who), "Linux 6.1", 0, "", "Mervok v2.3"));
    else
      pool.push_back(net::build_message(net::datagram_kind::message, fake_name(who),
                                        std::string(20 + rng() % 180, 'm')));
  }
  return pool;
}

// Asks every 10 ms and counts the identities that come back.
struct probe {
  std::atomic<bool> stop{false};
  std::uint64_t asked = 0, answered = 0;
  std::uint16_t own_port = 0;
  plat::socket_t s;
  std::thread thread;

  probe() : s(bound_socket(own_port)) {}
  ~probe() { plat::socket_close(s); }
  void start(std::uint16_t target_net) {
    thread = std::thread([this, target_net] {
      while (!stop) ask(target_net, milliseconds(10));
      listen(milliseconds(300));
    });
  }
  void finish() {
    stop = true;
    thread.join();
  }
  // Waits the whole of WAIT, or only for the answer with UNTIL_ANSWERED.
  void ask(std::uint16_t target_net, milliseconds wait, bool until_answered = false) {
    const std::string q = net::build_query();
    if (plat::udp_send_to(s, loopback, target_net, q.data(), q.size())) ++asked;
    listen(wait, until_answered);
  }
  void listen(milliseconds wait, bool until_answered = false) {
    char buf[2048];
    steady::time_point until = steady::now() + wait;
    for (;;) {
      auto left = std::chrono::duration_cast<milliseconds>(until - steady::now()).count();
      if (left <= 0) return;
      std::uint32_t a = 0;
      std::uint16_t p = 0;
      int n = plat::udp_receive(s, buf, sizeof buf, a, p, static_cast<int>(left));
      if (n > 0 && net::classify(net::received_text(buf, static_cast<std::size_t>(n))) ==
                       net::datagram_kind::identity) {
        ++answered;
        if (until_answered) return;
      }
    }
  }
};

// Until the kernel queue and the window queue have stayed empty a while.
void wait_until_idle(queue_desktop& d, std::uint16_t port_host) {
  steady::time_point give_up = steady::now() + std::chrono::seconds(30);
  for (int calm = 0; calm < 5 && steady::now() < give_up;) {
    calm = read_udp(port_host).rx_queue == 0 && d.depth() == 0 ? calm + 1 : 0;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

struct flood_kind {
  const char* what;
  int pace_us;  // pause after every 100 datagrams
  bool stalled;  // the window thread takes nothing until the flood is sent
};

void flood_round(int round, const flood_kind& kind, app::program& p, queue_desktop& d,
                 consumer& c, const std::vector<std::string>& pool, int count) {
  core::global_var& g = p.settings();
  const std::uint16_t port_net = plat::to_net16(g.Port);
  memory before = read_memory();
  socket_counters k0 = read_udp(g.Port);
  std::uint64_t accepted0 = d.accepted, dropped0 = p.network().dropped_posts();
  std::uint64_t ids0 = c.identities, msgs0 = c.messages;
  d.take_peak();

  std::uint16_t sender_port = 0;
  plat::socket_t sender = bound_socket(sender_port);
  probe asker;
  asker.start(port_net);
  std::mt19937 rng(1000u + static_cast<unsigned>(round));
  std::uint64_t sent = 0;
  c.paused = kind.stalled;
  steady::time_point start = steady::now();
  for (int i = 0; i < count; ++i) {
    const std::string& dg = pool[rng() % pool.size()];
    if (plat::udp_send_to(sender, loopback, port_net, dg.data(), dg.size())) ++sent;
    if (kind.pace_us > 0 && i % 100 == 99)
      std::this_thread::sleep_for(std::chrono::microseconds(kind.pace_us));
  }
  double send_s = seconds_since(start);
  memory flooded = read_memory();
  c.paused = false;
  wait_until_idle(d, g.Port);
  double idle_s = seconds_since(start);
  asker.finish();
  plat::socket_close(sender);

  // Twenty questions after the flood: enough to see that it still answers.
  probe after;
  for (int i = 0; i < 20; ++i) after.ask(port_net, milliseconds(1000), true);

  socket_counters k1 = read_udp(g.Port);
  memory end = read_memory();
  unsigned long kernel_drops = k1.drops - k0.drops;
  std::printf("flood round %d (%s): %llu datagrams sent in %.2f s (%.0f/s), queues empty after %.2f s\n",
              round, kind.what, static_cast<unsigned long long>(sent), send_s, sent / send_s,
              idle_s);
  std::printf("  dropped by the kernel at the peer's socket (queue full): %lu; taken by the receiver: %llu\n",
              kernel_drops, static_cast<unsigned long long>(sent - kernel_drops));
  std::printf("  posted to the window: %llu accepted, %llu refused by the full queue (dropped_posts); queue peak %zu of %zu\n",
              static_cast<unsigned long long>(d.accepted - accepted0),
              static_cast<unsigned long long>(p.network().dropped_posts() - dropped0), d.take_peak(),
              queue_desktop::queue_limit);
  std::printf("  handled on the window side: %llu identities, %llu messages; peers listed: %d\n",
              static_cast<unsigned long long>(c.identities - ids0),
              static_cast<unsigned long long>(c.messages - msgs0), c.peers.load());
  std::printf("  probe queries during the flood: %llu asked, %llu answered\n",
              static_cast<unsigned long long>(asker.asked),
              static_cast<unsigned long long>(asker.answered));
  std::printf("  probe queries after the flood: %llu asked, %llu answered\n",
              static_cast<unsigned long long>(after.asked),
              static_cast<unsigned long long>(after.answered));
  std::printf("  memory: VmRSS %ld kB before, %ld kB when sent, %ld kB after; VmHWM %ld kB -> %ld kB\n",
              before.rss_kb, flooded.rss_kb, end.rss_kb, before.hwm_kb, end.hwm_kb);
  std::fflush(stdout);
}

void flood(app::program& p, queue_desktop& d, int count, int pace_us) {
  const flood_kind kinds[] = {
      {"paced", pace_us, false},
      {"unpaced", 0, false},
      {"unpaced, window thread stalled", 0, true},
  };
  std::mt19937 rng(7);
  std::vector<std::string> pool = flood_pool(rng);
  consumer c(d, p);
  if (!p.network().start_receiver()) std::exit(1);
  int round = 0;
  for (const flood_kind& k : kinds) flood_round(++round, k, p, d, c, pool, count);
  p.network().stop_receiver();
}

// Senders that blast the pool at PORT_NET until stopped.
struct blasters {
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> sent{0};
  std::vector<std::thread> threads;

  blasters(int n, std::uint16_t port_net, const std::vector<std::string>& pool) {
    for (int t = 0; t < n; ++t)
      threads.emplace_back([this, port_net, &pool, t] {
        std::uint16_t own = 0;
        plat::socket_t s = bound_socket(own);
        for (std::size_t i = static_cast<std::size_t>(t) * 97; !stop; ++i) {
          const std::string& dg = pool[i % pool.size()];
          if (plat::udp_send_to(s, loopback, port_net, dg.data(), dg.size()))
            sent.fetch_add(1, std::memory_order_relaxed);
        }
        plat::socket_close(s);
      });
  }
  ~blasters() {
    stop = true;
    for (auto& t : threads) t.join();
  }
};

struct window_count {
  double per_second = 0;
  double sent_per_second = 0;
};

// Counts RECEIVED over WINDOW after a short warm-up while the senders blast.
template <class Count>
window_count measure(int senders, std::uint16_t port_net, const std::vector<std::string>& pool,
                     milliseconds window, Count received) {
  blasters b(senders, port_net, pool);
  std::this_thread::sleep_for(milliseconds(300));
  std::uint64_t r0 = received(), s0 = b.sent;
  steady::time_point t0 = steady::now();
  std::this_thread::sleep_for(window);
  std::uint64_t r1 = received(), s1 = b.sent;
  double s = seconds_since(t0);
  return {(r1 - r0) / s, (s1 - s0) / s};
}

window_count bare_loop(int senders, const std::vector<std::string>& pool, milliseconds window) {
  std::uint16_t port = 0;
  plat::socket_t s = bound_socket(port);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> got{0};
  std::thread rx([&] {
    char buf[net::max_datagram];
    while (!stop) {
      std::uint32_t a = 0;
      std::uint16_t p = 0;
      if (plat::udp_receive(s, buf, sizeof buf, a, p, 100) >= 0)
        got.fetch_add(1, std::memory_order_relaxed);
    }
  });
  window_count w = measure(senders, plat::to_net16(port), pool, window, [&] { return got.load(); });
  stop = true;
  rx.join();
  plat::socket_close(s);
  return w;
}

window_count receiver_path(app::program& p, queue_desktop& d, int senders,
                           const std::vector<std::string>& pool, milliseconds window) {
  core::global_var& g = p.settings();
  consumer c(d, p);
  c.handle = false;
  if (!p.network().start_receiver()) std::exit(1);
  window_count w = measure(senders, plat::to_net16(g.Port), pool, window,
                           [&] { return d.accepted.load() + p.network().dropped_posts(); });
  p.network().stop_receiver();
  return w;
}

void rates(app::program& p, queue_desktop& d, int senders, int runs, milliseconds window) {
  std::mt19937 rng(11);
  std::vector<std::string> pool = rates_pool(rng);
  std::vector<double> ratios, bare_rates, path_rates;
  for (int run = 1; run <= runs; ++run) {
    window_count bare = bare_loop(senders, pool, window);
    window_count path = receiver_path(p, d, senders, pool, window);
    std::printf("rates run %d: bare loop %.0f/s (sent %.0f/s), receiver path %.0f/s (sent %.0f/s), ratio %.2f\n",
                run, bare.per_second, bare.sent_per_second, path.per_second,
                path.sent_per_second, path.per_second / bare.per_second);
    bare_rates.push_back(bare.per_second);
    path_rates.push_back(path.per_second);
    ratios.push_back(path.per_second / bare.per_second);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("rates (median of %d): bare loop %.0f datagrams/s, receiver path %.0f datagrams/s, ratio %.2f\n",
              runs, median(bare_rates), median(path_rates), median(ratios));
  std::fflush(stdout);
}

std::uint16_t free_port() {
  std::uint16_t port = 0;
  plat::socket_close(bound_socket(port));
  return port;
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

}  // namespace

int main(int argc, char** argv) {
  if (flag(argc, argv, "--help")) {
    std::printf(
        "usage: bench_receiver [--flood-only | --rates-only] [--count N] [--pace-us U]\n"
        "                      [--senders S] [--runs R] [--window-ms W]\n");
    return 0;
  }
  const bool do_flood = !flag(argc, argv, "--rates-only");
  const bool do_rates = !flag(argc, argv, "--flood-only");

  queue_desktop d;
  {
    app::program prog(d);
    core::global_var& g = prog.settings();
    g.activeUserName = "bench";
    g.osDescription = "Linux";
    g.clientVersion = "Mervok v2.3";
    auto host = std::make_unique<core::ip_addr_list>();
    host->name = "127.0.0.1";
    g.Hosts.add(std::move(host));
    net::resolve_hosts(g.Hosts);
    // localAddresses stays empty: the bench's own loopback datagrams must pass.
    g.Port = free_port();
    if (!prog.network().open(g)) return 1;
    prog.rebuild_peer_list();
    prog.network().publish_view(g);
    std::printf("peer on 127.0.0.1:%u\n", static_cast<unsigned>(g.Port));

    if (do_flood)
      flood(prog, d, int_arg(argc, argv, "--count", 100000), int_arg(argc, argv, "--pace-us", 500));
    if (do_rates)
      rates(prog, d, int_arg(argc, argv, "--senders", 2), int_arg(argc, argv, "--runs", 5),
            milliseconds(int_arg(argc, argv, "--window-ms", 2000)));
    prog.close_network();
  }
  return 0;
}
