/*
 * Runs an authenticated, encrypted stream of frames over one TCP socket. connect or accept
 * exchanges fresh key-exchange keys, checks signatures over everything exchanged, and hands two
 * session keys to set_keys; from then on the cipher is set and frames may flow. Sending goes
 * through seal into one output buffer, receiving through read_exact and unseal, or, after
 * read_ahead_frames, through a ring filled by a reader thread and decrypted by workers. Frame
 * counters serve as nonces, so both ends must handle frames in the same order. Sending and
 * receiving use separate buffers and counters, but neither side of that pair locks its own.
 */
#include "transfer/channel.h"

#include "core/texts.h"
#include "core/translate.h"

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "crypto/keyring.h"
#include "crypto/sodium.h"
#include "platform/platform.h"

namespace xfer {

namespace {

// The two labels differ so that a signature made in the server's role does not verify in the
// client's, although both cover the same transcript.
constexpr char server_label[] = "MervokFileServer1";
constexpr char client_label[] = "MervokFileClient1";
constexpr int tune_bytes = 4 * 1024 * 1024;
// The reader's longest wait on the socket: under Wine a shutdown does not
// wake it, so it looks between slices whether to stop.
constexpr int ahead_slice_ms = 200;

// Most significant byte first, whatever the machine: 117 becomes 0, 0, 0, 117. get32 is the
// inverse.
void put32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

std::uint32_t get32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Four zero bytes, then the counter with its highest byte first: counter 258 gives 1 in n[10] and
// 2 in n[11]. A nonce must not occur twice under one key, so a counter must never be used for two
// frames sent with the same key.
void make_nonce(unsigned char n[12], std::uint64_t counter) {
  std::memset(n, 0, 4);
  for (int i = 0; i < 8; ++i) n[4 + i] = static_cast<unsigned char>(counter >> (56 - 8 * i));
}

// What both signatures cover after their label.
std::string transcript(const std::string& c_eph, const std::string& s_eph, const std::string& c_key,
                       const std::string& s_key, cipher c) {
  // Four parts of 32 bytes and the cipher byte, 129 in all; the fixed sizes make separators
  // needless. The client's parts come first on both ends, or the signatures would not match.
  // Signing the cipher byte exposes a choice changed on the way.
  std::string t = c_eph + s_eph + c_key + s_key;
  t.push_back(static_cast<char>(c));
  return t;
}

const unsigned char* u(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

// Frames read ahead: a ring of buffers, each holding the frame of one
// counter from the socket until the caller is done with its body.
struct channel::ahead {
  // A slot goes from free to raw (reader), to opening and then opened or bad (worker), and from
  // opened back to free when the caller asks for the next frame. Changes made while the threads
  // run are made under mu.
  enum class state { free, raw, opening, opened, bad };
  struct slot {
    std::unique_ptr<char[]> in, out;
    state st = state::free;
    std::size_t n = 0;  // ciphertext, then plaintext, bytes
  };
  std::vector<slot> slots;
  std::mutex mu;
  std::condition_variable cv;  // every change of state
  std::uint64_t filled = 0;    // counters given to frames read so far
  std::uint64_t claimed = 0;   // counters a worker took
  std::uint64_t next = 0;      // counter of the next frame handed out
  bool held = false;           // the caller holds the slot before NEXT
  bool ended = false;          // no frame from END_AT on
  std::uint64_t end_at = 0;
  status end = status::failed;
  bool workers_stop = false;
  std::atomic<bool> stop{false};
  std::thread reader;
  std::vector<std::thread> workers;

  // With 4 slots, counters 5, 9 and 13 share slot 1, so the reader may store frame 9 only after
  // frame 5 was given back.
  slot& at(std::uint64_t counter) {
    return slots[static_cast<std::size_t>(counter % slots.size())];
  }
  // The first ending wins; a later call changes nothing but still wakes the waiters. Frames below
  // end_at were read whole and are still handed out before the status is reported.
  void finish(status st) {
    std::lock_guard<std::mutex> lock(mu);
    if (!ended) {
      ended = true;
      end_at = filled;
      end = st;
    }
    cv.notify_all();
  }
};

// Stops at the first difference and never counts past the magic, so a full match is 12 even when n
// is larger.
std::size_t magic_prefix(const char* p, std::size_t n) {
  std::size_t i = 0;
  while (i < n && i < file_magic_bytes && p[i] == file_magic[i]) ++i;
  return i;
}

// Layout of the 77 bytes: magic at 0, cipher bits at 12, ephemeral key at 13, long-term key at 45.
// ChaCha20 is compulsory, which lets accept fall back on it without asking again.
bool parse_client_hello(const char* p, std::size_t n, client_hello& h) {
  if (n != client_hello_bytes || magic_prefix(p, n) != file_magic_bytes) return false;
  h.ciphers = static_cast<std::uint8_t>(p[file_magic_bytes]);
  if (!(h.ciphers & bit_chacha)) return false;
  h.eph.assign(p + file_magic_bytes + 1, 32);
  h.key.assign(p + file_magic_bytes + 33, 32);
  return true;
}

// Layout of the 129 bytes: cipher at 0, ephemeral key at 1, long-term key at 33, signature at 65.
// Refusing other cipher values keeps the cast from yielding none or a value outside the enum.
bool parse_server_hello(const char* p, std::size_t n, server_hello& h) {
  if (n != server_hello_bytes) return false;
  const auto c = static_cast<std::uint8_t>(p[0]);
  if (c != 1 && c != 2) return false;
  h.c = static_cast<cipher>(c);
  h.eph.assign(p + 1, 32);
  h.key.assign(p + 33, 32);
  h.sig.assign(p + 65, 64);
  return true;
}

// The order matters: libsodium must be initialised before it can answer what the processor
// supports.
bool aes_available() { return crypto::ready() && crypto_aead_aes256gcm_is_available() == 1; }

channel::channel() {
  // sodium_malloc aborts before the library is started.
  if (!crypto::ready()) throw std::bad_alloc();
  plain_ = new char[max_frame];
  got_ = new char[max_frame];
  out_ = new char[4 + max_frame];
  in_ = new char[max_frame];
  // The AES state needs 16-byte alignment. sodium_malloc puts the block's end against a guard
  // page, so the alignment holds because the state's size, 512, is a multiple of 16.
  aes_rx_ = static_cast<unsigned char*>(sodium_malloc(sizeof(crypto_aead_aes256gcm_state)));
  aes_tx_ = static_cast<unsigned char*>(sodium_malloc(sizeof(crypto_aead_aes256gcm_state)));
  if (!aes_rx_ || !aes_tx_) throw std::bad_alloc();
}

channel::~channel() {
  // close joins the reader and the workers, which use the ring and the keys, so it has to come
  // before either is freed.
  close();
  ahead_.reset();
  sodium_free(aes_rx_);
  sodium_free(aes_tx_);
  delete[] plain_;
  delete[] got_;
  delete[] out_;
  delete[] in_;
}

bool channel::open() const {
  std::lock_guard<std::mutex> lock(mu_);
  return s_ != plat::no_socket;
}

// Holding mu_ keeps close from releasing the socket in the middle of this call. The socket stays
// allocated; close gives it back later.
void channel::shutdown() {
  std::lock_guard<std::mutex> lock(mu_);
  if (s_ != plat::no_socket) plat::socket_shutdown(s_);
  if (reading_ahead_) {
    ahead_->stop = true;
    // Taking the ring's lock before notifying means that a thread which tested stop just before it
    // was set is already waiting and gets the wake-up. mu_ is taken before the ring's mu here;
    // nesting them the other way round elsewhere could deadlock.
    std::lock_guard<std::mutex> lock2(ahead_->mu);
    ahead_->cv.notify_all();
  }
}

// A negative ms counts as 0. With 500 ms and a silent peer the waits are about 200, 200 and 100.
// The cap is tested before each read, so the total can pass it by less than one buffer.
void channel::drain(int ms, std::size_t cap) {
  const std::uint64_t end = plat::monotonic_ms() + static_cast<std::uint64_t>(ms > 0 ? ms : 0);
  char buf[16384];
  std::size_t total = 0;
  while (total < cap) {
    const std::uint64_t now = plat::monotonic_ms();
    if (now >= end) return;
    // Slices: under Wine a shutdown from another thread does not end a wait.
    const int slice = static_cast<int>(end - now < 200 ? end - now : 200);
    if (!open()) return;
    int err;
    const int got = plat::tcp_receive(s_, buf, sizeof buf, slice, err);
    if (got == plat::recv_timeout) continue;
    if (got <= 0) return;
    total += static_cast<std::size_t>(got);
  }
}

// The threads end first, since they use the socket and the keys released below. Calling it again,
// or on a channel that was never opened, does no harm. The ring and the peer's key are kept.
void channel::close() {
  stop_ahead();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (s_ != plat::no_socket) plat::socket_close(s_);
    s_ = plat::no_socket;
  }
  crypto::wipe(rx_, sizeof rx_);
  crypto::wipe(tx_, sizeof tx_);
  if (aes_rx_) crypto::wipe(aes_rx_, sizeof(crypto_aead_aes256gcm_state));
  if (aes_tx_) crypto::wipe(aes_tx_, sizeof(crypto_aead_aes256gcm_state));
  // With no cipher set, send and receive refuse to work until the next handshake or adopt.
  cipher_ = cipher::none;
  rx_count_ = tx_count_ = 0;
}

void channel::set_keys(cipher c, const unsigned char rx[32], const unsigned char tx[32]) {
  cipher_ = c;
  std::memcpy(rx_, rx, 32);
  std::memcpy(tx_, tx, 32);
  // Counting restarts at 0 on both ends, which is sound only with new keys: the same key with
  // restarted counters would repeat nonces.
  rx_count_ = tx_count_ = 0;
  // The AES key schedule is worked out once per direction here instead of once per frame; ChaCha20
  // uses the raw keys and leaves these states alone.
  if (c == cipher::aes) {
    crypto_aead_aes256gcm_beforenm(reinterpret_cast<crypto_aead_aes256gcm_state*>(aes_rx_), rx_);
    crypto_aead_aes256gcm_beforenm(reinterpret_cast<crypto_aead_aes256gcm_state*>(aes_tx_), tx_);
  }
}

void channel::adopt(plat::socket_t s, cipher c, const unsigned char rx[32],
                    const unsigned char tx[32]) {
  close();
  {
    std::lock_guard<std::mutex> lock(mu_);
    s_ = s;
  }
  set_keys(c, rx, tx);
}

// first_ms applies until the first byte arrives, then rest_ms applies to each further wait, not to
// the sum. On false, some of buf may already be filled. timed_out means that nothing was consumed,
// so the caller may try again.
bool channel::read_exact(void* buf, std::size_t n, int first_ms, int rest_ms, status& st) {
  char* p = static_cast<char*>(buf);
  bool first = true;
  while (n > 0) {
    int err;
    int got = plat::tcp_receive(s_, p, n, first ? first_ms : rest_ms, err);
    if (got == plat::recv_timeout) {
      // Once a frame has begun, a pause in it is a cut: the stream is out
      // of step.
      st = first ? status::timed_out : status::failed;
      return false;
    }
    first = false;
    if (got <= 0) {
      st = got == 0 ? status::closed : status::failed;
      return false;
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool channel::connect(std::uint32_t addr, std::uint16_t port_host, crypto::keyring& keys,
                      const std::string& expected_key, bool allow_aes, std::string& error) {
  close();
  if (!crypto::ready()) {
    error = core::tr("no cryptography here");
    return false;
  }
  const std::string own = keys.public_key();
  if (own.size() != 32) {
    error = core::tr("no key to prove");
    return false;
  }
  int err;
  plat::socket_t s = plat::tcp_create(err);
  if (s == plat::no_socket) {
    error = core::tr("no socket");
    return false;
  }
  {
    // Stored before connecting so that shutdown from another thread can reach the socket during
    // the handshake.
    std::lock_guard<std::mutex> lock(mu_);
    s_ = s;
  }
  plat::tcp_tune(s, tune_bytes, handshake_ms);
  if (plat::tcp_connect(s, addr, port_host, handshake_ms, err) != plat::connect_result::ok) {
    error = core::tr("cannot connect");
    close();
    return false;
  }
  const std::uint64_t deadline = plat::monotonic_ms() + handshake_ms;
  auto left = [deadline] {
    const std::uint64_t now = plat::monotonic_ms();
    return now >= deadline ? 0 : static_cast<int>(deadline - now);
  };
  // A new key pair for each connection: the session keys depend on it, while the long-term key
  // only signs.
  unsigned char c_pk[crypto_kx_PUBLICKEYBYTES], c_sk[crypto_kx_SECRETKEYBYTES];
  crypto_kx_keypair(c_pk, c_sk);
  std::string hello(file_magic, file_magic_bytes);
  // The offer byte is 1 for ChaCha20 alone and 3 with AES as well.
  hello.push_back(static_cast<char>(bit_chacha | (allow_aes && aes_available() ? bit_aes : 0)));
  const std::string c_eph(reinterpret_cast<char*>(c_pk), 32);
  hello += c_eph + own;
  char reply[server_hello_bytes];
  server_hello sh;
  status st;
  bool ok = plat::tcp_send(s, hello.data(), hello.size(), err) &&
            read_exact(reply, sizeof reply, left(), left(), st) &&
            parse_server_hello(reply, sizeof reply, sh);
  if (ok &&
      (sh.c == cipher::aes && !(static_cast<std::uint8_t>(hello[file_magic_bytes]) & bit_aes)))
    ok = false;  // a cipher this end did not offer
  if (!ok) {
    error = core::tr("no proper answer to the handshake");
  } else if (sh.key != expected_key) {
    error = core::tr("the peer proved another key");
    ok = false;
  }
  std::string t;
  if (ok) {
    t = transcript(c_eph, sh.eph, own, sh.key, sh.c);
    // The signature covers this connection's fresh client key, so one recorded from an earlier
    // handshake does not fit.
    if (!crypto::verify(sh.key, server_label + t, sh.sig)) {
      error = core::tr("the peer's signature does not check");
      ok = false;
    }
  }
  unsigned char rx[32], tx[32];
  // A nonzero result means the server's ephemeral key gives no usable secret. What is rx here is
  // tx on the server, and the other way round.
  if (ok && crypto_kx_client_session_keys(rx, tx, c_pk, c_sk, u(sh.eph)) != 0) {
    error = core::tr("unusable key exchange");
    ok = false;
  }
  crypto::wipe(c_sk, sizeof c_sk);
  if (ok) {
    // The client signs only after the server's key and signature were checked, so another server
    // gets no signature from it.
    const std::string sig = keys.sign(client_label + t);
    ok = sig.size() == client_proof_bytes && plat::tcp_send(s, sig.data(), sig.size(), err);
    if (!ok) error = core::tr("the handshake broke off");
  }
  if (!ok) {
    close();
    return false;
  }
  set_keys(sh.c, rx, tx);
  crypto::wipe(rx, sizeof rx);
  crypto::wipe(tx, sizeof tx);
  peer_key_ = sh.key;
  // A send that the peer does not take within the silence limit fails.
  plat::tcp_tune(s, tune_bytes, silence_ms_);
  return true;
}

// The socket belongs to the channel from here on: a failure closes it too, and the caller must
// not.
bool channel::accept(plat::socket_t s, crypto::keyring& keys, bool allow_aes, std::string& peer_key,
                     std::string& error) {
  close();
  {
    std::lock_guard<std::mutex> lock(mu_);
    s_ = s;
  }
  const std::string own = keys.public_key();
  if (!crypto::ready() || own.size() != 32) {
    error = core::tr("no key to prove");
    close();
    return false;
  }
  plat::tcp_tune(s, tune_bytes, handshake_ms);
  const std::uint64_t deadline = plat::monotonic_ms() + handshake_ms;
  auto left = [deadline] {
    const std::uint64_t now = plat::monotonic_ms();
    return now >= deadline ? 0 : static_cast<int>(deadline - now);
  };
  // The magic as it arrives: a stranger speaking something else is cut at
  // its first wrong byte.
  char hello[client_hello_bytes];
  std::size_t have = 0;
  status st;
  bool ok = true;
  while (ok && have < client_hello_bytes) {
    // Asks for no more than the rest of the magic, then for the rest of the hello: with 5 bytes in
    // hand it wants 7, with 12 it wants 65. left() is computed anew for each read, so a hello
    // arriving in pieces shares one deadline.
    const std::size_t want =
        have < file_magic_bytes ? file_magic_bytes - have : client_hello_bytes - have;
    int err;
    int got = plat::tcp_receive(s, hello + have, want, left(), err);
    if (got <= 0) {
      ok = false;
      break;
    }
    have += static_cast<std::size_t>(got);
    // The match must be as long as what has arrived, up to 12: after 5 bytes of which the last is
    // wrong, 4 is less than 5 and the loop ends.
    if (magic_prefix(hello, have) < (have < file_magic_bytes ? have : file_magic_bytes)) ok = false;
  }
  client_hello ch;
  if (!ok || !parse_client_hello(hello, sizeof hello, ch)) {
    error = core::tr("not a file connection");
    close();
    return false;
  }
  // AES needs the client's offer, the caller's permission and hardware here; otherwise ChaCha20,
  // which the parsed hello is sure to offer.
  const cipher c =
      (ch.ciphers & bit_aes) && allow_aes && aes_available() ? cipher::aes : cipher::chacha;
  unsigned char s_pk[crypto_kx_PUBLICKEYBYTES], s_sk[crypto_kx_SECRETKEYBYTES];
  crypto_kx_keypair(s_pk, s_sk);
  const std::string s_eph(reinterpret_cast<char*>(s_pk), 32);
  const std::string t = transcript(ch.eph, s_eph, ch.key, own, c);
  const std::string sig = keys.sign(server_label + t);
  std::string reply(1, static_cast<char>(c));
  reply += s_eph + own + sig;
  unsigned char rx[32], tx[32];
  char proof[client_proof_bytes];
  int err;
  ok = sig.size() == 64 && crypto_kx_server_session_keys(rx, tx, s_pk, s_sk, u(ch.eph)) == 0;
  crypto::wipe(s_sk, sizeof s_sk);
  ok = ok && plat::tcp_send(s, reply.data(), reply.size(), err) &&
       read_exact(proof, sizeof proof, left(), left(), st);
  // This shows that the client holds the key it named. The key is compared with no expected value,
  // so whom to serve is for the caller to decide from peer_key.
  if (ok && !crypto::verify(ch.key, client_label + t, std::string(proof, sizeof proof))) {
    error = core::tr("the peer's signature does not check");
    ok = false;
  } else if (!ok) {
    error = core::tr("the handshake broke off");
  }
  if (!ok) {
    crypto::wipe(rx, sizeof rx);
    crypto::wipe(tx, sizeof tx);
    close();
    return false;
  }
  set_keys(c, rx, tx);
  crypto::wipe(rx, sizeof rx);
  crypto::wipe(tx, sizeof tx);
  peer_key = peer_key_ = ch.key;
  // A send that the peer does not take within the silence limit fails.
  plat::tcp_tune(s, tune_bytes, silence_ms_);
  return true;
}

// Writes the length, then the ciphertext and tag, into out_. A body of 100 bytes has plain_n 101,
// a length field and cipher_n of 117, and 121 bytes on the wire. The counter advances even if
// sealing fails, so no nonce is used twice. One thread at a time may send.
bool channel::seal(const char* plain, std::size_t plain_n, std::size_t& cipher_n) {
  unsigned char nonce[12];
  make_nonce(nonce, tx_count_++);
  auto* out = reinterpret_cast<unsigned char*>(out_);
  // Must be written before encrypting: these four bytes are authenticated along with the frame.
  put32(out, static_cast<std::uint32_t>(plain_n + tag_bytes));
  unsigned long long n = 0;
  const auto* m = reinterpret_cast<const unsigned char*>(plain);
  int rc;
  if (cipher_ == cipher::aes)
    rc = crypto_aead_aes256gcm_encrypt_afternm(
        out + 4, &n, m, plain_n, out, 4, nullptr, nonce,
        reinterpret_cast<const crypto_aead_aes256gcm_state*>(aes_tx_));
  else
    rc = crypto_aead_chacha20poly1305_ietf_encrypt(out + 4, &n, m, plain_n, out, 4, nullptr, nonce,
                                                   tx_);
  cipher_n = static_cast<std::size_t>(n);
  return rc == 0;
}

// The counter moves only when the frame opened; a frame lost, repeated or out of order meets the
// wrong nonce and fails.
bool channel::unseal(std::size_t cipher_n, std::size_t& plain_n) {
  if (!open_frame(in_, cipher_n, rx_count_, got_, plain_n)) return false;
  ++rx_count_;
  return true;
}

// Reads only the session keys: several threads may open frames at once.
bool channel::open_frame(const char* in, std::size_t cipher_n, std::uint64_t counter, char* out,
                         std::size_t& plain_n) const {
  unsigned char nonce[12];
  make_nonce(nonce, counter);
  unsigned char ad[4];
  // Rebuilds the length bytes that seal authenticated, so a length altered on the way makes the
  // frame fail to open.
  put32(ad, static_cast<std::uint32_t>(cipher_n));
  unsigned long long n = 0;
  auto* m = reinterpret_cast<unsigned char*>(out);
  const auto* c = reinterpret_cast<const unsigned char*>(in);
  int rc;
  if (cipher_ == cipher::aes)
    rc = crypto_aead_aes256gcm_decrypt_afternm(
        m, &n, nullptr, c, cipher_n, ad, 4, nonce,
        reinterpret_cast<const crypto_aead_aes256gcm_state*>(aes_rx_));
  else
    rc = crypto_aead_chacha20poly1305_ietf_decrypt(m, &n, nullptr, c, cipher_n, ad, 4, nonce, rx_);
  if (rc != 0) return false;
  plain_n = static_cast<std::size_t>(n);
  return true;
}

bool channel::send_prepared(std::uint8_t type, std::size_t n) {
  if (cipher_ == cipher::none || n > max_body) return false;
  plain_[0] = static_cast<char>(type);
  std::size_t cn;
  int err;
  return seal(plain_, n + 1, cn) && plat::tcp_send(s_, out_, 4 + cn, err);
}

// buf needs n + 1 bytes, with the body from buf + 1. seal reads from buf and writes to out_, so
// the body itself is unchanged.
bool channel::send_in_place(std::uint8_t type, char* buf, std::size_t n) {
  if (cipher_ == cipher::none || n > max_body) return false;
  buf[0] = static_cast<char>(type);
  std::size_t cn;
  int err;
  return seal(buf, n + 1, cn) && plat::tcp_send(s_, out_, 4 + cn, err);
}

bool channel::send(std::uint8_t type, const void* body, std::size_t n) {
  // Tested before the copy because plain_ has no room for a larger body; send_prepared would test
  // it too late. The move allows body to lie inside plain_ itself.
  if (n > max_body) return false;
  if (n) std::memmove(plain_ + 1, body, n);
  return send_prepared(type, n);
}

channel::status channel::receive(std::uint8_t& type, const char*& body, std::size_t& n,
                                 int timeout_ms) {
  if (cipher_ == cipher::none) return status::failed;
  if (reading_ahead_) return receive_ahead(type, body, n, timeout_ms);
  unsigned char len[4];
  status st = status::failed;
  // Silence before the first byte gives timed_out with the stream still in step. Once the length
  // is in, a close or silence means a cut frame and becomes failed below.
  if (!read_exact(len, 4, timeout_ms, silence_ms_, st)) return st;
  const std::uint32_t l = get32(len);
  // Checked before reading, since in_ holds max_frame bytes. A length of 16 is refused: it would
  // be a tag with no type byte, and the n = pn - 1 below relies on at least one.
  if (l < min_frame || l > max_frame) return status::failed;
  // Within a frame the time limit is for silence, not for the whole frame.
  if (!read_exact(in_, l, silence_ms_, silence_ms_, st))
    return st == status::closed || st == status::timed_out ? status::failed : st;
  std::size_t pn;
  if (!unseal(l, pn)) return status::failed;
  type = static_cast<std::uint8_t>(got_[0]);
  body = got_ + 1;
  n = pn - 1;
  return status::frame;
}

// Leaves one processor for the connection's thread, within 1 to 3: 2 processors give 1, 4 give 3,
// 16 give 3. An unknown count is reported as 0 and gives 1.
int channel::ahead_workers() {
  const int hw = static_cast<int>(std::thread::hardware_concurrency());
  return std::min(3, std::max(1, hw - 1));
}

void channel::read_ahead_frames(int workers, int window) {
  if (cipher_ == cipher::none || reading_ahead_) return;
  // At least two slots, as the caller keeps one until its next receive and the reader needs
  // another to go on.
  const auto w = static_cast<std::size_t>(std::max(2, window));
  // A ring of the same size is used again after close; another size builds a new one. No threads
  // run at this point, so the slots can be reset without the ring's lock.
  if (!ahead_ || ahead_->slots.size() != w) {
    auto a = std::make_unique<ahead>();
    a->slots.resize(w);
    for (ahead::slot& sl : a->slots) {
      sl.in.reset(new char[max_frame]);
      sl.out.reset(new char[max_frame]);
    }
    // shutdown follows ahead_ under mu_, so the pointer is replaced under it as well.
    std::lock_guard<std::mutex> lock(mu_);
    ahead_ = std::move(a);
  }
  ahead& a = *ahead_;
  for (ahead::slot& sl : a.slots) sl.st = ahead::state::free;
  // Continues from the frames already received: after 3 ordinary receives the first frame read
  // ahead is opened with counter 3. From here the ring's counters take over from rx_count_.
  a.filled = a.claimed = a.next = rx_count_;
  a.held = a.ended = a.workers_stop = false;
  // Cleared before reading_ahead_ is set below; done afterwards, it could erase a stop that
  // shutdown had just requested.
  a.stop = false;
  plat::socket_t s;
  {
    std::lock_guard<std::mutex> lock(mu_);
    s = s_;
    reading_ahead_ = true;
  }
  const int silence = silence_ms_;

  a.reader = std::thread([&a, s, silence] {
    // Waits in slices; SILENCE counts only once the frame has begun.
    auto read = [&a, s, silence](char* p, std::size_t n, bool begun, status& st) {
      std::uint64_t last = plat::monotonic_ms();
      while (n > 0) {
        if (a.stop) {
          st = status::failed;
          return false;
        }
        int err;
        const int got = plat::tcp_receive(s, p, n, ahead_slice_ms, err);
        if (got == plat::recv_timeout) {
          // Between frames the reader waits without limit, since the caller's own timeout governs
          // there. Inside a frame, silence is counted from the last byte received.
          if (begun && plat::monotonic_ms() - last >= static_cast<std::uint64_t>(silence)) {
            st = status::failed;
            return false;
          }
          continue;
        }
        if (got <= 0) {
          st = got == 0 ? status::closed : status::failed;
          return false;
        }
        begun = true;
        last = plat::monotonic_ms();
        p += got;
        n -= static_cast<std::size_t>(got);
      }
      return true;
    };
    for (;;) {
      ahead::slot* sl;
      {
        std::unique_lock<std::mutex> lock(a.mu);
        // When all slots are in use the reader stops taking bytes from the socket, which holds
        // memory to the window and lets TCP slow the sender.
        a.cv.wait(lock, [&a] { return a.stop || a.at(a.filled).st == ahead::state::free; });
        if (a.stop) break;
        // The slot is filled without the lock: it is still free, and workers do not touch it until
        // filled has passed its counter.
        sl = &a.at(a.filled);
      }
      unsigned char len[4];
      status st = status::failed;
      // Only an end before a frame's length is complete can be passed on as closed; an end inside
      // the body is reported as failed.
      if (!read(reinterpret_cast<char*>(len), 4, false, st)) {
        a.finish(st);
        return;
      }
      const std::uint32_t l = get32(len);
      if (l < min_frame || l > max_frame) {
        a.finish(status::failed);
        return;
      }
      if (!read(sl->in.get(), l, true, st)) {
        a.finish(status::failed);
        return;
      }
      std::lock_guard<std::mutex> lock(a.mu);
      sl->n = l;
      sl->st = ahead::state::raw;
      ++a.filled;
      a.cv.notify_all();
    }
    a.finish(status::failed);
  });

  for (int i = 0; i < std::max(1, workers); ++i)
    a.workers.emplace_back([this, &a] {
      std::unique_lock<std::mutex> lock(a.mu);
      for (;;) {
        // Tests workers_stop, not stop: after the reader has ended, frames already read are still
        // opened for the caller.
        a.cv.wait(lock, [&a] { return a.workers_stop || a.claimed < a.filled; });
        if (a.workers_stop) return;
        // Each counter goes to one worker and is also the frame's nonce. Workers may finish in
        // another order; receive_ahead restores it by waiting for the slot of next.
        const std::uint64_t k = a.claimed++;
        ahead::slot& sl = a.at(k);
        sl.st = ahead::state::opening;
        // Decryption runs unlocked so that workers open frames side by side; the opening state
        // keeps the slot theirs meanwhile.
        lock.unlock();
        std::size_t pn = 0;
        const bool ok = open_frame(sl.in.get(), sl.n, k, sl.out.get(), pn);
        lock.lock();
        sl.n = pn;
        sl.st = ok ? ahead::state::opened : ahead::state::bad;
        a.cv.notify_all();
      }
    });
}

channel::status channel::receive_ahead(std::uint8_t& type, const char*& body, std::size_t& n,
                                       int timeout_ms) {
  ahead& a = *ahead_;
  std::unique_lock<std::mutex> lock(a.mu);
  // The previous body pointer dies here: the reader may overwrite that slot as soon as it is free.
  if (a.held) {
    a.at(a.next - 1).st = ahead::state::free;
    a.held = false;
    a.cv.notify_all();
  }
  // Ready when the next frame has been opened or found bad, or when no frame is left before the
  // end. If the peer closes after frames 5 and 6 were read, end_at is 7: both are handed out, then
  // closed.
  auto ready = [&a] {
    const ahead::state st = a.at(a.next).st;
    return (a.next < a.filled && (st == ahead::state::opened || st == ahead::state::bad)) ||
           (a.ended && a.next >= a.end_at);
  };
  // A negative timeout waits without limit.
  if (timeout_ms < 0) {
    a.cv.wait(lock, ready);
  } else if (!a.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
    return status::timed_out;
  }
  if (a.next >= a.filled) return a.end;
  ahead::slot& sl = a.at(a.next);
  if (sl.st == ahead::state::bad) {
    // Nothing after a frame that does not open is handed out.
    a.ended = true;
    a.end_at = a.next;
    a.end = status::failed;
    // Stops the reader as well. next stays on the bad slot, so further calls return failed again.
    a.stop = true;
    a.cv.notify_all();
    return status::failed;
  }
  type = static_cast<std::uint8_t>(sl.out[0]);
  body = sl.out.get() + 1;
  n = sl.n - 1;
  ++a.next;
  a.held = true;
  return status::frame;
}

// Ends and joins the threads before the socket is closed, so the reader cannot use a descriptor
// that has been given to something else.
void channel::stop_ahead() {
  if (!reading_ahead_) return;
  ahead& a = *ahead_;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (s_ != plat::no_socket) plat::socket_shutdown(s_);
  }
  {
    std::lock_guard<std::mutex> lock(a.mu);
    a.stop = true;
    a.workers_stop = true;
    a.cv.notify_all();
  }
  // Joined with no lock held, because the reader and the workers need the ring's lock to finish.
  a.reader.join();
  for (std::thread& t : a.workers) t.join();
  a.workers.clear();
  std::lock_guard<std::mutex> lock(mu_);
  // Cleared last and under mu_: until then a shutdown from another thread may still signal the
  // ring.
  reading_ahead_ = false;
}

}  // namespace xfer
