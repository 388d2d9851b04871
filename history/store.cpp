// The history on SQLite. One connection writes, on a thread of its own fed
// by a queue, so the window's thread never waits on the disk; another reads,
// for searches from the window's thread; a third copies the log into the
// database on a thread of its own, so the writer never waits for that.
// The text is indexed with FTS5's trigram tokenizer (any part of a word, in
// any case). A line is committed alone and at once; the index follows in
// batches whenever the writer has nothing else to do, because an index
// entry per transaction would cost the line's commit several times its own
// time. Lines not indexed yet (the newest few) are searched by a scan.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/utf8.h"
#include "history/fold.h"
#include "history/history.h"
#include "platform/platform.h"

namespace hist {
namespace {

constexpr int schema_version = 2;

const char schema[] =
    "CREATE TABLE IF NOT EXISTS lines("
    " id INTEGER PRIMARY KEY, time INTEGER NOT NULL, dir INTEGER NOT NULL,"
    " sender TEXT NOT NULL, sender_key TEXT NOT NULL, recipients TEXT NOT NULL,"
    " text TEXT NOT NULL, state INTEGER NOT NULL, sealed INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS lines_time ON lines(time);"
    "CREATE INDEX IF NOT EXISTS lines_sender ON lines(sender_key, id);"
    "CREATE VIRTUAL TABLE IF NOT EXISTS lines_text USING fts5("
    " text, content='lines', content_rowid='id', tokenize='trigram');"
    // The index holds every line up to this id.
    "CREATE TABLE IF NOT EXISTS indexed(upto INTEGER NOT NULL);"
    "INSERT INTO indexed SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM indexed);"
    "DROP TRIGGER IF EXISTS lines_added;"
    "INSERT INTO lines_text(lines_text, rank) VALUES ('automerge', 16);"
    "CREATE TRIGGER IF NOT EXISTS lines_gone AFTER DELETE ON lines BEGIN"
    " INSERT INTO lines_text(lines_text, rowid, text) VALUES ('delete', old.id, old.text); END;";

const char columns[] = "l.id, l.time, l.dir, l.sender, l.recipients, l.text, l.state, l.sealed";

// Fewer characters than a trigram: the index cannot find these.
constexpr std::size_t trigram = 3;

// Rows deleted per transaction when old lines go, so new lines wait little.
constexpr int forget_chunk = 2000;

// A time range with fewer lines than this is scanned by its time index.
constexpr std::int64_t range_cap = 20000;

// Lines indexed per transaction: the writer is back for new lines soon.
constexpr int index_batch = 32;

// Log pages after which the checkpointer copies them into the database.
constexpr int checkpoint_pages = 1000;

struct statement {
  sqlite3_stmt* s = nullptr;
  statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) s = nullptr;
  }
  ~statement() { sqlite3_finalize(s); }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
};

std::string column_text(sqlite3_stmt* s, int i) {
  const unsigned char* t = sqlite3_column_text(s, i);
  return t ? std::string(reinterpret_cast<const char*>(t),
                         static_cast<std::size_t>(sqlite3_column_bytes(s, i)))
           : std::string();
}

line read_line(sqlite3_stmt* s) {
  line l;
  l.id = sqlite3_column_int64(s, 0);
  l.time = sqlite3_column_int64(s, 1);
  l.dir = static_cast<direction>(sqlite3_column_int(s, 2));
  l.sender = column_text(s, 3);
  l.recipients = column_text(s, 4);
  l.text = column_text(s, 5);
  l.state = static_cast<delivery>(sqlite3_column_int(s, 6));
  l.sealed = sqlite3_column_int(s, 7) != 0;
  return l;
}

void bind_text(sqlite3_stmt* s, int i, const std::string& t) {
  sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

// contains(text, folded word): the words the index cannot find.
void contains_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const unsigned char* text = sqlite3_value_text(argv[0]);
  const unsigned char* word = sqlite3_value_text(argv[1]);
  if (!text || !word) {
    sqlite3_result_int(ctx, 0);
    return;
  }
  std::string folded = fold(reinterpret_cast<const char*>(text));
  sqlite3_result_int(ctx, folded.find(reinterpret_cast<const char*>(word)) != std::string::npos);
}

void split_words(const std::string& text, std::vector<std::string>& words) {
  std::string w;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  if (!w.empty()) words.push_back(w);
}

