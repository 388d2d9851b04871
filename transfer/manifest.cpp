/*
 * Lists chosen files and folders into a manifest and hashes file contents block by block on
 * several threads. gather first walks the paths and checks the limits, keeping entries and sources
 * index for index, then has hash_into read each file straight into the tree_hasher's buffer. Full
 * blocks go to worker threads, whose leaf hashes are gathered in block order and hashed once more
 * together with the length. One thread drives a tree_hasher; jobs, leaves and the list of free
 * buffers are shared with the workers under impl::mu. finish and take wait for the workers and
 * leave the hasher empty for the next file.
 */
#include "transfer/manifest.h"

#include "core/texts.h"
#include "core/translate.h"

#include <sodium.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "crypto/sodium.h"
#include "platform/platform.h"

namespace xfer {

// state_ is raw memory in which state_of places libsodium's state. A libsodium with a larger or
// more strictly aligned state must stop the build here, not write past the array at run time.
static_assert(sizeof(crypto_generichash_state) <= 384, "hasher::state_ is too small");
static_assert(alignof(crypto_generichash_state) <= 64, "hasher::state_ is not aligned enough");
static_assert(crypto_generichash_BYTES_MIN <= hash_bytes &&
                  hash_bytes <= crypto_generichash_BYTES_MAX,
              "BLAKE2b gives no hash of this length");

namespace {

crypto_generichash_state* state_of(unsigned char* p) {
  return reinterpret_cast<crypto_generichash_state*>(p);
}

// How often PROGRESS hears of a file being hashed.
constexpr std::uint64_t progress_step = 4u << 20;

// The bytes of one entry in the ENTRIES frames.
std::size_t entry_wire_bytes(const std::string& path, bool folder) {
  return 1 + 2 + path.size() + 8 + (folder ? 0 : hash_bytes);
}

// Decodes each character and refuses stray or missing continuation bytes, overlong forms,
// surrogates and values above 0x10FFFF. E2 82 AC gives 2, then 0x82, then 0x20AC and passes; C0 AF
// gives 0x2F in two bytes and is refused as overlong. An empty string passes.
bool valid_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80         ? 1
                      : (b >> 5) == 6  ? 2
                      : (b >> 4) == 14 ? 3
                      : (b >> 3) == 30 ? 4
                                       : 0;
    // Length 0 means the byte cannot begin a character (80 to BF, F8 and up); the second test
    // keeps the loop below from reading past a cut-off end.
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t c = len == 1 ? b : static_cast<std::uint32_t>(b & (0x7F >> len));
    for (std::size_t k = 1; k < len; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3Fu);
    }
    if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000) ||
        c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// Outside Windows a backslash is an ordinary character of a name, so it must not split one.
bool is_separator(char c) { return c == '/' || (plat::is_windows_build() && c == '\\'); }

std::string join(const std::string& folder, const std::string& name) {
  // A root such as "/" already ends in a separator; adding another would double it.
  if (!folder.empty() && is_separator(folder.back())) return folder + name;
  return folder + plat::path_separator() + name;
}

// The system's words in the display form, as the paths beside them.
std::string words(int err) { return plat::error_text(err); }

}  // namespace

std::uint64_t manifest::total_bytes() const {
  std::uint64_t total = 0;
  for (const entry& e : entries) {
    if (e.folder) continue;
    // A hostile offer may add up past 64 bits; the total then never fits.
    if (e.size > std::numeric_limits<std::uint64_t>::max() - total)
      return std::numeric_limits<std::uint64_t>::max();
    total += e.size;
  }
  return total;
}

std::size_t manifest::file_count() const {
  std::size_t n = 0;
  for (const entry& e : entries)
    if (!e.folder) ++n;
  return n;
}

hasher::hasher() {
  crypto::ready();
  crypto_generichash_init(state_of(state_), nullptr, 0, hash_bytes);
}

// The state depends on the data hashed, so it is wiped before the memory is given back.
hasher::~hasher() { sodium_memzero(state_, sizeof state_); }

void hasher::update(const void* data, std::size_t n) {
  crypto_generichash_update(state_of(state_), static_cast<const unsigned char*>(data), n);
}

