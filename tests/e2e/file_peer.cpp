// A scripted peer for the file labs, written from the wire form: it
// announces itself as a peer that takes files (a signed identity on the
// chat port), speaks the handshake and the sealed frames of a file
// connection itself, and does what a hostile peer would: offers with any
// names, frames out of their place, GETs with another key.
//
//   file_peer SEED_HEX NAME SELF_ADDR HOST[,HOST...] [SEED2_HEX]
//
// It answers queries at UDP 27777 and takes file connections at TCP 27777
// (offers made to it are answered "shown" and kept, so that a GET can be
// tried on them; GETs for its own offers are served). Commands on stdin,
// paths in hex (so that any byte can be sent), one line each:
//   announce                         its identity to every HOST
//   offer ADDR TAG MODE              an offer of the entries that follow:
//   entry file|folder SIZE PATH_HEX    (a file's bytes: byte i = (i*7 + k) % 251,
//   go                                  k its index; its hash is the real one)
//       MODE: normal, data (a DATA frame in place of OFFER_END), early (FILE
//       and DATA right after OFFER_END, before the answer)
//   frame ADDR TAG TYPE              a connection that sends one frame of TYPE
//   get ADDR TAG KEY ID_HEX INDEX OFFSET   a GET with key 1 or 2
// What happens is printed a line each:
//   answer TAG CODE TEXT_HEX | closed TAG | offerid TAG ID_HEX
//   incoming ID_HEX COUNT TOTAL FROM_KEY_HEX      an offer made to it
//   got TAG TYPE [DETAIL]   (GET: "got TAG served BYTES" at the end)
//   served ID_HEX BYTES     a GET of its own offer, done
#include <poll.h>
#include <sodium.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/keyring.h"
#include "crypto/sodium.h"
#include "net/datagram.h"
#include "transfer/manifest.h"
#include "transfer/wire.h"

namespace {

namespace w = xfer::wire;

// Kept in host byte order. The socket calls need htons, while the offer's head takes it as it is.
constexpr std::uint16_t port = 27777;
// Goes on the wire as 12 bytes, without the closing zero, so both handshake sides give the length
// 12 by hand.
constexpr char magic[] = "MervokFile1\n";
// The capability of a peer that takes files.
constexpr std::uint32_t files_cap = net::CAP_FILES;

// Connection threads and the command loop both print. The lock keeps a line whole, and std::endl
// flushes it, so a script reading through a pipe sees it at once.
std::mutex out_lock;
void say(const std::string& line) {
  std::lock_guard<std::mutex> g(out_lock);
  std::cout << line << std::endl;
}

// An empty string becomes "-", so that a line split at spaces keeps its number of fields. The
// bytes are read as unsigned because a negative char would index before the table.
std::string hex(const std::string& b) {
  static const char d[] = "0123456789abcdef";
  std::string o;
  for (unsigned char c : b) {
    o += d[c >> 4];
    o += d[c & 15];
  }
  return o.empty() ? "-" : o;
}

// The reverse of hex, with "-" for empty. A last digit without a partner is ignored. The text must
// be hex digits, since std::stoi throws on a pair it cannot read as a number.
std::string unhex(const std::string& h) {
  std::string o;
  if (h == "-") return o;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    o += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return o;
}

// An Ed25519 signing pair in libsodium's sizes: 32 bytes public, 64 secret. pub and sign return
// raw bytes, ready to be joined into a message.
struct long_key {
  unsigned char pk[32], sk[64];
  std::string pub() const { return std::string(reinterpret_cast<const char*>(pk), 32); }
  std::string sign(const std::string& m) const {
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(m.data()), m.size(),
                         sk);
    return std::string(reinterpret_cast<const char*>(sig), 64);
  }
};

// The same seed gives the same pair on each run. libsodium reads 32 bytes from the pointer, so the
// seed must be at least that long.
long_key key_of(const std::string& seed) {
  long_key k;
  crypto_sign_seed_keypair(k.pk, k.sk, reinterpret_cast<const unsigned char*>(seed.data()));
  return k;
}

