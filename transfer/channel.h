// One file connection: the handshake that proves both long-term keys and
// agrees on session keys, then sealed frames in order. Every fault (a
// frame that does not open, a length outside the limits, silence past the
// time limit) ends the connection; the caller closes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/socket.h"

namespace crypto {
class keyring;
}

namespace xfer {

constexpr char file_magic[] = "MervokFile1\n";
constexpr std::size_t file_magic_bytes = 12;
constexpr std::size_t client_hello_bytes = file_magic_bytes + 1 + 32 + 32;
constexpr std::size_t server_hello_bytes = 1 + 32 + 32 + 64;
constexpr std::size_t client_proof_bytes = 64;
constexpr int handshake_ms = 10000;

enum cipher_bits : std::uint8_t { bit_chacha = 1, bit_aes = 2 };
enum class cipher : std::uint8_t { none = 0, chacha = 1, aes = 2 };

// The first message of the client, parsed. False for a wrong magic, bit 0
// not set, or another length.
struct client_hello {
  std::uint8_t ciphers = 0;
  std::string eph, key;
};
bool parse_client_hello(const char* p, std::size_t n, client_hello& h);
// How many of the first N bytes agree with the magic: the server stops
// reading at the first that does not.
std::size_t magic_prefix(const char* p, std::size_t n);

struct server_hello {
  cipher c = cipher::none;
  std::string eph, key, sig;
};
bool parse_server_hello(const char* p, std::size_t n, server_hello& h);

// True where this machine runs AES-256-GCM in hardware.
bool aes_available();

class channel {
 public:
  // Ciphertext of a frame: the type byte, the body, the tag.
  static constexpr std::size_t tag_bytes = 16;
  static constexpr std::size_t max_body = 1024 * 1024;
  static constexpr std::size_t min_frame = 1 + tag_bytes;
  static constexpr std::size_t max_frame = max_body + 1 + tag_bytes;

  channel();
  ~channel();
  channel(const channel&) = delete;
  channel& operator=(const channel&) = delete;

  // Client: connects to ADDR (network order) at PORT_HOST and proves KEYS;
  // the server must prove EXPECTED_KEY. ALLOW_AES false offers ChaCha20
  // only. False with ERROR (display text).
  bool connect(std::uint32_t addr, std::uint16_t port_host, crypto::keyring& keys,
               const std::string& expected_key, bool allow_aes, std::string& error);
  // Server: takes over S (accepted) and runs the handshake; PEER_KEY gets
  // the key the client proved.
  bool accept(plat::socket_t s, crypto::keyring& keys, bool allow_aes, std::string& peer_key,
              std::string& error);

  // Where a body may be put before send_prepared: room for max_body bytes.
  char* body_buffer() { return plain_ + 1; }
  bool send_prepared(std::uint8_t type, std::size_t n);
  // A body at BUF + 1 (BUF[0] is overwritten with the type), sealed from
  // where it is: a block read ahead goes out without a copy.
  bool send_in_place(std::uint8_t type, char* buf, std::size_t n);
  bool send(std::uint8_t type, const void* body, std::size_t n);
  bool send(std::uint8_t type, const std::string& body) {
    return send(type, body.data(), body.size());
  }

  enum class status { frame, closed, timed_out, failed };
  // One frame: TYPE and its body, valid until the next receive. Waits at
  // most TIMEOUT_MS for the frame to begin (timed_out, nothing lost: call
  // again), then at most silence_ms between its bytes.
  status receive(std::uint8_t& type, const char*& body, std::size_t& n, int timeout_ms);

  // From now until close, frames are read ahead by a thread of their own
  // into WINDOW buffers and opened on WORKERS threads; receive hands them
  // out in order, with the same results as without. Call after the
  // handshake, between receives.
  void read_ahead_frames(int workers, int window);
  // Threads worth opening frames on beside the connection's own.
  static int ahead_workers();

  // From any thread: the connection ends (see plat::socket_shutdown).
  void shutdown();
  // Before a close that may leave bytes of the peer unread: reads and drops
  // them until it closes, for at most MS and CAP bytes. A close with unread
  // bytes resets the connection, and the peer could lose the last frame.
  void drain(int ms, std::size_t cap);
  // The socket closed and the keys wiped.
  void close();
  bool open() const;
  void set_silence_ms(int ms) { silence_ms_ = ms; }
  cipher chosen() const { return cipher_; }
  const std::string& peer_key() const { return peer_key_; }

  // Tests and fuzzing: the connection over S with these session keys, no
  // handshake.
  void adopt(plat::socket_t s, cipher c, const unsigned char rx[32], const unsigned char tx[32]);

 private:
  bool read_exact(void* buf, std::size_t n, int first_ms, int rest_ms, status& st);
  bool seal(const char* plain, std::size_t plain_n, std::size_t& cipher_n);
  bool unseal(std::size_t cipher_n, std::size_t& plain_n);
  void set_keys(cipher c, const unsigned char rx[32], const unsigned char tx[32]);
  bool open_frame(const char* in, std::size_t cipher_n, std::uint64_t counter, char* out,
                  std::size_t& plain_n) const;
  status receive_ahead(std::uint8_t& type, const char*& body, std::size_t& n, int timeout_ms);
  void stop_ahead();

  struct ahead;
  std::unique_ptr<ahead> ahead_;  // made once; its threads run until close
  bool reading_ahead_ = false;

  mutable std::mutex mu_;  // s_ between close and another thread's shutdown
  plat::socket_t s_ = plat::no_socket;
  cipher cipher_ = cipher::none;
  std::string peer_key_;
  unsigned char rx_[32] = {}, tx_[32] = {};
  std::uint64_t rx_count_ = 0, tx_count_ = 0;
  int silence_ms_ = 15000;
  // AES state (crypto_aead_aes256gcm_state, 512 bytes, aligned).
  unsigned char* aes_rx_ = nullptr;
  unsigned char* aes_tx_ = nullptr;
  // Made once: no allocation per frame.
  char* plain_ = nullptr;  // type + body to send
  char* out_ = nullptr;    // length + ciphertext to send
  char* in_ = nullptr;     // ciphertext received
  char* got_ = nullptr;    // type + body received
};

}  // namespace xfer