std::string hasher::finish() {
  unsigned char out[hash_bytes];
  crypto_generichash_final(state_of(state_), out, sizeof out);
  // A finalised state takes no more data; beginning anew lets the same hasher serve the next
  // input.
  crypto_generichash_init(state_of(state_), nullptr, 0, hash_bytes);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// Blocks move through a fixed set of buffers: the caller fills one, submit queues it, a worker
// hashes it and puts it in free_bufs. The number of buffers bounds the memory used, whatever the
// file's size.
struct tree_hasher::impl {
  static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
  struct job {
    std::size_t buf, block;
  };

  impl() {
    const unsigned cores = std::thread::hardware_concurrency();
    // One core is left for the caller: 8 cores give 4 workers and 5 buffers, 2 cores give 1 and 2.
    // An unknown count is reported as 0 and also gives 1 worker.
    workers = std::min<std::size_t>(4, cores > 1 ? cores - 1 : 1);
    // One more than the workers: the next block fills while they hash.
    max_bufs = workers + 1;
    bufs.reserve(max_bufs);
  }
  ~impl() {
    {
      std::lock_guard<std::mutex> lock(mu);
      stop = true;
    }
    work.notify_all();
    for (std::thread& t : threads) t.join();
  }

  void run() {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      work.wait(lock, [this] { return stop || !jobs.empty(); });
      // Stopping drops the blocks still queued; a worker busy with one completes it before it gets
      // here.
      if (stop) return;
      const job j = jobs.front();
      jobs.pop_front();
      ++running;
      const unsigned char* b = bufs[j.buf].get();
      lock.unlock();
      unsigned char leaf[hash_bytes];
      crypto_generichash(leaf, sizeof leaf, b, tree_block_bytes, nullptr, 0);
      lock.lock();
      // Workers may finish out of order, so each leaf goes to its block's own place: block 1
      // writes at hash_bytes even if block 0 is not ready. The lock is needed because submit's
      // resize can move the string.
      std::memcpy(&leaves[j.block * hash_bytes], leaf, sizeof leaf);
      free_bufs.push_back(j.buf);
      --running;
      done.notify_all();
    }
  }

  // The buffer being filled, made or waited for as needed.
  unsigned char* current() {
    if (cur == none) {
      std::unique_lock<std::mutex> lock(mu);
      // With every buffer queued or being hashed, the caller waits here, which holds reading back
      // to the speed of hashing.
      done.wait(lock, [this] { return !free_bufs.empty() || bufs.size() < max_bufs; });
      if (!free_bufs.empty()) {
        cur = free_bufs.back();
        free_bufs.pop_back();
      } else {
        cur = bufs.size();
        bufs.emplace_back(new unsigned char[tree_block_bytes]);
      }
    }
    return bufs[cur].get();
  }

  // Hands the full buffer over with its block number and makes room for its leaf before a worker
  // can see the job. Threads are started at the first full block, so input shorter than one block
  // never starts any.
  void submit() {
    {
      std::lock_guard<std::mutex> lock(mu);
      jobs.push_back({cur, blocks});
      ++blocks;
      leaves.resize(blocks * hash_bytes);
      while (threads.size() < workers) threads.emplace_back([this] { run(); });
    }
    work.notify_one();
    cur = none;
    fill = 0;
  }

  // Every block given is hashed.
  void wait_all() {
    std::unique_lock<std::mutex> lock(mu);
    done.wait(lock, [this] { return jobs.empty() && running == 0; });
  }

  // Starts again empty; blocks not yet begun are dropped.
  void clear() {
    std::unique_lock<std::mutex> lock(mu);
    for (const job& j : jobs) free_bufs.push_back(j.buf);
    jobs.clear();
    // A worker still hashing will write into leaves, so they can be emptied only once none is
    // running. cur is kept: the caller still owns that buffer and fills it again from the start.
    done.wait(lock, [this] { return running == 0; });
    leaves.clear();
    blocks = 0;
    fill = 0;
  }

  std::size_t workers = 1, max_bufs = 2;
  std::mutex mu;
  std::condition_variable work, done;
  std::vector<std::unique_ptr<unsigned char[]>> bufs;
  std::vector<std::size_t> free_bufs;
  std::deque<job> jobs;
  std::size_t running = 0;
  std::vector<std::thread> threads;
  bool stop = false;
  // Whole blocks given so far, and their leaves (filled in by the workers).
  std::size_t blocks = 0;
  std::string leaves;
  // Only the caller's thread: the buffer it fills, and how far.
  std::size_t cur = none, fill = 0;
};

