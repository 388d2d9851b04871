/*
 * Encrypts short secrets with libsodium's secretbox under a per-user key file, so that they can be
 * stored as text. The stored form is a tag followed by the hex of nonce, MAC and ciphertext.
 * Protecting a secret makes the key file if there is none; unprotecting only reads it.
 */
#include "platform/platform.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

namespace plat {

namespace {

const char tag[] = "sbox:";
// Leaves out the terminating NUL, so the length is 5.
constexpr std::size_t tag_len = sizeof tag - 1;

std::string key_path() {
  std::string dir = env("XDG_CONFIG_HOME");
  if (dir.empty()) {
    std::string home = env("HOME");
    if (home.empty()) return std::string();
    dir = home + "/.config";
  }
  return dir + "/mervok/secret.key";
}

bool read_key(const std::string& path, unsigned char* key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // One byte more than a key, so that a file that is too long shows as a wrong length instead of
  // passing as a key.
  unsigned char buf[crypto_secretbox_KEYBYTES + 1];
  ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n != static_cast<ssize_t>(crypto_secretbox_KEYBYTES)) return false;
  std::copy(buf, buf + crypto_secretbox_KEYBYTES, key);
  sodium_memzero(buf, sizeof buf);
  return true;
}

// The key is written under a temporary name and linked into place, so two
// processes starting at once agree on one key.
bool create_key(const std::string& path, unsigned char* key) {
  // For "/a/b/secret.key", dir is "/a/b" and parent "/a". Only the last directory is made here
  // with mode 0700.
  std::string dir = path.substr(0, path.rfind('/'));
  std::string parent = dir.substr(0, dir.rfind('/'));
  if (!make_dirs(parent)) return false;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  std::string tmp = dir + "/.secret-XXXXXX";
  int fd = ::mkostemp(&tmp[0], O_CLOEXEC);  // mode 0600
  if (fd < 0) return false;
  unsigned char fresh[crypto_secretbox_KEYBYTES];
  crypto_secretbox_keygen(fresh);
  bool ok =
      ::write(fd, fresh, sizeof fresh) == static_cast<ssize_t>(sizeof fresh) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  sodium_memzero(fresh, sizeof fresh);
  // EEXIST: another process was first, and its key is the one to read.
  if (ok && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(tmp.c_str());
  // The key is read back from its final path, not taken from the fresh bytes, because another
  // process may have linked its own key first.
  return ok && read_key(path, key);
}

// libsodium must be initialised before the key generator and the random calls are used. A key file
// of the wrong length is not replaced: link fails with EEXIST in create_key, the second read fails
// too, and the result is false.
bool get_key(bool create, unsigned char* key) {
  if (sodium_init() < 0) return false;
  std::string path = key_path();
  if (path.empty()) return false;
  if (read_key(path, key)) return true;
  return create && create_key(path, key);
}

}  // namespace

bool protect_secret(const std::string& clear, std::string& stored) {
  unsigned char key[crypto_secretbox_KEYBYTES];
  if (!get_key(true, key)) return false;
  // Layout is nonce, MAC, ciphertext. A 10-byte secret gives 24 + 16 + 10 = 50 bytes, so 100 hex
  // digits and 105 characters with the tag.
  std::string box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size(), '\0');
  unsigned char* nonce = reinterpret_cast<unsigned char*>(&box[0]);
  // A new random nonce for each call; the same nonce must not serve twice under one key.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce,
                        key);
  sodium_memzero(key, sizeof key);
  std::string hex(box.size() * 2 + 1, '\0');
  sodium_bin2hex(&hex[0], hex.size(), nonce, box.size());
  // sodium_bin2hex writes a terminating NUL, which must not become part of the stored string.
  hex.pop_back();
  stored = tag + hex;
  return true;
}

// Leaves clear untouched unless the tag, the hex, the length and the MAC all pass.
bool unprotect_secret(const std::string& stored, std::string& clear) {
  if (stored.compare(0, tag_len, tag) != 0) return false;
  std::string hex = stored.substr(tag_len);
  std::string box(hex.size() / 2, '\0');
  std::size_t len = 0;
  // Given an end pointer, sodium_hex2bin stops at a non-hex character without failing, so end has
  // to be compared with the end of the text.
  const char* end = nullptr;
  if (hex.size() % 2 != 0 ||
      sodium_hex2bin(reinterpret_cast<unsigned char*>(&box[0]), box.size(), hex.c_str(), hex.size(),
                     nullptr, &len, &end) != 0 ||
      end != hex.c_str() + hex.size() ||
      len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return false;
  unsigned char key[crypto_secretbox_KEYBYTES];
  // No key is made here: a new one could not open an existing box.
  if (!get_key(false, key)) return false;
  const unsigned char* nonce = reinterpret_cast<const unsigned char*>(box.data());
  std::string out(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(&out[0]),
                                      nonce + crypto_secretbox_NONCEBYTES,
                                      len - crypto_secretbox_NONCEBYTES, nonce, key);
  sodium_memzero(key, sizeof key);
  if (rc != 0) return false;
  clear = out;
  return true;
}

bool random_bytes(void* buf, std::size_t n) {
  if (sodium_init() < 0) return false;
  randombytes_buf(buf, n);
  return true;
}

}  // namespace plat
