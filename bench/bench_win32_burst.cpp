// Mervok.exe's window under what arrives through its UDP socket: the
// program's real windows, receiver thread and socket, datagrams sent to
// 127.0.0.1 from sockets of this process, keys through the system's input
// queue. Two measures:
//
// - a burst of message lines (10,000 by default): the time from the first
//   datagram sent until the view holds the first line and all of them,
//   against a plain socket reader that takes the same datagrams from the
//   same sender in the same run;
// - an identity flood (2,000 forged identities in 1 s, 20,000 in 5 s, each
//   forger its own port): how soon the window answers a status key (Alt+2,
//   Alt+1 in turns, its effect read in the title) while the flood comes, against
//   the same keys with nothing arriving, and when the list stands still.
//
//   bench_win32_burst [--lines N] [--runs N] [--only SCROLL,TOP] [--flood COUNT,SECONDS]...
//
// Under Wine every datagram on loopback comes from 127.0.0.1, an address of
// the program's own, whose datagrams it drops: its receiver is told of no
// own address, as it is told of a change of status. Hosts holds only
// 127.0.0.1: nothing is broadcast. Run it under Wine on an X server of its
// own.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/program.h"
#include "core/ids.h"
#include "net/datagram.h"
#include "ui_win32/main_window.h"
#include "ui_win32/win32_desktop.h"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point t) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

SOCKET udp_socket(unsigned short port = 0, int buffer = 0) {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (buffer)
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
  return s;
}

unsigned short port_of(SOCKET s) {
  sockaddr_in a{};
  int n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

// A UDP port on 127.0.0.1 that nobody holds right now.
unsigned short free_port() {
  const SOCKET s = udp_socket();
  const unsigned short p = port_of(s);
  closesocket(s);
  return p;
}

void send_to(SOCKET s, unsigned short port, const std::string& d) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  sendto(s, d.data(), static_cast<int>(d.size()), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

std::string line_datagram(std::size_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "burst line %06zu: lorem ipsum dolor", i);
  return net::build_message(net::datagram_kind::message, "peer", text).bytes;
}

std::string identity_datagram(std::size_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "f%05zu", i);
  return net::build_identity(name, "OS", 0, "forged", "bench");
}

// The program with its window, on a file of its own.
struct running {
  std::string ini;
  unsigned short port = 0;
  win32_desktop desk;
  std::unique_ptr<app::program> prog;
  std::unique_ptr<main_window> w;

  running(int scroll, int top) {
    char tmp[MAX_PATH], name[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    GetTempFileNameA(tmp, "mvb", 0, name);
    ini = name;
    port = free_port();
    std::ofstream(ini, std::ios::binary)
        << "[Main]\r\nx=0\r\ny=0\r\ncx=900\r\ncy=700\r\n[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\n"
        << "Port=" << port << "\r\nIntervalBroadcast=0\r\n[Settings]\r\nEnableMonitor=0\r\n"
        << "InsertTime=0\r\nShowScrollBar=" << scroll << "\r\naddMsgOnTop=" << top << "\r\n";
    prog = std::make_unique<app::program>(desk);
    const char* args[] = {"bench_win32_burst", "-f", ini.c_str()};
    prog->parse_command_line(3, args);
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    if (!prog->load(desktop.bottom)) std::abort();
    w = std::make_unique<main_window>();
    if (!open_main_window(*w, GetModuleHandleA(nullptr), desk, *prog)) std::abort();
    // The first apply: banner, network, the query to itself.
    loop_until([this] { return view_lines() > 0 && title()[0] != 0; }, 10000);
    loop_until([] { return false; }, 200);
    prog->settings().localAddresses.clear();
    prog->command(CMD_STATUS_ONLINE);
    loop_until([] { return false; }, 100);
  }
  ~running() {
    core::global_var& g = prog->settings();
    g.Everlasting = 0;
    g.ConfirmQuit = 0;
    SendMessageA(w->hwnd, WM_CLOSE, 0, 0);
    loop_until([] { return false; }, 50);
    prog->close_network();
    DeleteFileA(ini.c_str());
  }

  // The program's event loop until DONE holds (checked after every message)
  // or MS passed; false then.
  bool loop_until(const std::function<bool()>& done, int ms) {
    const auto end = clock_type::now() + std::chrono::milliseconds(ms);
    for (;;) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message != WM_QUIT && !route_message(*w, msg)) {
          TranslateMessage(&msg);
          DispatchMessageA(&msg);
        }
        if (done()) return true;
        if (clock_type::now() >= end) return false;
      }
      if (done()) return true;
      if (clock_type::now() >= end) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    }
  }

  int view_lines() const {
    return static_cast<int>(SendMessageA(control(*w, IDC_MESSAGES), EM_GETLINECOUNT, 0, 0));
  }
  int listed() const {
    return static_cast<int>(SendMessageA(control(*w, IDC_USERS), LB_GETCOUNT, 0, 0));
  }
  std::string title() const {
    char t[128] = "";
    GetWindowTextA(w->hwnd, t, sizeof t);
    return t;
  }
};