tree_hasher::tree_hasher() : d_(new impl) { crypto::ready(); }

tree_hasher::~tree_hasher() = default;

// Lends the free rest of the current buffer, lowering n to what fits, so that data can be read
// into it without a copy. commit must follow with the count really filled in, at most that n.
char* tree_hasher::space(std::size_t& n) {
  char* p = reinterpret_cast<char*>(d_->current()) + d_->fill;
  n = std::min(n, tree_block_bytes - d_->fill);
  return p;
}

void tree_hasher::commit(std::size_t n) {
  d_->fill += n;
  // A full buffer leaves at once, so fill stays below tree_block_bytes between calls and space
  // always has at least one byte to give; the loop in update relies on this.
  if (d_->fill == tree_block_bytes) d_->submit();
}

void tree_hasher::update(const void* data, std::size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    std::size_t k = n;
    char* to = space(k);
    std::memcpy(to, p, k);
    commit(k);
    p += k;
    n -= k;
  }
}

std::uint64_t tree_hasher::size() const {
  // Read without the lock, as only the caller's thread changes blocks and fill.
  return std::uint64_t{d_->blocks} * tree_block_bytes + d_->fill;
}

// The result is the hash of tree_label, the length in 8 bytes and all leaves in order. One block
// and 10 bytes more give two leaves, the second over just the 10 bytes; empty input gives no leaf,
// only label and length.
std::string tree_hasher::finish() {
  d_->wait_all();
  const std::uint64_t total = size();
  std::string leaves;
  leaves.swap(d_->leaves);
  if (d_->fill > 0) {
    unsigned char leaf[hash_bytes];
    crypto_generichash(leaf, sizeof leaf, d_->bufs[d_->cur].get(), d_->fill, nullptr, 0);
    leaves.append(reinterpret_cast<const char*>(leaf), sizeof leaf);
  }
  unsigned char be[8];
  // Highest byte first, so the hash is the same on every machine: a total of 258 ends in the bytes
  // 1, 2.
  for (int i = 0; i < 8; ++i) be[i] = static_cast<unsigned char>(total >> (56 - 8 * i));
  hasher h;
  h.update(tree_label, sizeof tree_label - 1);
  h.update(be, sizeof be);
  h.update(leaves.data(), leaves.size());
  d_->clear();
  return h.finish();
}

// Takes the unfinished state out instead of a hash: the leaves of whole blocks, and the bytes of
// the begun block as they are, since its leaf cannot be made yet. resume on any tree_hasher goes
// on from there.
tree_prefix tree_hasher::take() {
  d_->wait_all();
  tree_prefix p;
  p.leaves.swap(d_->leaves);
  if (d_->fill > 0) p.tail.assign(reinterpret_cast<const char*>(d_->bufs[d_->cur].get()), d_->fill);
  d_->clear();
  return p;
}

void tree_hasher::resume(const tree_prefix& p) {
  d_->clear();
  // Rounds down, so an incomplete leaf at the end is dropped.
  const std::size_t whole = p.leaves.size() / hash_bytes;
  {
    std::lock_guard<std::mutex> lock(d_->mu);
    d_->leaves.assign(p.leaves, 0, whole * hash_bytes);
    d_->blocks = whole;
  }
  // Must come after blocks is set: if the tail fills a block, submit numbers it from there.
  update(p.tail.data(), p.tail.size());
}

