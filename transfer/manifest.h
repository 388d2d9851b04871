// What an offer carries: the files and folders, by relative name, with
// their sizes and hashes; and gathering it from the paths a user chose.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xfer {

// BLAKE2b-256 of a file's bytes.
constexpr std::size_t hash_bytes = 32;
// The most an offer may hold, so that a hostile one cannot exhaust memory.
constexpr std::size_t max_entries = 100000;
constexpr std::size_t max_path_bytes = 4096;

struct entry {
  // UTF-8, relative, components joined by '/': "photos/2026/a.jpg". A
  // folder comes before everything inside it.
  std::string path;
  bool folder = false;
  std::uint64_t size = 0;  // 0 for a folder
  std::string hash;        // hash_bytes raw bytes; empty for a folder
  bool operator==(const entry& o) const {
    return path == o.path && folder == o.folder && size == o.size && hash == o.hash;
  }
};

struct manifest {
  std::vector<entry> entries;
  std::uint64_t total_bytes() const;
  std::size_t file_count() const;
};

// An incremental BLAKE2b-256.
class hasher {
 public:
  hasher();
  ~hasher();
  hasher(const hasher&) = delete;
  hasher& operator=(const hasher&) = delete;
  void update(const void* data, std::size_t n);
  // The hash_bytes of everything given; the hasher starts again after it.
  std::string finish();

 private:
  alignas(64) unsigned char state_[384];
};

// Hashes the first LENGTH bytes of the file at PATH (UTF-8); false with ERR
// (the system's code) when it cannot be read, -1 when it is shorter. PROGRESS, when
// given, is called with the bytes hashed so far every few megabytes; STOP,
// when set, ends it early (false, ERR 0).
bool hash_file(const std::string& path, std::uint64_t length, std::string& hash, int& err,
               const std::function<void(std::uint64_t)>& progress = {},
               const std::atomic<bool>* stop = nullptr);

struct gathered {
  manifest m;
  // Index for index with m.entries: where each entry is here (UTF-8).
  std::vector<std::string> sources;
  // What was left out, as the user chose it: symbolic links, devices,
  // sockets and the like, which are never followed or sent.
  std::vector<std::string> skipped;
};
// The files and folders at PATHS (UTF-8; each a file or a folder, sent under
// its own last name) with everything inside the folders, hashed. False with
// ERROR (display text naming the path and the system's words) when a path
// cannot be read, two chosen paths have the same last name, or the offer
// would exceed the limits above. PROGRESS and STOP as for hash_file, with
// bytes counted across all files.
bool gather(const std::vector<std::string>& paths, gathered& out, std::string& error,
            const std::function<void(std::uint64_t)>& progress = {},
            const std::atomic<bool>* stop = nullptr);

}  // namespace xfer