// send may take just part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a connection closed by the other end into an error; without it SIGPIPE would end the
// program.
bool send_all(int s, const std::string& b) {
  for (std::size_t at = 0; at < b.size();) {
    const ssize_t n = send(s, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

// N bytes within MS milliseconds, else false.
bool recv_all(int s, std::size_t n, std::string& out, int ms = 10000) {
  out.resize(n);
  // One deadline covers all the pieces: if the first wait uses 4 of 10 seconds, the rest have 6.
  // The steady clock keeps a change of the system time out of it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (std::size_t at = 0; at < n;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    pollfd p{s, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t got = recv(s, &out[at], n - at, 0);
    // 0 means the other end closed, a negative value an error. OUT has its full size by then, so
    // after false its content must not be used.
    if (got <= 0) return false;
    at += static_cast<std::size_t>(got);
  }
  return true;
}

// One side of a sealed file connection.
class channel {
 public:
  // Takes over the socket and closes it in the destructor, so each return in the functions below
  // ends the connection; a copy would close it twice. client or server has to succeed before put
  // and get, as they fill the keys and choose the cipher.
  explicit channel(int s) : s_(s) {}
  ~channel() { close(s_); }
  channel(const channel&) = delete;
  channel& operator=(const channel&) = delete;

  // As the side that connects, proving KEY; the server's key in PEER.
  bool client(const long_key& key, std::string& peer) {
    // The hello is 77 bytes: 12 of magic, 1 of cipher bits, 32 of ephemeral key and 32 of
    // long-term key. The answer is 129: the chosen cipher, the server's two keys and a 64-byte
    // signature. The client's signature goes out last, once the server's has been checked.
    unsigned char eph_pk[32], eph_sk[32];
    crypto_kx_keypair(eph_pk, eph_sk);
    const std::string c_eph(reinterpret_cast<char*>(eph_pk), 32);
    // Bit 1 stands for ChaCha20-Poly1305 and bit 2 for AES-256-GCM, which libsodium offers only on
    // processors with support for it.
    const char ciphers = crypto_aead_aes256gcm_is_available() ? 3 : 1;
    if (!send_all(s_, std::string(magic, 12) + ciphers + c_eph + key.pub())) return false;
    std::string h;
    if (!recv_all(s_, 129, h)) return false;
    aes_ = h[0] == 2;
    const std::string s_eph = h.substr(1, 32);
    peer = h.substr(33, 32);
    // Both sides must join the same bytes in the same order: client ephemeral, server ephemeral,
    // client key, server key, cipher. Signing them ties the long-term keys to this one exchange,
    // and the different prefixes keep one side's signature from passing as the other's.
    const std::string t = c_eph + s_eph + key.pub() + peer + h[0];
    const std::string m = "MervokFileServer1" + t;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(h.data() + 65),
                                    reinterpret_cast<const unsigned char*>(m.data()), m.size(),
                                    reinterpret_cast<const unsigned char*>(peer.data())) != 0)
      return false;
    if (!send_all(s_, key.sign("MervokFileClient1" + t))) return false;
    // The client's receiving key is the server's sending key and the reverse, which is why each
    // side calls its own function. It reports failure when the other side's ephemeral key is
    // unacceptable.
    return crypto_kx_client_session_keys(rx_, tx_, eph_pk, eph_sk,
                                         reinterpret_cast<const unsigned char*>(s_eph.data())) == 0;
  }

  // As the side that accepts; the client's key in PEER.
  bool server(const long_key& key, std::string& peer) {
    std::string h;
    // The reverse of the client's hello: cipher bits at 12, ephemeral key at 13, long-term key at
    // 45.
    if (!recv_all(s_, 77, h) || h.compare(0, 12, magic) != 0) return false;
    const std::string c_eph = h.substr(13, 32);
    peer = h.substr(45, 32);
    unsigned char eph_pk[32], eph_sk[32];
    crypto_kx_keypair(eph_pk, eph_sk);
    const std::string s_eph(reinterpret_cast<char*>(eph_pk), 32);
    // AES is taken when the client offers it and this machine has it, else ChaCha20-Poly1305. The
    // choice is part of the signed bytes, so a changed cipher byte makes the signature check fail.
    aes_ = (h[12] & 2) && crypto_aead_aes256gcm_is_available();
    const char cipher = aes_ ? 2 : 1;
    const std::string t = c_eph + s_eph + peer + key.pub() + cipher;
    if (!send_all(s_, cipher + s_eph + key.pub() + key.sign("MervokFileServer1" + t))) return false;
    std::string sig;
    if (!recv_all(s_, 64, sig)) return false;
    const std::string m = "MervokFileClient1" + t;
    // Until this check passes, PEER is only what the client claims; callers use it after true.
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig.data()),
                                    reinterpret_cast<const unsigned char*>(m.data()), m.size(),
                                    reinterpret_cast<const unsigned char*>(peer.data())) != 0)
      return false;
    return crypto_kx_server_session_keys(rx_, tx_, eph_pk, eph_sk,
                                         reinterpret_cast<const unsigned char*>(c_eph.data())) == 0;
  }

  bool put(std::uint8_t type, const std::string& body) {
    const std::string plain = static_cast<char>(type) + body;
    // The length counts the type byte, the body and the 16-byte tag, but not itself: an empty body
    // gives 17 and a frame of 21 bytes. The type is encrypted along with the body.
    const std::uint32_t len = static_cast<std::uint32_t>(plain.size() + 16);
    std::string frame(4 + len, '\0');
    for (int i = 0; i < 4; ++i)
      frame[static_cast<std::size_t>(i)] = static_cast<char>(len >> (24 - 8 * i));
    // Four zero bytes, then the frame counter, high byte first. The nonce is not sent: both ends
    // count, so a frame lost, repeated or out of order fails to decrypt. The counter must move
    // with each frame, because a nonce must not be used twice with one key.
    unsigned char nonce[12] = {0};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<unsigned char>(tx_n_ >> (56 - 8 * i));
    ++tx_n_;
    unsigned long long clen = 0;
    auto* c = reinterpret_cast<unsigned char*>(&frame[4]);
    const auto* m = reinterpret_cast<const unsigned char*>(plain.data());
    // The four length bytes are authenticated though not encrypted, so a changed length makes the
    // decryption fail.
    const auto* ad = reinterpret_cast<const unsigned char*>(frame.data());
    if (aes_) crypto_aead_aes256gcm_encrypt(c, &clen, m, plain.size(), ad, 4, nullptr, nonce, tx_);
    else
      crypto_aead_chacha20poly1305_ietf_encrypt(c, &clen, m, plain.size(), ad, 4, nullptr, nonce,
                                                tx_);
    return send_all(s_, frame);
  }

  // The next frame within MS; false when the connection closed or broke.
  bool get(std::uint8_t& type, std::string& body, int ms = 10000) {
    // The header and the rest each get MS, so a call may wait up to twice that long.
    std::string head, c;
    if (!recv_all(s_, 4, head, ms)) return false;
    std::uint32_t len = 0;
    for (unsigned char b : head) len = len << 8 | b;
    // The smallest frame is a type byte and a tag, 17 bytes, so the subtraction of 16 below cannot
    // wrap. The upper limit is checked before the buffer is made, so a wrong length cannot ask for
    // gigabytes.
    if (len < 17 || len > w::max_body + 17 || !recv_all(s_, len, c, ms)) return false;
    unsigned char nonce[12] = {0};
    for (int i = 0; i < 8; ++i) nonce[4 + i] = static_cast<unsigned char>(rx_n_ >> (56 - 8 * i));
    ++rx_n_;
    std::string plain(len - 16, '\0');
    unsigned long long mlen = 0;
    auto* m = reinterpret_cast<unsigned char*>(&plain[0]);
    const auto* cp = reinterpret_cast<const unsigned char*>(c.data());
    const auto* ad = reinterpret_cast<const unsigned char*>(head.data());
    const int r = aes_
                      ? crypto_aead_aes256gcm_decrypt(m, &mlen, nullptr, cp, len, ad, 4, nonce, rx_)
                      : crypto_aead_chacha20poly1305_ietf_decrypt(m, &mlen, nullptr, cp, len, ad, 4,
                                                                  nonce, rx_);
    if (r != 0) return false;
    type = static_cast<std::uint8_t>(plain[0]);
    body = plain.substr(1);
    return true;
  }

 private:
  int s_;
  bool aes_ = false;
  // One key for each direction. They hold nothing useful until the handshake has returned true.
  unsigned char rx_[32], tx_[32];
  // Each direction counts its own frames from 0 and has to stay level with the other end's
  // counter.
  std::uint64_t rx_n_ = 0, tx_n_ = 0;
};

