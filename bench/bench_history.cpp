// The history's search over 1,000,000 stored lines: through hist::store
// (the desktops' path) and through mervok-cli --history, against a plain
// scan of the same rows with LIKE in the same run. Median milliseconds.
//   bench_history MERVOK_CLI [LINES] [DIR]
// DIR keeps the database between runs (made once); default a temporary one.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "history/history.h"

namespace {

using clock_type = std::chrono::steady_clock;
// Row i is stamped start_time + i * step_s, so times rise with the ids and no two rows share one.
// A day holds 86400 / 30 = 2880 steps, and 1,000,000 lines span about 347 days.
constexpr std::int64_t start_time = 1'600'000'000;  // September 2020
constexpr int step_s = 30;

double ms_since(clock_type::time_point t) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - t).count();
}

// Sorts the timings and takes the middle one, so a slow first run on a cold cache does not move
// the result. RUNS must be at least 1; 21 runs give index 10, the exact middle, while an even
// count would give the upper of the two middle values.
double median_ms(int runs, const std::function<void()>& f) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) {
    auto t = clock_type::now();
    f();
    v.push_back(ms_since(t));
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Words of a chat: a vocabulary of made-up Latin and Cyrillic words, a few
// common ones, and a rare one planted in ten lines.
std::string make_text(std::mt19937& rng, std::int64_t i, std::int64_t lines) {
  static const char* latin = "abcdefghijklmnopqrstuvwxyz";
  // Each letter is a string of its own because it takes two bytes in UTF-8; indexing one long
  // string by byte would cut letters in half.
  static const char* cyr[] = {"а", "б", "в", "г", "д", "е", "ж", "з", "и", "к", "л", "м",
                              "н", "о", "п", "р", "с", "т", "у", "ф", "х", "ц", "ч", "ш"};
  std::uniform_int_distribution<int> nwords(3, 12), len(2, 9), pick(0, 99);
  std::string t;
  int n = nwords(rng);
  for (int w = 0; w < n; ++w) {
    if (!t.empty()) t += ' ';
    // The draw is made per word, not per line: 10 in 100 words are "hello", 3 "world", 1 "Привет",
    // 6 random Cyrillic and 80 random Latin. With 3 to 12 words a line, about half of the lines
    // hold "hello" at least once.
    int p = pick(rng);
    if (p < 10) {
      t += "hello";
    } else if (p < 13) {
      t += "world";
    } else if (p < 14) {
      t += "Привет";
    } else if (p < 20) {
      int l = len(rng);
      for (int k = 0; k < l; ++k) t += cyr[rng() % 24];
    } else {
      int l = len(rng);
      for (int k = 0; k < l; ++k) t += latin[rng() % 26];
    }
  }
  // With 1,000,000 lines this hits i = 7, 100007, ... 900007, ten in all. Each of these leaves 7
  // when divided by 50, so build() gives them all to "user7", and the case that asks for sender
  // and word still finds ten.
  if (i % (lines / 10) == 7) t += " zebracorn";
  return t;
}

// Fills a new database directly through SQLite. open_store runs first, in its own scope, so that
// the tables exist and its handle is gone before the raw connection starts writing.
bool build(const std::string& path, std::int64_t lines) {
  {
    hist::opened o = hist::open_store(path);
    if (!o.db) {
      std::fprintf(stderr, "bench_history: %s\n", o.error.c_str());
      return false;
    }
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
  // One transaction for the whole load, with no waiting for the disk; a commit per row would make
  // the build take far longer.
  sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO lines(id, time, dir, sender, sender_key, recipients, text, "
                     "state, sealed) VALUES (?1, ?2, ?3, ?4, ?4, '', ?5, 0, 0)",
                     -1, &s, nullptr);
  // A fixed seed repeats the same texts on each build with the same standard library, so timings
  // can be compared between runs.
  std::mt19937 rng(42);
  for (std::int64_t i = 1; i <= lines; ++i) {
    const std::string sender = "user" + std::to_string(i % 50);
    const std::string text = make_text(rng, i, lines);
    sqlite3_bind_int64(s, 1, i);
    sqlite3_bind_int64(s, 2, start_time + i * step_s);
    sqlite3_bind_int(s, 3, static_cast<int>(i % 2));
    sqlite3_bind_text(s, 4, sender.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 5, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(s);
    // A statement must be reset before its parameters can be bound again for the next row.
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  // The text index is filled in one pass after the rows, and upto is set to the last id it covers.
  // sqlite3_exec stops at the first error, so a failure never reaches COMMIT, closing the
  // connection rolls the load back, and rc reports it.
  int rc = sqlite3_exec(db,
                        "INSERT INTO lines_text(rowid, text) SELECT id, text FROM lines;"
                        "UPDATE indexed SET upto = (SELECT max(id) FROM lines); COMMIT",
                        nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return rc == SQLITE_OK;
}

// The baseline: the same rows scanned with LIKE, newest first.
std::size_t like_scan(sqlite3* db, const hist::query& q) {
  std::string sql = "SELECT id, time, sender, text FROM lines WHERE 1";
  std::vector<std::string> words;
  std::string w;
  // The added space ends the last word, which would otherwise never be pushed; empty words from
  // repeated spaces are dropped.
  for (char c : q.text + " ") {
    if (c == ' ') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  // Words take parameters ?1 upwards and the other filters sit at fixed numbers from 20, so a
  // query here may have at most 19 words. The filters left out of the SQL are also left unbound
  // below.
  for (std::size_t i = 0; i < words.size(); ++i) sql += " AND text LIKE ?" + std::to_string(i + 1);
  if (!q.sender.empty()) sql += " AND sender = ?20";
  if (q.from) sql += " AND time >= ?21";
  if (q.to) sql += " AND time <= ?22";
  sql += " ORDER BY id DESC LIMIT ?23";
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string pat = "%" + words[i] + "%";
    sqlite3_bind_text(s, static_cast<int>(i + 1), pat.c_str(), -1, SQLITE_TRANSIENT);
  }
  if (!q.sender.empty()) sqlite3_bind_text(s, 20, q.sender.c_str(), -1, SQLITE_TRANSIENT);
  if (q.from) sqlite3_bind_int64(s, 21, q.from);
  if (q.to) sqlite3_bind_int64(s, 22, q.to);
  sqlite3_bind_int64(s, 23, static_cast<sqlite3_int64>(q.limit));
  std::size_t n = 0;
  while (sqlite3_step(s) == SQLITE_ROW) ++n;
  sqlite3_finalize(s);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_history MERVOK_CLI [LINES] [DIR]\n");
    return 2;
  }
  const std::string cli = argv[1];
  const std::int64_t lines = argc > 2 ? std::atoll(argv[2]) : 1'000'000;
  namespace fs = std::filesystem;
  const bool temp = argc <= 3;
  const fs::path dir = temp ? fs::temp_directory_path() /
                                  ("mervok-bench-history-" + std::to_string(std::random_device{}()))
                            : fs::path(argv[3]);
  fs::create_directories(dir);
  const std::string db_path = (dir / "mervok-history.db").string();
  const std::string ini = (dir / "mervok.ini").string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the console reads it.
  std::ofstream(ini) << "[Network]\r\nHosts=1\r\nHost0=127.0.0.1\r\n[History]\r\nKeep=1\r\n";

  if (!fs::exists(db_path)) {
    auto t = clock_type::now();
    if (!build(db_path, lines)) return 1;
    std::printf("built %lld lines in %.0f ms, %.0f MB\n", static_cast<long long>(lines),
                ms_since(t), static_cast<double>(fs::file_size(db_path)) / 1e6);
  }

  auto t = clock_type::now();
  hist::opened o = hist::open_store(db_path);
  if (!o.db) {
    std::fprintf(stderr, "bench_history: %s\n", o.error.c_str());
    return 1;
  }
  std::printf("open (with its check): %.0f ms\n", ms_since(t));
  sqlite3* plain = nullptr;
  // A separate read-only connection, so the LIKE scan shares nothing with the store's own handle.
  sqlite3_open_v2(db_path.c_str(), &plain, SQLITE_OPEN_READONLY, nullptr);

  struct named {
    const char* name;
    hist::query q;
  };
  // A zero FROM or TO means no bound on that side, as like_scan reads it.
  auto q = [](const char* text, const char* sender = "", std::int64_t from = 0,
              std::int64_t to = 0) {
    hist::query r;
    r.text = text;
    r.sender = sender;
    r.from = from;
    r.to = to;
    return r;
  };
  // The middle of the stored times, worked out from LINES, so a kept DIR must be run with the
  // LINES it was built with. For 1,000,000 lines the day starts at row 500000 and ends at row
  // 502880, both included.
  const std::int64_t mid = start_time + lines / 2 * step_s;
  const named cases[] = {
      {"rare word (10 lines)", q("zebracorn")},
      {"common word (10%, first 500)", q("hello")},
      {"Cyrillic word, other case", q("ПРИВЕТ")},
      {"two words", q("hello world")},
      {"sender and word", q("zebracorn", "user7")},
      {"one day and word", q("hello", "", mid, mid + 86400)},
      {"short word (2 letters)", q("ab")},
      {"no match", q("qqxqqz")},
  };
  std::printf("\n%-32s %8s %10s %12s %8s\n", "query (1,000,000 lines)", "found", "store ms",
              "LIKE scan ms", "ratio");
  for (const auto& c : cases) {
    std::size_t found = 0, base = 0;
    double store_ms = median_ms(21, [&] { found = o.db->search(c.q).size(); });
    // Fewer runs than for the store, as a scan that finds little has to read every row.
    double like_ms = median_ms(5, [&] { base = like_scan(plain, c.q); });
    // The floor of 0.001 ms keeps the ratio from dividing by zero. A differing count is marked,
    // not treated as an error: SQLite's own LIKE ignores case only for ASCII, so "ПРИВЕТ" does not
    // match the stored "Привет".
    std::printf("%-32s %8zu %10.2f %12.1f %7.0fx%s\n", c.name, found, store_ms, like_ms,
                like_ms / std::max(store_ms, 0.001), found == base ? "" : "  (LIKE found other)");
  }
  // Both handles are closed before the console is timed, so its process opens the database with no
  // connection from here.
  sqlite3_close(plain);
  o.db.reset();

  // The console: a process that reads the settings, opens the store (with
  // its check) and prints.
  std::printf("\n%-32s %10s\n", "mervok-cli --history", "ms");
  {
    // The process alone: what the console costs before it reads anything.
    const std::string cmd = "'" + cli + "' --version >/dev/null";
    // std::system also starts a shell; the searches below pay the same, so subtracting this figure
    // leaves the cost of the settings, the store and the search.
    double ms = median_ms(7, [&] {
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "bench_history: --version failed\n");
    });
    std::printf("%-32s %10.1f\n", "(--version, the process alone)", ms);
  }
  for (const char* text : {"zebracorn", "hello"}) {
    const std::string cmd = "'" + cli + "' -f '" + ini + "' --history " + text + " >/dev/null";
    double ms = median_ms(7, [&] {
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "bench_history: %s failed\n", text);
    });
    std::printf("%-32s %10.1f\n", text, ms);
  }
  // Only the temporary directory is removed; a DIR given by the user stays for the next run.
  if (temp) fs::remove_all(dir);
  return 0;
}
