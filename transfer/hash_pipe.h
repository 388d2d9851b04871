// The receiver's hashing beside its writing: blocks of a file are copied
// into a few slots made once and hashed on a thread of their own, so that
// the connection's thread goes back to the network at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "transfer/manifest.h"

namespace xfer {

class hash_pipe {
 public:
  explicit hash_pipe(std::size_t slot_bytes, std::size_t slots = 4);
  ~hash_pipe();
  hash_pipe(const hash_pipe&) = delete;
  hash_pipe& operator=(const hash_pipe&) = delete;

  // What is pushed from now on goes into H, until finish.
  void begin(hasher* h);
  // N bytes (at most slot_bytes) copied; waits while every slot is full.
  void push(const char* p, std::size_t n);
  // Waits until everything pushed is in the hasher.
  void finish();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<char>> slots_;
  std::vector<std::size_t> sizes_;
  std::size_t head_ = 0, count_ = 0;
  bool stop_ = false;
  hasher* h_ = nullptr;
  std::thread t_;
};

}  // namespace xfer