// Returns a connected socket, which the callers hand to a channel, or -1. The address must be
// dotted IPv4, as inet_pton looks up no names.
int connect_to(const std::string& addr) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// The byte depends just on the file's index and the offset, so a GET can start anywhere and no
// file is needed on disk. Index 2 at offset 100 gives 702 % 251 = 200.
char content_byte(std::size_t index, std::uint64_t at) {
  return static_cast<char>((at * 7 + index) % 251);
}

// Feeds the hasher in blocks of up to 65536 bytes, so a large size needs little memory: 100000
// bytes go in as 65536 and 34464. Size 0 gives the hash of no data.
std::string content_hash(std::size_t index, std::uint64_t size) {
  xfer::tree_hasher h;
  std::string block;
  for (std::uint64_t at = 0; at < size;) {
    const std::uint64_t n = std::min<std::uint64_t>(size - at, 65536);
    block.resize(static_cast<std::size_t>(n));
    for (std::uint64_t i = 0; i < n; ++i)
      block[static_cast<std::size_t>(i)] = content_byte(index, at + i);
    h.update(block.data(), block.size());
    at += n;
  }
  return h.finish();
}

// Shared by the command loop and the background threads, so it must outlive them. The lock is for
// the two maps of offers. The names, keys and hosts are filled in before the threads start and not
// changed after.
struct peer_state {
  long_key key1, key2;
  std::string name, self, instance;
  std::vector<std::string> hosts;
  int udp = -1;
  crypto::keyring ring;
  std::mutex lock;
  std::map<std::string, xfer::manifest> mine;   // offers it made, by id
  std::map<std::string, xfer::manifest> given;  // offers made to it
};

