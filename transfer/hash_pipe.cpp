/*
 * A ring of slots is shared by the pushing thread and two workers, each with its own block counter
 * under mu_. cv_ is notified whenever a counter moves, and every waiter tests its own condition
 * again. begin sets the hasher and the file, push fills slots in turn, and finish must return
 * before the hash is read or the file closed.
 */
#include "transfer/hash_pipe.h"

#include <algorithm>
#include <cstring>

namespace xfer {

hash_pipe::hash_pipe(std::size_t slot_bytes, std::size_t slots)
    : slots_(slots, std::vector<char>(slot_bytes)), sizes_(slots, 0) {
  hash_thread_ = std::thread([this] { run(false); });
  write_thread_ = std::thread([this] { run(true); });
}

hash_pipe::~hash_pipe() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  hash_thread_.join();
  write_thread_.join();
}

void hash_pipe::begin(hasher* h, plat::big_file* f) {
  int err;
  finish(err);
  std::lock_guard<std::mutex> lock(mu_);
  h_ = h;
  f_ = f;
  err_ = 0;
}

void hash_pipe::push(const char* p, std::size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  // The slower worker decides: with 4 slots, pushed_ 6, hashed_ 5 and written_ 2, this waits until
  // written_ is 3, then block 6 takes slot 2.
  cv_.wait(lock, [this] { return pushed_ - std::min(hashed_, written_) < slots_.size(); });
  const std::size_t at = static_cast<std::size_t>(pushed_ % slots_.size());
  // The slot is free: both threads work only on blocks already pushed.
  lock.unlock();
  std::memcpy(slots_[at].data(), p, n);
  lock.lock();
  sizes_[at] = n;
  ++pushed_;
  cv_.notify_all();
}

bool hash_pipe::failed(int& err) {
  std::lock_guard<std::mutex> lock(mu_);
  err = err_;
  return err_ != 0;
}

bool hash_pipe::finish(int& err) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return hashed_ == pushed_ && written_ == pushed_; });
  err = err_;
  return err_ == 0;
}

void hash_pipe::run(bool writer) {
  std::uint64_t& done = writer ? written_ : hashed_;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || done < pushed_; });
    // Reached with nothing left only when stopping, so blocks already pushed are still worked off
    // before the thread ends.
    if (done == pushed_) return;
    const std::size_t at = static_cast<std::size_t>(done % slots_.size());
    hasher* h = h_;
    // After a failed write, blocks are still counted as written, or push and finish would wait
    // forever.
    plat::big_file* f = err_ == 0 ? f_ : nullptr;
    lock.unlock();
    int err = 0;
    if (writer) {
      if (f && !plat::file_write(f, slots_[at].data(), sizes_[at], err) && err == 0) err = -1;
    } else if (h) {
      h->update(slots_[at].data(), sizes_[at]);
    }
    lock.lock();
    if (err != 0 && err_ == 0) err_ = err;
    ++done;
    cv_.notify_all();
  }
}

}  // namespace xfer
