// The receiver's hashing and writing beside its network reading: each
// block of a file is copied into one of a few slots made once, then one
// thread writes it to the part while another hashes it, so that the
// connection's thread goes back to the network at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "transfer/manifest.h"

namespace xfer {

class hash_pipe {
 public:
  explicit hash_pipe(std::size_t slot_bytes, std::size_t slots = 4);
  ~hash_pipe();
  hash_pipe(const hash_pipe&) = delete;
  hash_pipe& operator=(const hash_pipe&) = delete;

  // What is pushed from now on goes into H (when given) and is written to
  // F (when given), until the next begin. Waits for what came before.
  void begin(hasher* h, plat::big_file* f);
  // N bytes (at most slot_bytes) copied; waits while every slot is full.
  void push(const char* p, std::size_t n);
  // True with ERR once a write failed; nothing more is written after it.
  bool failed(int& err);
  // Waits until everything pushed is hashed and written; false with ERR
  // when a write failed.
  bool finish(int& err);

 private:
  void run(bool writer);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<char>> slots_;
  std::vector<std::size_t> sizes_;
  // Blocks pushed, hashed and written so far: a slot is free once both
  // threads are past it.
  std::uint64_t pushed_ = 0, hashed_ = 0, written_ = 0;
  bool stop_ = false;
  hasher* h_ = nullptr;
  plat::big_file* f_ = nullptr;
  int err_ = 0;
  std::thread hash_thread_, write_thread_;
};

}  // namespace xfer