std::string identity(peer_state& st) {
  const std::string ext = net::identity_extensions(
      st.instance, net::CAP_ACK | net::CAP_UTF8 | net::CAP_BOX | files_cap);
  std::string tail = "\n" + net::signed_lines(st.ring.public_key(), st.ring.current_eph(),
                                              st.ring.next_identity_seq());
  // The signature covers the finished text before it, so the identity is first built with a run of
  // 'A' of the right length, and the real signature then replaces it in place without moving
  // anything.
  tail += net::signature_line + std::string(net::signature_chars, 'A');
  std::string id = net::build_identity(st.name, "Linux", 0, "", "file_peer", ext + tail);
  // Counted from the end: one closing byte follows the signature, hence the 1.
  const std::size_t sig_at = id.size() - 1 - net::signature_chars;
  // Signs up to the start of the signature line, not the line itself. sizeof counts the closing
  // zero, so 1 comes off; this holds while signature_line is an array and not a pointer.
  const std::string sig =
      st.ring.sign_identity(id.substr(0, sig_at - (sizeof net::signature_line - 1)));
  id.replace(sig_at, net::signature_chars, crypto::to_base64(sig));
  return id;
}

void send_udp(peer_state& st, const std::string& addr, std::uint16_t to, const std::string& d) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // TO is already in network byte order: udp_loop passes the sender's port as it came, and the
  // announce command converts its own.
  a.sin_port = to;
  inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
  sendto(st.udp, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Queries answered with the identity, for as long as it runs.
void udp_loop(peer_state& st) {
  char buf[2048];
  for (;;) {
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    const ssize_t n = recvfrom(st.udp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
    if (n <= 0) continue;
    // Compares the first 11 bytes, the length of the word; what follows is ignored. Shorter
    // datagrams and other messages, such as identities of other peers, get no answer.
    if (std::string(buf, static_cast<std::size_t>(n)).compare(0, 11, "QueryUserId") != 0) continue;
    char a[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &from.sin_addr, a, sizeof a);
    send_udp(st, a, from.sin_port, identity(st));
  }
}

void serve_get(peer_state& st, channel& ch, const std::string& body) {
  std::string id;
  std::vector<w::want> files;
  if (!w::parse_get(body.data(), body.size(), id, files)) return;
  xfer::manifest m;
  {
    // The manifest is copied under the lock and sent after it is released, so a long transfer does
    // not hold up new offers or other GETs.
    std::lock_guard<std::mutex> g(st.lock);
    auto it = st.mine.find(id);
    if (it == st.mine.end()) {
      std::string c;
      w::build_cancel({w::c_unknown, "unknown offer"}, c);
      ch.put(w::t_cancel, c);
      return;
    }
    m = it->second;
  }
  std::uint64_t sent = 0;
  std::string b;
  for (const auto& f : files) {
    // An index past the manifest ends the connection without a message, as does a GET that cannot
    // be parsed.
    if (f.index >= m.entries.size()) return;
    const auto& e = m.entries[f.index];
    w::build_file(f, b);
    if (!ch.put(w::t_file, b)) return;
    // Starts at the wanted offset. At or past the file's size the loop does not run, and FILE is
    // followed directly by FILE_END.
    for (std::uint64_t at = f.offset; at < e.size;) {
      const std::uint64_t n = std::min<std::uint64_t>(e.size - at, w::data_bytes);
      b.resize(static_cast<std::size_t>(n));
      for (std::uint64_t i = 0; i < n; ++i)
        b[static_cast<std::size_t>(i)] = content_byte(f.index, at + i);
      if (!ch.put(w::t_data, b)) return;
      at += n;
      sent += n;
    }
    w::build_file_end(f.index, b);
    if (!ch.put(w::t_file_end, b)) return;
  }
  ch.put(w::t_done, "");
  std::uint8_t type;
  // Gives the receiver time to send its result before the channel closes. What arrives, if
  // anything, does not change the line printed. The count covers the bytes sent here, so a resumed
  // file counts from its offset.
  ch.get(type, b, 5000);
  say("served " + hex(id) + " " + std::to_string(sent));
}

// Runs in a thread of its own. The first frame decides: a GET is served, an offer is read to its
// end and answered, and another type is printed with up to 17 bytes of its body.
void take_connection(peer_state& st, int s) {
  channel ch(s);
  std::string from;
  if (!ch.server(st.key1, from)) return;
  std::uint8_t type;
  std::string body;
  if (!ch.get(type, body)) return;
  if (type == w::t_get) return serve_get(st, ch, body);
  if (type != w::t_offer) {
    say("frame " + std::to_string(type) + " " + hex(body.substr(0, 17)));
    return;
  }
  w::offer_head h;
  if (!w::parse_offer(body.data(), body.size(), h)) return;
  xfer::manifest m;
  // Ends at the first frame that is not ENTRIES. If get fails, type keeps its earlier value, OFFER
  // or ENTRIES, so the next line drops a broken offer just like one with a wrong frame in it.
  while (ch.get(type, body) && type == w::t_entries)
    w::parse_entries(body.data(), body.size(), m.entries);
  if (type != w::t_offer_end) return;
  {
    std::lock_guard<std::mutex> g(st.lock);
    st.given[h.id] = m;
  }
  w::build_answer({w::a_shown, ""}, body);
  ch.put(w::t_answer, body);
  // The count and total are those the offer's head claims, not sums over the entries received.
  say("incoming " + hex(h.id) + " " + std::to_string(h.count) + " " + std::to_string(h.total) +
      " " + hex(from));
}

void tcp_loop(peer_state& st, int l) {
  for (;;) {
    const int s = accept(l, nullptr, nullptr);
    if (s < 0) continue;
    // A thread for each connection, so a slow one does not block the others. The socket is
    // captured by value because s is gone at the next turn; st lives in main until the program
    // ends.
    std::thread([&st, s] { take_connection(st, s); }).detach();
  }
}

void make_offer(peer_state& st, const std::string& addr, const std::string& tag,
                const std::string& mode, const xfer::manifest& m) {
  std::string id(w::offer_id_bytes, '\0');
  randombytes_buf(&id[0], id.size());
  {
    // Stored before anything is sent, because the receiver may send its GET as soon as it has the
    // offer. The id is also printed before the connection is tried, so a script knows it even when
    // that fails.
    std::lock_guard<std::mutex> g(st.lock);
    st.mine[id] = m;
  }
  say("offerid " + tag + " " + hex(id));
  const int s = connect_to(addr);
  if (s < 0) return say("closed " + tag);
  channel ch(s);
  std::string server;
  if (!ch.client(st.key1, server)) return say("closed " + tag);
  w::offer_head h;
  h.id = id;
  h.port = port;
  h.count = static_cast<std::uint32_t>(m.entries.size());
  for (const auto& e : m.entries) h.total += e.size;
  h.title = m.entries.empty() ? "" : m.entries[0].path;
  std::string b;
  w::build_offer(h, b);
  bool ok = ch.put(w::t_offer, b);
  for (std::size_t at = 0; ok && at < m.entries.size();) {
    // build_entries returns the index to go on from, so a long manifest spreads over several
    // frames. Without entries no ENTRIES frame is sent.
    at = w::build_entries(m, at, 60000, b);
    ok = ch.put(w::t_entries, b);
  }
  const std::string data(4096, 'X');
  // Any mode other than data and early behaves as normal. In data the offer is never closed with
  // OFFER_END; in early it is, but file frames follow without waiting for the answer.
  if (mode == "data") {
    ok = ok && ch.put(w::t_data, data);
  } else {
    ok = ok && ch.put(w::t_offer_end, "");
    if (mode == "early") {
      w::build_file({0, 0}, b);
      ok = ok && ch.put(w::t_file, b) && ch.put(w::t_data, data);
    }
  }
  std::uint8_t type;
  // A refusal by closing, a timeout and a frame that is no valid answer all end in the closed
  // line, so each offer reports one outcome.
  if (ok && ch.get(type, b) && type == w::t_answer) {
    w::answer a;
    if (w::parse_answer(b.data(), b.size(), a))
      return say("answer " + tag + " " + std::to_string(a.code) + " " + hex(a.text));
  }
  say("closed " + tag);
}

void lone_frame(peer_state& st, const std::string& addr, const std::string& tag, int type) {
  const int s = connect_to(addr);
  if (s < 0) return say("closed " + tag);
  channel ch(s);
  std::string server, b;
  if (!ch.client(st.key1, server)) return say("closed " + tag);
  // FILE and DATA get a body that looks real; the other types go out empty.
  if (type == w::t_file) w::build_file({0, 0}, b);
  if (type == w::t_data) b.assign(4096, 'X');
  ch.put(static_cast<std::uint8_t>(type), b);
  std::uint8_t got;
  // Any frame counts as a reply. Silence until the time is up prints the same closed line as a
  // real close.
  if (ch.get(got, b, 5000)) return say("got " + tag + " " + std::to_string(got));
  say("closed " + tag);
}

void try_get(peer_state& st, const std::string& addr, const std::string& tag, int which,
             const std::string& id, std::uint32_t index, std::uint64_t offset) {
  const int s = connect_to(addr);
  if (s < 0) return say("closed " + tag);
  channel ch(s);
  std::string server, b;
  // Key 2 makes the request come from another identity than the one that this program announces,
  // so the other side's check of who may fetch an offer can be tried.
  if (!ch.client(which == 2 ? st.key2 : st.key1, server)) return say("closed " + tag);
  w::build_get(id, {{index, offset}}, b);
  if (!ch.put(w::t_get, b)) return say("closed " + tag);
  std::uint64_t bytes = 0;
  std::uint8_t type;
  // Adds up DATA bytes and passes over frames such as FILE and FILE_END. The content is not
  // compared, so the count is what a script can check.
  while (ch.get(type, b)) {
    if (type == w::t_data) {
      bytes += b.size();
      continue;
    }
    if (type == w::t_cancel) {
      w::cancel c;
      w::parse_cancel(b.data(), b.size(), c);
      return say("got " + tag + " cancel " + std::to_string(c.reason) + " " + hex(c.text));
    }
    if (type == w::t_done) {
      // The sender waits for the result; none is sent, it learns nothing.
      return say("got " + tag + " served " + std::to_string(bytes));
    }
  }
  // A connection cut after some data still reports the bytes that came; closed means that none
  // did.
  say(bytes ? "got " + tag + " served " + std::to_string(bytes) : "closed " + tag);
}

// Two separators in a row give an empty part, which changes the number of words the commands are
// matched by. A separator at the end adds none.
std::vector<std::string> split(const std::string& s, char c) {
  std::vector<std::string> out;
  std::stringstream in(s);
  for (std::string part; std::getline(in, part, c);) out.push_back(part);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // sodium_init has to come before any other libsodium call; a negative result means that it
  // cannot be used.
  if (argc < 5 || sodium_init() < 0) {
    std::fprintf(stderr, "usage: file_peer SEED_HEX NAME SELF_ADDR HOST[,HOST...] [SEED2_HEX]\n");
    return 2;
  }
  peer_state st;
  const std::string seed = unhex(argv[1]);
  st.key1 = key_of(seed);
  // Without a second seed a fixed one is used, so key 2 stays the same from run to run.
  st.key2 = key_of(argc > 5 ? unhex(argv[5]) : std::string(32, '\x7f'));
  st.name = argv[2];
  st.self = argv[3];
  st.hosts = split(argv[4], ',');
  crypto::signing_key sk;
  // The seed that made key1 also goes to the ring, so the announced identity and the file
  // handshake rest on the same secret.
  sk.from_seed(seed);
  st.ring.start(std::move(sk), 0);
  unsigned char inst[16];
  // Derived from the public key, so a restart with the same seed keeps the same instance.
  crypto_generichash(inst, 16, st.key1.pk, 32, nullptr, 0);
  st.instance = hex(std::string(reinterpret_cast<char*>(inst), 16));

  st.udp = socket(AF_INET, SOCK_DGRAM, 0);
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  // Lets a restarted peer bind while connections of the last run are still in TIME_WAIT.
  setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // One address serves both sockets, since UDP and TCP ports are separate. It was zeroed, which
  // means all local interfaces.
  if (bind(st.udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 16) != 0) {
    std::perror("bind");
    return 1;
  }
  // Started once the state is filled and the ports are bound. std::ref is needed because
  // std::thread copies its arguments, and the state holds a mutex.
  std::thread(udp_loop, std::ref(st)).detach();
  std::thread(tcp_loop, std::ref(st), l).detach();
  // Printed after listen, so a script that waits for this line can connect at once.
  say("key " + hex(st.key1.pub()) + " " + hex(st.key2.pub()));

  // Collects entries until go. Only the next offer command empties it, so a second go sends the
  // same entries again under a new id.
  xfer::manifest pending;
  std::vector<std::string> offer_args;
  for (std::string line; std::getline(std::cin, line);) {
    const auto v = split(line, ' ');
    if (v.empty()) continue;
    if (v[0] == "announce") {
      const std::string id = identity(st);
      for (const auto& h : st.hosts) send_udp(st, h, htons(port), id);
    } else if (v[0] == "offer" && v.size() == 4) {
      offer_args = v;
      pending.entries.clear();
    } else if (v[0] == "entry" && v.size() == 4) {
      xfer::entry e;
      e.folder = v[1] == "folder";
      e.path = unhex(v[3]);
      if (!e.folder) {
        e.size = std::stoull(v[2]);
        // The number of entries so far is the index this one will get, so the hash is taken before
        // push_back. It must match the index that serve_get gives to content_byte, or the served
        // bytes would not fit the hash.
        e.hash = content_hash(pending.entries.size(), e.size);
      }
      pending.entries.push_back(e);
    } else if (v[0] == "go" && offer_args.size() == 4) {
      make_offer(st, offer_args[1], offer_args[2], offer_args[3], pending);
    } else if (v[0] == "frame" && v.size() == 4) {
      lone_frame(st, v[1], v[2], std::stoi(v[3]));
    } else if (v[0] == "get" && v.size() == 7) {
      // Commands run one after another on this thread, so a GET that waits for its peer delays the
      // lines behind it.
      try_get(st, v[1], v[2], std::stoi(v[3]), unhex(v[4]),
              static_cast<std::uint32_t>(std::stoul(v[5])), std::stoull(v[6]));
    } else {
      // Reached by unknown words, by a wrong number of words and by go before a complete offer
      // line.
      say("what " + line);
    }
  }
  // The end of stdin ends the program, and the detached threads with it.
  return 0;
}
