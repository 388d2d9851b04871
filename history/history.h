// The searchable history of the conversation: every line shown, sent and
// received, in an SQLite database beside the settings. Lines are written
// on a thread of the store's own, each in its own transaction in a
// write-ahead log, so a kill at any moment loses at most the line in flight.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hist {

enum class direction : int { received = 0, sent = 1, system = 2 };

// What became of a sent line (received lines: none).
enum class delivery : int { none = 0, pending = 1, delivered = 2, partly = 3, failed = 4 };

struct line {
  std::int64_t id = 0;    // the store's; 0 until stored
  std::int64_t time = 0;  // seconds since 1970, UTC
  direction dir = direction::received;
  std::string sender;      // display form (UTF-8)
  std::string recipients;  // names joined by ", "; empty: to all
  std::string text;        // UTF-8, as shown
  delivery state = delivery::none;
  bool sealed = false;  // came or went end-to-end encrypted
};

struct query {
  std::string text;       // words to find, any case; empty: any text
  std::string sender;     // sender's name, any case; empty: anyone
  std::int64_t from = 0;  // time range, seconds since 1970; 0: open
  std::int64_t to = 0;
  std::size_t limit = 500;  // newest first
};

class store {
 public:
  virtual ~store() = default;

  // Queues LINE for writing and returns the key set_delivery takes.
  virtual std::uint64_t add(const line& l) = 0;
  virtual void set_delivery(std::uint64_t key, delivery state) = 0;
  // Everything queued so far is written (tests, shutdown).
  virtual void flush() = 0;
  // Waits up to MAX_MS until the line KEY is written: a line the user was
  // shown then outlives a kill. False when the disk kept it longer.
  virtual bool wait_written(std::uint64_t key, int max_ms) = 0;

  // Newest first, at most Q.limit.
  virtual std::vector<line> search(const query& q) = 0;
  // The line ID with BEFORE lines before it and AFTER after it, in order.
  virtual std::vector<line> around(std::int64_t id, int before, int after) = 0;
  // Lines older than TIME go.
  virtual void forget_before(std::int64_t time) = 0;
};

struct opened {
  std::unique_ptr<store> db;  // null when it could not be opened at all
  std::string error;          // why not, or why the old one was kept aside
  std::string kept_aside;     // where a damaged database now is; empty if none
};

// Opens or makes the database at PATH (UTF-8). A damaged one is moved aside
// under a new name and a fresh one made in its place. Without REPAIR (a
// reader such as the console's search) the whole file is not checked first,
// and a file found damaged is an error and stays as it is.
opened open_store(const std::string& path, bool repair = true);

}  // namespace hist
