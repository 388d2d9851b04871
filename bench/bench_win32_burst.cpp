// A burst of received lines shown in Mervok.exe's message view. A second
// thread posts WM_USERMSG with heap datagram texts the way the receiver thread
// does; the window thread runs the program's event loop over them. Prints the
// wall time until the last line is in the view and painted, and the cost per
// line early, late and once the view holds more than 1 MB. The cost per line
// is taken over windows of thousands of lines: lines that reach the view
// together share one stamp.
//
//   bench_win32_burst [--lines N] [--long N] [--runs N] [--only SCROLL,TOP]
//
// Run it under Wine on an X server of its own. The program's Hosts list holds
// only 127.0.0.1: nothing is broadcast.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "core/ids.h"
#include "net/datagram.h"
#include "ui_win32/main_window.h"
#include "ui_win32/win32_desktop.h"

namespace {

using clock_type = std::chrono::steady_clock;

// A UDP port on 127.0.0.1 that nobody holds right now.
unsigned short free_port() {
  const SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int n = sizeof a;
  if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    std::abort();
  closesocket(s);
  return ntohs(a.sin_port);
}

// One turn of the program's event loop for every message waiting.
template <class Seen>
void pump(main_window& w, Seen&& seen) {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    seen(msg);
    if (!route_message(w, msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    seen.after();
  }
}

struct no_watch {
  void operator()(const MSG&) {}
  void after() {}
};

void pump_for(main_window& w, int ms) {
  const auto end = clock_type::now() + std::chrono::milliseconds(ms);
  while (clock_type::now() < end) {
    pump(w, no_watch{});
    Sleep(2);
  }
}

std::size_t view_chars(const main_window& w) {
  return static_cast<std::size_t>(GetWindowTextLengthA(control(w, IDC_MESSAGES)));
}

std::string line_text(std::size_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "burst line %06zu: lorem ipsum dolor", i);
  return text;
}

std::string datagram_for(std::size_t i) {
  const std::string d = net::build_message(net::datagram_kind::message, "peer", line_text(i));
  return net::received_text(d.data(), d.size());
}

// Counts the posted lines as they reach the window and, after each message,
// stamps the moments the view holds more of them: stamp K is the time from
// the first line's arrival until the view held K lines of the burst. Every
// line has the same length, so the view's length tells how many it holds.
// Lines put into the view together share one stamp.
struct line_clock {
  line_clock(std::size_t lines, const main_window& w, std::size_t base, std::size_t per_line)
      : stamps(lines + 1, -1), chars_at(lines + 1, 0), w_(w), base_(base), per_line_(per_line) {
    stamps[0] = 0;
  }
  void operator()(const MSG& m) {
    posted_line = m.message == WM_USERMSG;
    if (posted_line && arrived++ == 0) start = clock_type::now();
  }
  void after() {
    // The view's length is read after every other message and after every
    // 500th line, so that the reads cost the figures little: Wine converts
    // all of an ANSI control's text to count it.
    if (!arrived || (posted_line && arrived % 500 != 0 && arrived < stamps.size() - 1)) return;
    const std::size_t chars = view_chars(w_);
    // The first line of an empty view comes without its line break.
    const std::size_t n =
        std::min((chars - base_ + (base_ == 0 ? 2 : 0)) / per_line_, stamps.size() - 1);
    if (n <= in_view) return;
    const long long t = ns();
    for (; in_view < n; ++in_view) {
      stamps[in_view + 1] = t;
      chars_at[in_view + 1] = chars;
    }
  }
  long long ns() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - start).count();
  }
  clock_type::time_point start;
  std::vector<long long> stamps;
  std::vector<std::size_t> chars_at;  // characters in the view at each stamp
  std::size_t arrived = 0;
  std::size_t in_view = 0;
  bool posted_line = false;

 private:
  const main_window& w_;
  const std::size_t base_, per_line_;
};

struct run_result {
  double total_ms = 0;  // first line arrives .. last line painted
  double post_ms = 0;   // the poster's time for all lines
  long refused = 0;     // posts refused by the full queue, then retried
  long view_lines = 0;  // EM_GETLINECOUNT at the end
  double length_read_us = 0;  // one read of the view's length at the end
  std::vector<long long> stamps;
  std::vector<std::size_t> chars_at;
};

// Microseconds per line for lines [A, B) of a run.
double per_line_us(const run_result& r, std::size_t a, std::size_t b) {
  return static_cast<double>(r.stamps[b] - r.stamps[a]) / 1000.0 / static_cast<double>(b - a);
}

