// The network check: why someone is missing, in plain words. It looks at
// this machine's networks, the chat port and the host list, sends one round
// trip to every listed peer and one query to every target, takes the
// answers as the receiver hands them on, and writes a report with hints.
// Everything runs on the window's thread: datagrams are queued, answers are
// waited for through TIMER_NET_CHECK, nothing blocks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/desktop.h"
#include "core/global_var.h"
#include "net/event.h"
#include "net/network.h"
#include "platform/socket.h"

namespace app {

class net_check {
 public:
  // How long answers are waited for.
  static constexpr unsigned deadline_ms = 2000;
  // Round trips one check sends at most; the other peers are only counted.
  static constexpr std::size_t max_round_trips = 1000;

  // Reports go to D (net_check_report) as they change.
  explicit net_check(core::desktop& d) : desk_(d) {}

  // Restarts the check from nothing: what G and EP say now, the datagrams
  // queued, the deadline timer started.
  void start(const core::global_var& g, net::endpoint& ep);
  // Every event the receiver handed on: who was heard and when; an answer
  // to one of this check's queries or pings (a pong matched by its id and
  // its source) is taken. True when the report changed.
  bool heard(const net::event& e);
  // TIMER_NET_CHECK: the deadline has passed.
  void on_timer();
  // At the end: the timer stopped, nothing more reported.
  void cancel();

  bool running() const { return running_; }
  // A check has run to its end (and none runs now).
  bool done() const { return started_ && !running_; }
  // The report as it stands, one line each, display form.
  std::vector<std::string> lines() const;

  // What the check found, for the report and the tests.
  struct target {
    std::string name;
    std::uint32_t addr = core::unresolved_address;  // network order
    // The broadcast address of one of this machine's networks, NET/MASK.
    bool broadcast = false;
    std::uint32_t net = 0, mask = 0;
    long long answered_ms = -1;  // a unicast target's first answer
  };
  struct round_trip {
    std::string name;        // as shown
    std::uint32_t addr = 0;  // network order
    std::uint16_t port = 0;  // network order
    bool ping = false;       // a MervokPing, else a query
    std::uint64_t id = 0;
    bool sent = false;
    long long answered_ms = -1;
    // From the pong: where it saw this machine (network order).
    bool seen = false;
    std::uint32_t seen_addr = 0;
    std::uint16_t seen_port = 0;
  };
  const std::vector<target>& targets() const { return targets_; }
  const std::vector<round_trip>& round_trips() const { return trips_; }

 private:
  void finish();
  void publish();
  bool own_address(std::uint32_t addr) const;
  // Sources heard since the check started whose address lies in NET/MASK.
  int heard_in(std::uint32_t net, std::uint32_t mask, long long since, long long& last) const;

  core::desktop& desk_;
  bool started_ = false, running_ = false;
  long long started_ms_ = 0;

  // What the check saw at its start.
  std::vector<plat::interface_address> interfaces_;
  int interfaces_err_ = 0;  // not 0: they could not be read
  bool open_ = false, bind_failed_ = false, proxy_ = false;
  std::uint16_t port_ = 0;        // host order: the chat port (local port behind the relay)
  std::uint32_t relay_addr_ = 0;  // network order
  std::uint16_t relay_port_ = 0;  // network order
  std::vector<target> targets_;
  std::vector<round_trip> trips_;
  std::size_t untried_ = 0;

  // The last datagram from each source (network order), this run.
  std::map<std::pair<std::uint32_t, std::uint16_t>, long long> heard_;
};

}  // namespace app