// Counts datagrams on a socket of its own until told to stop.
struct raw_reader {
  SOCKET s = udp_socket(0, 4 << 20);
  unsigned short port = port_of(s);
  std::atomic<long> got{0};
  std::atomic<bool> stop{false};
  std::atomic<long long> last_ns{0};
  clock_type::time_point start;
  std::thread t{[this] {
    DWORD timeout = 50;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    char buf[1500];
    while (!stop) {
      if (recv(s, buf, sizeof buf, 0) > 0) {
        ++got;
        last_ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - start).count();
      }
    }
  }};
  ~raw_reader() {
    stop = true;
    t.join();
    closesocket(s);
  }
};

// Sends every datagram from one socket as fast as it goes.
void send_all(const std::vector<std::string>& ds, unsigned short port) {
  const SOCKET s = udp_socket();
  for (const std::string& d : ds) send_to(s, port, d);
  closesocket(s);
}

struct burst_result {
  double raw_ms = 0, raw_sent_ms = 0, first_ms = -1, all_ms = -1, sent_ms = 0;
  long raw_got = 0, shown = 0;
};

burst_result run_burst(int scroll, int top, std::size_t lines) {
  std::vector<std::string> ds;
  for (std::size_t i = 0; i < lines; ++i) ds.push_back(line_datagram(i));
  burst_result r;
  {
    raw_reader raw;
    raw.start = clock_type::now();
    send_all(ds, raw.port);
    r.raw_sent_ms = ms_since(raw.start);
    const auto end = clock_type::now() + std::chrono::seconds(10);
    // Until every datagram is in, or none came for half a second.
    while (raw.got < static_cast<long>(lines) && clock_type::now() < end &&
           (raw.got == 0 || ms_since(raw.start) - static_cast<double>(raw.last_ns) / 1e6 < 500))
      Sleep(1);
    r.raw_ms = static_cast<double>(raw.last_ns) / 1e6;
    r.raw_got = raw.got;
  }
  running p(scroll, top);
  const int base = p.view_lines();
  std::atomic<double> sent_ms{0};
  const auto start = clock_type::now();
  std::thread sender([&] {
    send_all(ds, p.port);
    sent_ms = ms_since(start);
  });
  int shown = 0, last_shown = 0;
  auto last_change = clock_type::now();
  p.loop_until(
      [&] {
        shown = p.view_lines() - base;
        if (shown > 0 && r.first_ms < 0) r.first_ms = ms_since(start);
        if (shown != last_shown) {
          last_shown = shown;
          last_change = clock_type::now();
        }
        // Lost datagrams never come: stop once nothing moved for 2 s.
        return shown >= static_cast<int>(lines) ||
               std::chrono::duration<double>(clock_type::now() - last_change).count() > 2;
      },
      60000);
  sender.join();
  UpdateWindow(control(*p.w, IDC_MESSAGES));
  if (shown >= static_cast<int>(lines)) r.all_ms = ms_since(start);
  r.shown = shown;
  r.sent_ms = sent_ms;
  return r;
}

