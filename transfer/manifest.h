// What an offer carries: the files and folders, by relative name, with
// their sizes and hashes; and gathering it from the paths a user chose.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace xfer {

// A file's hash, its "tree hash": the file cut into blocks of
// tree_block_bytes (the last may be shorter; an empty file has none), each
// block's BLAKE2b-256 a leaf, and the file's hash the BLAKE2b-256 of
// tree_label, the size as 8 bytes big-endian, then the leaves in order. The
// blocks hash on several cores at once, where one stream of BLAKE2b would
// be slower than the network.
constexpr std::size_t hash_bytes = 32;
constexpr std::size_t tree_block_bytes = std::size_t{4} << 20;
constexpr char tree_label[] = "MervokTree1";
// The most an offer may hold, so that a hostile one cannot exhaust memory.
constexpr std::size_t max_entries = 100000;
constexpr std::size_t max_path_bytes = 4096;
// The entries of one offer as the ENTRIES frames carry them: for each, a
// kind byte, the path with its 2-byte length, the size and a file's hash.
constexpr std::size_t max_manifest_bytes = 16u * 1024 * 1024;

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

// Where a file's tree hash stands after its first bytes: enough to go on
// after them without reading them again.
struct tree_prefix {
  std::string leaves;  // hash_bytes for each whole block, in order
  std::string tail;    // the bytes past the last whole block
  std::uint64_t size() const {
    return leaves.size() / hash_bytes * std::uint64_t{tree_block_bytes} + tail.size();
  }
};

// The tree hash of bytes given in order. Whole blocks are hashed by a few
// worker threads (started at the first whole block) in buffers made once,
// so that memory stays bounded whatever the file's size. One thread at a
// time uses it.
class tree_hasher {
 public:
  tree_hasher();
  ~tree_hasher();
  tree_hasher(const tree_hasher&) = delete;
  tree_hasher& operator=(const tree_hasher&) = delete;

  void update(const void* data, std::size_t n);
  // The same without a copy: room for N bytes (N set to at most what is
  // asked, never 0) to be filled and given with commit. Waits while every
  // buffer is being hashed.
  char* space(std::size_t& n);
  void commit(std::size_t n);
  // Everything given so far, hashed; it starts again empty.
  std::string finish();
  // Where it stands; it starts again empty.
  tree_prefix take();
  // Starts again after P, as if P's bytes had been given.
  void resume(const tree_prefix& p);
  // Starts again empty.
  void reset() { resume(tree_prefix()); }
  std::uint64_t size() const;

 private:
  struct impl;
  std::unique_ptr<impl> d_;
};

// The tree hash of the first LENGTH bytes of the file at PATH (UTF-8);
// false with ERR (the system's code) when it cannot be read, -1 when it is
// shorter. PROGRESS, when given, is called with the bytes hashed so far
// every few megabytes; STOP, when set, ends it early (false, ERR 0).
bool hash_file(const std::string& path, std::uint64_t length, std::string& hash, int& err,
               const std::function<void(std::uint64_t)>& progress = {},
               const std::atomic<bool>* stop = nullptr);
// The same bytes given to T after what it holds (a part's bytes, to go on
// after them); on failure T starts again empty.
bool hash_file(tree_hasher& t, const std::string& path, std::uint64_t length, int& err,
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