namespace {

// LENGTH bytes of PATH into T, progress counted from BASE.
bool hash_into(tree_hasher& t, const std::string& path, std::uint64_t length, int& err,
               std::uint64_t base, const std::function<void(std::uint64_t)>& progress,
               const std::atomic<bool>* stop, bool& shorter) {
  // On success the bytes stay in T, for the caller to finish or take; on failure T is reset. ERR
  // is 0 when stopped and -1 when the file ended before LENGTH, which also sets SHORTER. Bytes
  // beyond LENGTH are not read.
  shorter = false;
  plat::big_file* f = plat::file_open_read(path, err);
  if (!f) {
    t.reset();
    return false;
  }
  std::uint64_t done = 0, told = 0;
  bool ok = true;
  while (done < length) {
    if (stop && stop->load()) {
      err = 0;
      ok = false;
      break;
    }
    const std::uint64_t left = length - done;
    std::size_t want = left < tree_block_bytes ? static_cast<std::size_t>(left) : tree_block_bytes;
    char* p = t.space(want);
    // A read may bring less than asked for; only what came is committed, and the loop asks again
    // for the rest.
    long long got = plat::file_read(f, p, want, err);
    if (got <= 0) {
      if (got == 0) {
        shorter = true;
        err = -1;
      }
      ok = false;
      break;
    }
    t.commit(static_cast<std::size_t>(got));
    done += static_cast<std::uint64_t>(got);
    if (progress && done - told >= progress_step) {
      told = done;
      progress(base + done);
    }
  }
  plat::file_close(f);
  if (!ok) {
    t.reset();
    return false;
  }
  err = 0;
  return true;
}

}  // namespace

// Leaves T unfinished, so the caller can go on adding what follows these LENGTH bytes.
bool hash_file(tree_hasher& t, const std::string& path, std::uint64_t length, int& err,
               const std::function<void(std::uint64_t)>& progress, const std::atomic<bool>* stop) {
  bool shorter = false;
  return hash_into(t, path, length, err, 0, progress, stop, shorter);
}

bool hash_file(const std::string& path, std::uint64_t length, std::string& hash, int& err,
               const std::function<void(std::uint64_t)>& progress, const std::atomic<bool>* stop) {
  tree_hasher t;
  bool shorter = false;
  if (!hash_into(t, path, length, err, 0, progress, stop, shorter)) return false;
  hash = t.finish();
  return true;
}

