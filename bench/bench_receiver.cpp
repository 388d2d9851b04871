// The receiver under load, on loopback only.
//
// flood: a mix of valid and garbage datagrams at one running peer (receiver
//   thread, bounded window queue, a consumer standing in for the window
//   thread) while a probe keeps asking who is there. Prints what was sent,
//   taken, posted, dropped and handled, queries asked and answered, and the
//   memory before and after each round.
// rates: datagrams per second through a bare receive loop and through the
//   receiver path (filter, parse, queue, post), and their ratio. Each
//   drains a socket queue filled beforehand, so no sender sets the pace.
//
// Every datagram goes to 127.0.0.1, and the program's Hosts list holds only
// that address, so nothing is ever broadcast.

#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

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
// message queue that refuses posts when full, and the one timer the program
// leaves the rest of a batch to. Everything else does nothing but count
// the lines of the view.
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
  void view_append(const std::string&) override {
    view_lines.fetch_add(1, std::memory_order_relaxed);
  }
  void view_prepend(const std::string&) override {
    view_lines.fetch_add(1, std::memory_order_relaxed);
  }
  // Called on the window thread, as the program does.
  void timer_start(int id, unsigned) override {
    if (id == TIMER_RECEIVED) received_timer = true;
  }
  void timer_stop(int id) override {
    if (id == TIMER_RECEIVED) received_timer = false;
  }

  // A posted message, or false after WAIT with none.
  bool take(posted& m, milliseconds wait) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, wait, [this] { return !queue_.empty(); })) return false;
    m = queue_.front();
    queue_.pop_front();
    return true;
  }
  // Nothing posted and nothing left for the timer: the window is idle.
  bool idle() {
    std::lock_guard<std::mutex> lock(mu_);
    return queue_.empty() && !received_timer;
  }
  // The deepest the queue was since the last call.
  std::size_t take_peak() {
    std::lock_guard<std::mutex> lock(mu_);
    std::size_t p = peak_;
    peak_ = queue_.size();
    return p;
  }

  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> view_lines{0};
  std::atomic<bool> received_timer{false};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<posted> queue_;
  std::size_t peak_ = 0;
};

// The window thread: handles each posted message as the program does and,
// when nothing is posted, the timer that takes the next batch (timers come
// after posted messages, as in Windows).
struct consumer {
  queue_desktop& d;
  app::program& p;
  std::atomic<bool> paused{false};  // a window thread busy elsewhere
  std::atomic<bool> stop{false};
  std::atomic<int> peers{0};
  std::thread thread;

  consumer(queue_desktop& desk, app::program& prog) : d(desk), p(prog) {
    thread = std::thread([this] { run(); });
  }
  ~consumer() {
    stop = true;
    thread.join();
  }
  void run() {
    posted m;
    while (!stop) {
      if (paused) {
        std::this_thread::sleep_for(milliseconds(5));
        continue;
      }
      if (d.take(m, milliseconds(d.received_timer ? 1 : 50))) {
        p.handle_posted(m.msg, m.wparam, m.lparam);
      } else if (d.received_timer) {
        p.on_timer(TIMER_RECEIVED);
      } else {
        continue;
      }
      peers = p.settings().peers.count() - 2;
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
    in >> sl >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode >>
        ref >> ptr >> drops;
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

// Sends from its own socket, 64 datagrams a call (sendmmsg): one sender
// thread then outpaces the receiver, as a flood from several hosts would.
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

  // Sends the N datagrams at D[0..N); returns how many the kernel took.
  std::size_t send(const std::string* const* d, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      const std::size_t k = std::min(batch, n - done);
      for (std::size_t i = 0; i < k; ++i) {
        iov_[i] = {const_cast<char*>(d[done + i]->data()), d[done + i]->size()};
        msgs_[i] = {};
        msgs_[i].msg_hdr.msg_name = &to_;
        msgs_[i].msg_hdr.msg_namelen = sizeof to_;
        msgs_[i].msg_hdr.msg_iov = &iov_[i];
        msgs_[i].msg_hdr.msg_iovlen = 1;
      }
      int sent = sendmmsg(fd_, msgs_, static_cast<unsigned>(k), 0);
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
                                        "line " + std::to_string(i))
                         .bytes);
    } else if (pick < 65) {
      pool.push_back(
          net::build_message(net::datagram_kind::to_message, fake_name(who), "psst").bytes);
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
                                        std::string(20 + rng() % 180, 'm'))
                         .bytes);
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
    calm = read_udp(port_host).rx_queue == 0 && d.idle() ? calm + 1 : 0;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

struct flood_kind {
  const char* what;
  int pace_us;   // pause after every 100 datagrams
  bool stalled;  // the window thread takes nothing until the flood is sent
  int senders;   // threads sending COUNT between them, in batches
};

