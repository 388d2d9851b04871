// A burst of received lines shown in mervok2's message view. A second thread
// posts WM_USERMSG with heap datagram texts the way the receiver thread does;
// the window thread handles them as it does in the program. Prints the wall
// time until the last line is in the view and painted, and the cost per line
// early, late and once the view holds more than 1 MB.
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
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

// Counts the posted lines as they reach the window and stamps the moments the
// view holds more of them: stamp K is the time from the first line's arrival
// until the view held K lines of the burst. Lines put into the view together
// share one stamp.
class line_clock : public QObject {
 public:
  line_clock(std::size_t lines, const main_window& w)
      : stamps(lines + 1, -1), chars_at(lines + 1, 0), w_(w),
        base_(w.messages()->document()->blockCount()) {
    stamps[0] = 0;
    connect(w.messages()->document(), &QTextDocument::blockCountChanged, this,
            [this](int blocks) { shown(blocks); });
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == posted_event::kind && static_cast<posted_event*>(e)->msg == WM_USERMSG) {
      if (arrived++ == 0) clock.start();
    }
    return false;
  }
  QElapsedTimer clock;
  std::vector<qint64> stamps;
  std::vector<int> chars_at;  // characters in the view at each stamp
  std::size_t arrived = 0;
  std::size_t in_view = 0;

 private:
  void shown(int blocks) {
    const std::size_t n = std::min<std::size_t>(blocks - base_, stamps.size() - 1);
    const qint64 t = clock.nsecsElapsed();
    const int chars = w_.messages()->document()->characterCount();
    for (; in_view < n; ++in_view) {
      stamps[in_view + 1] = t;
      chars_at[in_view + 1] = chars;
    }
  }
  const main_window& w_;
  const int base_;
};

struct run_result {
  double total_ms = 0;       // first line arrives .. last line painted
  double post_ms = 0;        // the poster's time for all lines
  long refused = 0;          // posts refused by the full queue, then retried
  std::vector<qint64> stamps;
  std::vector<int> chars_at;
};

// Microseconds per line for lines [A, B) of a run.
double per_line_us(const run_result& r, std::size_t a, std::size_t b) {
  return static_cast<double>(r.stamps[b] - r.stamps[a]) / 1000.0 / static_cast<double>(b - a);
}

std::string datagram_for(std::size_t i) {
  char text[64];
  std::snprintf(text, sizeof text, "burst line %06zu: lorem ipsum dolor", i);
  const std::string d = net::build_message(net::datagram_kind::message, "peer", text);
  return net::received_text(d.data(), d.size());
}

run_result run_burst(int scroll, int top, std::size_t lines) {
  QTemporaryDir dir;
  const QString ini = dir.filePath("mervok.ini");
  {
    const std::uint16_t port = free_port();
    const std::string text = "[Network]\nHosts=1\nHost0=127.0.0.1\nPort=" + std::to_string(port) +
                             "\nIntervalBroadcast=0\n[Settings]\nShowScrollBar=" +
                             std::to_string(scroll) + "\naddMsgOnTop=" + std::to_string(top) + "\n";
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
  for (int i = 0; i < 200 && w->view_length() == 0; ++i) wait_ms(5);
  wait_ms(200);

  // Made beforehand: the burst times the window, not the formatting.
  std::vector<std::string> texts;
  texts.reserve(lines);
  for (std::size_t i = 0; i < lines; ++i) texts.push_back(datagram_for(i));

  line_clock clock(lines, *w);
  w->installEventFilter(&clock);
  run_result r;
  std::atomic<long> refused{0};
  std::atomic<qint64> post_ns{0};
  std::thread poster([&] {
    QElapsedTimer t;
    t.start();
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
    post_ns = t.nsecsElapsed();
  });
  while (clock.arrived < lines) QCoreApplication::processEvents(QEventLoop::AllEvents);
  poster.join();
  // Until the view holds every line and its own updates are done, then one paint.
  std::size_t held = 0;
  do {
    held = clock.in_view;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
  } while (clock.in_view < lines || clock.in_view != held);
  w->messages()->viewport()->repaint();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  r.total_ms = static_cast<double>(clock.clock.nsecsElapsed()) / 1e6;
  w->removeEventFilter(&clock);
  r.post_ms = static_cast<double>(post_ns.load()) / 1e6;
  r.refused = refused.load();
  r.stamps = std::move(clock.stamps);
  r.chars_at = std::move(clock.chars_at);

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
  std::printf("us/line: the run's total per line, then lines 0-1k and the last 1k of the\n"
              "short run, then the long run's total per line and lines 40k-41k (or the\n"
              "1k after the view first held 1 MB), MB the view held there\n");
  std::printf("%-6s %-3s %8s %7s %7s | %7s %7s %7s | %7s %7s %5s\n", "scroll", "top", "total_ms",
              "spread", "post_ms", "us/line", "0-1k", "end-1k", "long", "40k-41k", "MB");
  for (int scroll : {1, 0}) {
    for (int top : {0, 1}) {
      if (only_scroll >= 0 && (scroll != only_scroll || top != only_top)) continue;
      std::vector<double> total, post, first, last;
      long refused = 0;
      for (int i = 0; i < runs; ++i) {
        const run_result r = run_burst(scroll, top, lines);
        total.push_back(r.total_ms);
        post.push_back(r.post_ms);
        first.push_back(per_line_us(r, 0, 1000));
        last.push_back(per_line_us(r, lines - 1000, lines));
        refused += r.refused;
      }
      // Past 1 MB: lines 40,000 to 41,000 when the view holds more by then,
      // else the thousand lines after it first held 1 MB.
      double big = 0, big_mb = 0, long_per_line = 0;
      if (long_lines > 0) {
        const run_result r = run_burst(scroll, top, long_lines);
        refused += r.refused;
        long_per_line = r.total_ms * 1000 / static_cast<double>(long_lines);
        std::size_t at = 40000;
        if (long_lines < 41000 || r.chars_at[at] <= (1 << 20)) {
          at = 0;
          while (at < long_lines && r.chars_at[at] <= (1 << 20)) ++at;
        }
        if (at + 1000 <= long_lines) {
          big = per_line_us(r, at, at + 1000);
          big_mb = static_cast<double>(r.chars_at[at]) / (1 << 20);
        }
      }
      const auto [lo, hi] = std::minmax_element(total.begin(), total.end());
      std::printf("%-6d %-3d %8.1f %7.1f %7.1f | %7.2f %7.2f %7.2f | %7.2f %7.2f %5.2f",
                  scroll, top, median(total), *hi - *lo, median(post),
                  median(total) * 1000 / static_cast<double>(lines), median(first),
                  median(last), long_per_line, big, big_mb);
      // The full queue refuses posts once the burst is longer than it.
      if (refused) std::printf("  %ld posts refused and retried", refused);
      std::printf("\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