// Alt+DIGIT through the system's input queue.
void press_alt(char digit) {
  INPUT in[4]{};
  const WORD keys[4] = {VK_MENU, static_cast<WORD>(digit), static_cast<WORD>(digit), VK_MENU};
  for (int i = 0; i < 4; ++i) {
    in[i].type = INPUT_KEYBOARD;
    in[i].ki.wVk = keys[i];
    in[i].ki.wScan = static_cast<WORD>(MapVirtualKeyA(keys[i], 0));
    in[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
  }
  SendInput(4, in, sizeof(INPUT));
}

struct answers {
  std::vector<double> ms;  // key pressed .. title changed
  long unanswered = 0;
};

// Status keys every GAP_MS for SECONDS while the window's loop runs; each
// waits for its answer (up to 30 s) before the next one.
answers answer_keys(running& p, double seconds, int gap_ms,
                    const std::function<void()>& meanwhile = nullptr) {
  answers a;
  std::atomic<bool> flood_done{meanwhile == nullptr};
  std::thread other;
  if (meanwhile)
    other = std::thread([&] {
      meanwhile();
      flood_done = true;
    });
  const auto start = clock_type::now();
  bool away = p.title().find("(Away)") != std::string::npos;
  while (ms_since(start) < seconds * 1000 || !flood_done) {
    away = !away;
    const char* want = away ? "(Away)" : "(Online)";
    const auto pressed = clock_type::now();
    press_alt(away ? '2' : '1');
    if (p.loop_until([&] { return p.title().find(want) != std::string::npos; }, 30000))
      a.ms.push_back(ms_since(pressed));
    else ++a.unanswered;
    p.loop_until([] { return false; }, gap_ms);
  }
  if (other.joinable()) other.join();
  return a;
}

struct flood_result {
  answers idle, flooded;
  double sent_ms = 0, settled_ms = -1;
  int listed = 0;
  long raw_got = 0;
};

flood_result run_flood(std::size_t count, double seconds) {
  flood_result r;
  std::vector<std::string> ds;
  for (std::size_t i = 0; i < count; ++i) ds.push_back(identity_datagram(i));
  // Each forger its own port: one address and port is one instance. The
  // list holds at most 4,096 peers.
  const std::size_t forgers = std::min<std::size_t>(count, 4096);
  std::vector<SOCKET> from;
  for (std::size_t i = 0; i < forgers; ++i) from.push_back(udp_socket());
  const auto flood = [&](unsigned short port, std::atomic<double>* sent_ms) {
    const auto start = clock_type::now();
    for (std::size_t i = 0; i < count; ++i) {
      // Evenly over SECONDS.
      const double due = seconds * 1000.0 * static_cast<double>(i) / static_cast<double>(count);
      while (ms_since(start) < due) Sleep(1);
      send_to(from[i % forgers], port, ds[i]);
    }
    if (sent_ms) *sent_ms = ms_since(start);
  };
  {
    raw_reader raw;
    raw.start = clock_type::now();
    flood(raw.port, nullptr);
    Sleep(200);
    r.raw_got = raw.got;
  }
  running p(1, 0);
  SetForegroundWindow(p.w->hwnd);
  p.loop_until([&] { return GetForegroundWindow() == p.w->hwnd; }, 2000);
  r.idle = answer_keys(p, 1.5, 100);
  std::atomic<double> sent_ms{0};
  r.flooded = answer_keys(p, 0, 100, [&] { flood(p.port, &sent_ms); });
  const auto flood_end = clock_type::now();
  r.sent_ms = sent_ms;
  // Until the list stands still for a second.
  int last = p.listed();
  auto changed = clock_type::now();
  p.loop_until(
      [&] {
        const int n = p.listed();
        if (n != last) {
          last = n;
          changed = clock_type::now();
        }
        return std::chrono::duration<double>(clock_type::now() - changed).count() > 1;
      },
      600000);
  r.settled_ms = std::chrono::duration<double, std::milli>(changed - flood_end).count();
  r.listed = last;
  for (SOCKET s : from) closesocket(s);
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double most(const std::vector<double>& v) {
  return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t lines = 10000;
  int runs = 3, only_scroll = -1, only_top = -1;
  std::vector<std::pair<std::size_t, double>> floods;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--lines")) lines = std::strtoul(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--only"))
      std::sscanf(argv[i + 1], "%d,%d", &only_scroll, &only_top);
    else if (!std::strcmp(argv[i], "--flood")) {
      unsigned long n = 0;
      double s = 1;
      if (std::sscanf(argv[i + 1], "%lu,%lf", &n, &s) == 2 && n > 0 && s > 0)
        floods.emplace_back(n, s);
    }
  }
  if (floods.empty()) floods = {{2000, 1.0}, {20000, 5.0}};
  if (lines < 1) lines = 1;
  if (runs < 1) runs = 1;
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);

  std::printf("Burst of %zu message lines through the socket, median of %d runs\n", lines, runs);
  std::printf(
      "raw_ms: a plain socket reader has the last datagram of the same burst from the same\n"
      "sender; first_ms/all_ms: the view holds the first / every line; sent_ms: the last\n"
      "datagram is sent; all from the first send. lag: after the last send, until the\n"
      "reader has it all / the view shows it all\n");
  std::printf("%-6s %-3s %8s %8s %8s | %8s %8s %8s %8s %8s\n", "scroll", "top", "raw_ms", "raw_got",
              "raw_lag", "sent_ms", "first_ms", "all_ms", "lag_ms", "shown");
  std::fflush(stdout);
  for (int scroll : {1, 0}) {
    for (int top : {0, 1}) {
      if (only_scroll >= 0 && (scroll != only_scroll || top != only_top)) continue;
      std::vector<double> raw, raw_lag, sent, first, all, lag;
      long raw_got = 0, shown = static_cast<long>(lines);
      for (int i = 0; i < runs; ++i) {
        const burst_result r = run_burst(scroll, top, lines);
        raw.push_back(r.raw_ms);
        raw_lag.push_back(r.raw_ms - r.raw_sent_ms);
        sent.push_back(r.sent_ms);
        lag.push_back(r.all_ms < 0 ? 1e9 : r.all_ms - r.sent_ms);
        first.push_back(r.first_ms);
        // A burst not shown whole counts as its longest.
        all.push_back(r.all_ms < 0 ? 1e9 : r.all_ms);
        raw_got = r.raw_got;
        shown = std::min(shown, r.shown);
      }
      std::printf("%-6d %-3d %8.1f %8ld %8.1f | %8.1f %8.1f ", scroll, top, median(raw), raw_got,
                  median(raw_lag), median(sent), median(first));
      for (double v : {median(all), median(lag)}) {
        if (v >= 1e8) std::printf("%8s ", "-");
        else std::printf("%8.1f ", v);
      }
      std::printf("%8ld\n", shown);
      std::fflush(stdout);
    }
  }

  std::printf(
      "\nIdentity floods (status keys every 100 ms, Alt+2 and Alt+1 in turns; answer = key\n"
      "pressed until the title shows the status), against the same keys with no flood\n");
  std::printf(
      "answers: keys answered during the flood; none: unanswered within 30 s; settled: ms\n"
      "after the last send until the list stood still; listed: its entries then\n");
  std::printf("%-14s %8s | %8s %8s | %8s %8s %7s %5s | %8s %8s %7s\n", "flood", "raw_got",
              "idle_med", "idle_max", "flood_med", "flood_max", "answers", "none", "sent_ms",
              "settled", "listed");
  std::fflush(stdout);
  for (const auto& [count, seconds] : floods) {
    const flood_result r = run_flood(count, seconds);
    char name[32];
    std::snprintf(name, sizeof name, "%zu in %.0f s", count, seconds);
    std::printf("%-14s %8ld | %8.1f %8.1f | %8.1f %8.1f %7zu %5ld | %8.1f %8.1f %7d\n", name,
                r.raw_got, median(r.idle.ms), most(r.idle.ms), median(r.flooded.ms),
                most(r.flooded.ms), r.flooded.ms.size(), r.flooded.unanswered, r.sent_ms,
                r.settled_ms, r.listed);
    std::fflush(stdout);
  }
  WSACleanup();
  return 0;
}
