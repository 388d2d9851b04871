// Time from sending a line to "delivered" through the real sockets, at 0%,
// 10% and 30% loss, for 1 and for 50 recipients, and the datagrams a
// delivered line costs. Every program here is a real app::program with its
// receiver and sender threads on 127.0.0.1; a lossy forwarder per recipient
// stands between the sender and it, both ways. The baseline is one plain
// datagram there and one back through the same forwarder with no loss.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "core/ids.h"
#include "net/datagram.h"
#include "net/network.h"
#include "null_desktop.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace {

std::uint64_t now_us() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

// A window's loop, served from the bench's one thread: posts wake it,
// timers fire when their period has passed.
class loop_desktop : public test::null_desktop {
 public:
  bool post(unsigned, std::uintptr_t, std::intptr_t) override {
    posted_.store(true);
    return true;
  }
  void timer_start(int id, unsigned ms) override { timers_[id] = {plat::monotonic_ms(), ms}; }
  void timer_stop(int id) override { timers_.erase(id); }
  void echo_delivered(std::uint32_t echo, const std::string&) override {
    delivered[echo] = now_us();
  }
  void view_append(const std::string& line) override {
    if (line.rfind("Not delivered", 0) == 0) ++failed_lines;
  }
  void serve(app::program& p) {
    if (posted_.exchange(false)) p.handle_posted(WM_USERID, 0, 0);
    const std::uint64_t now = plat::monotonic_ms();
    std::vector<int> due;
    for (auto& t : timers_)
      if (now - t.second.first >= t.second.second) {
        t.second.first = now;
        due.push_back(t.first);
      }
    for (int id : due) p.on_timer(id);
  }
  std::map<std::uint32_t, std::uint64_t> delivered;
  int failed_lines = 0;

 private:
  std::atomic<bool> posted_{false};
  std::map<int, std::pair<std::uint64_t, unsigned>> timers_;
};

struct node {
  loop_desktop d;
  app::program p{d};
  core::global_var& g = p.settings();
  explicit node(const std::string& name) {
    g.clientVersion = "Mervok v2.3";
    g.UserName = g.activeUserName = name;
    g.osDescription = "bench";
    unsigned char raw[16];
    plat::random_bytes(raw, sizeof raw);
    static const char hex[] = "0123456789abcdef";
    for (unsigned char b : raw) g.InstanceId += std::string{hex[b >> 4], hex[b & 15]};
    g.Port = 0;  // any free port
    plat::socket_startup();
    int err = 0;
    plat::socket_t s = plat::udp_create(err);
    plat::udp_bind(s, 0, err);
    g.Port = plat::local_port(s);
    plat::socket_close(s);
    if (!p.network().open(g)) std::exit(2);
    p.rebuild_peer_list();
    p.network().publish_view(g);
    p.network().start_receiver();
  }
  ~node() {
    p.shut_down();
    p.close_network();
  }
};

// Between the sender and one recipient: what comes from the sender goes to
// the recipient, what comes back goes to the sender, each dropped at LOSS.
class forwarder {
 public:
  forwarder(std::uint16_t sender_port, std::uint16_t recipient_port, int loss, unsigned seed)
      : sender_(plat::to_net16(sender_port)),
        recipient_(plat::to_net16(recipient_port)),
        loss_(loss),
        rng_(seed) {
    int err = 0;
    s_ = plat::udp_create(err);
    plat::udp_bind(s_, 0, err);
    port = plat::local_port(s_);
    thread_ = std::thread([this] { run(); });
  }
  ~forwarder() {
    stop_ = true;
    thread_.join();
    plat::socket_close(s_);
  }
  std::uint16_t port = 0;
  std::atomic<std::uint64_t> from_sender{0};