run_result run_burst(int scroll, int top, std::size_t lines) {
  char tmp[MAX_PATH], ini[MAX_PATH];
  GetTempPathA(MAX_PATH, tmp);
  GetTempFileNameA(tmp, "mvb", 0, ini);
  std::ofstream(ini, std::ios::binary)
      << "[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\nPort=" << free_port()
      << "\r\nIntervalBroadcast=0\r\n[Settings]\r\nEnableMonitor=0\r\nInsertTime=0\r\n"
      << "ShowScrollBar=" << scroll << "\r\naddMsgOnTop=" << top << "\r\n";

  run_result r;
  {
    win32_desktop desk;
    auto prog = std::make_unique<app::program>(desk);
    const char* args[] = {"bench_win32_burst", "-f", ini};
    prog->parse_command_line(3, args);
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    if (!prog->load(desktop.bottom)) std::abort();
    auto w = std::make_unique<main_window>();
    if (!open_main_window(*w, GetModuleHandleA(nullptr), desk, *prog)) std::abort();
    // The first apply: banner, network, the query to itself.
    for (int i = 0; i < 400 && view_chars(*w) == 0; ++i) pump_for(*w, 5);
    pump_for(*w, 200);

    // Made beforehand: the burst times the window, not the formatting.
    std::vector<std::string> texts;
    texts.reserve(lines);
    for (std::size_t i = 0; i < lines; ++i) texts.push_back(datagram_for(i));

    const std::size_t per_line = std::strlen("(peer): ") + line_text(0).size() + 2;
    line_clock watch(lines, *w, view_chars(*w), per_line);
    std::atomic<long> refused{0};
    std::atomic<long long> post_ns{0};
    std::thread poster([&] {
      const auto t = clock_type::now();
      for (const std::string& s : texts) {
        // As the receiver does; where it would drop a refused line, the burst
        // waits and posts it again so that every line arrives.
        for (;;) {
          auto* heap = new std::string(s);
          if (desk.post(WM_USERMSG, reinterpret_cast<std::uintptr_t>(heap), 0)) break;
          delete heap;
          ++refused;
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      }
      post_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - t).count();
    });
    // The program's loop: it waits for the next message when there is none.
    while (watch.arrived < lines) {
      WaitMessage();
      pump(*w, watch);
    }
    poster.join();
    // Until the view holds every line and the queue is empty, then the paint.
    for (int i = 0; watch.in_view < lines && i < 5000; ++i) {
      pump(*w, watch);
      watch.posted_line = false;
      watch.after();
      if (watch.in_view < lines) Sleep(1);
    }
    pump(*w, watch);
    UpdateWindow(control(*w, IDC_MESSAGES));
    r.total_ms = static_cast<double>(watch.ns()) / 1e6;
    r.post_ms = static_cast<double>(post_ns.load()) / 1e6;
    r.refused = refused.load();
    r.view_lines = static_cast<long>(SendMessageA(control(*w, IDC_MESSAGES), EM_GETLINECOUNT, 0, 0));
    const auto before_read = clock_type::now();
    view_chars(*w);
    r.length_read_us =
        std::chrono::duration<double, std::micro>(clock_type::now() - before_read).count();
    if (watch.in_view < lines)
      std::fprintf(stderr, "only %zu of %zu lines reached the view\n", watch.in_view, lines);
    r.stamps = std::move(watch.stamps);
    r.chars_at = std::move(watch.chars_at);

    core::global_var& g = prog->settings();
    g.Everlasting = 0;
    g.ConfirmQuit = 0;
    SendMessageA(w->hwnd, WM_CLOSE, 0, 0);
    pump_for(*w, 50);
    prog->close_network();
  }
  DeleteFileA(ini);
  return r;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t lines = 10000, long_lines = 41000;
  int runs = 3, only_scroll = -1, only_top = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--lines")) lines = std::strtoul(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--long")) long_lines = std::strtoul(argv[i + 1], nullptr, 10);
    else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--only"))
      std::sscanf(argv[i + 1], "%d,%d", &only_scroll, &only_top);
  }
  if (lines < 1000) lines = 1000;
  if (long_lines > 0 && long_lines < 2000) long_lines = 2000;
  if (runs < 1) runs = 1;
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  std::printf("Win32 message view; %zu lines, median of %d runs; then one run of %zu lines\n",
              lines, runs, long_lines);
  const std::size_t wide = std::min<std::size_t>(10000, long_lines / 2);
  std::printf("us/line: the run's total per line, then the short run's first and second\n"
              "half, then the long run's total per line, its first and its last %zu lines;\n"
              "MB the view held where those last lines began\n", wide);
  std::printf("%-6s %-3s %8s %7s %7s | %7s %7s %7s | %7s %7s %7s %5s\n", "scroll", "top",
              "total_ms", "spread", "post_ms", "us/line", "half1", "half2", "long", "first",
              "last", "MB");
  std::fflush(stdout);
  for (int scroll : {1, 0}) {
    for (int top : {0, 1}) {
      if (only_scroll >= 0 && (scroll != only_scroll || top != only_top)) continue;
      std::vector<double> total, post, first, last;
      long refused = 0, short_lines = 0;
      for (int i = 0; i < runs; ++i) {
        const run_result r = run_burst(scroll, top, lines);
        total.push_back(r.total_ms);
        post.push_back(r.post_ms);
        first.push_back(per_line_us(r, 0, lines / 2));
        last.push_back(per_line_us(r, lines / 2, lines));
        refused += r.refused;
        short_lines = r.view_lines;
      }
      double early = 0, big = 0, big_mb = 0, long_per_line = 0, read_us = 0;
      if (long_lines > 0) {
        const run_result r = run_burst(scroll, top, long_lines);
        refused += r.refused;
        long_per_line = r.total_ms * 1000 / static_cast<double>(long_lines);
        read_us = r.length_read_us;
        early = per_line_us(r, 0, wide);
        big = per_line_us(r, long_lines - wide, long_lines);
        big_mb = static_cast<double>(r.chars_at[long_lines - wide]) / (1 << 20);
      }
      const auto [lo, hi] = std::minmax_element(total.begin(), total.end());
      std::printf("%-6d %-3d %8.1f %7.1f %7.1f | %7.2f %7.2f %7.2f | %7.2f %7.2f %7.2f %5.2f",
                  scroll, top, median(total), *hi - *lo, median(post),
                  median(total) * 1000 / static_cast<double>(lines), median(first),
                  median(last), long_per_line, early, big, big_mb);
      std::printf("  (%ld view lines", short_lines);
      if (long_lines > 0) std::printf("; one length read at the end: %.0f us", read_us);
      std::printf(")");
      if (refused) std::printf("  %ld posts refused and retried", refused);
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  WSACleanup();
  return 0;
}
