// A burst of received lines shown in mervok2's message view. A second thread
// sends message datagrams from 127.0.0.2 to the program's socket on
// 127.0.0.1; the program's receiver and window thread take them as they do
// in mervok2. The short runs send the whole burst while the window thread
// is busy and time it from when the window starts on it until the last line
// is in the view and painted; the long run sends while the window works,
// from the first datagram. Prints those times and the cost per line early,
// late and once the view holds more than 1 MB.
//
//   bench_view_burst [--lines N] [--long N] [--runs N] [--only SCROLL,TOP]
//
// Run it with QT_QPA_PLATFORM=xcb on an X server of its own, or offscreen.
// The program's Hosts list holds only 127.0.0.1: nothing is broadcast.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/program.h"
#include "core/ids.h"
#include "net/datagram.h"
#include "ui_pm/main_window.h"
#include "ui_pm/posted_event.h"
#include "ui_pm/qt_desktop.h"
#include "ui_pm/start.h"

namespace {

// A UDP port on 127.0.0.1 that nobody holds right now.
std::uint16_t free_port() {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
    std::abort();
  close(s);
  return ntohs(a.sin_port);
}

void wait_ms(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

using steady = std::chrono::steady_clock;

// Stamps the moments the view holds more lines of the burst, from the first
// datagram sent. The view takes lines in batches, so that a batch's lines
// share one stamp: costs are read between batch ends (see per_line_us).
class line_clock : public QObject {
 public:
  line_clock(std::size_t lines, const main_window& w)
      : w_(w), base_(w.messages()->document()->blockCount()), lines_(lines) {
    connect(w.messages()->document(), &QTextDocument::blockCountChanged, this,
            [this](int blocks) { shown(blocks); });
  }
  // Set by the sender just before its first datagram.
  std::atomic<bool> started{false};
  steady::time_point start;
  struct batch_end {
    std::size_t lines;  // lines of the burst in the view
    qint64 ns;          // since the first datagram
    int chars;          // characters in the view
  };
  std::vector<batch_end> ends{{0, 0, 0}};
  std::atomic<std::size_t> in_view{0};

 private:
  void shown(int blocks) {
    const std::size_t n = std::min<std::size_t>(blocks - base_, lines_);
    if (n <= in_view || !started) return;
    const qint64 t =
        std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - start).count();
    ends.push_back({n, t, w_.messages()->document()->characterCount()});
    in_view = n;
  }
  const main_window& w_;
  const int base_;
  const std::size_t lines_;
};

struct run_result {
  double total_ms = 0;   // the window's start on the burst .. last line painted
  double send_ms = 0;    // the sender's time for all datagrams
  std::size_t lost = 0;  // lines that never reached the view
  std::vector<line_clock::batch_end> ends;
};

// Microseconds per line for lines [A, B) of a run, widened to whole batches:
// from the last batch end at or before A to the first at or after B.
double per_line_us(const run_result& r, std::size_t a, std::size_t b) {
  const auto& e = r.ends;
  std::size_t i = 0, j = e.size() - 1;
  while (i + 1 < e.size() && e[i + 1].lines <= a) ++i;
  for (std::size_t k = i; k < e.size(); ++k)
    if (e[k].lines >= b) {
      j = k;
      break;
    }
  if (e[j].lines <= e[i].lines) return 0;
  return static_cast<double>(e[j].ns - e[i].ns) / 1000.0 /
         static_cast<double>(e[j].lines - e[i].lines);
}

// The first batch end at which the view held more than CHARS characters.
std::size_t lines_when_past(const run_result& r, int chars) {
  for (const auto& b : r.ends)
    if (b.chars > chars) return b.lines;
  return r.ends.back().lines;
}

std::string datagram_for(std::size_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "burst line %06zu: lorem ipsum dolor", i);
  return net::build_message(net::datagram_kind::message, "peer", text).bytes;
}

