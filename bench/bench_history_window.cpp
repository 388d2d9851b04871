// mervok2's history search window over a stored history: Find as the user
// presses it (query, the store's search, the rows, the list and the lines
// around the first result) against the store's search alone in the same
// run. Median milliseconds; the difference is what the window adds.
//   bench_history_window DIR
// DIR holds mervok-history.db, as bench_history DIR leaves it (run that
// first: scripts/bench.sh --history). Runs offscreen.
#include <QApplication>
#include <QLineEdit>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ui_pm/history_window.h"

namespace {

using clock_type = std::chrono::steady_clock;

double median_ms(int runs, const std::function<void()>& f) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) {
    const auto t = clock_type::now();
    f();
    v.push_back(std::chrono::duration<double, std::milli>(clock_type::now() - t).count());
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_history_window DIR\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  hist::opened o = hist::open_store(std::string(argv[1]) + "/mervok-history.db");
  if (!o.db) {
    std::fprintf(stderr, "bench_history_window: %s\n", o.error.c_str());
    return 1;
  }
  hist::store* db = o.db.get();
  history_window w([db] { return db; }, nullptr);
  w.show();
  const char* words[] = {"zebracorn", "hello", "ПРИВЕТ", "qqxqqz"};
  std::printf("%-12s %8s %10s %10s %10s\n", "word", "found", "store ms", "window ms", "added ms");
  for (const char* word : words) {
    hist::query q;
    q.text = word;
    std::size_t found = 0;
    const double store_ms = median_ms(21, [&] { found = db->search(q).size(); });
    w.field(desk::FIND_TEXT)->setText(QString::fromUtf8(word));
    const double window_ms = median_ms(21, [&] {
      w.find();
      QCoreApplication::processEvents();
    });
    std::printf("%-12s %8zu %10.2f %10.2f %10.2f\n", word, found, store_ms, window_ms,
                window_ms - store_ms);
  }
  return 0;
}