std::string quoted_phrase(const std::string& word) {
  std::string q = "\"";
  for (char c : word) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

void configure(sqlite3* db) {
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA foreign_keys=OFF", nullptr, nullptr, nullptr);
  sqlite3_create_function(db, "hist_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          contains_fn, nullptr, nullptr);
}

std::string db_error(sqlite3* db, const char* what) {
  return std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

struct op {
  enum kind { add, state, forget, barrier } what = add;
  line l;
  std::int64_t arg = 0;
};

class sqlite_store final : public store {
 public:
  sqlite_store(sqlite3* writer, sqlite3* reader, sqlite3* checkpointer, std::int64_t last_id)
      : w_(writer), r_(reader), c_(checkpointer), next_id_(last_id) {
    sqlite3_wal_autocheckpoint(w_, 0);
    sqlite3_wal_hook(w_, &sqlite_store::wal_grew, this);
    thread_ = std::thread([this] { run(); });
    checkpoint_thread_ = std::thread([this] { checkpoints(); });
  }

  ~sqlite_store() override {
    {
      std::lock_guard<std::mutex> lock(m_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    {
      std::lock_guard<std::mutex> lock(c_m_);
      c_stop_ = true;
    }
    c_wake_.notify_all();
    checkpoint_thread_.join();
    insert_.reset();
    update_.reset();
    sqlite3_close(c_);
    sqlite3_close(r_);
    // The last connection copies the log into the database and removes it.
    sqlite3_close(w_);
  }

  std::uint64_t add(const line& l) override {
    op o;
    o.what = op::add;
    o.l = l;
    std::int64_t id;
    {
      std::lock_guard<std::mutex> lock(m_);
      id = o.l.id = ++next_id_;
      queue_.push_back(std::move(o));
    }
    wake_.notify_one();
    return static_cast<std::uint64_t>(id);
  }

  void set_delivery(std::uint64_t key, delivery state) override {
    op o;
    o.what = op::state;
    o.arg = static_cast<std::int64_t>(key);
    o.l.state = state;
    push(std::move(o));
  }

  void forget_before(std::int64_t time) override {
    op o;
    o.what = op::forget;
    o.arg = time;
    push(std::move(o));
  }

  void flush() override {
    std::unique_lock<std::mutex> lock(m_);
    std::uint64_t mine = ++barriers_asked_;
    op o;
    o.what = op::barrier;
    o.arg = static_cast<std::int64_t>(mine);
    queue_.push_back(std::move(o));
    wake_.notify_one();
    done_.wait(lock, [&] { return barriers_done_ >= mine; });
  }

  bool wait_written(std::uint64_t key, int max_ms) override {
    std::unique_lock<std::mutex> lock(m_);
    return done_.wait_for(lock, std::chrono::milliseconds(max_ms),
                          [&] { return stop_ || written_ >= static_cast<std::int64_t>(key); });
  }

  std::vector<line> search(const query& q) override;
  std::vector<line> around(std::int64_t id, int before, int after) override;

 private:
  void push(op o) {
    {
      std::lock_guard<std::mutex> lock(m_);
      queue_.push_back(std::move(o));
    }
    wake_.notify_one();
  }

  void run();
  void checkpoints();
  static int wal_grew(void* self, sqlite3*, const char*, int pages);
  // Indexes up to index_batch lines not indexed yet; false when none were left.
  bool index_some();
  void index_all() {
    while (index_some()) {
    }
  }
  void write_line(const line& l);
  void write_state(std::int64_t id, delivery state);
  void forget(std::int64_t time);

  sqlite3* w_;
  sqlite3* r_;
  sqlite3* c_;
  std::mutex read_m_;         // the reading connection, one search at a time
  std::int64_t indexed_ = 0;  // the writer's: every line up to this id is indexed
  std::mutex c_m_;
  std::condition_variable c_wake_;
  bool c_due_ = false, c_stop_ = false;
  std::thread checkpoint_thread_;

  std::mutex m_;
  std::condition_variable wake_, done_;
  std::deque<op> queue_;
  bool stop_ = false;
  std::int64_t next_id_;      // under m_
  std::int64_t written_ = 0;  // under m_: the last line written
  std::uint64_t barriers_asked_ = 0, barriers_done_ = 0;
  std::unique_ptr<statement> insert_, update_;            // the writer's
  std::unordered_map<std::int64_t, std::int64_t> moved_;  // the writer's: ids taken by another
  std::thread thread_;
};

void sqlite_store::run() {
  insert_ = std::make_unique<statement>(
      w_,
      "INSERT INTO lines(id, time, dir, sender, sender_key, recipients, text, state, sealed)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
  update_ = std::make_unique<statement>(w_, "UPDATE lines SET state = ?2 WHERE id = ?1");
  {
    statement st(w_, "SELECT upto FROM indexed");
    if (st.s && sqlite3_step(st.s) == SQLITE_ROW) indexed_ = sqlite3_column_int64(st.s, 0);
  }
  bool behind = true;  // lines may wait for the index
  for (;;) {
    op o;
    {
      std::unique_lock<std::mutex> lock(m_);
      // New lines first; the index when there are none.
      while (!stop_ && queue_.empty() && behind) {
        lock.unlock();
        behind = index_some();
        lock.lock();
      }
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // Stopping writes what was queued first: shutdown loses nothing.
      if (queue_.empty()) {
        lock.unlock();
        index_all();
        return;
      }
      o = std::move(queue_.front());
      queue_.pop_front();
    }
    behind = true;
    switch (o.what) {
      case op::add: {
        write_line(o.l);
        std::lock_guard<std::mutex> lock(m_);
        written_ = o.l.id;
        done_.notify_all();
        break;
      }
      case op::state: write_state(o.arg, o.l.state); break;
      case op::forget: forget(o.arg); break;
      case op::barrier: {
        std::lock_guard<std::mutex> lock(m_);
        barriers_done_ = static_cast<std::uint64_t>(o.arg);
        done_.notify_all();
        break;
      }
    }
  }
}

int sqlite_store::wal_grew(void* self, sqlite3*, const char*, int pages) {
  if (pages >= checkpoint_pages) {
    auto* me = static_cast<sqlite_store*>(self);
    {
      std::lock_guard<std::mutex> lock(me->c_m_);
      me->c_due_ = true;
    }
    me->c_wake_.notify_one();
  }
  return SQLITE_OK;
}

// A passive checkpoint lets the writer go on meanwhile.
void sqlite_store::checkpoints() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(c_m_);
      c_wake_.wait(lock, [&] { return c_stop_ || c_due_; });
      if (c_stop_) return;
      c_due_ = false;
    }
    sqlite3_wal_checkpoint_v2(c_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  }
}

bool sqlite_store::index_some() {
  std::int64_t upto = indexed_;
  {
    statement st(w_, "SELECT id FROM lines WHERE id > ?1 ORDER BY id LIMIT 1 OFFSET ?2");
    if (!st.s) return false;
    sqlite3_bind_int64(st.s, 1, indexed_);
    sqlite3_bind_int(st.s, 2, index_batch - 1);
    if (sqlite3_step(st.s) == SQLITE_ROW) {
      upto = sqlite3_column_int64(st.s, 0);
    } else {
      statement last(w_, "SELECT max(id) FROM lines");
      if (last.s && sqlite3_step(last.s) == SQLITE_ROW) upto = sqlite3_column_int64(last.s, 0);
    }
  }
  if (upto <= indexed_) return false;
  // The entries and the mark of how far they go in one transaction.
  if (sqlite3_exec(w_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  bool ok = false;
  {
    statement add(w_,
                  "INSERT INTO lines_text(rowid, text)"
                  " SELECT id, text FROM lines WHERE id > ?1 AND id <= ?2 ORDER BY id");
    statement mark(w_, "UPDATE indexed SET upto = ?1");
    if (add.s && mark.s) {
      sqlite3_bind_int64(add.s, 1, indexed_);
      sqlite3_bind_int64(add.s, 2, upto);
      sqlite3_bind_int64(mark.s, 1, upto);
      ok = sqlite3_step(add.s) == SQLITE_DONE && sqlite3_step(mark.s) == SQLITE_DONE;
    }
  }
  if (ok && sqlite3_exec(w_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
    indexed_ = upto;
    return true;
  }
  sqlite3_exec(w_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

// One statement, one transaction: the line is in the disk's log, whole, or
// not at all.
void sqlite_store::write_line(const line& l) {
  sqlite3_stmt* s = insert_->s;
  if (!s) return;
  sqlite3_bind_int64(s, 1, l.id);
  sqlite3_bind_int64(s, 2, l.time);
  sqlite3_bind_int(s, 3, static_cast<int>(l.dir));
  bind_text(s, 4, l.sender);
  bind_text(s, 5, fold(l.sender));
  bind_text(s, 6, l.recipients);
  bind_text(s, 7, l.text);
  sqlite3_bind_int(s, 8, static_cast<int>(l.state));
  sqlite3_bind_int(s, 9, l.sealed ? 1 : 0);
  const int rc = sqlite3_step(s);
  sqlite3_reset(s);
  if ((rc & 0xff) != SQLITE_CONSTRAINT) return;
  // Another program writes to the same file and took the id: the line gets
  // the next free one, and its deliveries follow it there.
  statement next(w_, "SELECT coalesce(max(id), 0) + 1 FROM lines");
  if (!next.s || sqlite3_step(next.s) != SQLITE_ROW) return;
  const std::int64_t id = sqlite3_column_int64(next.s, 0);
  sqlite3_bind_int64(s, 1, id);
  if (sqlite3_step(s) == SQLITE_DONE) moved_[l.id] = id;
  sqlite3_reset(s);
}

void sqlite_store::write_state(std::int64_t id, delivery state) {
  sqlite3_stmt* s = update_->s;
  if (!s) return;
  const auto moved = moved_.find(id);
  if (moved != moved_.end()) id = moved->second;
  sqlite3_bind_int64(s, 1, id);
  sqlite3_bind_int(s, 2, static_cast<int>(state));
  sqlite3_step(s);
  sqlite3_reset(s);
}

void sqlite_store::forget(std::int64_t time) {
  // The trigger takes each line out of the index: it must be in it.
  index_all();
  statement st(w_,
               "DELETE FROM lines WHERE id IN"
               " (SELECT id FROM lines WHERE time < ?1 LIMIT ?2)");
  if (!st.s) return;
  for (;;) {
    sqlite3_bind_int64(st.s, 1, time);
    sqlite3_bind_int(st.s, 2, forget_chunk);
    if (sqlite3_step(st.s) != SQLITE_DONE) return;
    if (sqlite3_changes(w_) < forget_chunk) return;
    sqlite3_reset(st.s);
    std::lock_guard<std::mutex> lock(m_);
    if (stop_) return;
  }
}

std::vector<line> sqlite_store::search(const query& q) {
  std::vector<std::string> words, indexed, scanned;
  split_words(q.text, words);
  for (auto& w : words) {
    if (core::utf8_chars(w) >= trigram && core::valid_utf8(w)) indexed.push_back(w);
    scanned.push_back(fold(w));
  }
  std::string match;
  for (auto& w : indexed) match += (match.empty() ? "" : " AND ") + quoted_phrase(w);

  // ?1 match, ?2 sender, ?3 from, ?4 to, ?5 limit, ?6 how far the index goes,
  // ?10.. the words the scan looks for.
  std::string conds;
  if (!q.sender.empty()) conds += " AND l.sender_key = ?2";
  if (q.from) conds += " AND l.time >= ?3";
  if (q.to) conds += " AND l.time <= ?4";
  std::string scan_conds = conds;
  std::string short_conds = conds;
  for (std::size_t i = 0; i < scanned.size(); ++i) {
    const std::string c = " AND hist_contains(l.text, ?" + std::to_string(10 + i) + ")";
    scan_conds += c;
    if (core::utf8_chars(words[i]) < trigram || !core::valid_utf8(words[i])) short_conds += c;
  }
  const std::string select = std::string("SELECT ") + columns;

  std::vector<line> out;
  std::lock_guard<std::mutex> lock(read_m_);
  auto run = [&](const std::string& sql, std::int64_t upto, std::size_t limit) {
    statement st(r_, sql);
    if (!st.s) return;
    if (!match.empty()) bind_text(st.s, 1, match);
    if (!q.sender.empty()) bind_text(st.s, 2, fold(q.sender));
    if (q.from) sqlite3_bind_int64(st.s, 3, q.from);
    if (q.to) sqlite3_bind_int64(st.s, 4, q.to);
    sqlite3_bind_int64(st.s, 5, static_cast<sqlite3_int64>(limit));
    sqlite3_bind_int64(st.s, 6, upto);
    for (std::size_t i = 0; i < scanned.size(); ++i)
      bind_text(st.s, static_cast<int>(10 + i), scanned[i]);
    while (sqlite3_step(st.s) == SQLITE_ROW) out.push_back(read_line(st.s));
  };
  if (match.empty()) {
    run(select + " FROM lines l WHERE 1" + scan_conds + " ORDER BY l.id DESC LIMIT ?5", 0, q.limit);
    return out;
  }
  // A short time range: its lines, found by their time, are fewer than the
  // index's answers for a common word.
  if (q.from || q.to) {
    std::int64_t in_range = range_cap;
    {
      statement st(r_, "SELECT count(*) FROM (SELECT 1 FROM lines l WHERE 1" +
                           std::string(q.from ? " AND l.time >= ?1" : "") +
                           (q.to ? " AND l.time <= ?2" : "") + " LIMIT ?3)");
      if (st.s) {
        if (q.from) sqlite3_bind_int64(st.s, 1, q.from);
        if (q.to) sqlite3_bind_int64(st.s, 2, q.to);
        sqlite3_bind_int64(st.s, 3, range_cap);
        if (sqlite3_step(st.s) == SQLITE_ROW) in_range = sqlite3_column_int64(st.s, 0);
      }
    }
    if (in_range < range_cap) {
      run(select + " FROM lines l INDEXED BY lines_time WHERE 1" + scan_conds +
              " ORDER BY l.id DESC LIMIT ?5",
          0, q.limit);
      return out;
    }
  }
  // One snapshot: the mark and the lines agree.
  sqlite3_exec(r_, "BEGIN", nullptr, nullptr, nullptr);
  std::int64_t upto = 0;
  {
    statement st(r_, "SELECT upto FROM indexed");
    if (st.s && sqlite3_step(st.s) == SQLITE_ROW) upto = sqlite3_column_int64(st.s, 0);
  }
  // The newest lines, not indexed yet, come first.
  run(select + " FROM lines l WHERE l.id > ?6" + scan_conds + " ORDER BY l.id DESC LIMIT ?5", upto,
      q.limit);
  if (out.size() < q.limit) {
    run(select +
            " FROM lines_text JOIN lines l ON l.id = lines_text.rowid"
            " WHERE lines_text MATCH ?1 AND lines_text.rowid <= ?6" +
            short_conds + " ORDER BY lines_text.rowid DESC LIMIT ?5",
        upto, q.limit - out.size());
  }
  sqlite3_exec(r_, "COMMIT", nullptr, nullptr, nullptr);
  return out;
}

std::vector<line> sqlite_store::around(std::int64_t id, int before, int after) {
  std::vector<line> out;
  std::lock_guard<std::mutex> lock(read_m_);
  {
    statement st(r_, std::string("SELECT ") + columns + " FROM lines l WHERE l.id = ?1");
    if (!st.s) return out;
    sqlite3_bind_int64(st.s, 1, id);
    if (sqlite3_step(st.s) != SQLITE_ROW) return out;
    out.push_back(read_line(st.s));
  }
  if (before > 0) {
    statement st(r_, std::string("SELECT ") + columns +
                         " FROM lines l WHERE l.id < ?1 ORDER BY l.id DESC LIMIT ?2");
    if (st.s) {
      sqlite3_bind_int64(st.s, 1, id);
      sqlite3_bind_int(st.s, 2, before);
      std::vector<line> earlier;
      while (sqlite3_step(st.s) == SQLITE_ROW) earlier.push_back(read_line(st.s));
      out.insert(out.begin(), earlier.rbegin(), earlier.rend());
    }
  }
  if (after > 0) {
    statement st(r_, std::string("SELECT ") + columns +
                         " FROM lines l WHERE l.id > ?1 ORDER BY l.id LIMIT ?2");
    if (st.s) {
      sqlite3_bind_int64(st.s, 1, id);
      sqlite3_bind_int(st.s, 2, after);
      while (sqlite3_step(st.s) == SQLITE_ROW) out.push_back(read_line(st.s));
    }
  }
  return out;
}

// ---------------------------------------------------------------- opening

enum class check { ok, damaged, failed };

// Opens PATH and makes sure it is a sound database of ours; WHY says what
// is wrong when it is not.
check open_checked(const std::string& path, sqlite3*& db, std::string& why, bool full_check) {
  db = nullptr;
  int rc = sqlite3_open_v2(
      path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    why = db_error(db, "cannot open");
    sqlite3_close(db);
    db = nullptr;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT ? check::damaged : check::failed;
  }
  configure(db);
  auto fail = [&](int code, const char* what) {
    why = db_error(db, what);
    sqlite3_close(db);
    db = nullptr;
    int primary = code & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT ? check::damaged : check::failed;
  };
  // Reading the header first: a file that is no database says so here.
  rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc, "not a database");
  why = "ok";
  if (full_check) {
    statement st(db, "PRAGMA quick_check");
    if (!st.s) return fail(sqlite3_errcode(db), "cannot check");
    rc = sqlite3_step(st.s);
    if (rc != SQLITE_ROW) return fail(rc, "check failed");
    why = column_text(st.s, 0);
  }
  if (why != "ok") {
    why = "damaged: " + why;
    sqlite3_close(db);
    db = nullptr;
    return check::damaged;
  }
  why.clear();
  // synchronous=NORMAL in WAL mode: a killed process loses nothing that was
  // committed; only a lost power supply can take the last lines.
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  int version = 0;
  {
    statement st(db, "PRAGMA user_version");
    if (st.s && sqlite3_step(st.s) == SQLITE_ROW) version = sqlite3_column_int(st.s, 0);
  }
  if (version > schema_version) {
    why = "made by a newer program";
    sqlite3_close(db);
    db = nullptr;
    return check::failed;
  }
  rc = sqlite3_exec(db, schema, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(rc, "cannot make the tables");
  // The first form indexed each line as it was written.
  if (version == 1)
    sqlite3_exec(db, "UPDATE indexed SET upto = (SELECT coalesce(max(id), 0) FROM lines)", nullptr,
                 nullptr, nullptr);
  // A file with tables of some other program's is not ours to write into.
  {
    statement st(db, "SELECT count(*) FROM lines WHERE 0");
    if (!st.s) return fail(sqlite3_errcode(db), "not a history");
  }
  sqlite3_exec(db, ("PRAGMA user_version=" + std::to_string(schema_version)).c_str(), nullptr,
               nullptr, nullptr);
  return check::ok;
}

bool exists(const std::string& path) {
  int err = 0;
  return plat::path_kind(path, nullptr, err) != plat::entry_kind::missing;
}

// Moves the damaged file and its log beside it under a new name; returns
// the new name, empty when it could not be moved.
std::string keep_aside(const std::string& path, std::string& why) {
  plat::local_time t = plat::now_local();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, ".damaged-%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::string aside;
  for (int n = 1; n < 1000; ++n) {
    std::string name = path + stamp + (n > 1 ? "-" + std::to_string(n) : std::string());
    if (!exists(name) && !exists(name + "-wal")) {
      aside = name;
      break;
    }
  }
  int err = 0;
  if (aside.empty() || !plat::rename_no_replace(path, aside, err)) {
    why += "; it could not be moved aside (" + plat::error_text(err) + ")";
    return std::string();
  }
  // The log holds the last lines: it goes with the file, so that the copy
  // kept aside stays whole. The shared-memory index is rebuilt from it.
  if (exists(path + "-wal")) plat::rename_no_replace(path + "-wal", aside + "-wal", err);
  if (exists(path + "-shm")) plat::remove_file(path + "-shm", err);
  return aside;
}

std::int64_t last_id(sqlite3* db) {
  statement st(db, "SELECT max(id) FROM lines");
  if (st.s && sqlite3_step(st.s) == SQLITE_ROW) return sqlite3_column_int64(st.s, 0);
  return 0;
}

}  // namespace

opened open_store(const std::string& path, bool repair) {
  opened result;
  sqlite3* w = nullptr;
  std::string why;
  check c = open_checked(path, w, why, repair);
  if (c == check::damaged && !repair) {
    result.error = why;
    return result;
  }
  if (c == check::damaged) {
    result.error = why;
    result.kept_aside = keep_aside(path, result.error);
    if (result.kept_aside.empty()) return result;
    std::string again;
    c = open_checked(path, w, again, true);
    if (c != check::ok) {
      result.error += "; a new one could not be made: " + again;
      return result;
    }
  } else if (c == check::failed) {
    result.error = why;
    return result;
  }
  sqlite3* r = nullptr;
  if (sqlite3_open_v2(path.c_str(), &r, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    result.error = db_error(r, "cannot open for reading");
    sqlite3_close(r);
    sqlite3_close(w);
    return result;
  }
  configure(r);
  sqlite3* cp = nullptr;
  if (sqlite3_open_v2(path.c_str(), &cp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    result.error = db_error(cp, "cannot open for checkpoints");
    sqlite3_close(cp);
    sqlite3_close(r);
    sqlite3_close(w);
    return result;
  }
  sqlite3_busy_timeout(cp, 5000);
  result.db = std::make_unique<sqlite_store>(w, r, cp, last_id(w));
  return result;
}

}  // namespace hist