run_result run_burst(int scroll, int top, std::size_t lines, std::size_t in_flight) {
  QTemporaryDir dir;
  const QString ini = dir.filePath("mervok.ini");
  {
    const std::uint16_t port = free_port();
    const std::string text =
        "[Network]\nHosts=1\nHost0=127.0.0.1\nPort=" + std::to_string(port) +
        "\nIntervalBroadcast=0\n[Settings]\nShowScrollBar=" + std::to_string(scroll) +
        "\naddMsgOnTop=" + std::to_string(top) + "\n";
    QFile f(ini);
    if (!f.open(QIODevice::WriteOnly)) std::abort();
    f.write(text.data(), static_cast<qint64>(text.size()));
  }
  const std::string ini_path = ini.toStdString();
  qt_desktop desk;
  auto prog = std::make_unique<app::program>(desk);
  const char* args[] = {"bench_view_burst", "-f", ini_path.c_str()};
  prog->parse_command_line(3, args);
  std::unique_ptr<main_window> w = open_main_window(desk, *prog);
  if (!w) std::abort();
  // The first apply: banner, network, the query to itself.
  for (int i = 0; i < 200 && w->messages()->document()->isEmpty(); ++i) wait_ms(5);
  wait_ms(200);

  // Made beforehand: the burst times the program, not the formatting.
  std::vector<std::string> datagrams;
  datagrams.reserve(lines);
  for (std::size_t i = 0; i < lines; ++i) datagrams.push_back(datagram_for(i));

  // From 127.0.0.2: the program drops what comes from its own addresses.
  const int tx = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(0x7F000002);
  if (tx < 0 || bind(tx, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) std::abort();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(prog->settings().Port);

  line_clock clock(lines, *w);
  run_result r;
  std::atomic<qint64> send_ns{0};
  std::atomic<bool> sent_all{false};
  const bool stalled = in_flight == 0;
  const auto send_start = steady::now();
  std::thread sender([&] {
    if (!stalled) {
      clock.start = send_start;
      clock.started = true;
    }
    // In batches of 64 (sendmmsg): one datagram a call would make the
    // sender, not the program, the slower side.
    constexpr std::size_t batch = 64;
    std::vector<mmsghdr> msgs(batch);
    std::vector<iovec> iov(batch);
    for (std::size_t i = 0; i < lines;) {
      // At most IN_FLIGHT lines sent and not yet shown: the long run measures
      // the view, not what the socket's buffer and the queue can hold.
      while (in_flight && i + batch - std::min(i + batch, clock.in_view.load()) > in_flight)
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      const std::size_t n = std::min(batch, lines - i);
      for (std::size_t k = 0; k < n; ++k) {
        iov[k] = {const_cast<char*>(datagrams[i + k].data()), datagrams[i + k].size()};
        msgs[k] = {};
        msgs[k].msg_hdr.msg_name = &to;
        msgs[k].msg_hdr.msg_namelen = sizeof to;
        msgs[k].msg_hdr.msg_iov = &iov[k];
        msgs[k].msg_hdr.msg_iovlen = 1;
      }
      const int sent = sendmmsg(tx, msgs.data(), static_cast<unsigned>(n), 0);
      if (sent > 0) i += static_cast<std::size_t>(sent);
      else std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    send_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now() - send_start).count();
    sent_all = true;
  });
  if (stalled) {
    // A window thread busy while the whole burst arrives: it waits in the
    // socket and the queue, and the clock runs from when the window takes it.
    sender.join();
    clock.start = steady::now();
    clock.started = true;
  }
  // Until every line is in the view, or none came for a second after the
  // last was sent (the kernel or the queue dropped the rest).
  auto last_growth = steady::now();
  std::size_t seen = 0;
  while (clock.in_view < lines) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (clock.in_view != seen) {
      seen = clock.in_view;
      last_growth = steady::now();
    } else if (sent_all && steady::now() - last_growth > std::chrono::seconds(1)) {
      break;
    }
  }
  if (sender.joinable()) sender.join();
  close(tx);
  // The view's own updates, then one paint.
  std::size_t held = 0;
  do {
    held = clock.in_view;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  } while (clock.in_view != held);
  w->messages()->viewport()->repaint();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  const auto done = clock.in_view == lines ? steady::now() : last_growth;
  r.total_ms = std::chrono::duration<double, std::milli>(done - clock.start).count();
  r.send_ms = static_cast<double>(send_ns.load()) / 1e6;
  r.lost = lines - clock.in_view;
  r.ends = clock.ends;

  desk.attach(nullptr);
  w.reset();
  prog->shut_down();
  prog->close_network();
  prog.reset();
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
  QApplication app(argc, argv);
  std::printf("platform %s; %zu lines, median of %d runs; then one run of %zu lines\n",
              qPrintable(QGuiApplication::platformName()), lines, runs, long_lines);
  std::printf(
      "short runs: the burst sent while the window thread waits (send_ms), timed from\n"
      "when the window starts on it to the last line painted; us/line its total per\n"
      "line; batches: how many turns of the view took it. long run: sent while the\n"
      "window works, at most 5000 lines under way, from the first datagram; its\n"
      "total per line, then lines 0-1k and 40k-41k (or the 1k after the view first\n"
      "held 1 MB), read from the batch ends around them; MB the view held there\n");
  std::printf("%-6s %-3s %8s %7s %7s %7s %7s | %7s %7s %7s %5s\n", "scroll", "top", "total_ms",
              "spread", "send_ms", "us/line", "batches", "long", "0-1k", "40k-41k", "MB");
  for (int scroll : {1, 0}) {
    for (int top : {0, 1}) {
      if (only_scroll >= 0 && (scroll != only_scroll || top != only_top)) continue;
      std::vector<double> total, send, batches;
      std::size_t lost = 0, long_lost = 0;
      for (int i = 0; i < runs; ++i) {
        const run_result r = run_burst(scroll, top, lines, 0);
        total.push_back(r.total_ms);
        send.push_back(r.send_ms);
        batches.push_back(static_cast<double>(r.ends.size() - 1));
        lost += r.lost;
      }
      // Past 1 MB: lines 40,000 to 41,000 when the view holds more by then,
      // else the thousand lines after it first held 1 MB.
      double first = 0, big = 0, big_mb = 0, long_per_line = 0;
      if (long_lines >= 2000) {
        const run_result r = run_burst(scroll, top, long_lines, 5000);
        long_lost = r.lost;
        long_per_line = r.total_ms * 1000 / static_cast<double>(long_lines);
        first = per_line_us(r, 0, 1000);
        std::size_t at = lines_when_past(r, 1 << 20);
        if (long_lines >= 41000 && at < 40000) at = 40000;
        if (at + 1000 <= long_lines - r.lost) {
          big = per_line_us(r, at, at + 1000);
          for (const auto& b : r.ends)
            if (b.lines >= at) {
              big_mb = static_cast<double>(b.chars) / (1 << 20);
              break;
            }
        }
      }
      const auto [lo, hi] = std::minmax_element(total.begin(), total.end());
      std::printf("%-6d %-3d %8.1f %7.1f %7.1f %7.2f %7.0f | %7.2f %7.2f %7.2f %5.2f", scroll, top,
                  median(total), *hi - *lo, median(send),
                  median(total) * 1000 / static_cast<double>(lines), median(batches), long_per_line,
                  first, big, big_mb);
      // Dropped by the kernel (the socket's buffer) or by a full queue.
      if (lost) std::printf("  %zu of %d x %zu lines never shown", lost, runs, lines);
      if (long_lost) std::printf("  long run: %zu lines never shown", long_lost);
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
