#include "transfer/hash_pipe.h"

#include <cstring>

namespace xfer {

hash_pipe::hash_pipe(std::size_t slot_bytes, std::size_t slots)
    : slots_(slots, std::vector<char>(slot_bytes)), sizes_(slots, 0) {
  t_ = std::thread([this] { run(); });
}

hash_pipe::~hash_pipe() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  t_.join();
}

void hash_pipe::begin(hasher* h) {
  finish();
  std::lock_guard<std::mutex> lock(mu_);
  h_ = h;
}

void hash_pipe::push(const char* p, std::size_t n) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return count_ < slots_.size(); });
  const std::size_t at = (head_ + count_) % slots_.size();
  // The slot is free: the hashing thread works only on the ones counted.
  lock.unlock();
  std::memcpy(slots_[at].data(), p, n);
  lock.lock();
  sizes_[at] = n;
  ++count_;
  cv_.notify_all();
}

void hash_pipe::finish() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return count_ == 0; });
}

void hash_pipe::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || count_ > 0; });
    if (count_ == 0) return;
    const std::size_t at = head_;
    hasher* h = h_;
    lock.unlock();
    if (h) h->update(slots_[at].data(), sizes_[at]);
    lock.lock();
    head_ = (head_ + 1) % slots_.size();
    --count_;
    cv_.notify_all();
  }
}

}  // namespace xfer