// False with an empty ERROR means it was stopped; any other failure sets the text. OUT may then be
// partly filled. Links, special files and names that are not UTF-8 do not fail the offer but are
// listed in skipped.
bool gather(const std::vector<std::string>& paths, gathered& out, std::string& error,
            const std::function<void(std::uint64_t)>& progress, const std::atomic<bool>* stop) {
  out = gathered();
  error.clear();
  std::size_t wire_bytes = 0;
  auto add = [&](const std::string& rel, const std::string& source, bool folder,
                 std::uint64_t size) {
    if (out.m.entries.size() >= max_entries) {
      error = core::fill_text(core::tr("More than %s files and folders in one offer"),
                              std::to_string(max_entries));
      return false;
    }
    if (rel.size() > max_path_bytes) {
      error = core::fill_text(core::tr("%s: the name is too long to send"), source);
      return false;
    }
    // Summed while listing, so an offer too large for its frames fails before any file is read.
    wire_bytes += entry_wire_bytes(rel, folder);
    if (wire_bytes > max_manifest_bytes) {
      error = core::tr("The list of names is too long for one offer");
      return false;
    }
    entry e;
    e.path = rel;
    e.folder = folder;
    e.size = folder ? 0 : size;
    out.m.entries.push_back(std::move(e));
    out.sources.push_back(source);
    return true;
  };

  std::set<std::string> names;
  for (const std::string& chosen : paths) {
    std::string path = chosen;
    while (path.size() > 1 && is_separator(path.back())) path.pop_back();
    std::string::size_type cut = path.size();
    while (cut > 0 && !is_separator(path[cut - 1])) --cut;
    std::string name = path.substr(cut);
    // "C:\" has lost its separator by now and would pass as a name "C:"; emptied, it gets the
    // message about whole drives, as "/" does.
    if (plat::is_windows_build() && name.size() == 2 && name[1] == ':') name.clear();
    if (name.empty() || name == "." || name == "..") {
      error =
          name.empty()
              ? core::fill_text(
                    core::tr("%s: choose the files or folders themselves, not a whole drive"),
                    chosen)
              : core::fill_text(core::tr("%s: choose the files or folders themselves, not \"%s\""),
                                chosen, name);
      return false;
    }
    int err = 0;
    std::uint64_t size = 0;
    plat::entry_kind kind = plat::path_kind(path, &size, err);
    if (kind == plat::entry_kind::missing) {
      error = chosen + ": " + (err != 0 ? words(err) : std::string(core::tr("not found")));
      return false;
    }
    if (kind == plat::entry_kind::link || kind == plat::entry_kind::other || !valid_utf8(name)) {
      out.skipped.push_back(chosen);
      continue;
    }
    // Chosen paths keep only their last part, so /a/x and /b/x would both arrive as "x". Where the
    // system ignores case, "Photos" and "photos" clash too.
    const std::string key = plat::names_fold_case() ? plat::fold_name(name) : name;
    if (!names.insert(key).second) {
      error = core::fill_text(core::tr("Two of the chosen files or folders are called %s"), name);
      return false;
    }
    if (!add(name, path, kind == plat::entry_kind::folder, size)) return false;
    if (kind != plat::entry_kind::folder) continue;

    // Depth first, each folder right before what it holds; a stack rather
    // than recursion, as deep trees are no harder than wide ones.
    struct level {
      std::string source, rel;
      std::vector<plat::folder_entry> list;
      std::size_t next = 0;
    };
    std::vector<level> stack;
    // A folder that cannot be listed fails the whole offer, so that its contents are not left out
    // unnoticed.
    auto enter = [&](const std::string& source, const std::string& rel) {
      level l{source, rel, {}, 0};
      int e = 0;
      if (!plat::list_folder(source, l.list, e)) {
        error = source + ": " + words(e);
        return false;
      }
      stack.push_back(std::move(l));
      return true;
    };
    if (!enter(path, name)) return false;
    while (!stack.empty()) {
      if (stop && stop->load()) return false;
      // Valid only until enter pushes a level, which may move the stack's elements; it is fetched
      // anew each round and not used after enter.
      level& top = stack.back();
      if (top.next == top.list.size()) {
        stack.pop_back();
        continue;
      }
      const plat::folder_entry fe = top.list[top.next++];
      const std::string source = join(top.source, fe.name);
      // Links are not followed, so one that points back to a parent folder cannot make the walk
      // endless.
      if (fe.kind == plat::entry_kind::link || fe.kind == plat::entry_kind::other ||
          fe.kind == plat::entry_kind::missing || !valid_utf8(fe.name)) {
        out.skipped.push_back(source);
        continue;
      }
      // Sent names use "/" on every system, while source keeps the local separator for opening the
      // file.
      const std::string rel = top.rel + "/" + fe.name;
      const bool folder = fe.kind == plat::entry_kind::folder;
      if (!add(rel, source, folder, fe.size)) return false;
      if (folder && !enter(source, rel)) return false;
    }
  }

  // Hashed once everything is listed, so that the limits fail at once.
  tree_hasher t;
  std::uint64_t base = 0;
  for (std::size_t i = 0; i < out.m.entries.size(); ++i) {
    entry& e = out.m.entries[i];
    if (e.folder) continue;
    int err = 0;
    bool shorter = false;
    if (!hash_into(t, out.sources[i], e.size, err, base, progress, stop, shorter)) {
      // Asked first, because a stop leaves err at 0 and must not be reported as a fault of the
      // file.
      if (stop && stop->load()) return false;
      error = out.sources[i] + ": " +
              (shorter ? std::string(core::tr("it changed while it was read")) : words(err));
      return false;
    }
    e.hash = t.finish();
    // Progress runs over all files together: after one of 10 MiB, the next reports from 10 MiB on.
    // The call below also counts files too small to reach progress_step.
    base += e.size;
    if (progress) progress(base);
  }
  return true;
}

}  // namespace xfer