void flood_round(int round, const flood_kind& kind, app::program& p, queue_desktop& d, consumer& c,
                 const std::vector<std::string>& pool, int count) {
  core::global_var& g = p.settings();
  const std::uint16_t port_net = plat::to_net16(g.Port);
  memory before = read_memory();
  socket_counters k0 = read_udp(g.Port);
  std::uint64_t accepted0 = d.accepted, dropped0 = p.network().dropped_posts();
  std::uint64_t lines0 = d.view_lines;
  d.take_peak();

  probe asker;
  asker.start(port_net);
  std::atomic<std::uint64_t> sent{0};
  c.paused = kind.stalled;
  steady::time_point start = steady::now();
  std::vector<std::thread> senders;
  for (int t = 0; t < kind.senders; ++t)
    senders.emplace_back([&, t] {
      batch_sender out(g.Port);
      std::mt19937 rng(1000u * static_cast<unsigned>(round) + static_cast<unsigned>(t));
      const int mine = count / kind.senders + (t < count % kind.senders);
      // A pace pauses after every 100; unpaced, a whole batch goes per call.
      const std::size_t step = kind.pace_us > 0 ? 100 : batch_sender::batch;
      std::vector<const std::string*> picks(step);
      for (int i = 0; i < mine;) {
        const std::size_t n = std::min<std::size_t>(step, static_cast<std::size_t>(mine - i));
        for (std::size_t k = 0; k < n; ++k) picks[k] = &pool[rng() % pool.size()];
        sent += out.send(picks.data(), n);
        i += static_cast<int>(n);
        if (kind.pace_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(kind.pace_us));
      }
    });
  for (auto& t : senders) t.join();
  double send_s = seconds_since(start);
  memory flooded = read_memory();
  c.paused = false;
  wait_until_idle(d, g.Port);
  double idle_s = seconds_since(start);
  asker.finish();

  // Twenty questions after the flood: enough to see that it still answers.
  probe after;
  for (int i = 0; i < 20; ++i) after.ask(port_net, milliseconds(1000), true);

  socket_counters k1 = read_udp(g.Port);
  memory end = read_memory();
  unsigned long kernel_drops = k1.drops - k0.drops;
  const std::uint64_t sent_n = sent.load();
  std::printf(
      "flood round %d (%s, %d sender%s): %llu datagrams sent in %.2f s (%.0f/s), queues empty "
      "after %.2f s\n",
      round, kind.what, kind.senders, kind.senders == 1 ? "" : "s",
      static_cast<unsigned long long>(sent_n), send_s, sent_n / send_s, idle_s);
  std::printf(
      "  dropped by the kernel at the peer's socket (queue full): %lu; taken by the receiver: "
      "%llu\n",
      kernel_drops, static_cast<unsigned long long>(sent_n - kernel_drops));
  std::printf(
      "  refused by the program's full inbox (dropped_posts): %llu; wake-ups posted to the window: "
      "%llu, queue peak %zu of %zu\n",
      static_cast<unsigned long long>(p.network().dropped_posts() - dropped0),
      static_cast<unsigned long long>(d.accepted - accepted0), d.take_peak(),
      queue_desktop::queue_limit);
  std::printf("  handled on the window side: %llu lines added to the view; peers listed: %d\n",
              static_cast<unsigned long long>(d.view_lines - lines0), c.peers.load());
  std::printf("  probe queries during the flood: %llu asked, %llu answered\n",
              static_cast<unsigned long long>(asker.asked),
              static_cast<unsigned long long>(asker.answered));
  std::printf("  probe queries after the flood: %llu asked, %llu answered\n",
              static_cast<unsigned long long>(after.asked),
              static_cast<unsigned long long>(after.answered));
  std::printf(
      "  memory: VmRSS %ld kB before, %ld kB when sent, %ld kB after; VmHWM %ld kB -> %ld kB\n",
      before.rss_kb, flooded.rss_kb, end.rss_kb, before.hwm_kb, end.hwm_kb);
  std::fflush(stdout);
}

void flood(app::program& p, queue_desktop& d, int count, int pace_us, int senders) {
  const flood_kind kinds[] = {
      {"paced", pace_us, false, 1},
      {"unpaced", 0, false, senders},
      {"unpaced, window thread stalled", 0, true, senders},
  };
  std::mt19937 rng(7);
  std::vector<std::string> pool = flood_pool(rng);
  consumer c(d, p);
  if (!p.network().start_receiver()) std::exit(1);
  int round = 0;
  for (const flood_kind& k : kinds) flood_round(++round, k, p, d, c, pool, count);
  p.network().stop_receiver();
}

// The rates drain a socket queue filled beforehand: the receive side alone
// sets the pace, whatever the senders could do. Both sides get the
// program's receive buffer and take batches; each fill is FILL datagrams,
// as many as the buffer holds without a drop, and each drain starts its
// receiving thread anew (the same cost on both sides).
constexpr int rates_buffer_bytes = 4 << 20;

struct drain_total {
  std::uint64_t datagrams = 0;
  double seconds = 0;
  unsigned long dropped = 0;  // by the kernel while filling: FILL is too large
  double per_second() const { return seconds > 0 ? datagrams / seconds : 0; }
};

