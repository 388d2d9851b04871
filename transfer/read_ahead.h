// The sender's reading ahead: a thread of its own reads the next blocks of
// a file into a few slots made once while the connection's thread seals
// and sends the one before.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace xfer {

class read_ahead {
 public:
  explicit read_ahead(std::size_t block, std::size_t slots = 4);
  ~read_ahead();
  read_ahead(const read_ahead&) = delete;
  read_ahead& operator=(const read_ahead&) = delete;

  // Starts reading LENGTH bytes of F from its position.
  void begin(plat::big_file* f, std::uint64_t length);
  // The next block: BUF points at one spare byte, then N bytes, valid until
  // the next call. False after the last block, or when the file ended early
  // or could not be read (ERR; 0 when it was shorter).
  bool next(char*& buf, std::size_t& n, int& err);
  // Reads no more; F may be closed after it.
  void end();

 private:
  void run();

  std::mutex mu_;
  std::condition_variable cv_;
  std::size_t block_;
  std::vector<std::vector<char>> slots_;
  std::vector<std::size_t> sizes_;
  std::uint64_t pushed_ = 0, taken_ = 0;
  bool holding_ = false;  // the consumer has slot taken_
  plat::big_file* f_ = nullptr;
  std::uint64_t left_ = 0;
  bool ended_ = true, reading_ = false, quit_ = false;
  int err_ = 0;
  std::thread t_;
};

}  // namespace xfer
