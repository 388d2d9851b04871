/*
 * Reads a file ahead on its own thread into a ring of slots, while the consumer works on earlier
 * blocks. begin sets the file, next lends its blocks in order, and end empties the ring. One mutex
 * guards the counters, but the reads run outside it.
 */
#include "transfer/read_ahead.h"

#include <algorithm>

namespace xfer {

read_ahead::read_ahead(std::size_t block, std::size_t slots)
    : block_(block), slots_(slots, std::vector<char>(block + 1)), sizes_(slots, 0) {
  t_ = std::thread([this] { run(); });
}

read_ahead::~read_ahead() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  cv_.notify_all();
  t_.join();
}

void read_ahead::begin(plat::big_file* f, std::uint64_t length) {
  end();
  std::lock_guard<std::mutex> lock(mu_);
  f_ = f;
  left_ = length;
  ended_ = length == 0;
  err_ = 0;
  cv_.notify_all();
}

// A lent block counts as taken only at the following call, so the reader cannot overwrite it
// meanwhile.
bool read_ahead::next(char*& buf, std::size_t& n, int& err) {
  std::unique_lock<std::mutex> lock(mu_);
  if (holding_) {
    ++taken_;
    holding_ = false;
    cv_.notify_all();
  }
  cv_.wait(lock, [this] { return pushed_ > taken_ || ended_; });
  // Blocks read before a failure are delivered first; a file shorter than asked ends with err 0.
  if (pushed_ == taken_) {
    err = err_;
    return false;
  }
  const std::size_t at = static_cast<std::size_t>(taken_ % slots_.size());
  holding_ = true;
  buf = slots_[at].data();
  n = sizes_[at];
  return true;
}

void read_ahead::end() {
  std::unique_lock<std::mutex> lock(mu_);
  ended_ = true;
  // A read under way still uses the file and a slot, so both must wait for it.
  cv_.wait(lock, [this] { return !reading_; });
  f_ = nullptr;
  pushed_ = taken_ = 0;
  holding_ = false;
}

void read_ahead::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return quit_ || (!ended_ && f_ && pushed_ - taken_ < slots_.size()); });
    if (quit_) return;
    const std::size_t at = static_cast<std::size_t>(pushed_ % slots_.size());
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, block_));
    plat::big_file* f = f_;
    reading_ = true;
    lock.unlock();
    int err = 0;
    // The data starts at buf + 1; n does not count the spare first byte.
    long long got = plat::file_read(f, slots_[at].data() + 1, want, err);
    lock.lock();
    reading_ = false;
    cv_.notify_all();
    if (ended_) continue;  // given up meanwhile: the block is not wanted
    if (got <= 0) {
      err_ = got < 0 ? err : 0;
      ended_ = true;
      continue;
    }
    sizes_[at] = static_cast<std::size_t>(got);
    ++pushed_;
    left_ -= static_cast<std::uint64_t>(got);
    if (left_ == 0) ended_ = true;
  }
}

}  // namespace xfer