// Sends FILL datagrams of POOL to PORT_HOST and waits until the kernel
// holds them all (or dropped some).
unsigned long fill_queue(std::uint16_t port_host, const std::vector<std::string>& pool,
                         std::size_t fill, std::size_t& offset) {
  const unsigned long drops0 = read_udp(port_host).drops;
  batch_sender out(port_host);
  std::vector<const std::string*> picks(fill);
  for (std::size_t i = 0; i < fill; ++i) picks[i] = &pool[(offset + i) % pool.size()];
  offset += fill;
  out.send(picks.data(), fill);
  return read_udp(port_host).drops - drops0;
}

drain_total bare_loop(const std::vector<std::string>& pool, std::size_t fill, int fills) {
  std::uint16_t port = 0;
  plat::socket_t s = bound_socket(port);
  plat::udp_set_receive_buffer(s, rates_buffer_bytes);
  drain_total total;
  std::size_t offset = 0;
  for (int f = 0; f < fills; ++f) {
    total.dropped += fill_queue(port, pool, fill, offset);
    const std::uint64_t want = fill;
    steady::time_point t0 = steady::now();
    std::thread rx([&] {
      static thread_local char bufs[64][net::max_datagram];
      plat::datagram_slot slots[64];
      for (int i = 0; i < 64; ++i) slots[i] = {bufs[i], sizeof bufs[i], 0, 0, 0};
      std::uint64_t got = 0;
      while (got < want) {
        int n = plat::udp_receive_batch(s, slots, 64, 1000);
        if (n == plat::recv_timeout || n == plat::recv_error) break;
        got += static_cast<std::uint64_t>(n);
      }
      total.datagrams += got;
    });
    rx.join();
    total.seconds += seconds_since(t0);
  }
  plat::socket_close(s);
  return total;
}

// The receiver path's drain ends when the answer to a query sent after the
// fill comes back: the receiver takes datagrams in order, so by then it has
// taken every one before it. The answer's own trip (the sender thread and
// loopback) is a few microseconds of a drain of several milliseconds.
drain_total receiver_path(app::program& p, queue_desktop& d, const std::vector<std::string>& pool,
                          std::size_t fill, int fills) {
  core::global_var& g = p.settings();
  consumer c(d, p);
  probe marker;
  drain_total total;
  std::size_t offset = 0;
  const std::string query = net::build_query();
  for (int f = 0; f < fills; ++f) {
    total.dropped += fill_queue(g.Port, pool, fill, offset);
    plat::udp_send_to(marker.s, loopback, plat::to_net16(g.Port), query.data(), query.size());
    const std::uint64_t answered = marker.answered;
    steady::time_point t0 = steady::now();
    if (!p.network().start_receiver()) std::exit(1);
    marker.listen(milliseconds(5000), true);
    total.seconds += seconds_since(t0);
    if (marker.answered > answered) total.datagrams += fill;
    p.network().stop_receiver();
    // The window side catches up between fills, off the clock.
    wait_until_idle(d, g.Port);
  }
  return total;
}

void rates(app::program& p, queue_desktop& d, int runs, std::size_t fill, int fills) {
  std::mt19937 rng(11);
  std::vector<std::string> pool = rates_pool(rng);
  std::vector<double> ratios, bare_rates, path_rates;
  std::printf("rates: %d fills of %zu datagrams a run, each drained from a full socket queue\n",
              fills, fill);
  for (int run = 1; run <= runs; ++run) {
    drain_total bare = bare_loop(pool, fill, fills);
    drain_total path = receiver_path(p, d, pool, fill, fills);
    std::printf("rates run %d: bare loop %.0f/s, receiver path %.0f/s, ratio %.2f", run,
                bare.per_second(), path.per_second(), path.per_second() / bare.per_second());
    if (bare.dropped || path.dropped)
      std::printf(" (the kernel dropped %lu and %lu while filling: --fill is too large)",
                  bare.dropped, path.dropped);
    std::printf("\n");
    bare_rates.push_back(bare.per_second());
    path_rates.push_back(path.per_second());
    ratios.push_back(path.per_second() / bare.per_second());
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf(
      "rates (median of %d): bare loop %.0f datagrams/s, receiver path %.0f datagrams/s, ratio "
      "%.2f (%.2f-%.2f)\n",
      runs, median(bare_rates), median(path_rates), median(ratios), *lo, *hi);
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
        "                      [--flood-senders S] [--runs R] [--fill N] [--fills F]\n");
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
      flood(prog, d, int_arg(argc, argv, "--count", 100000), int_arg(argc, argv, "--pace-us", 500),
            std::max(1, int_arg(argc, argv, "--flood-senders", 4)));
    if (do_rates)
      rates(prog, d, int_arg(argc, argv, "--runs", 5),
            static_cast<std::size_t>(std::max(64, int_arg(argc, argv, "--fill", 4000))),
            std::max(1, int_arg(argc, argv, "--fills", 25)));
    prog.close_network();
  }
  return 0;
}