 private:
  void run() {
    const std::uint32_t lo = plat::parse_dotted("127.0.0.1");
    char buf[2048];
    while (!stop_) {
      std::uint32_t a = 0;
      std::uint16_t p = 0;
      int n = plat::udp_receive(s_, buf, sizeof buf, a, p, 50);
      if (n < 0) continue;
      const bool forward = p == sender_;
      if (forward) ++from_sender;
      if (static_cast<int>(rng_() % 100) < loss_) continue;
      plat::udp_send_to(s_, lo, forward ? recipient_ : sender_, buf, static_cast<std::size_t>(n));
    }
  }
  plat::socket_t s_ = plat::no_socket;
  std::uint16_t sender_, recipient_;
  int loss_;
  std::mt19937 rng_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

void run(int recipients, int loss, int lines) {
  node a("ann");
  std::vector<std::unique_ptr<node>> others;
  std::vector<std::unique_ptr<forwarder>> fw;
  for (int i = 0; i < recipients; ++i) {
    others.push_back(std::make_unique<node>("p" + std::to_string(i)));
    fw.push_back(std::make_unique<forwarder>(a.g.Port, others.back()->g.Port, loss,
                                             static_cast<unsigned>(1000 * loss + i)));
    // A listed at the forwarder's port: lines and acknowledgements pass it.
    const std::string id = net::own_identity(others.back()->g);
    a.p.network().receive_datagram(id.data(), id.size(), plat::parse_dotted("127.0.0.1"),
                                   plat::to_net16(fw.back()->port));
  }
  for (int k = 0; k < 100 && a.g.peers.count() < recipients + 2; ++k) {
    a.d.serve(a.p);
    plat::sleep_ms(1);
  }
  std::vector<std::uint64_t> sent_at;
  const std::uint64_t start = now_us();
  int next = 0;
  // One line every 20 ms, then until all are delivered or given up on.
  while (next < lines || a.p.deliveries_pending() > 0) {
    if (next < lines && now_us() - start >= static_cast<std::uint64_t>(next) * 20000) {
      sent_at.push_back(now_us());
      a.p.send("line " + std::to_string(next), nullptr);
      ++next;
    }
    a.d.serve(a.p);
    for (auto& o : others) o->d.serve(o->p);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (now_us() - start > 60000000) break;
  }
  std::vector<double> ms;
  for (const auto& e : a.d.delivered)
    ms.push_back(static_cast<double>(e.second - sent_at[e.first - 1]) / 1000.0);
  std::uint64_t datagrams = 0;
  for (auto& f : fw) datagrams += f->from_sender;
  const double per_line =
      ms.empty() ? 0 : static_cast<double>(datagrams) / static_cast<double>(ms.size());
  std::printf(
      "recipients %2d  loss %2d%%  lines %d  delivered %3zu  not delivered %d  "
      "to delivered: median %7.2f ms  p99 %7.2f ms  datagrams per delivered line %.2f "
      "(%.2f per recipient)\n",
      recipients, loss, lines, ms.size(), a.d.failed_lines, percentile(ms, 0.5),
      percentile(ms, 0.99), per_line, per_line / recipients);
}

// One datagram to a probe behind a forwarder and one back: the floor under
// any time to delivered on this machine.
void baseline() {
  plat::socket_startup();
  int err = 0;
  plat::socket_t a = plat::udp_create(err), b = plat::udp_create(err);
  plat::udp_bind(a, 0, err);
  plat::udp_bind(b, 0, err);
  const std::uint16_t pa = plat::local_port(a), pb = plat::local_port(b);
  std::vector<double> ms;
  {
    forwarder f(pa, pb, 0, 1);
    const std::uint32_t lo = plat::parse_dotted("127.0.0.1");
    const std::string msg = net::build_tracked(1, false, "ann", "line").bytes;
    const std::string ack = net::build_ack(1);
    char buf[2048];
    for (int i = 0; i < 200; ++i) {
      const std::uint64_t t = now_us();
      plat::udp_send_to(a, lo, plat::to_net16(f.port), msg.data(), msg.size());
      std::uint32_t from = 0;
      std::uint16_t port = 0;
      if (plat::udp_receive(b, buf, sizeof buf, from, port, 1000) < 0) continue;
      plat::udp_send_to(b, lo, port, ack.data(), ack.size());
      if (plat::udp_receive(a, buf, sizeof buf, from, port, 1000) < 0) continue;
      ms.push_back(static_cast<double>(now_us() - t) / 1000.0);
    }
  }
  plat::socket_close(a);
  plat::socket_close(b);
  std::printf(
      "baseline: a datagram and its answer through the forwarder: median %.3f ms  p99 %.3f ms\n",
      percentile(ms, 0.5), percentile(ms, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
  const int lines = argc > 1 ? std::atoi(argv[1]) : 100;
  baseline();
  for (int recipients : {1, 50})
    for (int loss : {0, 10, 30}) run(recipients, loss, lines);
  return 0;
}
